// The session states of a transfer window, one row each: the only place a state is named. The
// enum (QuarnState.h), the names that the transcript and the traces print (quarn_state_name), the
// classes the state setter and the menus go by (SessionStates.h) and the step routine that the
// engine runs in the state (SessionEngine.h) are all made from these rows at compile time.
//
// The columns of X(name, number, activity, idle, checkpoint, listing_clock, routine, stop, upload,
// prelogin):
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
//   nothing;
// - stop: what the end of a stop (ABORTING) does for the state it interrupted, the engine's
//   StopEnd (ListingStates.cpp, where each value is told);
// - upload (upl): whether the state may hold an upload's local file open, which a stop closes;
// - prelogin: whether the window is not logged in yet: not connected, or opening its connection
//   (its prompts and its failure included).
#pragma once

// clang-format off
//    name                         number activity          idle ckpt clock         routine                                    stop              upl  prelogin
#define QUARN_SESSION_STATES(X) \
    X(NOT_CONNECTED_RECYCLING,        -1, OtherWork,        no,  no,  None,         NoStep,                                    End,              no,  yes)    \
    X(NOT_CONNECTED,                   0, NotConnected,     yes, no,  None,         EngineSteps::RestingStep,                  End,              no,  yes)    \
    X(IDLE_DISC,                       1, IdleDisconnected, yes, no,  None,         EngineSteps::RestingStep,                  End,              no,  yes)    \
    X(CONNECTING_ASK_SECURE_PASS,      2, OtherWork,        no,  no,  None,         ConnectingSteps::PromptStep,               End,              no,  yes)    \
    X(CONNECTING_ASK_PASS,             3, OtherWork,        no,  no,  None,         ConnectingSteps::PromptStep,               End,              no,  yes)    \
    X(CONNECTING_ASK_PASS_FIRST,       4, OtherWork,        no,  no,  None,         ConnectingSteps::PromptStep,               End,              no,  yes)    \
    X(CONNECTING_ASK_SSL_CERT_ERROR,   5, OtherWork,        no,  no,  None,         ConnectingSteps::PromptStep,               End,              no,  yes)    \
    X(CONNECTING_FAILED,               6, OtherWork,        no,  no,  None,         ConnectingSteps::ConnectingFailedStep,     End,              no,  yes)    \
    X(CONNECTING,                      7, OtherWork,        no,  no,  None,         ConnectingSteps::ConnectingStep,           End,              no,  yes)    \
    X(CONNECTING_CONTINUED,            8, OtherWork,        no,  no,  None,         ConnectingSteps::ConnectingContinuedStep,  End,              no,  yes)    \
    X(GETTING_INFO,                  103, OtherWork,        no,  no,  None,         ConnectingSteps::InfoStep,                 End,              no,  no)     \
    X(GETTING_WD,                    104, OtherWork,        no,  no,  None,         ConnectingSteps::WorkingFolderStep,        WorkingFolder,    no,  no)     \
    X(GETTING_LIST,                  105, OtherWork,        no,  no,  None,         ListingSteps::ListingStep,                 Listing,          no,  no)     \
    X(IDLE,                          106, Idle,             yes, no,  None,         ListingSteps::IdleStep,                    End,              no,  no)     \
    X(ABORTING,                      107, Stopping,         no,  no,  None,         ListingSteps::AbortingStep,                End,              no,  no)     \
    X(CHANGING_DIR,                  108, OtherWork,        no,  no,  None,         FolderChangeSteps::FolderChangeStep,       FolderChange,     no,  no)     \
    X(CHANGING_DIR_UP,               109, OtherWork,        no,  no,  None,         FolderChangeSteps::FolderChangeStep,       FolderChange,     no,  no)     \
    X(GET_CHGING_DIR,                110, OtherWork,        no,  no,  None,         FolderChangeSteps::FolderChangeStep,       FolderChange,     no,  no)     \
    X(GET_NO_CHNG_DIR,               111, Transferring,     no,  no,  None,         GetSteps::GetStartStep,                    Download,         no,  no)     \
    X(GET_RETRIEVING,                112, Transferring,     no,  yes, None,         GetSteps::RetrievingStep,                  Download,         no,  no)     \
    X(PUT_SETTING_UP,                113, OtherWork,        no,  yes, None,         PutSteps::PutSettingUpStep,                End,              yes, no)     \
    X(PUT_SENDING,                   114, OtherWork,        no,  no,  None,         PutSteps::PutSendingStep,                  Upload,           yes, no)     \
    X(PUT_CLOSING,                   115, OtherWork,        no,  no,  None,         PutSteps::PutClosingStep,                  End,              yes, no)     \
    X(DELETING_FILE,                 116, OtherWork,        no,  no,  None,         ItemOperationSteps::DeleteStep,            End,              no,  no)     \
    X(DELETING_DIR,                  117, OtherWork,        no,  no,  None,         ItemOperationSteps::DeleteStep,            End,              no,  no)     \
    X(RENAMING_FILE,                 118, OtherWork,        no,  no,  None,         ItemOperationSteps::RenameStep,            End,              no,  no)     \
    X(MAKING_DIR,                    119, OtherWork,        no,  no,  None,         ItemOperationSteps::MakeFolderStep,        End,              no,  no)     \
    X(EDIT_START,                    120, Transferring,     no,  no,  None,         GetSteps::EditStartStep,                   Download,         no,  no)     \
    X(EDIT_RETRIEVING,               121, Transferring,     no,  yes, None,         GetSteps::RetrievingStep,                  EditCopy,         no,  no)     \
    X(RGET_START,                    122, Transferring,     no,  no,  None,         RecursiveGetSteps::StartStep,              Walk,             no,  no)     \
    X(RGET_TRY_CWD,                  123, Transferring,     no,  no,  None,         RecursiveGetSteps::TryFolderStep,          Walk,             no,  no)     \
    X(RGET_GETTING_WD,               124, Transferring,     no,  no,  None,         RecursiveGetSteps::GettingFolderStep,      Walk,             no,  no)     \
    X(RGET_GET_LIST,                 125, Transferring,     no,  yes, TimedListing, RecursiveGetSteps::ListingStep,            Walk,             no,  no)     \
    X(RGET_FILE_START,               126, Transferring,     no,  no,  None,         GetSteps::GetStartStep,                    WalkFile,         no,  no)     \
    X(RGET_RETRIEVING,               127, Transferring,     no,  yes, None,         GetSteps::RetrievingStep,                  WalkFile,         no,  no)     \
    X(RGET_BACKTRACK,                128, Transferring,     no,  yes, None,         RecursiveGetSteps::BacktrackStep,          Walk,             no,  no)     \
    X(RPUT_START,                    129, OtherWork,        no,  no,  None,         RecursivePutSteps::StartStep,              Walk,             no,  no)     \
    X(RPUT_SETTING_UP,               130, OtherWork,        no,  yes, None,         PutSteps::PutSettingUpStep,                Walk,             yes, no)     \
    X(RPUT_MAKING_DIR,               131, OtherWork,        no,  no,  None,         RecursivePutSteps::MakingFolderStep,       Walk,             yes, no)     \
    X(RPUT_ENTERING_DIR,             132, OtherWork,        no,  yes, None,         RecursivePutSteps::EnteringFolderStep,     Walk,             yes, no)     \
    X(RPUT_LEAVING_DIR,              133, OtherWork,        no,  yes, None,         RecursivePutSteps::LeavingFolderStep,      Walk,             yes, no)     \
    X(RPUT_GETTING_WD,               134, OtherWork,        no,  no,  None,         RecursivePutSteps::GettingFolderStep,      Walk,             yes, no)     \
    X(RPUT_SENDING,                  135, OtherWork,        no,  no,  None,         PutSteps::PutSendingStep,                  WalkUpload,       yes, no)     \
    X(RPUT_CLOSING,                  136, OtherWork,        no,  no,  None,         PutSteps::PutClosingStep,                  Walk,             yes, no)     \
    X(TICKLING,                      137, KeepAlive,        yes, no,  None,         ListingSteps::TicklingStep,                End,              no,  no)     \
    X(QUOTE_CMD,                     138, OtherWork,        no,  no,  None,         ItemOperationSteps::RawCommandStep,        End,              no,  no)     \
    X(VIEW_FILE_START,               139, Transferring,     no,  no,  None,         ViewSteps::ViewStartStep,                  End,              no,  no)     \
    X(VIEW_FILE_RETRIEVING,          140, Transferring,     no,  no,  None,         ViewSteps::ViewRetrievingStep,             End,              no,  no)     \
    X(VIEW_GETTING_LIST,             141, OtherWork,        no,  no,  None,         ViewSteps::VerboseListStep,                End,              no,  no)     \
    X(RDEL_START,                    142, OtherWork,        no,  no,  None,         DeleteWalkSteps::StartStep,                DeleteOrInfoWalk, no,  no)     \
    X(RDEL_TRY_CWD,                  143, OtherWork,        no,  no,  None,         DeleteWalkSteps::TryFolderStep,            DeleteOrInfoWalk, no,  no)     \
    X(RDEL_GETTING_WD,               144, OtherWork,        no,  no,  None,         DeleteWalkSteps::GettingFolderStep,        DeleteOrInfoWalk, no,  no)     \
    X(RDEL_GET_LIST,                 145, OtherWork,        no,  yes, TimedListing, DeleteWalkSteps::ListingStep,              DeleteOrInfoWalk, no,  no)     \
    X(RDEL_DELETING,                 146, OtherWork,        no,  yes, None,         DeleteWalkSteps::DeletingStep,             DeleteOrInfoWalk, no,  no)     \
    X(RDEL_BACKTRACK,                147, OtherWork,        no,  yes, None,         DeleteWalkSteps::BacktrackStep,            DeleteOrInfoWalk, no,  no)     \
    X(SENDING_ACCT_PW,               148, OtherWork,        no,  no,  None,         ConnectingSteps::AccountStep,              End,              no,  no)     \
    X(SENDING_DIR_ACCT_PW,           149, OtherWork,        no,  no,  None,         ConnectingSteps::AccountStep,              End,              no,  no)     \
    X(GET_CANCELING,                 150, Stopping,         no,  no,  None,         NoStep,                                    End,              no,  no)     \
    X(EDIT_CANCELING,                151, Stopping,         no,  no,  None,         NoStep,                                    End,              no,  no)     \
    X(RGET_CANCELING,                152, Stopping,         no,  no,  None,         GetSteps::WalkCancelingStep,               End,              no,  no)     \
    X(GET_NO_CHNG_DIR_RETRY,         153, Transferring,     no,  no,  None,         GetSteps::GetStartStep,                    Download,         no,  no)     \
    X(EDIT_START_RETRY,              154, Transferring,     no,  no,  None,         GetSteps::EditStartStep,                   EditCopy,         no,  no)     \
    X(RGET_FILE_START_RETRY,         155, Transferring,     no,  no,  None,         GetSteps::GetStartStep,                    WalkFile,         no,  no)     \
    X(CHANGING_DIR_HOMEREL,          156, OtherWork,        no,  no,  None,         FolderChangeSteps::LoginFolderChangeStep,  FolderChange,     no,  no)     \
    X(GET_CHGING_DIR_HOMEREL,        157, OtherWork,        no,  no,  None,         FolderChangeSteps::LoginFolderChangeStep,  FolderChange,     no,  no)     \
    X(RGET_TRY_CWD_HOMEREL,          158, Transferring,     no,  no,  None,         NoStep,                                    Walk,             no,  no)     \
    X(RDEL_TRY_CWD_HOMEREL,          159, OtherWork,        no,  no,  None,         FolderChangeSteps::LoginFolderChangeStep,  DeleteOrInfoWalk, no,  no)     \
    X(RGET_FILE_START_HOMEREL,       160, Transferring,     no,  no,  None,         NoStep,                                    Walk,             no,  no)     \
    X(RDEL_DELETING_HOMEREL,         161, OtherWork,        no,  no,  None,         FolderChangeSteps::LoginFolderChangeStep,  DeleteOrInfoWalk, no,  no)     \
    X(SITE_INDEX_CMD,                162, OtherWork,        no,  no,  None,         ItemOperationSteps::SearchStep,            End,              no,  no)     \
    X(RESTART_START,                 163, Transferring,     no,  no,  None,         GetSteps::RestartStartStep,                Download,         no,  no)     \
    X(RESTART_RETRIEVING,            164, Transferring,     no,  yes, None,         GetSteps::RetrievingStep,                  Download,         no,  no)     \
    X(RINFO_START,                   165, OtherWork,        no,  no,  None,         RecursiveInfoSteps::StartStep,             DeleteOrInfoWalk, no,  no)     \
    X(RINFO_TRY_CWD,                 166, OtherWork,        no,  no,  None,         RecursiveInfoSteps::TryFolderStep,         DeleteOrInfoWalk, no,  no)     \
    X(RINFO_TRY_CWD_HOMEREL,         167, OtherWork,        no,  no,  None,         FolderChangeSteps::LoginFolderChangeStep,  DeleteOrInfoWalk, no,  no)     \
    X(RINFO_GETTING_WD,              168, OtherWork,        no,  no,  None,         RecursiveInfoSteps::GettingFolderStep,     DeleteOrInfoWalk, no,  no)     \
    X(RINFO_GET_LIST,                169, OtherWork,        no,  yes, TimedListing, RecursiveInfoSteps::ListingStep,           DeleteOrInfoWalk, no,  no)     \
    X(RINFO_BACKTRACK,               170, OtherWork,        no,  yes, None,         RecursiveInfoSteps::BacktrackStep,         DeleteOrInfoWalk, no,  no)     \
    X(RPUT_CHECKING_DATE,            171, OtherWork,        no,  yes, None,         RecursivePutSteps::CheckingDateStep,       Walk,             no,  no)     \
    X(RPUT_GET_LIST,                 172, OtherWork,        no,  yes, TimedListing, RecursivePutSteps::ListingStep,            Walk,             no,  no)     \
    X(RPUT_DELETE_STRAYS,            173, OtherWork,        no,  no,  None,         RecursivePutSteps::DeleteStraysStep,       Walk,             no,  no)     \
    X(RPUT_RDEL_START,               174, OtherWork,        no,  no,  None,         DeleteWalkSteps::StartStep,                Walk,             no,  no)     \
    X(RPUT_RDEL_DELETING,            175, OtherWork,        no,  yes, None,         DeleteWalkSteps::DeletingStep,             Walk,             no,  no)     \
    X(RPUT_RDEL_TRY_CWD,             176, OtherWork,        no,  no,  None,         DeleteWalkSteps::TryFolderStep,            Walk,             no,  no)     \
    X(RPUT_RDEL_BACKTRACK,           177, OtherWork,        no,  yes, None,         DeleteWalkSteps::BacktrackStep,            Walk,             no,  no)     \
    X(RPUT_RDEL_GETTING_WD,          178, OtherWork,        no,  no,  None,         DeleteWalkSteps::GettingFolderStep,        Walk,             no,  no)     \
    X(RPUT_RDEL_GET_LIST,            179, OtherWork,        no,  yes, TimedListing, DeleteWalkSteps::ListingStep,              Walk,             no,  no)     \
    X(RGET_DELETE_STRAYS,            180, Transferring,     no,  no,  None,         RecursiveGetSteps::DeleteStraysStep,       Walk,             no,  no)     \
    X(RGET_CHECKING_DATE,            181, Transferring,     no,  yes, None,         RecursiveGetSteps::CheckingDateStep,       Walk,             no,  no)     \
    X(XFER_GET_BACKTRACK,            182, Transferring,     no,  yes, None,         ServerToServerSteps::BacktrackStep,        ServerToServer,   no,  no)     \
    X(XFER_GET_CHECKING_DATE,        183, Transferring,     no,  no,  None,         ServerToServerSteps::CheckingDateStep,     ServerToServer,   no,  no)     \
    X(XFER_GET_COMPARE_DATES,        184, Transferring,     no,  no,  None,         ServerToServerSteps::CompareDatesStep,     ServerToServer,   no,  no)     \
    X(XFER_GET_DELETE_STRAYS,        185, Transferring,     no,  no,  None,         ServerToServerSteps::DeleteStraysStep,     ServerToServer,   no,  no)     \
    X(XFER_GET_DONE,                 186, Transferring,     no,  no,  None,         ServerToServerSteps::DoneStep,             ServerToServer,   no,  no)     \
    X(XFER_GET_FILE_START,           187, Transferring,     no,  no,  None,         ServerToServerSteps::FileStartStep,        ServerToServer,   no,  no)     \
    X(XFER_GET_GETTING_WD,           188, Transferring,     no,  no,  None,         ServerToServerSteps::GettingFolderStep,    ServerToServer,   no,  no)     \
    X(XFER_GET_GET_LIST,             189, Transferring,     no,  yes, Stall,        ServerToServerSteps::ListingStep,          ServerToServer,   no,  no)     \
    X(XFER_GET_PASV,                 190, Transferring,     no,  no,  None,         ServerToServerSteps::PasvStep,             ServerToServer,   no,  no)     \
    X(XFER_GET_TRANSMITTING,         191, Transferring,     no,  no,  None,         ServerToServerSteps::TransmittingStep,     ServerToServer,   no,  no)     \
    X(XFER_GET_SETMODE,              192, Transferring,     no,  no,  None,         ServerToServerSteps::SetModeStep,          ServerToServer,   no,  no)     \
    X(XFER_GET_START,                193, Transferring,     no,  no,  None,         ServerToServerSteps::GetStartStep,         ServerToServer,   no,  no)     \
    X(XFER_GET_START_XFER,           194, Transferring,     no,  no,  None,         ServerToServerSteps::StartXferStep,        ServerToServer,   no,  no)     \
    X(XFER_GET_SYNC_WAIT,            195, Transferring,     no,  no,  None,         ServerToServerSteps::SyncWaitStep,         ServerToServer,   no,  no)     \
    X(XFER_GET_TRY_CWD,              196, Transferring,     no,  no,  None,         ServerToServerSteps::TryFolderStep,        ServerToServer,   no,  no)     \
    X(XFER_PUT_BACKTRACK,            197, Transferring,     no,  no,  None,         ServerToServerSteps::PutBacktrackStep,     ServerToServer,   no,  no)     \
    X(XFER_PUT_CHECKING_DATE,        198, Transferring,     no,  no,  None,         ServerToServerSteps::CheckingDateStep,     ServerToServer,   no,  no)     \
    X(XFER_PUT_DELETE_STRAYS,        199, Transferring,     no,  no,  None,         ServerToServerSteps::PutDeleteStraysStep,  ServerToServer,   no,  no)     \
    X(XFER_PUT_ENTERING_DIR,         200, Transferring,     no,  yes, None,         ServerToServerSteps::EnteringFolderStep,   ServerToServer,   no,  no)     \
    X(XFER_PUT_GETTING_WD,           201, Transferring,     no,  no,  None,         ServerToServerSteps::PutGettingFolderStep, ServerToServer,   no,  no)     \
    X(XFER_PUT_GET_LIST,             202, Transferring,     no,  yes, Stall,        ServerToServerSteps::ListingStep,          ServerToServer,   no,  no)     \
    X(XFER_PUT_LEAVING_DIR,          203, Transferring,     no,  yes, None,         ServerToServerSteps::LeavingFolderStep,    ServerToServer,   no,  no)     \
    X(XFER_PUT_MAKING_DIR,           204, Transferring,     no,  no,  None,         ServerToServerSteps::MakingFolderStep,     ServerToServer,   no,  no)     \
    X(XFER_PUT_PORT,                 205, Transferring,     no,  no,  None,         ServerToServerSteps::PortStep,             ServerToServer,   no,  no)     \
    X(XFER_PUT_RDEL_BACKTRACK,       206, Transferring,     no,  yes, None,         DeleteWalkSteps::BacktrackStep,            ServerToServer,   no,  no)     \
    X(XFER_PUT_RDEL_DELETING,        207, Transferring,     no,  yes, None,         DeleteWalkSteps::DeletingStep,             ServerToServer,   no,  no)     \
    X(XFER_PUT_RDEL_GETTING_WD,      208, Transferring,     no,  no,  None,         DeleteWalkSteps::GettingFolderStep,        ServerToServer,   no,  no)     \
    X(XFER_PUT_RDEL_GET_LIST,        209, Transferring,     no,  yes, Stall,        DeleteWalkSteps::ListingStep,              ServerToServer,   no,  no)     \
    X(XFER_PUT_RDEL_START,           210, Transferring,     no,  no,  None,         DeleteWalkSteps::StartStep,                ServerToServer,   no,  no)     \
    X(XFER_PUT_RDEL_TRY_CWD,         211, Transferring,     no,  no,  None,         DeleteWalkSteps::TryFolderStep,            ServerToServer,   no,  no)     \
    X(XFER_PUT_SETMODE,              212, Transferring,     no,  no,  None,         ServerToServerSteps::SetModeStep,          ServerToServer,   no,  no)     \
    X(XFER_PUT_STORING,              213, Transferring,     no,  no,  None,         ServerToServerSteps::StoringStep,          ServerToServer,   no,  no)     \
    X(XFER_PUT_WAITING,              214, Transferring,     no,  no,  None,         ServerToServerSteps::PutWaitingStep,       ServerToServer,   no,  no)     \
    X(XFER_GET_RETRIEVING,           215, Transferring,     no,  no,  None,         ServerToServerSteps::RetrievingStep,       ServerToServer,   no,  no)     \
    X(XFER_PUT_SETTING_UP,           216, Transferring,     no,  no,  None,         ServerToServerSteps::SettingUpStep,        ServerToServer,   yes, no)     \
    X(XFER_PUT_SENDING,              217, Transferring,     no,  no,  None,         ServerToServerSteps::SendingStep,          ServerToServer,   yes, no)     \
    X(XFER_PUT_CLOSING,              218, Transferring,     no,  no,  None,         ServerToServerSteps::ClosingStep,          ServerToServer,   yes, no)     \
    X(SETTING_PERMS,                 219, OtherWork,        no,  no,  None,         ItemOperationSteps::SetPermissionsStep,    End,              no,  no)     \
    X(MOVING_FILE,                   220, OtherWork,        no,  no,  None,         ItemOperationSteps::RenameStep,            End,              no,  no)     \
    X(SENDING_PBSZ,                  300, OtherWork,        no,  no,  None,         ConnectingSteps::ProtectionBufferStep,     End,              no,  no)     \
    X(SENDING_PROT,                  301, OtherWork,        no,  no,  None,         ConnectingSteps::ProtectionLevelStep,      End,              no,  no)     \
    X(ENABLING_ENCRYPTION,           302, OtherWork,        no,  no,  None,         ConnectingSteps::EncryptionStep,           End,              no,  no)     \
    X(DISABLING_ENCRYPTION,          303, OtherWork,        no,  no,  None,         ConnectingSteps::EncryptionStep,           End,              no,  no)     \
    X(SENDING_TEST_PWD,              304, OtherWork,        no,  no,  None,         ConnectingSteps::TestCommandStep,          End,              no,  no)     \
    X(SENDING_DUMMY_PASSWORD,        305, OtherWork,        no,  no,  None,         ConnectingSteps::DummyPasswordStep,        End,              no,  no)     \
    X(GET_CHGING_DIR_ASK_PASS,       306, OtherWork,        no,  no,  None,         ConnectingSteps::PromptStep,               End,              no,  no)     \
    X(SENDING_DIR_ACCT_PW_ASK_PASS,  307, OtherWork,        no,  no,  None,         ConnectingSteps::PromptStep,               End,              no,  no)     \
    X(RGET_GETTING_WD_ASK_FOLDER,    308, OtherWork,        no,  no,  None,         RecursiveGetSteps::AskFolderStep,          End,              no,  no)     \
    X(GET_NO_CHNG_DIR_ASK_FOLDER,    309, OtherWork,        no,  no,  None,         GetSteps::AskFolderStep,                   End,              no,  no)     \
    X(MIRROR_ASK_STRAYS,             310, OtherWork,        no,  no,  None,         StrayDoubtSteps::AskingStep,               End,              no,  no)     \
    X(MIRROR_STRAYS_FOLDER,          311, Transferring,     no,  no,  None,         StrayDoubtSteps::FolderStep,               End,              no,  no)     \
    X(RETRY_TICKLING,                400, Transferring,     no,  no,  None,         RetrySteps::TicklingStep,                  End,              no,  no)     \
    X(RETRY_CANCELING,               401, Transferring,     no,  no,  None,         RetrySteps::CancelingStep,                 End,              no,  no)     \
    X(RETRY_CHANGING_DIR,            402, Transferring,     no,  no,  None,         RetrySteps::ChangingDirStep,               End,              no,  no)     \
    X(RETRY_RETRIEVING_START,        403, Transferring,     no,  no,  None,         GetSteps::RetryRetrievingStartStep,        Download,         no,  no)     \
    X(RETRY_WAITING_TO_RECONNECT,    404, Transferring,     no,  no,  None,         RetrySteps::WaitingToReconnectStep,        End,              no,  no)
// clang-format on
