// The step routines of the session engine's states (SessionEngine.h), each unit's in a namespace
// of its own. The table of states (SessionStateTable.h) names the routine of each state.
#pragma once

#include "Utilities/DomainError.h"

struct PollStep;
struct TransferWindow;

// A destructive mirror's question about the strays of folders that listed nothing
// (StrayDoubts.h): MIRROR_ASK_STRAYS waits for the answer; MIRROR_STRAYS_FOLDER enters the next
// doubted folder, whose strays the run's stray delete walk then deletes.
namespace StrayDoubtSteps {
void AskingStep(TransferWindow* w, PollStep& step);
void FolderStep(TransferWindow* w, PollStep& step);
} // namespace StrayDoubtSteps

// NOT_CONNECTED and IDLE_DISC: nothing to do but start the next queued command.
namespace EngineSteps {
void RestingStep(TransferWindow* w, PollStep& step);
} // namespace EngineSteps

// Connecting and logging in (CONNECTING through GETTING_WD, the prompt states, the protection
// steps of the ticket logins, the account password and the encryption command): each state makes
// one resumable call on the window's protocol object. A prompt state waits, with polling stopped,
// until the window's prompt answer is present; the answer's text is wiped from the record once it
// has been taken. A certificate the TLS layer refuses is shown on the trust sheet once; a
// certificate the user accepted for the host is pinned for the rest of the run
// (AcceptedCertificates.h), so the same certificate goes on without asking and any other asks
// again.
namespace ConnectingSteps {
void PromptStep(TransferWindow* w, PollStep& step);
void ConnectingFailedStep(TransferWindow* w, PollStep& step);
void ConnectingStep(TransferWindow* w, PollStep& step);
void ConnectingContinuedStep(TransferWindow* w, PollStep& step);
void InfoStep(TransferWindow* w, PollStep& step);
void WorkingFolderStep(TransferWindow* w, PollStep& step);
void AccountStep(TransferWindow* w, PollStep& step);
void ProtectionBufferStep(TransferWindow* w, PollStep& step);
void ProtectionLevelStep(TransferWindow* w, PollStep& step);
void EncryptionStep(TransferWindow* w, PollStep& step);
void TestCommandStep(TransferWindow* w, PollStep& step);
void DummyPasswordStep(TransferWindow* w, PollStep& step);
} // namespace ConnectingSteps

// Changing folders: CHANGING_DIR, CHANGING_DIR_UP, GET_CHGING_DIR, and the states that first
// return to the login folder and then go on in their plain form: CHANGING_DIR_HOMEREL,
// GET_CHGING_DIR_HOMEREL, RDEL_TRY_CWD_HOMEREL, RDEL_DELETING_HOMEREL and RINFO_TRY_CWD_HOMEREL.
namespace FolderChangeSteps {
void FolderChangeStep(TransferWindow* w, PollStep& step);
void LoginFolderChangeStep(TransferWindow* w, PollStep& step);
} // namespace FolderChangeSteps

// The single-item commands of a logged-in window, each working through request.names one item (a
// rename or move: one pair) per step and ending the command at the first failure with the
// connection kept (but for a failed raw QUIT): deleting files or folders (DELETING_FILE, DELETING_DIR; the
// deleted rows leave the listing), creating a folder (MAKING_DIR; listed at once unless its name places it
// elsewhere), renaming and moving (RENAMING_FILE, MOVING_FILE; pairs naming the same path are skipped without
// a command), setting permissions (SETTING_PERMS), raw commands (QUOTE_CMD) and the search
// (SITE_INDEX_CMD: the results open as a shortcut list without the password,
// SessionInterface::OpenShortcutListDocument).
// A name with a CR or LF is refused with kCommandArgumentError whatever the protocol, and so is a
// new name with a "/" (or a "\" where the server's type separates folders with it too) in a rename
// or a new folder whose command carries kTypedNamesFlag. A raw
// command's text is sent line by line (CR, LF or CR LF end a line; empty lines are skipped), so
// that each line is a command of its own and the secret of a PASS, ACCT or ADAT line is masked in
// the transcript and left out of the error message.
namespace ItemOperationSteps {
void DeleteStep(TransferWindow* w, PollStep& step);
void RenameStep(TransferWindow* w, PollStep& step);
void MakeFolderStep(TransferWindow* w, PollStep& step);
void RawCommandStep(TransferWindow* w, PollStep& step);
void SearchStep(TransferWindow* w, PollStep& step);
void SetPermissionsStep(TransferWindow* w, PollStep& step);
} // namespace ItemOperationSteps

// Listing (GETTING_LIST, at most 15 ticks of reading per step, the table growing as entries
// arrive), resting (IDLE: queued commands, the keep-alive after 3300 ticks, the idle disconnect
// after 18000 ticks without activity unless TickleServer is on, a wake-up at least every 3600
// ticks), the keep-alive (TICKLING) and stopping (ABORTING, which cleans up by the interrupted
// state).
namespace ListingSteps {
void ListingStep(TransferWindow* w, PollStep& step);
void IdleStep(TransferWindow* w, PollStep& step);
void AbortingStep(TransferWindow* w, PollStep& step);
void TicklingStep(TransferWindow* w, PollStep& step);
} // namespace ListingSteps

