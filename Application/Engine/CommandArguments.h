// Making and decoding a command's flag word (do_command's flags, kept in the window's
// request.flags while the command runs; its bits are in CommandFlags.h).
//
// Main thread only: decoding reads a window's record or the preferences.
#pragma once

#include "Application/TransferWindows/CommandFlags.h"
#include "Platform/MacTypes.h"

struct TransferWindow;

// At most one of the three kinds, and destructive only with mirror. A forbidden combination is a
// programming error: the assertion (std::logic_error, source "Application/interface") names the
// first condition broken, in the order "!(!mirror and destructive)", "!(mirror and
// double_click_dnld)", "!(mirror and get_dnld)", "!(mirror and gurl_dnld)", "!(double_click_dnld
// and get_dnld)", "!(get_dnld and gurl_dnld)", "!(double_click_dnld and gurl_dnld)".
UInt64 encode_download_args(bool mirror, bool destructive, bool double_click_dnld, bool get_dnld,
                            bool gurl_dnld);

// What an upload's flag word carries, in the order of its bits.
struct UploadArgs {
    short text_format = 0;   // a format code for text files; 0 asks for the default
    short binary_format = 0; // for other files
    bool use_stou = false;
    bool mirror = false;
    bool delete_strays = false;
    bool delete_local = false;
    bool up_after = false;
    bool resume = false;
    bool quit_after = false;
};

// The formats are cut to their low 5 bits.
UInt64 encode_upload_args(const UploadArgs& args);

// A format field of 0 gives the window's upload format (its code), or without a window (tw null)
// the preference DefaultBinaryUploadFormat. delete_local is also set for an archive binary format
// (IsArchiveFormatCode).
UploadArgs decode_upload_args(TransferWindow* tw, UInt64 flags);
