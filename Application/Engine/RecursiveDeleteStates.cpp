// The delete command's family of the delete walk (DeleteWalk.h): the walk over the command's own
// items, URLs among them, whose failures forget the working folder so that the window reads and
// lists its folder again.
#include "Application/Engine/DeleteWalk.h"

#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/FolderWalk.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Status/QuarnState.h"

namespace {

void DeleteCommandDone(TransferWindow* w) {
    release_walk_base(w);
    command_done(w, true);
}

} // namespace

const DeleteWalkFamily kDeleteCommandWalk{
    RDEL_START, RDEL_TRY_CWD,      RDEL_GETTING_WD,           RDEL_GET_LIST, RDEL_DELETING, RDEL_BACKTRACK,
    true,       DeleteCommandDone, give_up_walk_and_location, end_step_fatal};
