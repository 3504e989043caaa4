// What a transfer window gives out on Copy and takes in from drops and Paste, without the window
// layer's pasteboard: the window layer reads the pasteboard or the drag into DropContents and
// hands it here.
//
// Copy: one new shortcut (new ID) per item, each standing for a selected item or for the window's
// folder; none for a window that is not connected.
//
// Drops and Paste: local files are uploaded (put) into the destination folder; remote items of the
// window's own server may be moved there on the server (move, pairs of old and new names); other
// remote items are copied server to server (the writing side on this window, the reading side in a
// window the command entry chooses, the two linked as partners). Anything that came from outside
// the program (a paste, a drop from another application) is confirmed by the user before it runs:
// on X11 any client may own the clipboard or a drag, so such a record or file list must not start a
// transfer unseen. Local items whose names the listed folder already holds are never sent over
// them unasked, whoever dropped them: the question of names already there (AskAboutExistingNames,
// SessionInterface.h) offers Keep both (the default), Replace and Resume, and Cancel sends nothing.
//
// Main thread only.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Application/Items/RemoteItemSpec.h"
#include "Application/Shortcuts/Shortcut.h"
#include "Application/TransferWindows/CommandRequest.h"
#include "Platform/MacTypes.h"
#include "Protocols/CodedFFname.h"
#include "Utilities/FileRef.h"

class CodedFFnameList;
struct RefusedResume;
struct TransferWindow;

// The platform's drag-operation values; only these three are produced.
enum class DropOperation { None = 0, Copy = 1, Move = 16 };

// What a drag or the clipboard holds, read by the window layer.
struct DropContents {
    // Local files and folders as file URL texts.
    std::vector<std::string> fileURLs;
    // The items of the shortcut or remote-item records; a null entry for a record that did not
    // parse (it counts as an item, as a remote item that cannot be placed).
    std::vector<ShortcutPtr> remoteItems;
    // The drag's source allows the move operation.
    bool moveAllowed = false;
    // The drag comes from a window of this program (its records need no confirmation).
    bool fromThisProgram = false;
};

// The shortcuts that Copy puts on the pasteboard: with wholeFolder (or no items) the window's folder,
// else the items at the listing indexes in order; each a new shortcut with a new ID and the
// password of the window's connection (the pasteboard forms leave it out). None when the window is
// NOT_CONNECTED or lists no folder.
std::vector<ShortcutPtr> ShortcutsForCopy(TransferWindow* w, const std::set<int>& items, bool wholeFolder);

// The shortcut that a dragged listing entry stands for (password included), null on failure.
ShortcutPtr ShortcutForWindowItem(TransferWindow* w, int index);

// The item lies on the window's server: the same protocol, host and user (without case) and port.
bool ItemIsOnWindowServer(TransferWindow* w, const RemoteItemSpec& item);

// The operation a drop of these contents may do: none in a refused state (IDLE_DISC and IDLE only,
// any state but NOT_CONNECTED with PowerUserAsync) or for nothing; copy when there are local files
// (which win) or any remote item; move when every remote item is on the window's server, the
// window knows its login folder and the source allows moving. On a VMS server, whose moves name
// folders through their directory files, such items are copied instead.
DropOperation ValidateDropOnTransferWindow(TransferWindow* w, const DropContents& contents);

// Where a drop on the listing index goes: the entry's name when it is a folder or an alias, else
// empty (the window's folder). -1 gives empty.
std::string DropDestinationName(TransferWindow* w, int index);

// Performs the drop into the destination (empty: the window's folder; "..": its parent; else the
// named entry): uploads the local files, else moves or copies the remote items. Contents from
// outside the program ask first (on the window's sheet) and run when confirmed. False when nothing
// could be started or asked for; failures are logged.
bool PerformDropOnTransferWindow(TransferWindow* w, const DropContents& contents, DropOperation operation,
                                 const std::string& destination);
// Paste: the file URLs are uploaded into the window's folder, else the remote items are copied
// there; both after the user has confirmed the list. False when nothing usable was given.
bool PasteOnTransferWindow(TransferWindow* w, const DropContents& contents);

// The references of the file URLs, symbolic links resolved; a URL that names nothing is logged and
// skipped.
std::vector<Utilities::FileRef> FileRefsForURLs(const std::vector<std::string>& urls);
// The items whose parent folder is not itself one of the items, in the order given.
std::vector<Utilities::FileRef> TopLevelFileRefs(const std::vector<Utilities::FileRef>& refs);
// The references as a put's list of FSRefs: by name (compare_fsrefs_by_name), the last one the
// first the put sends, so that the items go up in the order of their names.
std::vector<FSRef> FSRefsInUploadOrder(const std::vector<Utilities::FileRef>& refs);

// The put of the top-level items into the destination URL (without password); intoSubfolder: the
// destination is a subfolder of the listed folder, to which the window comes back afterwards;
// temporaryItems: items of the temporary folder are deleted once sent. OSError with the command's
// status.
void UploadLocalItemsToTransferWindow(TransferWindow* w, const std::string& destinationURL,
                                      bool intoSubfolder, const std::vector<Utilities::FileRef>& refs,
                                      bool temporaryItems);
// The server-to-server copy of the URL-form entries into the destination (as above). False, with
// the failure logged, when either side could not be started.
bool CopyRemoteItemsToTransferWindow(TransferWindow* w, CodedFFnameList& items,
                                     const std::string& destination);

// The pairs (old name, new name) of a move of this window's own entries into the destination
// (".." or an entry's name): name and destination/name; an item dropped onto itself is left out.
void SameWindowMovePairs(TransferWindow* w, const std::vector<ShortcutPtr>& items,
                         const std::string& destination, CodedFFnameList& pairs);
// The pairs of a move of items of another window of the same server: their full paths and the
// destination/name ("../name"; just the name for the window's folder).
void CrossWindowMovePairs(TransferWindow* w, const std::vector<ShortcutPtr>& items,
                          const std::string& destination, CodedFFnameList& pairs);

// The question of the name already there, asked again about the file of a resumed upload that its
// check refused (RefusedResume), without Resume: Keep both, Replace or Cancel, in the folder the
// window lists, with the refused upload's formats. Nothing for a window that lists no folder.
void AskAgainWithoutResume(TransferWindow* w, const RefusedResume& refused);

// How the drops and Paste start their commands: as do_window_command with no application, event
// or new window. Tests replace it; an empty routine restores the command entry's.
typedef std::function<OSStatus(const CommandRequest& request, const char* url, TransferWindow** outWindow)>
    DropCommandRoutine;
void SetDropCommandRoutine(DropCommandRoutine routine);

// Dragged rows dropped on the Trash: the delete confirmation for the entries (as the window knew
// them when the drag began: count, the first one's kind and name), then the delete of exactly
// those names, confirmed. Nothing for no entries or a window that has gone meanwhile.
void DeleteDraggedItems(TransferWindow* w, const std::vector<CodedFFname>& entries);

// Dragged rows dropped into a local folder (a file manager's): the get of exactly those entries
// of the window's folder into it, every download option off; the command's status.
OSStatus DownloadDraggedItems(TransferWindow* w, const std::vector<CodedFFname>& entries,
                              const Utilities::FileRef& folder);