// Viewing a file as text (VIEW_FILE_START, VIEW_FILE_RETRIEVING: line ends become CR, a CR that ends
// a block waits for the next one) and the server's verbose listing (VIEW_GETTING_LIST, at most 45
// ticks of lines per step), each into a text window of the window interface.
namespace ViewSteps {
void ViewStartStep(TransferWindow* w, PollStep& step);
void ViewRetrievingStep(TransferWindow* w, PollStep& step);
void VerboseListStep(TransferWindow* w, PollStep& step);
} // namespace ViewSteps

// Getting one file (GET_NO_CHNG_DIR and its retry: the transfer mode, the download folder or the
// folder sheet, the decoder's local file; GET_RETRIEVING: blocks into the decoder, the stall
// time-out, the file finished or closed as partial).
namespace GetSteps {
void GetStartStep(TransferWindow* w, PollStep& step);
void RetrievingStep(TransferWindow* w, PollStep& step);
void EditStartStep(TransferWindow* w, PollStep& step);
void WalkCancelingStep(TransferWindow* w, PollStep& step);
void RestartStartStep(TransferWindow* w, PollStep& step);
void AskFolderStep(TransferWindow* w, PollStep& step);
void RetryRetrievingStartStep(TransferWindow* w, PollStep& step);
} // namespace GetSteps

namespace RecursiveGetSteps {
void StartStep(TransferWindow* w, PollStep& step);
void TryFolderStep(TransferWindow* w, PollStep& step);
void GettingFolderStep(TransferWindow* w, PollStep& step);
void ListingStep(TransferWindow* w, PollStep& step);
void BacktrackStep(TransferWindow* w, PollStep& step);
void DeleteStraysStep(TransferWindow* w, PollStep& step);
void CheckingDateStep(TransferWindow* w, PollStep& step);
void AskFolderStep(TransferWindow* w, PollStep& step);
} // namespace RecursiveGetSteps

// Deleting folders with everything in them: the delete walk (DeleteWalk.h) in the six states of
// each of its families. The delete command's (RDEL_START through RDEL_BACKTRACK) works on the
// command's own items (URLs among them); a failure not retried forgets the working folder, so that
// the window reads its folder again. The mirror upload's (RPUT_RDEL_) and the server-to-server
// mirror's (XFER_PUT_RDEL_) delete one stray each.
namespace DeleteWalkSteps {
void StartStep(TransferWindow* w, PollStep& step);
void TryFolderStep(TransferWindow* w, PollStep& step);
void GettingFolderStep(TransferWindow* w, PollStep& step);
void ListingStep(TransferWindow* w, PollStep& step);
void DeletingStep(TransferWindow* w, PollStep& step);
void BacktrackStep(TransferWindow* w, PollStep& step);
} // namespace DeleteWalkSteps

// Get info (RINFO_START through RINFO_BACKTRACK): the files, folders and listed bytes of the
// command's items, folders with all they hold, into info_file_count, info_folder_count and
// info_byte_count, and each counted item's address (without the password) into the annex's
// mUploadedItems; the success callback reads them. Folders the user may not enter are passed over;
// links are not followed.
namespace RecursiveInfoSteps {
void StartStep(TransferWindow* w, PollStep& step);
void TryFolderStep(TransferWindow* w, PollStep& step);
void GettingFolderStep(TransferWindow* w, PollStep& step);
void ListingStep(TransferWindow* w, PollStep& step);
void BacktrackStep(TransferWindow* w, PollStep& step);
} // namespace RecursiveInfoSteps

// Sending one file (PUT_SETTING_UP: the remote file opened, resumed at the server's size when
// asked; PUT_SENDING: one encoded block per poll while the connection has room, the stall time-out
// on the bytes in flight; PUT_CLOSING: the server's confirmation). A server that holds the whole
// file already ends the upload as a success.
namespace PutSteps {
void PutSettingUpStep(TransferWindow* w, PollStep& step);
void PutSendingStep(TransferWindow* w, PollStep& step);
void PutClosingStep(TransferWindow* w, PollStep& step);
// A walk's files handed over whole to the connection (GFTP::ftp_store_hand_over): their ends told
// in the order handed over, each as a single file's end would be, once the server's replies are
// in. Go: on with the walk; Wait: polled again when woken; Ended: a file's failure ended the walk,
// once every other file handed over had its end.
enum class HandedOver { Go, Wait, Ended };
HandedOver TellHandedOverEnds(TransferWindow* w);
// A new walk: ends of an earlier one are told to no one.
void ForgetHandedOver(TransferWindow* w);
// A walk that ends, error its failure, with files whose ends it has not told: each one handed over
// and each one waiting to be sent again is named as not uploaded (its file's transfer ended with
// error, or with the error that lost it), then their ends are forgotten.
void EndUntoldUploads(TransferWindow* w, const DomainError& error);
// The files lost with a connection cannot go again (no retry): the walk ends with the first one's
// error, as that file's own upload would have ended it, the others named as not uploaded.
void EndWalkOnLostUploads(TransferWindow* w);
} // namespace PutSteps

