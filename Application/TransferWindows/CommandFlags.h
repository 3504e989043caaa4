// The bits of a command's flag word (CommandRequest.h): general bits any command may carry, and
// either the download bits or the upload bits, since a command is a download or an upload. The
// words are made and decoded in CommandArguments.h; the front ends add single bits to them by
// or-ing them in. Bits not named are 0.
#pragma once

#include "Platform/MacTypes.h"

// General bits.
constexpr UInt64 kNewTextFileFlag = 0x1;          // an edit's "file not found" is an empty new file
constexpr UInt64 kEditInBinaryFlag = 0x2;         // an edit transfers in binary, both ways
constexpr UInt64 kViewThroughEditorFlag = 0x4;    // a view takes the preview/edit path
constexpr UInt64 kNoRecordingFlag = 0x8;          // only for the script-recording hook (Refresh)
constexpr UInt64 kViewMediaFlag = 0x10;           // a view shows the item with the system preview
constexpr UInt64 kEditFlag = 0x20;                // the get is an edit in an outside editor
constexpr UInt64 kOtherFlag = 0x40;               // no selection: a name or URL is asked for first
constexpr UInt64 kConfirmedFlag = 0x80;           // the delete needs no further confirmation
constexpr UInt64 kDoNotShowFlag = 0x10000;        // the command entry leaves the window hidden
constexpr UInt64 kAskFolderFlag = 0x100000;       // the get always asks for the local folder
constexpr UInt64 kViewAsTextFlag = 0x100000000;   // a view shows text even where a preview could
constexpr UInt64 kBringToFrontFlag = 0x200000000; // the window is shown and the application activated
constexpr UInt64 kNoQuestionsFlag = 0x400000000;  // the command asks the user nothing (StrayDoubts.h)
constexpr UInt64 kTypedNamesFlag = 0x800000000; // the new names were typed: names, never paths (ItemNames.h)

// Download bits (encode_download_args).
constexpr UInt64 kMirrorDownloadFlag = 0x2000;       // mirror a remote folder into a local one
constexpr UInt64 kDestructiveDownloadFlag = 0x4000;  // with mirror: delete local items not on the server
constexpr UInt64 kDoubleClickDownloadFlag = 0x20000; // opened from the listing; may become an edit
constexpr UInt64 kGetDownloadFlag = 0x40000;         // from the Get command
constexpr UInt64 kGetURLDownloadFlag = 0x80000;      // from a get-URL Apple event; never opened after

// Upload bits (encode_upload_args, decode_upload_args).
constexpr UInt64 kUniqueNameUploadFlag = 0x100;   // STOU: the server chooses a unique name
constexpr UInt64 kMirrorUploadFlag = 0x200;       // mirror a local folder to the server
constexpr UInt64 kDeleteStraysUploadFlag = 0x400; // with mirror: delete remote items not in the folder
constexpr UInt64 kDeleteLocalUploadFlag = 0x800;  // the items are temporary copies, deleted once sent
constexpr UInt64 kUpAfterUploadFlag = 0x1000;     // the window goes to the parent folder at the end
constexpr UInt64 kResumeUploadFlag = 0x8000;      // resume an interrupted upload
constexpr UInt64 kQuitAfterUploadFlag = 0x200000; // the application quits when the upload ends
// Two format codes (TransferFormatCommands.h) of 5 bits each; 0 asks for the default.
constexpr int kTextFormatShift = 22;   // for text files
constexpr int kBinaryFormatShift = 27; // for other files
constexpr UInt64 kFormatFieldMask = 0x1F;
