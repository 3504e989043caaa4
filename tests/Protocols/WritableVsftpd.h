// The options of a vsftpd whose anonymous user may upload, make folders and write over files, in
// a served folder that the test made writable.
#pragma once

#include <string>
#include <vector>

#include "tests/Protocols/FTPTestSupport.h"

inline const std::vector<std::string>& WritableVsftpdOptions() {
    static const std::vector<std::string> options = {
        "write_enable=YES", "anon_upload_enable=YES",     "anon_other_write_enable=YES",
        "anon_umask=022",   "allow_writeable_chroot=YES", "anon_mkdir_write_enable=YES"};
    return options;
}

// The same server taking no anonymous logins but the tests' user's, with the password made for the
// run (root only).
inline const std::vector<std::string>& WritablePasswordVsftpdOptions() {
    static const std::vector<std::string> options = [] {
        std::vector<std::string> made = WritableVsftpdOptions();
        made.push_back(FTPTest::kVsftpdPasswordLogin);
        return made;
    }();
    return options;
}
