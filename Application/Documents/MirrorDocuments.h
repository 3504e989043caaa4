// Mirror documents: the files in which the mirror window records one mirror (a local folder and a
// remote folder, or two remote folders, the direction, whether strays at the destination are
// deleted and whether the mirror runs as soon as the document is opened), how the application
// opens them, and how the program signs the documents it writes itself.
//
// The document: text of at most kMirrorDocumentLimit bytes (the rest of a longer file is not read),
// one key a line, lines ending in CR (a document holding no CR at all may use LF), file type
// 'QMrr', creator 'QRNh', extension "quarnMirror":
//   "URL " remote URL       side A, the remote side (or the left one of two remote sides)
//   "ENCRYPT"               side A's connection is protected; "AUTHMETHOD " n its method byte
//   "PATH " HFS path        side B, a local folder ("Volume:Users:me:site:"), or else
//   "URL2 " remote URL      side B, the right remote side; "ENCRYPT2", "AUTHMETHOD2 " n as for A
//   "UPLOAD" / "DOWNLOAD"   from the local folder to side A (from side A to B) / the other way
//   "DELETESTRAYS"          items at the destination that the source lacks are deleted
//   "NOPROMPT"              the mirror runs when the document is opened
//   "SIGNATURE " 64 hex     the last line, when this user's Quarn wrote the document
// A key is compared case-sensitively at the start of its line; "PATH " and "URL2 " are taken only
// while neither has been, "URL " and the direction only the first time; other lines are ignored.
//
// Paths: an HFS path is turned into a POSIX path by one rule (posix_path_for_hfs_path): the first
// component, the volume's name, whatever it is, becomes the root "/"; each later component is a
// name in the folder before it, a "/" inside it becoming ":" (the File Manager's names hold "/"
// where a POSIX name holds ":"), and the components are joined by "/". A trailing ":" names the
// folder itself. A path with no volume (starting with ":"), an empty component ("::", the parent
// folder in HFS) or a component "." or ".." names nothing here.
//
// Safety: a document is outside input. NOPROMPT is honoured only when the document deletes no
// strays and carries a valid signature: this user's (Application/Documents/DocumentSignatures.h), over
// every byte of the document before its "SIGNATURE " line.
// Every other document (no NOPROMPT, no signature or a wrong one, DELETESTRAYS, an Option key
// held, a local folder that is not there) is shown to the user first: the mirror window set up from it, or,
// where the window interface has no mirror window, one application-modal confirmation that names
// both sides (URLs without passwords), the direction and stray deletion; only OK starts it.
//
// Main thread only.
#pragma once

#include <string>

#include <boost/optional.hpp>

#include "Application/Items/RemoteItemSpec.h"
#include "Platform/MacTypes.h"
#include "Utilities/FileRef.h"

constexpr OSType kMirrorDocumentType = MakeFourCharCode("QMrr");
constexpr OSType kMirrorDocumentCreator = MakeFourCharCode("QRNh");
constexpr const char* kMirrorDocumentExtension = "quarnMirror";
constexpr size_t kMirrorDocumentLimit = 16384;
// The URL texts of the sides hold at most this many bytes.
constexpr size_t kMirrorURLCapacity = 512;

// One side of the mirror: its URL text as written back (UTF-8, with the password, at most 511
// bytes), the item parsed from it, and the method byte and protect flag of its records.
struct MirrorSide {
    std::string url;
    RemoteItemSpecPtr item; // null: no URL taken
    UInt8 method = 0;
    UInt8 protect = 0;
};

// What a document says, as read.
struct MirrorDocument {
    MirrorSide a;                               // the remote side, "URL "
    MirrorSide b;                               // the second remote side, "URL2 "
    boost::optional<Utilities::FileRef> folder; // the local folder, "PATH "
    bool folderFailed = false;                  // a "PATH " that names nothing here
    std::string folderPath;                     // the POSIX path it was turned into
    bool directionGiven = false;
    bool upload = false;
    bool deleteStrays = false;
    bool noPrompt = false;
    bool signedByUser = false; // its signature is this user's
    size_t unreadLine = 0;     // the first line (from 1) that holds no key or an unreadable URL; 0: none

    // A local folder, a failed one, or a second remote side; a direction; side A.
    bool IsComplete() const;
    bool HasLocalSide() const { return folder || folderFailed; }
};

// The POSIX path of an HFS path by the rule above; empty when it names nothing here.
std::string posix_path_for_hfs_path(const std::string& hfsPath);
// The HFS path the writer stores for a local folder: "Macintosh HD", then each component with ":"
// as "/", each followed by ":". The reader turns it back into the same path.
std::string hfs_path_for_posix_path(const std::string& posixPath);

// Reads the text of a document (only its first kMirrorDocumentLimit bytes) into document, checking
// its signature. 0, or the status of the legacy transform of a URL text.
OSStatus read_mirror_document(const std::string& text, MirrorDocument* document);

// The document text with its signature line: any "SIGNATURE " line at its end is replaced. The key
// is made in the keyring when there is none. OSError from the keyring (errSecNotAvailable without
// one), paramErr when the signed document would be longer than kMirrorDocumentLimit.
std::string sign_mirror_document(const std::string& text);

// Whether the file is a mirror document: file type 'QMrr', or the extension "quarnMirror" in any
// letter case.
bool is_mirror_document(const Utilities::FileRef& file);

// Opening a mirror document, what the shell calls for each one it is asked to open (and shows an
// error alert for a non-zero result). Reads the file's first kMirrorDocumentLimit bytes; a signed
// NOPROMPT document that deletes no strays, with its folders present, starts the mirror at once
// (start_mirror), any other one is shown to the user first (above). Returns 0; -50 when the document does not
// name a complete mirror; the File Manager's error reading it; -43 when its local folder is not there and no
// mirror window could let the user choose one; or the status of the mirror's start.
OSStatus do_mirror_file(const FSRef* file);

// What is wrong with a document that names no complete mirror, for the user: the first line the
// reader could not take (no key, or a "URL " or "URL2 " that does not parse: a damaged line), else
// what the document lacks. Line contents are never quoted: a URL line may hold a password.
std::string describe_mirror_document_damage(const MirrorDocument& document);
// do_mirror_file, which also gives that description, in damage, for a document that names no
// complete mirror (and leaves damage empty otherwise).
OSStatus do_mirror_file(const FSRef* file, std::string* damage);

// Starts the mirror of a complete document through do_window_command, with no window, as the
// document's sides say: a put (mirror upload) or get (mirror download) of the local folder, or a
// server-to-server transfer between two remote sides whose windows are linked as partners. A
// NOPROMPT document's run asks nothing (kNoQuestionsFlag): strays it would have to ask about are
// kept (StrayDoubts.h). The status of the last command started.
OSStatus start_mirror(const MirrorDocument& document);
