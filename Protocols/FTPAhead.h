// What the FTP engine may send ahead of the replies still due, and when it falls back to one
// command at a time: private to the engine (FTPAhead.cpp defines the predicates that FTP.h
// declares under "Sending ahead"). Each path that sends ahead asks its own predicate:
//
//   path                                             predicate                       FTP.h member
//   MDTM and SIZE back to back before RETR           retrieve_facts_may_go_ahead     retrieve_facts
//   RETR's data connection set-up behind them        retrieve_set_up_may_go_ahead    retrieve_facts
//   the next file's MDTM, SIZE, PASV behind RETR     next_file_may_be_asked          ask_next_file_ahead
//   a passive command behind a transfer              passive_may_go_behind           send_passive_behind
//   a data command alongside its data connection's   command_may_go_alongside_connect
//   command_alongside_connect
//     connect
//   a small upload's data before STOR's first reply  data_may_go_before_reply        ftp_store_setup
//   an upload's time set, facts and next PASV        store_behind_may_go             send_store_behind
//     behind it (before the final reply where MLST   store_behind_before_final_reply ftp_store
//     is missing)
//   a known time set without a wait for its reply    time_set_may_go_ahead           set_modtime_ahead
//   MLST behind an upload                            mlst_may_go_behind              send_mlst_behind
//
// Every one of them holds only for a server that has not mishandled commands sent ahead
// (sends_ahead): what each server has shown is kept here for the process's life, per host and
// port; what a connection and a transfer have shown is kept in FTP's members of those lifetimes.
#pragma once

#include <string>

#include "Platform/MacTypes.h"

namespace FTPAhead {

// Whether the server (host and port) is sent one command at a time: it let replies come out of
// step or go missing. Main thread only.
bool OneAtATime(const char* host, UInt16 port);
// Remembers the server as sent one command at a time: true when it was not yet.
bool RememberOneAtATime(const char* host, UInt16 port);
// Every server is sent commands ahead again.
void ForgetServers();

} // namespace FTPAhead
