// The local side of a destructive mirror download: the items of the local folder that have no
// counterpart in the remote listing of the same level ("strays") go to the Trash, so that the
// local folder ends up an exact copy of the remote one. Items are moved to the Trash, never deleted
// outright; a stray that is a symbolic link goes itself, never what it points at.
//
// Main thread only, from the download walk's states.
#pragma once

#include "Platform/FileManagerTypes.h"
#include "Platform/MacTypes.h"

struct TransferWindow;

// One level of the walk, or one queued stray. Called in state RGET_DELETE_STRAYS, right after the
// level's remote listing has been read into request.names, and in the transferring pass from
// RGET_START for each stray spec the counting pass queued. The callers only log a non-zero result
// and go on: a failure never stops the mirror.
//
// - Transferring pass (did_preflight): deletes the record's current spec (mAnnex->mCurTransferSpec)
//   when it is a local stray; any other spec, or none, is left alone with result 0. The result is
//   that of the move to the Trash.
// - Counting pass below a folder missing locally (is_preflight and missing_local_depth non-zero):
//   nothing, 0.
// - Otherwise the local folder local_folder is read, flat, to its end; each item that is visible
//   (Finder flag 0x4000 clear) and whose name, in the server's naming, request.names lacks (compared as
//   display names, ignoring case) is a stray, except a file whose name with ".bin" or ".hqx" added
//   is listed (the remote file was MacBinary or BinHex and is kept here decoded). In the counting
//   pass (is_preflight) each stray is queued as a stray spec at the end of mAnnex->preflight, in
//   the folder's order; without one, the strays go to the Trash in the folder's order once the
//   whole folder has been read (a failure is logged and the next one tried) and the result is 0.
//   An error opening or reading the folder (a missing folder: fnfErr) is the result, and nothing
//   is moved then. A listing that may not hold all that the folder does (judge_stray_listing in
//   FolderWalk.h: an error reply, a folder listed as unreadable) names no stray: nothing is queued
//   or moved, and the result is 0. An empty listing while the local folder holds items queues and
//   moves nothing either: the strays wait for the user's answer at the run's end
//   (doubt_local_strays, StrayDoubts.h).
//
// The record has its annex (mAnnex) and, unless in the transferring pass, a list in request.names. Stray
// names come from the local folder's own listing and only name items inside it; every line of what is done
// goes to the transcript.
OSErr delete_local_strays(TransferWindow* w);

// Moves the item itself to the Trash (a symbolic link, never what it points at, which may lie
// outside the mirrored folder): the result of the move.
OSErr trash_local_stray(const FSRef* item);
