// The packets of SFTP version 3 as the engine's sources build and read them: the request and reply
// types, the open flags, their names in the transcript, the engine's log and the small helpers
// the sources share. Internal to the engine's sources.
#pragma once

#include <string>

#include "Protocols/sftpobj.h"
#include "Utilities/LogStream.h"

enum : UInt8 {
    SSH2_FXP_INIT = 1,
    SSH2_FXP_VERSION = 2,
    SSH2_FXP_OPEN = 3,
    SSH2_FXP_CLOSE = 4,
    SSH2_FXP_READ = 5,
    SSH2_FXP_WRITE = 6,
    SSH2_FXP_STAT_VERSION_0 = 7,
    SSH2_FXP_FSTAT = 8,
    SSH2_FXP_SETSTAT = 9,
    SSH2_FXP_FSETSTAT = 10,
    SSH2_FXP_OPENDIR = 11,
    SSH2_FXP_READDIR = 12,
    SSH2_FXP_REMOVE = 13,
    SSH2_FXP_MKDIR = 14,
    SSH2_FXP_RMDIR = 15,
    SSH2_FXP_REALPATH = 16,
    SSH2_FXP_STAT = 17,
    SSH2_FXP_RENAME = 18,
    SSH2_FXP_STATUS = 101,
    SSH2_FXP_HANDLE = 102,
    SSH2_FXP_DATA = 103,
    SSH2_FXP_NAME = 104,
    SSH2_FXP_ATTRS = 105,
};

enum : UInt32 {
    SSH2_FXF_READ = 1,
    SSH2_FXF_WRITE = 2,
    SSH2_FXF_APPEND = 4,
    SSH2_FXF_CREAT = 8,
    SSH2_FXF_TRUNC = 16,
    SSH2_FXF_EXCL = 32,
};

// The engine's log ("SFTP log"), which the transcript's finer lines go to (sftpobj.cpp).
extern Utilities::LogStream sSFTPLog;

// The rest is defined in SFTPPackets.cpp.
// The transcript's names of a request type and of a status code.
const char* sftp_packet_name(int type);
const char* sftp_status_name(UInt32 code);
// A broken expectation of the engine's own: logged with the stack, not fatal.
void sftp_report(const char* condition, const char* function);
// A name from the server, in the encoding its names are read in.
std::string sftp_from_remote(const std::string& bytes);
// The attributes that set an item's time (Mac seconds).
SFTPFileAttributes sftp_upload_times(SInt64 modtime);
// The FSTAT failures after which a transfer goes on without the attributes.
bool sftp_attributes_unavailable(const DomainError& result);