// Uploading local items, folders with their contents (the RPUT states: the Uploader's walk followed
// on the server, missing folders made), and the mirror upload (each remote folder listed, a file
// sent only when the server's copy is older, remote strays deleted when asked, never on a listing
// the server gave as an error reply). With the counting pass on, the walk is planned first.
namespace RecursivePutSteps {
void StartStep(TransferWindow* w, PollStep& step);
void MakingFolderStep(TransferWindow* w, PollStep& step);
void EnteringFolderStep(TransferWindow* w, PollStep& step);
void LeavingFolderStep(TransferWindow* w, PollStep& step);
void GettingFolderStep(TransferWindow* w, PollStep& step);
void CheckingDateStep(TransferWindow* w, PollStep& step);
void ListingStep(TransferWindow* w, PollStep& step);
void DeleteStraysStep(TransferWindow* w, PollStep& step);
} // namespace RecursivePutSteps

// The copy between two servers (XFER_GET and XFER_PUT states): the reading window walks its
// tree and puts the writing window, its xfer_partner, into the matching step each time, waiting
// for it in XFER_GET_SYNC_WAIT; a window whose partner link is gone ends its own command. A file
// goes directly between the servers (PASV on the source's, PORT naming the source's server itself
// on the destination's, RETR and STOR at once) while direct transfers are allowed and both
// connections can, else (or after the destination's server could not connect) in blocks through
// the two windows, text line ends converted where one side is reached by SSH. A mirror copies a
// file unless both dates are known and the source's is not the later one (the listing's date, 23
// hours towards copying, where the server tells none); a destructive mirror deletes what the
// destination has and the source lacks (deleting nothing where either listing came from an error
// reply, and never a link). An item of the command's own with a CR or LF in its name stops the
// transfer with kCommandArgumentError before any command is sent for it.
namespace ServerToServerSteps {
void BacktrackStep(TransferWindow* w, PollStep& step);
void CheckingDateStep(TransferWindow* w, PollStep& step);
void CompareDatesStep(TransferWindow* w, PollStep& step);
void DeleteStraysStep(TransferWindow* w, PollStep& step);
void DoneStep(TransferWindow* w, PollStep& step);
void FileStartStep(TransferWindow* w, PollStep& step);
void GettingFolderStep(TransferWindow* w, PollStep& step);
void ListingStep(TransferWindow* w, PollStep& step);
void PasvStep(TransferWindow* w, PollStep& step);
void TransmittingStep(TransferWindow* w, PollStep& step);
void SetModeStep(TransferWindow* w, PollStep& step);
void GetStartStep(TransferWindow* w, PollStep& step);
void StartXferStep(TransferWindow* w, PollStep& step);
void SyncWaitStep(TransferWindow* w, PollStep& step);
void TryFolderStep(TransferWindow* w, PollStep& step);
void PutBacktrackStep(TransferWindow* w, PollStep& step);
void PutDeleteStraysStep(TransferWindow* w, PollStep& step);
void EnteringFolderStep(TransferWindow* w, PollStep& step);
void PutGettingFolderStep(TransferWindow* w, PollStep& step);
void LeavingFolderStep(TransferWindow* w, PollStep& step);
void MakingFolderStep(TransferWindow* w, PollStep& step);
void PortStep(TransferWindow* w, PollStep& step);
void StoringStep(TransferWindow* w, PollStep& step);
void PutWaitingStep(TransferWindow* w, PollStep& step);
void RetrievingStep(TransferWindow* w, PollStep& step);
void SettingUpStep(TransferWindow* w, PollStep& step);
void SendingStep(TransferWindow* w, PollStep& step);
void ClosingStep(TransferWindow* w, PollStep& step);
} // namespace ServerToServerSteps

// The automatic retry's states (RetryStates.h): the keep-alive (RETRY_TICKLING, a new connection
// after 600 ticks without an answer), the abort of the transfer in flight (RETRY_CANCELING), the
// way back into the checkpoint's folder after a new login (RETRY_CHANGING_DIR; its failure ends
// the command and the connection) and the wait of RetryDelay seconds before the new connection
// (RETRY_WAITING_TO_RECONNECT, on the window's wake-up timer).
namespace RetrySteps {
void TicklingStep(TransferWindow* w, PollStep& step);
void CancelingStep(TransferWindow* w, PollStep& step);
void ChangingDirStep(TransferWindow* w, PollStep& step);
void WaitingToReconnectStep(TransferWindow* w, PollStep& step);
} // namespace RetrySteps
