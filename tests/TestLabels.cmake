# Read by ctest once the test programs' tests are known: labels each test that starts a real
# server (vsftpd, proftpd, pure-ftpd, sshd, dante) "servers" and each that needs an X display
# (Xvfb) "desktop", so that `ctest -LE 'servers|desktop'` runs the quick suite. Every other test
# gets QUARN_QUICK_SUITE, under which a fixture that would start a server fails the test instead
# (TestSupport::MayStartServer): a test that starts one must be matched here.

# Test names (suite.test, with the instantiation's prefix for parameterised ones) as regular
# expressions, per test program.
set(quarn_desktop_tests
    "UnderXvfb\\.|OnTheDesktop\\.|^ConnectSheetOnADesktop\\.|^Launch\\.")
set(quarn_server_tests_quarn_platform_tests "")
set(quarn_server_tests_quarn_utilities_tests "")
# no server under the stories below the session engine
foreach(story items filetypes shortcuts status coders transferwindows)
    set(quarn_server_tests_quarn_application_${story}_tests "")
endforeach()
# dante
set(quarn_server_tests_quarn_transports_tests
    "^CStreamCFSOCKS5?Test\\.(ConnectsThroughDante|DanteRefuses|BindsThroughDante)|^TLS\\.StartsThroughAGateway")
# vsftpd, proftpd, pure-ftpd, sshd and dante, under the engines
set(quarn_server_tests_quarn_protocols_tests
    "^(Servers|WritableServers|Modes|OtherSSHServers)/|^Stages/FTPDataCommand\\.|^(FTPNames|FTPServer|FTPSteps|FTPStoreOnVsftpd|FTPTransfer|FTPTreeServers|PureFtpdTest|SFTPFewDescriptorsServerTest|SFTPFewDescriptorsTest|SFTPGatewayTest|SFTPDelayedServerTest|SFTPHandlesServerTest|SFTPLimitedServerTest|SFTPRefusingServerTest|SFTPServerTest|SFTPWalkTest)\\.|OnVsftpd$|^FTPStore\\.StoresEmptyAndLargeFilesByteIdenticalOverTLS$|^FTPDataConnection\\.ListsOverPassiveAndOverActiveWhenTheServerHasNoPassiveMode$|^ListingServer\\.VsftpdListings|^LoginTest\\.(AnImplicitTLSServerOnAnotherPort|AnonymousLoginToVsftpd|AWrongPasswordAtVsftpd|LogsInToVsftpdThroughASOCKS5Gateway)")
# the same servers under the session engine: the tests of ServerSessionTestBase that start one
set(quarn_server_tests_quarn_application_engine_tests
    "^(Servers|Copies|Mirrors|Delays)/|OnVsftpd\\.|^(ChildProcessRelay|SendFTPCommandsToServers|SessionDrops|SessionEditing|SessionGet|SessionItemOperations|SessionKeyring|SessionMessagesWindow|SessionMirrorGet|SessionProgress|SessionPut|SessionRecursiveGet|SessionRecursivePut|SessionResume|SessionSFTPSmallFilesPut|SessionRetryServer|SessionServerToServer|SessionServerToServerPartner|SessionSFTPFolderGet|SessionSSHPrompts|SessionView|TaskNotification)\\.|^Answers/SessionDropsPastedOntoAName\\.|^RecentFolders\\.VisitedFoldersOfThreeServers|^SessionConnect\\.(AFolderOfFiveThousand|CancellingThePasswordPrompt|ACommandOnAnAnonymousLocation|AnUntrustedCertificate|AnotherCertificateOnTheSameHost|AnAlwaysTrustedCertificate|AnImplicitTLSServerOnAnotherPort|IdleWindowsKeepAlive)|^SessionPutCommands\\.(PutAsksTheSheet|OneFileUnderAnotherName|ARefusedPut|FilesDroppedOnAShortcut|PutOnAShortcut|ARefusedDuplicate|AResumeOfAnotherFile)|^SessionConnectErrors\\.AServerWithoutTLS|^SessionSFTPFullPut\\.(AnSFTPWalkOntoAFullDisk|AnSFTPWalkThatCannotSend|AnSFTPWalkThatFails)")
# and under the documents that start commands
set(quarn_server_tests_quarn_application_documents_tests
    "^LineEnds/|^(DropletLogin|DropletLoginBesideADownload|DropletOpening|OutsideRequests)\\.|^MirrorDocumentOpening\\.(ASigned|AnUnsigned|ADocumentThatRunsWithoutQuestions)")
# windows over the session engine against the servers
set(quarn_server_tests_quarn_appkit_tests
    "^(CertificateSheetSession|ConnectSheetUnderXvfb|DropletLaunch|DropletUnderXvfb|EditUnderXvfb|EditWithUnderXvfb|PasteOntoANameOnTheDesktop|PasteOntoANameUnderXvfb|ResumeOntoANameOnTheDesktop|ResumeOntoANameUnderXvfb|InfoWindowTest|PasswordSheetSession|ResumeDownloadWindowOnServer|ModalAlertDuringTransfer|TransferWindowNewShortcut|UploadFigures)\\.|^TransferWindowCommands\\.(ViewAsText|ViewVerboseFileList|WebViewWithoutAMapping|TheDeleteKeyAsks|EachMenuListsEachCommandOnce|CopyQuarnAddressReopens|DuplicateMakesTheCopy|SortFoldersBeforeFilesReorders)")

foreach(program quarn_platform_tests quarn_utilities_tests quarn_transports_tests quarn_protocols_tests
                quarn_application_items_tests quarn_application_filetypes_tests
                quarn_application_shortcuts_tests quarn_application_status_tests
                quarn_application_coders_tests quarn_application_transferwindows_tests
                quarn_application_engine_tests quarn_application_documents_tests quarn_appkit_tests)
    set(servers "${quarn_server_tests_${program}}")
    foreach(test IN LISTS ${program}_TESTS)
        set(labels "")
        if(NOT servers STREQUAL "" AND test MATCHES "${servers}")
            list(APPEND labels servers)
        endif()
        if(program STREQUAL "quarn_appkit_tests" AND test MATCHES "${quarn_desktop_tests}")
            list(APPEND labels desktop)
        endif()
        if(labels)
            # A real server or a display on a busy machine may take several times its usual time.
            set_tests_properties("${test}" PROPERTIES LABELS "${labels}" TIMEOUT 300)
        else()
            set_tests_properties("${test}" PROPERTIES ENVIRONMENT_MODIFICATION "QUARN_QUICK_SUITE=set:1")
        endif()
    endforeach()
endforeach()
