// The command codes: what every caller of do_command asks a window to do. Any other code is
// refused with paramErr.
#pragma once

enum CommandCode : int {
    CMD_REFRESH = 0,           // read the working folder and its listing again
    CMD_PARENT = 1,            // go to the parent folder
    CMD_OPEN_FOLDER = 2,       // open the folder named by item 1 (empty: the working folder)
    CMD_OPEN_OR_GET = 3,       // open item 1 when it is a folder, else download it
    CMD_GET = 4,               // download the items (files and whole folders)
    CMD_VIEW = 5,              // view item 1, as text or previewed
    CMD_VERBOSE_LIST = 6,      // the server's full listing of the working folder in a text window
    CMD_PUT = 7,               // upload the local items (also a mirror upload)
    CMD_PUT_ONE = 8,           // upload one local file under the remote name of item 1
    CMD_RENAME = 9,            // rename: the items are pairs (old name, new name)
    CMD_DELETE = 10,           // delete the items, folders with their contents
    CMD_MAKE_FOLDER = 11,      // create the folder named by item 1
    CMD_QUOTE = 12,            // send item 1's name as a raw FTP command
    CMD_SEARCH = 13,           // search the server for item 1's name (SITE INDEX)
    CMD_RESUME_GET = 14,       // resume the download recorded for the partial local file
    CMD_EDIT = 15,             // download item 1 to edit it locally
    CMD_ENCRYPTION = 16,       // data-connection protection on (flags non-zero) or off
    CMD_GET_INFO = 17,         // totals of the items, folders with their contents
    CMD_XFER_SOURCE = 18,      // server-to-server transfer: the window that reads
    CMD_XFER_DESTINATION = 19, // server-to-server transfer: the window that writes
    CMD_SET_PERMISSIONS = 20,  // set the permissions of item 1
    CMD_MOVE = 21,             // move: the items are pairs (old name, new path)
};
