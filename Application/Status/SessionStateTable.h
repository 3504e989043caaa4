// The session states of a transfer window, one row each: the only place a state is named. The
// enum (QuarnState.h), the names that the transcript and the traces print (quarn_state_name), the
// classes the state setter and the menus go by (SessionStates.h) and the step routine that the
// engine runs in the state (SessionEngine.h) are all made from these rows at compile time.
//
// The columns of X(name, number, activity, idle, checkpoint, listing_clock, routine):
// - name: the enumerator, and the state's name as it is printed;
// - number: the fixed value of quarn_state; rows go in ascending order;
// - activity: the activity class (SessionStates.h: ActivityClass);
// - idle: whether it is of the idle class, whose edges switch the busy cursor and the sleep
//   prevention;
// - checkpoint (ckpt): whether it is a retry checkpoint, which resets the retry record when reached
//   outside a retry;
// - listing_clock: None; Stall, entering it starts the listing's stall clock; TimedListing, also
//   stamps the listing's start (the recursive commands' listings);
// - routine: the step routine (StateRoutines.h), or NoStep for a state in which a poll does
//   nothing.
#pragma once

// clang-format off
//    name                         number activity          idle ckpt clock         routine
#define QUARN_SESSION_STATES(X) \
    X(NOT_CONNECTED_RECYCLING,        -1, OtherWork,        no,  no,  None,         NoStep)                                    \
    X(NOT_CONNECTED,                   0, NotConnected,     yes, no,  None,         EngineSteps::RestingStep)                  \
    X(IDLE_DISC,                       1, IdleDisconnected, yes, no,  None,         EngineSteps::RestingStep)                  \
    X(CONNECTING_ASK_SECURE_PASS,      2, OtherWork,        no,  no,  None,         ConnectingSteps::PromptStep)               \
    X(CONNECTING_ASK_PASS,             3, OtherWork,        no,  no,  None,         ConnectingSteps::PromptStep)               \
    X(CONNECTING_ASK_PASS_FIRST,       4, OtherWork,        no,  no,  None,         ConnectingSteps::PromptStep)               \
    X(CONNECTING_ASK_SSL_CERT_ERROR,   5, OtherWork,        no,  no,  None,         ConnectingSteps::PromptStep)               \
    X(CONNECTING_FAILED,               6, OtherWork,        no,  no,  None,         ConnectingSteps::ConnectingFailedStep)     \
    X(CONNECTING,                      7, OtherWork,        no,  no,  None,         ConnectingSteps::ConnectingStep)           \
    X(CONNECTING_CONTINUED,            8, OtherWork,        no,  no,  None,         ConnectingSteps::ConnectingContinuedStep)  \
    X(GETTING_INFO,                  103, OtherWork,        no,  no,  None,         ConnectingSteps::InfoStep)                 \
    X(GETTING_WD,                    104, OtherWork,        no,  no,  None,         ConnectingSteps::WorkingFolderStep)        \
    X(GETTING_LIST,                  105, OtherWork,        no,  no,  None,         ListingSteps::ListingStep)                 \
    X(IDLE,                          106, Idle,             yes, no,  None,         ListingSteps::IdleStep)                    \
    X(ABORTING,                      107, Stopping,         no,  no,  None,         ListingSteps::AbortingStep)                \
    X(CHANGING_DIR,                  108, OtherWork,        no,  no,  None,         FolderChangeSteps::FolderChangeStep)       \
    X(CHANGING_DIR_UP,               109, OtherWork,        no,  no,  None,         FolderChangeSteps::FolderChangeStep)       \
    X(GET_CHGING_DIR,                110, OtherWork,        no,  no,  None,         FolderChangeSteps::FolderChangeStep)       \
    X(GET_NO_CHNG_DIR,               111, Transferring,     no,  no,  None,         GetSteps::GetStartStep)                    \
    X(GET_RETRIEVING,                112, Transferring,     no,  yes, None,         GetSteps::RetrievingStep)                  \
    X(PUT_SETTING_UP,                113, OtherWork,        no,  yes, None,         PutSteps::PutSettingUpStep)                \
    X(PUT_SENDING,                   114, OtherWork,        no,  no,  None,         PutSteps::PutSendingStep)                  \
    X(PUT_CLOSING,                   115, OtherWork,        no,  no,  None,         PutSteps::PutClosingStep)                  \
    X(DELETING_FILE,                 116, OtherWork,        no,  no,  None,         ItemOperationSteps::DeleteStep)            \
    X(DELETING_DIR,                  117, OtherWork,        no,  no,  None,         ItemOperationSteps::DeleteStep)            \
    X(RENAMING_FILE,                 118, OtherWork,        no,  no,  None,         ItemOperationSteps::RenameStep)            \
    X(MAKING_DIR,                    119, OtherWork,        no,  no,  None,         ItemOperationSteps::MakeFolderStep)        \
    X(EDIT_START,                    120, Transferring,     no,  no,  None,         GetSteps::EditStartStep)                   \
    X(EDIT_RETRIEVING,               121, Transferring,     no,  yes, None,         GetSteps::RetrievingStep)                  \
    X(RGET_START,                    122, Transferring,     no,  no,  None,         RecursiveGetSteps::StartStep)              \
    X(RGET_TRY_CWD,                  123, Transferring,     no,  no,  None,         RecursiveGetSteps::TryFolderStep)          \
    X(RGET_GETTING_WD,               124, Transferring,     no,  no,  None,         RecursiveGetSteps::GettingFolderStep)      \
    X(RGET_GET_LIST,                 125, Transferring,     no,  yes, TimedListing, RecursiveGetSteps::ListingStep)            \
    X(RGET_FILE_START,               126, Transferring,     no,  no,  None,         GetSteps::GetStartStep)                    \
    X(RGET_RETRIEVING,               127, Transferring,     no,  yes, None,         GetSteps::RetrievingStep)                  \
    X(RGET_BACKTRACK,                128, Transferring,     no,  yes, None,         RecursiveGetSteps::BacktrackStep)          \
    X(RPUT_START,                    129, OtherWork,        no,  no,  None,         RecursivePutSteps::StartStep)              \
    X(RPUT_SETTING_UP,               130, OtherWork,        no,  yes, None,         PutSteps::PutSettingUpStep)                \
    X(RPUT_MAKING_DIR,               131, OtherWork,        no,  no,  None,         RecursivePutSteps::MakingFolderStep)       \
    X(RPUT_ENTERING_DIR,             132, OtherWork,        no,  yes, None,         RecursivePutSteps::EnteringFolderStep)     \
    X(RPUT_LEAVING_DIR,              133, OtherWork,        no,  yes, None,         RecursivePutSteps::LeavingFolderStep)      \
    X(RPUT_GETTING_WD,               134, OtherWork,        no,  no,  None,         RecursivePutSteps::GettingFolderStep)      \
    X(RPUT_SENDING,                  135, OtherWork,        no,  no,  None,         PutSteps::PutSendingStep)                  \
    X(RPUT_CLOSING,                  136, OtherWork,        no,  no,  None,         PutSteps::PutClosingStep)                  \
    X(TICKLING,                      137, KeepAlive,        yes, no,  None,         ListingSteps::TicklingStep)                \
    X(QUOTE_CMD,                     138, OtherWork,        no,  no,  None,         ItemOperationSteps::RawCommandStep)        \
    X(VIEW_FILE_START,               139, Transferring,     no,  no,  None,         ViewSteps::ViewStartStep)                  \
    X(VIEW_FILE_RETRIEVING,          140, Transferring,     no,  no,  None,         ViewSteps::ViewRetrievingStep)             \
    X(VIEW_GETTING_LIST,             141, OtherWork,        no,  no,  None,         ViewSteps::VerboseListStep)                \
    X(RDEL_START,                    142, OtherWork,        no,  no,  None,         DeleteWalkSteps::StartStep)                \
    X(RDEL_TRY_CWD,                  143, OtherWork,        no,  no,  None,         DeleteWalkSteps::TryFolderStep)            \
    X(RDEL_GETTING_WD,               144, OtherWork,        no,  no,  None,         DeleteWalkSteps::GettingFolderStep)        \
    X(RDEL_GET_LIST,                 145, OtherWork,        no,  yes, TimedListing, DeleteWalkSteps::ListingStep)              \
    X(RDEL_DELETING,                 146, OtherWork,        no,  yes, None,         DeleteWalkSteps::DeletingStep)             \
    X(RDEL_BACKTRACK,                147, OtherWork,        no,  yes, None,         DeleteWalkSteps::BacktrackStep)            \
    X(SENDING_ACCT_PW,               148, OtherWork,        no,  no,  None,         ConnectingSteps::AccountStep)              \
    X(SENDING_DIR_ACCT_PW,           149, OtherWork,        no,  no,  None,         ConnectingSteps::AccountStep)              \
    X(GET_CANCELING,                 150, Stopping,         no,  no,  None,         NoStep)                                    \
    X(EDIT_CANCELING,                151, Stopping,         no,  no,  None,         NoStep)                                    \
    X(RGET_CANCELING,                152, Stopping,         no,  no,  None,         GetSteps::WalkCancelingStep)               \
    X(GET_NO_CHNG_DIR_RETRY,         153, Transferring,     no,  no,  None,         GetSteps::GetStartStep)                    \
    X(EDIT_START_RETRY,              154, Transferring,     no,  no,  None,         GetSteps::EditStartStep)                   \
    X(RGET_FILE_START_RETRY,         155, Transferring,     no,  no,  None,         GetSteps::GetStartStep)                    \
    X(CHANGING_DIR_HOMEREL,          156, OtherWork,        no,  no,  None,         FolderChangeSteps::LoginFolderChangeStep)  \
    X(GET_CHGING_DIR_HOMEREL,        157, OtherWork,        no,  no,  None,         FolderChangeSteps::LoginFolderChangeStep)  \
    X(RGET_TRY_CWD_HOMEREL,          158, Transferring,     no,  no,  None,         NoStep)                                    \
    X(RDEL_TRY_CWD_HOMEREL,          159, OtherWork,        no,  no,  None,         FolderChangeSteps::LoginFolderChangeStep)  \
    X(RGET_FILE_START_HOMEREL,       160, Transferring,     no,  no,  None,         NoStep)                                    \
    X(RDEL_DELETING_HOMEREL,         161, OtherWork,        no,  no,  None,         FolderChangeSteps::LoginFolderChangeStep)  \
    X(SITE_INDEX_CMD,                162, OtherWork,        no,  no,  None,         ItemOperationSteps::SearchStep)            \
    X(RESTART_START,                 163, Transferring,     no,  no,  None,         GetSteps::RestartStartStep)                \
    X(RESTART_RETRIEVING,            164, Transferring,     no,  yes, None,         GetSteps::RetrievingStep)                  \
    X(RINFO_START,                   165, OtherWork,        no,  no,  None,         RecursiveInfoSteps::StartStep)             \
    X(RINFO_TRY_CWD,                 166, OtherWork,        no,  no,  None,         RecursiveInfoSteps::TryFolderStep)         \
    X(RINFO_TRY_CWD_HOMEREL,         167, OtherWork,        no,  no,  None,         FolderChangeSteps::LoginFolderChangeStep)  \
    X(RINFO_GETTING_WD,              168, OtherWork,        no,  no,  None,         RecursiveInfoSteps::GettingFolderStep)     \
    X(RINFO_GET_LIST,                169, OtherWork,        no,  yes, TimedListing, RecursiveInfoSteps::ListingStep)           \
    X(RINFO_BACKTRACK,               170, OtherWork,        no,  yes, None,         RecursiveInfoSteps::BacktrackStep)         \
    X(RPUT_CHECKING_DATE,            171, OtherWork,        no,  yes, None,         RecursivePutSteps::CheckingDateStep)       \
    X(RPUT_GET_LIST,                 172, OtherWork,        no,  yes, TimedListing, RecursivePutSteps::ListingStep)            \
    X(RPUT_DELETE_STRAYS,            173, OtherWork,        no,  no,  None,         RecursivePutSteps::DeleteStraysStep)       \
    X(RPUT_RDEL_START,               174, OtherWork,        no,  no,  None,         DeleteWalkSteps::StartStep)                \
    X(RPUT_RDEL_DELETING,            175, OtherWork,        no,  yes, None,         DeleteWalkSteps::DeletingStep)             \
    X(RPUT_RDEL_TRY_CWD,             176, OtherWork,        no,  no,  None,         DeleteWalkSteps::TryFolderStep)            \
    X(RPUT_RDEL_BACKTRACK,           177, OtherWork,        no,  yes, None,         DeleteWalkSteps::BacktrackStep)            \
    X(RPUT_RDEL_GETTING_WD,          178, OtherWork,        no,  no,  None,         DeleteWalkSteps::GettingFolderStep)        \
    X(RPUT_RDEL_GET_LIST,            179, OtherWork,        no,  yes, TimedListing, DeleteWalkSteps::ListingStep)              \
    X(RGET_DELETE_STRAYS,            180, Transferring,     no,  no,  None,         RecursiveGetSteps::DeleteStraysStep)       \
    X(RGET_CHECKING_DATE,            181, Transferring,     no,  yes, None,         RecursiveGetSteps::CheckingDateStep)       \
    X(XFER_GET_BACKTRACK,            182, Transferring,     no,  yes, None,         ServerToServerSteps::BacktrackStep)        \
    X(XFER_GET_CHECKING_DATE,        183, Transferring,     no,  no,  None,         ServerToServerSteps::CheckingDateStep)     \
    X(XFER_GET_COMPARE_DATES,        184, Transferring,     no,  no,  None,         ServerToServerSteps::CompareDatesStep)     \
    X(XFER_GET_DELETE_STRAYS,        185, Transferring,     no,  no,  None,         ServerToServerSteps::DeleteStraysStep)     \
    X(XFER_GET_DONE,                 186, Transferring,     no,  no,  None,         ServerToServerSteps::DoneStep)             \
    X(XFER_GET_FILE_START,           187, Transferring,     no,  no,  None,         ServerToServerSteps::FileStartStep)        \
    X(XFER_GET_GETTING_WD,           188, Transferring,     no,  no,  None,         ServerToServerSteps::GettingFolderStep)    \
    X(XFER_GET_GET_LIST,             189, Transferring,     no,  yes, Stall,        ServerToServerSteps::ListingStep)          \
    X(XFER_GET_PASV,                 190, Transferring,     no,  no,  None,         ServerToServerSteps::PasvStep)             \
    X(XFER_GET_TRANSMITTING,         191, Transferring,     no,  no,  None,         ServerToServerSteps::TransmittingStep)     \
    X(XFER_GET_SETMODE,              192, Transferring,     no,  no,  None,         ServerToServerSteps::SetModeStep)          \
    X(XFER_GET_START,                193, Transferring,     no,  no,  None,         ServerToServerSteps::GetStartStep)         \
    X(XFER_GET_START_XFER,           194, Transferring,     no,  no,  None,         ServerToServerSteps::StartXferStep)        \
    X(XFER_GET_SYNC_WAIT,            195, Transferring,     no,  no,  None,         ServerToServerSteps::SyncWaitStep)         \
    X(XFER_GET_TRY_CWD,              196, Transferring,     no,  no,  None,         ServerToServerSteps::TryFolderStep)        \
    X(XFER_PUT_BACKTRACK,            197, Transferring,     no,  no,  None,         ServerToServerSteps::PutBacktrackStep)     \
    X(XFER_PUT_CHECKING_DATE,        198, Transferring,     no,  no,  None,         ServerToServerSteps::CheckingDateStep)     \
    X(XFER_PUT_DELETE_STRAYS,        199, Transferring,     no,  no,  None,         ServerToServerSteps::PutDeleteStraysStep)  \
    X(XFER_PUT_ENTERING_DIR,         200, Transferring,     no,  yes, None,         ServerToServerSteps::EnteringFolderStep)   \
    X(XFER_PUT_GETTING_WD,           201, Transferring,     no,  no,  None,         ServerToServerSteps::PutGettingFolderStep) \
    X(XFER_PUT_GET_LIST,             202, Transferring,     no,  yes, Stall,        ServerToServerSteps::ListingStep)          \
    X(XFER_PUT_LEAVING_DIR,          203, Transferring,     no,  yes, None,         ServerToServerSteps::LeavingFolderStep)    \
    X(XFER_PUT_MAKING_DIR,           204, Transferring,     no,  no,  None,         ServerToServerSteps::MakingFolderStep)     \
    X(XFER_PUT_PORT,                 205, Transferring,     no,  no,  None,         ServerToServerSteps::PortStep)             \
    X(XFER_PUT_RDEL_BACKTRACK,       206, Transferring,     no,  yes, None,         DeleteWalkSteps::BacktrackStep)            \
    X(XFER_PUT_RDEL_DELETING,        207, Transferring,     no,  yes, None,         DeleteWalkSteps::DeletingStep)             \
    X(XFER_PUT_RDEL_GETTING_WD,      208, Transferring,     no,  no,  None,         DeleteWalkSteps::GettingFolderStep)        \
    X(XFER_PUT_RDEL_GET_LIST,        209, Transferring,     no,  yes, Stall,        DeleteWalkSteps::ListingStep)              \
    X(XFER_PUT_RDEL_START,           210, Transferring,     no,  no,  None,         DeleteWalkSteps::StartStep)                \
    X(XFER_PUT_RDEL_TRY_CWD,         211, Transferring,     no,  no,  None,         DeleteWalkSteps::TryFolderStep)            \
    X(XFER_PUT_SETMODE,              212, Transferring,     no,  no,  None,         ServerToServerSteps::SetModeStep)          \
    X(XFER_PUT_STORING,              213, Transferring,     no,  no,  None,         ServerToServerSteps::StoringStep)          \
    X(XFER_PUT_WAITING,              214, Transferring,     no,  no,  None,         ServerToServerSteps::PutWaitingStep)       \
    X(XFER_GET_RETRIEVING,           215, Transferring,     no,  no,  None,         ServerToServerSteps::RetrievingStep)       \
    X(XFER_PUT_SETTING_UP,           216, Transferring,     no,  no,  None,         ServerToServerSteps::SettingUpStep)        \
    X(XFER_PUT_SENDING,              217, Transferring,     no,  no,  None,         ServerToServerSteps::SendingStep)          \
    X(XFER_PUT_CLOSING,              218, Transferring,     no,  no,  None,         ServerToServerSteps::ClosingStep)          \
    X(SETTING_PERMS,                 219, OtherWork,        no,  no,  None,         ItemOperationSteps::SetPermissionsStep)    \
    X(MOVING_FILE,                   220, OtherWork,        no,  no,  None,         ItemOperationSteps::RenameStep)            \
    X(SENDING_PBSZ,                  300, OtherWork,        no,  no,  None,         ConnectingSteps::ProtectionBufferStep)     \
    X(SENDING_PROT,                  301, OtherWork,        no,  no,  None,         ConnectingSteps::ProtectionLevelStep)      \
    X(ENABLING_ENCRYPTION,           302, OtherWork,        no,  no,  None,         ConnectingSteps::EncryptionStep)           \
    X(DISABLING_ENCRYPTION,          303, OtherWork,        no,  no,  None,         ConnectingSteps::EncryptionStep)           \
    X(SENDING_TEST_PWD,              304, OtherWork,        no,  no,  None,         ConnectingSteps::TestCommandStep)          \
    X(SENDING_DUMMY_PASSWORD,        305, OtherWork,        no,  no,  None,         ConnectingSteps::DummyPasswordStep)        \
    X(GET_CHGING_DIR_ASK_PASS,       306, OtherWork,        no,  no,  None,         ConnectingSteps::PromptStep)               \
    X(SENDING_DIR_ACCT_PW_ASK_PASS,  307, OtherWork,        no,  no,  None,         ConnectingSteps::PromptStep)               \
    X(RGET_GETTING_WD_ASK_FOLDER,    308, OtherWork,        no,  no,  None,         RecursiveGetSteps::AskFolderStep)          \
    X(GET_NO_CHNG_DIR_ASK_FOLDER,    309, OtherWork,        no,  no,  None,         GetSteps::AskFolderStep)                   \
    X(MIRROR_ASK_STRAYS,             310, OtherWork,        no,  no,  None,         StrayDoubtSteps::AskingStep)               \
    X(MIRROR_STRAYS_FOLDER,          311, Transferring,     no,  no,  None,         StrayDoubtSteps::FolderStep)               \
    X(RETRY_TICKLING,                400, Transferring,     no,  no,  None,         RetrySteps::TicklingStep)                  \
    X(RETRY_CANCELING,               401, Transferring,     no,  no,  None,         RetrySteps::CancelingStep)                 \
    X(RETRY_CHANGING_DIR,            402, Transferring,     no,  no,  None,         RetrySteps::ChangingDirStep)               \
    X(RETRY_RETRIEVING_START,        403, Transferring,     no,  no,  None,         GetSteps::RetryRetrievingStartStep)        \
    X(RETRY_WAITING_TO_RECONNECT,    404, Transferring,     no,  no,  None,         RetrySteps::WaitingToReconnectStep)
// clang-format on
