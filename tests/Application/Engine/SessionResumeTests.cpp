// Resuming an interrupted download from its partial file: a download stopped halfway on the tests'
// own servers goes on in a later process from the record stored in the preferences and ends byte
// for byte; a partial file that is no longer the one recorded is never written over; and the
// resume-get command refuses what it cannot resume.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Coders/Downloader.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/RestartRecords.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Platform/FileManager.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Alias.h"
#include "Utilities/FileRef.h"
#include "Utilities/Handle.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "tests/Application/Coders/SyncRecorder.h"
#include "tests/Application/Coders/UploaderTestSupport.h"
#include "tests/Application/Engine/ScriptedRetrieve.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

constexpr size_t kFileSize = 16 << 20;
constexpr SInt64 kStopAfter = 1 << 20;
const char kFinderInfoAttribute[] = "user.com.apple.FinderInfo";

// The sidecar that earlier versions wrote beside a partial file: its Finder information (type
// 'Qtmp', creator 'QRNh') and an empty resource fork, big-endian AppleDouble.
std::string SidecarMarkedPartial() {
    const auto big32 = [](UInt32 value) {
        return std::string{char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    };
    return big32(0x00051607) + big32(0x00020000) + std::string(16, ' ') + std::string("\0\2", 2) + big32(9) +
           big32(50) + big32(32) + big32(2) + big32(82) + big32(0) + "QtmpQRNh" + std::string(24, '\0');
}

bool Exists(const std::string& path) {
    struct stat facts {};
    return ::stat(path.c_str(), &facts) == 0;
}

// Every byte of the file changed, its length kept.
std::string Changed(std::string bytes) {
    for (char& byte : bytes)
        byte = char(byte ^ 0x5A);
    return bytes;
}

class SessionResume : public ServerSessionTestBase {
protected:
    // The command cmd (a double-click's open-or-get, or Get) of name on the window.
    OSStatus Get(TransferWindow* w, const RemoteItemSpecPtr& location, const std::string& name,
                 int cmd = CMD_OPEN_OR_GET, SInt16 code = kCodedFile, UInt32 flags = 0) {
        CodedFFnameList names;
        CodedFFname item;
        std::snprintf(item.name, sizeof item.name, "%s", name.c_str());
        item.code = code;
        names.Append(item);
        return Command(cmd, w, location, &names, flags);
    }
    // A get of name on the window, stopped once a megabyte of one file has arrived: the path of a
    // file's partial file of that name.
    std::string StopHalfway(TransferWindow* w, const RemoteItemSpecPtr& location, const std::string& name,
                            int cmd = CMD_OPEN_OR_GET, SInt16 code = kCodedFile) {
        EXPECT_EQ(Get(w, location, name, cmd, code), noErr);
        EXPECT_TRUE(RunUntil(
            [w] {
                return (w->quarn_state == GET_RETRIEVING || w->quarn_state == RGET_RETRIEVING) &&
                       w->progress.download_bytes >= kStopAfter;
            },
            60s))
            << quarn_state_name(w->quarn_state) << " " << w->progress.download_bytes << " "
            << (mInterface->errors.empty() ? 0 : mInterface->errors[0].GetCode());
        // An SFTP read cannot be aborted but by closing the connection.
        stop_current_operation(w);
        EXPECT_TRUE(RunUntil([w] { return Resting(w); }, 60s)) << quarn_state_name(w->quarn_state);
        return mDownloads + "/" + name + ".part";
    }
    // Resumes the partial file as a file manager's "open" does and waits until the windows are
    // idle again with the final file in place.
    void ResumeAndWait(const FSRef& partial, const std::string& final, std::string* said) {
        *said = TranscriptOf([&] {
            ASSERT_EQ(ResumePartialDownloadFile(&partial), noErr);
            ASSERT_TRUE(RunUntil(
                [&] {
                    for (TransferWindow* w : mOpened)
                        if (!Resting(w))
                            return false;
                    return Exists(final);
                },
                120s));
        });
    }

    const std::string mDownloads = TestSupport::MakeTemporaryFolder("resume-downloads");
    ScopedPreference<Utilities::Alias> mFolder{DownloadFolder,
                                               Utilities::Alias(Utilities::FileRef(mDownloads, true))};
    ScopedPreference<bool> mNoRetry{DisableAutoRetry, true};
};

// The server's file changes after the stop, its length kept: the resumed download fetches the new
// file's rest, so its head can only come from the partial file.
TEST_F(SessionResume, AStoppedDownloadGoesOnInALaterProcessFromItsPartialFile) {
    const std::string root = TestSupport::MakeTemporaryFolder("resume-root");
    const std::string bytes = TestSupport::RandomBytes(kFileSize, 21);
    int index = 220;
    ForEachServer({Kind::Vsftpd, Kind::SFTP}, root, [&](Kind kind, const Server& server) {
        const std::string served = ServedFolder(server, root);
        TestSupport::WriteWholeFile(served + "/big.bin", bytes);
        TransferWindow* w = NewWindow(index++, server.AuthCode());
        const std::string partial = StopHalfway(w, server.Location(), "big.bin");
        ASSERT_TRUE(Exists(partial));
        const FSRef ref = RefOf(partial);
        const RestartInfo* stopped = FindRestartInfo(&ref);
        ASSERT_NE(stopped, nullptr);
        const SInt64 held = stopped->bytes_received;
        EXPECT_GE(held, kStopAfter);
        EXPECT_LT(held, SInt64(kFileSize));
        const std::string changed = Changed(bytes);
        TestSupport::WriteWholeFile(served + "/big.bin", changed);

        // A later process: the records come from the preference.
        ForgetRestartInfosForTesting();
        LoadRestartInfosAtLaunch();
        ASSERT_NE(FindRestartInfo(&ref), nullptr);
        EXPECT_TRUE(HasResumableDownload());
        std::string said;
        ASSERT_NO_FATAL_FAILURE(ResumeAndWait(ref, mDownloads + "/big.bin", &said));
        EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode() << "\n" << said;
        if (kind != Kind::SFTP) {
            EXPECT_NE(said.find("REST " + std::to_string(held)), std::string::npos) << said;
        }
        EXPECT_EQ(TestSupport::FolderEntries(mDownloads), std::vector<std::string>{"big.bin"});
        EXPECT_TRUE(TestSupport::ReadWholeFile(mDownloads + "/big.bin") ==
                    bytes.substr(0, size_t(held)) + changed.substr(size_t(held)));
        // The finished download leaves no record, in memory or stored.
        EXPECT_EQ(RestartInfoList(), nullptr);
        EXPECT_EQ(LoadRestartInfos(), nullptr);
        std::remove((mDownloads + "/big.bin").c_str());
    });
}

// The user stops a download halfway, by Get as by a double-click, over FTP and SFTP: the partial
// file keeps its record, which the resume list offers, and a new get of the same item goes on in
// that file from the bytes it holds (REST over FTP), without a second partial file, to the
// server's file byte for byte.
TEST_F(SessionResume, AStoppedDownloadGoesOnWhenTheItemIsGotAgain) {
    const std::string root = TestSupport::MakeTemporaryFolder("resume-again");
    const std::string bytes = TestSupport::RandomBytes(kFileSize, 23);
    const struct {
        const char* name;
        int cmd;
    } commands[] = {{"open or get", CMD_OPEN_OR_GET}, {"get", CMD_GET}};
    int index = 235;
    ForEachServer({Kind::Vsftpd, Kind::SFTP}, root, [&](Kind kind, const Server& server) {
        const std::string served = ServedFolder(server, root);
        TestSupport::WriteWholeFile(served + "/big.bin", bytes);
        for (const auto& c : commands) {
            SCOPED_TRACE(c.name);
            mInterface->errors.clear();
            TransferWindow* w = NewWindow(index++, server.AuthCode());
            const std::string partial = StopHalfway(w, server.Location(), "big.bin", c.cmd);
            ASSERT_TRUE(Exists(partial));
            const FSRef ref = RefOf(partial);
            const RestartInfo* stopped = FindRestartInfo(&ref);
            ASSERT_NE(stopped, nullptr);
            EXPECT_EQ(stopped->in_progress, 0);
            EXPECT_TRUE(HasResumableDownload());
            const SInt64 held = stopped->bytes_received;
            EXPECT_GE(held, kStopAfter);
            EXPECT_LT(held, SInt64(kFileSize));
            // What a later process finds too.
            ForgetRestartInfosForTesting();
            LoadRestartInfosAtLaunch();
            ASSERT_NE(FindRestartInfo(&ref), nullptr);

            const std::string said = TranscriptOf([&] {
                ASSERT_EQ(Get(w, server.Location(), "big.bin", c.cmd), noErr);
                ASSERT_TRUE(RunUntil([&] { return Resting(w) && Exists(mDownloads + "/big.bin"); }, 120s));
            });
            EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode() << "\n" << said;
            EXPECT_NE(said.find("goes on from byte " + std::to_string(held)), std::string::npos) << said;
            if (kind != Kind::SFTP) {
                EXPECT_NE(said.find("REST " + std::to_string(held)), std::string::npos) << said;
            }
            EXPECT_EQ(TestSupport::FolderEntries(mDownloads), std::vector<std::string>{"big.bin"});
            EXPECT_TRUE(TestSupport::ReadWholeFile(mDownloads + "/big.bin") == bytes);
            EXPECT_EQ(RestartInfoList(), nullptr);
            EXPECT_EQ(LoadRestartInfos(), nullptr);
            std::remove((mDownloads + "/big.bin").c_str());
        }
    });
}

// A get of a whole folder stopped in the middle of one of its files, over FTP and SFTP: the files
// finished before the stop have their final names, the cut file keeps its partial name and its
// record, and in a later process it goes on from the bytes it holds, whether it carries its mark in
// its own attribute, as downloads write it now (opened from its record), or in a sidecar, as the
// partial files of earlier versions do (the folder got again); the tree ends as the server has it.
TEST_F(SessionResume, AFolderCutMidFileGoesOnFromItsPartialFile) {
    const std::string root = TestSupport::MakeTemporaryFolder("resume-tree");
    const std::string bytes = TestSupport::RandomBytes(kFileSize, 24);
    int index = 250;
    ForEachServer({Kind::Vsftpd, Kind::SFTP}, root, [&](Kind kind, const Server& server) {
        const std::string served = ServedFolder(server, root);
        ASSERT_EQ(std::system(("mkdir -p '" + served + "/tree/sub'").c_str()), 0);
        TestSupport::WriteWholeFile(served + "/tree/a first.txt", "first");
        TestSupport::WriteWholeFile(served + "/tree/big.bin", bytes);
        TestSupport::WriteWholeFile(served + "/tree/sub/last.txt", "last");
        for (const bool sidecar : {false, true}) {
            SCOPED_TRACE(sidecar ? "marked in a sidecar" : "marked in its attribute");
            mInterface->errors.clear();
            TransferWindow* w = NewWindow(index++, server.AuthCode());
            StopHalfway(w, server.Location(), "tree", CMD_GET, kCodedFolder);
            const std::string partial = mDownloads + "/tree/big.bin.part";
            ASSERT_TRUE(Exists(partial));
            for (const std::string& entry : TestSupport::FolderEntries(mDownloads + "/tree")) {
                if (entry.find("big.bin") == std::string::npos) {
                    EXPECT_EQ(entry.find(".part"), std::string::npos)
                        << entry << ": finished before the stop";
                }
            }
            const FSRef ref = RefOf(partial);
            ASSERT_NE(FindRestartInfo(&ref), nullptr);
            const SInt64 held = FindRestartInfo(&ref)->bytes_received;
            char mark[32];
            ASSERT_EQ(lgetxattr(partial.c_str(), kFinderInfoAttribute, mark, sizeof mark), 32);
            ASSERT_EQ(std::string(mark, 8), "QtmpQRNh");
            if (sidecar) {
                ASSERT_EQ(lremovexattr(partial.c_str(), kFinderInfoAttribute), 0);
                TestSupport::WriteWholeFile(mDownloads + "/tree/._big.bin.part", SidecarMarkedPartial());
            }
            ForgetRestartInfosForTesting();
            LoadRestartInfosAtLaunch();
            ASSERT_NE(FindRestartInfo(&ref), nullptr);

            std::string said;
            if (!sidecar) {
                ASSERT_NO_FATAL_FAILURE(ResumeAndWait(ref, mDownloads + "/tree/big.bin", &said));
                if (kind != Kind::SFTP) {
                    EXPECT_NE(said.find("REST " + std::to_string(held)), std::string::npos) << said;
                }
                EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/tree/big.bin"), bytes);
            } else {
                said = TranscriptOf([&] {
                    ASSERT_EQ(Get(w, server.Location(), "tree", CMD_GET, kCodedFolder, kMirrorDownloadFlag),
                              noErr);
                    ASSERT_TRUE(RunUntil(
                        [&] { return Resting(w) && Exists(mDownloads + "/tree/sub/last.txt"); }, 120s));
                });
                EXPECT_NE(said.find("goes on from byte " + std::to_string(held)), std::string::npos) << said;
                const std::string diff = "diff -r '" + served + "/tree' '" + mDownloads + "/tree' >&2";
                EXPECT_EQ(std::system(diff.c_str()), 0);
            }
            EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode() << "\n" << said;
            EXPECT_FALSE(Exists(partial));
            EXPECT_EQ(RestartInfoList(), nullptr);
            ASSERT_EQ(std::system(("rm -rf '" + mDownloads + "/tree'").c_str()), 0);
        }
    });
}

// A folder's get reports its success only once every file it downloaded is on disk: each file
// was flushed under its partial name before it took its final one, and none is left partial. A
// flush that fails fails the command with the disk's error shown, and its file keeps its partial
// name and mark.
TEST_F(SessionResume, AFolderGetSucceedsOnlyOnceItsFilesAreOnDisk) {
    const std::string root = TestSupport::MakeTemporaryFolder("durable-tree");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    const std::string served = ServedFolder(server, root);
    ASSERT_EQ(std::system(("mkdir -p '" + served + "/tree/sub'").c_str()), 0);
    const std::vector<std::string> files = {"one.txt", "two.bin", "sub/three.txt"};
    for (const std::string& file : files)
        TestSupport::WriteWholeFile(served + "/tree/" + file,
                                    TestSupport::RandomBytes(3000, unsigned(file.size())));
    int index = 248;
    for (const int error : {0, EIO}) {
        SCOPED_TRACE(error);
        SyncRecorder recorder(mDownloads + "/tree");
        recorder.FailFilesWith(error);
        mInterface->errors.clear();
        TransferWindow* w = NewWindow(index++, server.AuthCode());
        ASSERT_EQ(Get(w, server.Location(), "tree", CMD_GET, kCodedFolder), noErr);
        ASSERT_TRUE(RunUntil([&] { return Resting(w); }, 120s)) << quarn_state_name(w->quarn_state);
        size_t fileFlushes = 0;
        for (const SyncRecorder::Flush& flush : recorder.Flushes())
            if (!flush.folder) {
                ++fileFlushes;
                EXPECT_NE(flush.name.find(".part"), std::string::npos) << flush.name;
            }
        EXPECT_EQ(fileFlushes, files.size());
        for (const std::string& file : files) {
            const std::string path = mDownloads + "/tree/" + file;
            EXPECT_EQ(Exists(path), error == 0) << path;
            EXPECT_EQ(Exists(path + ".part"), error != 0) << path;
        }
        if (error == 0) {
            EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        } else {
            ASSERT_EQ(mInterface->errors.size(), 1u);
            EXPECT_EQ(mInterface->errors[0], DomainError::MacOS(ioErr));
            OSType type = 0, creator = 0;
            const FSRef partial = RefOf(mDownloads + "/tree/one.txt.part");
            EXPECT_EQ(get_type_creator(&partial, &type, &creator), noErr);
            EXPECT_EQ(type, kPartialFileType);
        }
        ASSERT_EQ(std::system(("rm -rf '" + mDownloads + "/tree'").c_str()), 0);
    }
}

// A partial file that grew after its download had stopped, or was cut shorter, is not resumed: the
// file downloads again from its start beside it, which stays as it was. Another file under the
// partial file's name has no record at all.
TEST_F(SessionResume, APartialFileThatChangedIsNeverWrittenOver) {
    const std::string root = TestSupport::MakeTemporaryFolder("resume-changed");
    const std::string bytes = TestSupport::RandomBytes(kFileSize, 22);
    TestSupport::WriteWholeFile(root + "/big.bin", bytes);
    const Server server(Kind::Vsftpd, root);
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    enum class Change { Grown, Shorter, Replaced };
    int index = 230;
    for (const Change change : {Change::Grown, Change::Shorter, Change::Replaced}) {
        SCOPED_TRACE(int(change));
        mInterface->errors.clear();
        TransferWindow* w = NewWindow(index++, server.AuthCode());
        const std::string partial = StopHalfway(w, server.Location(), "big.bin");
        ASSERT_TRUE(Exists(partial));
        std::string left = TestSupport::ReadWholeFile(partial);
        if (change == Change::Grown) {
            left += "written by something else";
            TestSupport::WriteWholeFile(partial, left);
        } else if (change == Change::Shorter) {
            left.resize(left.size() / 2);
            ASSERT_EQ(::truncate(partial.c_str(), off_t(left.size())), 0);
        } else {
            ASSERT_EQ(std::rename(partial.c_str(), (partial + ".old").c_str()), 0);
            left = "another file";
            TestSupport::WriteWholeFile(partial, left);
        }
        const FSRef ref = RefOf(partial);
        if (change == Change::Replaced) {
            EXPECT_EQ(ResumePartialDownloadFile(&ref), kNoRestartInfoErr);
            EXPECT_EQ(TestSupport::ReadWholeFile(partial), left);
            std::remove((partial + ".old").c_str());
        } else {
            ASSERT_NE(FindRestartInfo(&ref), nullptr);
            std::string said;
            ASSERT_NO_FATAL_FAILURE(ResumeAndWait(ref, mDownloads + "/big 1.bin", &said));
            EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode() << "\n" << said;
            EXPECT_NE(said.find("The download of big.bin starts again"), std::string::npos) << said;
            EXPECT_EQ(said.find("REST "), said.find("REST STREAM")) << said;
            EXPECT_EQ(TestSupport::ReadWholeFile(partial), left);
            // The partial file keeps its type (in its own attribute).
            EXPECT_EQ(TestSupport::FolderEntries(mDownloads),
                      (std::vector<std::string>{"big 1.bin", "big.bin.part"}));
            OSType type = 0, creator = 0;
            EXPECT_EQ(get_type_creator(&ref, &type, &creator), noErr);
            EXPECT_EQ(type, kPartialFileType);
            EXPECT_TRUE(TestSupport::ReadWholeFile(mDownloads + "/big 1.bin") == bytes);
            EXPECT_EQ(FindRestartInfo(&ref), nullptr);
        }
        for (const std::string& name : TestSupport::FolderEntries(mDownloads))
            std::remove((mDownloads + "/" + name).c_str());
        ForgetResumeRecords();
    }
}

// The resume-get command and the file manager's entry refuse what they cannot resume.
class SessionResumeScripted : public ScriptedRetrieveTest {
protected:
    const std::string mDownloads = TestSupport::MakeTemporaryFolder("resume-scripted");
    ScopedPreference<Utilities::Alias> mFolder{DownloadFolder,
                                               Utilities::Alias(Utilities::FileRef(mDownloads, true))};
    ScopedPreference<bool> mNoRetry{DisableAutoRetry, true};

    // A record of a cut download of report.pdf: its partial file.
    FSRef CutDownload(TransferWindow* w) {
        ScriptedRetrieve::sBlocks = {std::string(1000, 'a'), std::string(1000, 'b')};
        ScriptedRetrieve::sEnd = DomainError(2, -30004);
        EXPECT_EQ(Command(CMD_OPEN_OR_GET, w, {"report.pdf"}), noErr);
        EXPECT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        mInterface->errors.clear();
        return RefOf(mDownloads + "/report.pdf.part");
    }
    OSStatus ResumeGet(TransferWindow* w, const FSRef* file) {
        CodedFFnameList names;
        CodedFFname item;
        std::snprintf(item.name, sizeof item.name, "report.pdf");
        names.Append(item);
        ItemAccessSpecConstOptionalPtr location = boost::make_shared<ItemAccessSpec>(
            RemoteItemSpec::TryCreateFromURL("ftp://u@ftp.example.org/home/u/",
                                             Utilities::TextEncodingList(Utilities::encodingUTF8),
                                             SecurityOptionsOptionalPtr(), {}),
            SessionOptions());
        boost::optional<Utilities::Handle> files;
        if (file)
            files.emplace(file, Size(sizeof *file));
        return do_command(CommandRequest(CMD_RESUME_GET, w)
                              .WithItem(location)
                              .WithNames(&names)
                              .WithFiles(files ? files->Get() : nullptr));
    }
};

TEST_F(SessionResumeScripted, WhatCannotBeResumedIsRefused) {
    TransferWindow* w = NewWindow(240);
    const FSRef partial = CutDownload(w);
    RestartInfo* record = FindRestartInfo(&partial);
    ASSERT_NE(record, nullptr);
    // The Resume Download window heard of the record.
    EXPECT_GT(mInterface->resumeRecordChanges, 0);

    // No file, and a file without a record: the command does not start, and the record stays
    // free.
    const std::string other = mDownloads + "/other";
    TestSupport::WriteWholeFile(other, "x");
    const FSRef unrecorded = RefOf(other);
    const size_t retrieves = static_cast<ScriptedRetrieve*>(w->connection.gftp)->retrieved.size();
    for (const FSRef* file : {static_cast<const FSRef*>(nullptr), &unrecorded}) {
        const OSStatus started = ResumeGet(w, file);
        EXPECT_TRUE(started == noErr || started == paramErr) << started;
        ASSERT_TRUE(RunUntilDone(w));
        EXPECT_EQ(record->in_progress, 0);
    }
    EXPECT_EQ(static_cast<ScriptedRetrieve*>(w->connection.gftp)->retrieved.size(), retrieves);
    EXPECT_EQ(ResumePartialDownloadFile(&unrecorded), kNoRestartInfoErr);
    FSRef missing = unrecorded;
    std::snprintf(missing.path, sizeof missing.path, "%s/missing.part", mDownloads.c_str());
    EXPECT_EQ(ResumePartialDownloadFile(&missing), kPartialFileMissingErr);

    // A record whose download runs is the other window's: the command refuses it, the file
    // manager's entry brings that window forward.
    TransferWindow* running = NewWindow(241);
    record->in_progress = 1;
    record->window_serial = running->serial;
    ResumeGet(w, &partial);
    ASSERT_TRUE(RunUntilDone(w));
    EXPECT_EQ(static_cast<ScriptedRetrieve*>(w->connection.gftp)->retrieved.size(), retrieves);
    EXPECT_EQ(ResumePartialDownloadFile(&partial), noErr);
    EXPECT_EQ(running->command.request.cmd, 0);
    EXPECT_EQ(w->command.request.cmd, 0);
    EXPECT_EQ(record->window_serial, running->serial);

    // A retry that would go on from a partial file whose record is gone, or taken by another
    // window, ends with the error.
    for (const FSRef* file : {&unrecorded, &partial}) {
        mInterface->errors.clear();
        w->retry.retry_local_file = *file;
        w->retry.retry_resume_state = GET_RETRIEVING;
        w->command.request.cmd = 0;
        w->command.saved_cmd = CMD_OPEN_OR_GET;
        set_quarn_state(w, RETRY_RETRIEVING_START);
        PollTransferWindow(w);
        ASSERT_TRUE(RunUntil([this] { return !mInterface->errors.empty(); }));
        EXPECT_EQ(mInterface->errors[0], DomainError::MacOS(paramErr));
        ASSERT_TRUE(RunUntilDone(w));
    }
    EXPECT_EQ(static_cast<ScriptedRetrieve*>(w->connection.gftp)->retrieved.size(), retrieves);
    record->in_progress = 0;
    record->window_serial = 0;
    std::remove(other.c_str());
}

} // namespace
