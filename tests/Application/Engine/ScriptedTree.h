// A scripted server of folders below /home/u for the recursive walks' tests: each folder's listing
// as the script has it, a folder refused on entering and one refused on listing as closed to this
// user, one whose listing the server answers with an error; files and empty folders are deleted
// from the script (a folder that still holds items is refused, unless the server is one that
// removes it with all it holds), a deletion can be made to fail
// once after it did its work (its reply lost); every connection's host and every deletion is
// noted.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTP.h"
#include "tests/Application/Engine/ScriptedRetrieve.h"

class ScriptedTree : public ScriptedRetrieve {
public:
    struct Entry {
        std::string name;
        SInt16 code;
        SInt64 size = 4;
    };
    DomainError ftp_open(const char* host, UInt16, const char*, char*, LegacyAuthMethod, bool,
                         bool) override {
        sHosts.push_back(host);
        return kNoError;
    }
    DomainError ftp_cwd(const char* path) override {
        const std::string to = path[0] == '/' ? std::string(path) : Child(path);
        if (to == sUnenterable) {
            std::snprintf(reply_text, sizeof reply_text, "550 Permission denied.");
            return kFTPPermissionError;
        }
        if (to != "/home/u" && !sTree.count(to)) {
            std::snprintf(reply_text, sizeof reply_text, "550 Failed to change directory.");
            return kFTPNoSuchItemError;
        }
        mFolder = to;
        return kNoError;
    }
    DomainError ftp_pwd(char* folder, int length) override {
        std::snprintf(folder, size_t(length), "%s", mFolder.c_str());
        return kNoError;
    }
    // The login folder.
    DomainError ftp_info(char* folder, int length) override { return ftp_pwd(folder, length); }
    // The Finder's own files, listed but not sent, as a Windows server's FTP answers for them.
    DomainError ftp_retrieve(const RetrieveRequest& request, RetrieveResult* result) override {
        const char* const name = request.path;
        if (std::strcmp(name, ".DS_Store") == 0 || std::strncmp(name, "._", 2) == 0) {
            result->count = 0;
            std::snprintf(reply_text, sizeof reply_text, "550 The system cannot find the file specified.");
            return kFTPDataTransferError;
        }
        return ScriptedRetrieve::ftp_retrieve(request, result);
    }
    DomainError ftp_list(CodedFFnameList* list) override {
        if (mFolder == sUnlistable) {
            std::snprintf(reply_text, sizeof reply_text, "550 Permission denied.");
            return kFTPPermissionError;
        }
        // As the engine gives a listing answered with an error: empty, and so marked.
        if (mFolder == sAnsweredWithError) {
            std::snprintf(reply_text, sizeof reply_text, "550 No files found.");
            list->SetFromErrorReply(true);
            return kNoError;
        }
        for (const Entry& listed : sTree[mFolder]) {
            CodedFFname entry;
            std::snprintf(entry.name, sizeof entry.name, "%s", listed.name.c_str());
            entry.code = listed.code;
            entry.size = listed.size;
            list->Append(entry);
        }
        return kNoError;
    }
    DomainError ftp_delete(const char* name) override { return Remove(name, false); }
    DomainError ftp_rmdir(const char* name) override { return Remove(name, true); }

    // Folder paths and what each holds; /home/u is the login folder.
    static inline std::map<std::string, std::vector<Entry>> sTree;
    static inline std::string sUnenterable, sUnlistable, sAnsweredWithError;
    static inline std::vector<std::string> sHosts;
    // "rm <path>" and "rmdir <path>" of each item removed, in order.
    static inline std::vector<std::string> sRemoved;
    // Paths whose next deletion removes the item and then fails with the error.
    static inline std::map<std::string, DomainError> sFailAfterRemoving;
    // The server removes a folder with all it holds, as some servers' RMD does.
    static inline bool sRemovesFullFolders = false;

    static void Reset() {
        sTree.clear();
        sUnenterable.clear();
        sUnlistable.clear();
        sAnsweredWithError.clear();
        sHosts.clear();
        sRemoved.clear();
        sFailAfterRemoving.clear();
        sRemovesFullFolders = false;
    }

private:
    std::string Child(const std::string& name) const { return mFolder + "/" + name; }

    DomainError Remove(const char* name, bool folder) {
        const std::string path = Child(name);
        std::vector<Entry>& entries = sTree[mFolder];
        const auto listed = std::find_if(entries.begin(), entries.end(),
                                         [&](const Entry& entry) { return entry.name == name; });
        if (listed == entries.end() || (folder != (listed->code == kCodedFolder && sTree.count(path) > 0))) {
            std::snprintf(reply_text, sizeof reply_text, "550 No such file or directory.");
            return kFTPNoSuchItemError;
        }
        if (folder && !sTree[path].empty() && !sRemovesFullFolders) {
            std::snprintf(reply_text, sizeof reply_text, "550 Directory not empty.");
            return kFTPReplyError;
        }
        entries.erase(listed);
        if (folder)
            for (auto below = sTree.begin(); below != sTree.end();)
                below = below->first == path || below->first.rfind(path + "/", 0) == 0 ? sTree.erase(below)
                                                                                       : std::next(below);
        sRemoved.push_back((folder ? "rmdir " : "rm ") + path);
        const auto failing = sFailAfterRemoving.find(path);
        if (failing == sFailAfterRemoving.end())
            return kNoError;
        const DomainError error = failing->second;
        sFailAfterRemoving.erase(failing);
        std::snprintf(reply_text, sizeof reply_text, "421 Timeout.");
        return error;
    }

    std::string mFolder = "/home/u";
};

// Windows whose connections are ScriptedTree objects, the script empty.
class ScriptedTreeTest : public ScriptedRetrieveTest {
protected:
    void SetUp() override {
        ScriptedRetrieveTest::SetUp();
        UseScriptedTree();
    }
    static void UseScriptedTree() {
        SetProtocolObjectFactory([](TransferWindow*) -> GFTP* { return new ScriptedTree; });
        ScriptedTree::Reset();
    }
};
