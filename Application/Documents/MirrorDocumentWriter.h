// The writing of mirror documents (MirrorDocuments.h) from the mirror window's setup, and the
// document a setup makes for starting it at once.
//
// The lines, each ending in CR: "URL " and the first location (the right one when the left side
// is a local folder, else the left one), "ENCRYPT" when that location is FTP or FTPS with both an
// authentication type and a protection level; then "PATH " and the folder's HFS path (ending in
// ":"), or "URL2 " and the right location with its "ENCRYPT2"; then "UPLOAD" (left to right) or
// "DOWNLOAD", "DELETESTRAYS" when strays are deleted and "NOPROMPT" when the document runs as
// soon as it is opened. A written URL never holds a password: the keyring gives it when the
// mirror runs. A NOPROMPT document is signed with this user's key (sign_mirror_document), since
// only a signed one runs without asking.
//
// Main thread only.
#pragma once

#include <string>

#include <boost/optional.hpp>

#include "Application/Documents/MirrorDocuments.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Utilities/FileRef.h"

// One setup of the mirror window: a local folder or a remote location on the left, a remote
// location on the right.
struct MirrorSetup {
    boost::optional<Utilities::FileRef> leftFolder; // set: the left side is this local folder
    ItemAccessSpecConstPtr left;                    // the left side when it is remote
    ItemAccessSpecConstPtr right;
    bool leftToRight = true;
    bool deleteStrays = false;

    // A right location and either a left folder or a left location.
    bool IsComplete() const { return right && (leftFolder || left); }
};

// The document's text, without passwords (above); signed when noPrompt (OSError from the keyring,
// errSecNotAvailable without one). The setup must be complete (an assertion failure otherwise).
std::string mirror_document_text(const MirrorSetup& setup, bool noPrompt);

// Writes the document at that path: a new file, or the existing one of that name replaced whole,
// with file type 'QMrr' and creator 'QRNh'. Failures throw OSError with the File Manager's status;
// what was written so far stays.
void write_mirror_document(const std::string& path, const MirrorSetup& setup, bool noPrompt);

// The document that the setup's Mirror button runs (start_mirror): read from the same lines, the
// locations' passwords kept. OSError paramErr when the setup is not complete.
MirrorDocument mirror_document_for_setup(const MirrorSetup& setup);
