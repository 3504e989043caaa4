// The items of a recursive transfer or a mirror, planned as one flat queue: a TransferSpec per
// file, a pair of entries around each folder's contents (the entry that opens the folder and an
// end-of-folder marker), and stray entries for the items at the destination that a mirror
// deletes. Items travel as TransferSpecPtr, never null. Main thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"
#include "Protocols/CodedFFname.h"
#include "Utilities/Pointers.h"

class TransferSpec;
typedef Utilities::required_ptr<TransferSpec> TransferSpecPtr;

class TransferSpec {
public:
    // A file to download: name, size and date from the listing entry, which must not be a
    // folder (a folder is logged as a failed assertion and the entry made all the same).
    explicit TransferSpec(const CodedFFname& inCodedName);
    // The entry that opens a folder to download: name and date from the listing entry, which must
    // not be a file (logged likewise), and the text given with it (the folder's remote path).
    TransferSpec(const CodedFFname& inCodedName, const std::string& secondName);

    static TransferSpecPtr NewDownloadFile(const CodedFFname& inCodedName);
    static TransferSpecPtr NewDownloadFolder(const CodedFFname& inCodedName, const std::string& secondName);
    // A file to upload with the upload encoder's three per-file option flags (GetOptionFlag 0 to 2)
    // and resolved format code.
    static TransferSpecPtr NewUploadFile(const std::string& name, const FSRef& firstRef,
                                         const FSRef& secondRef, const std::array<bool, 3>& optionFlags,
                                         SInt32 format, SInt64 size, SInt64 date);
    // A folder to upload: its opening entry or, with opensFolder false, its end marker. The first
    // reference is kept as first and second reference.
    static TransferSpecPtr NewUploadFolder(const std::string& name, bool opensFolder, const FSRef& firstRef,
                                           const FSRef& thirdRef, SInt64 date);
    // An item on the server, or on this computer, that a mirror deletes.
    static TransferSpecPtr NewRemoteStray(const std::string& name, bool isFolder, SInt64 date);
    static TransferSpecPtr NewLocalStray(const FSRef& ref, bool isFolder, SInt64 date);
    static TransferSpecPtr NewFolderEnd();

    bool IsFile() const { return !mStray && !mFolder; }
    bool IsUpToDateFile() const { return IsFile() && mUpToDate; }
    bool IsFileToTransfer() const { return IsFile() && !mUpToDate; }
    bool IsStray() const { return mStray; }
    bool IsStrayFile() const { return mStray && !mFolder; }
    bool IsStrayFolder() const { return mStray && mFolder; }
    bool IsFolderStart() const { return !mStray && mFolder && mOpensFolder; }
    bool IsFolderStartToCreate() const { return IsFolderStart() && mCreateMark; }
    bool IsFolderStartToKeep() const { return IsFolderStart() && !mCreateMark && mKeepMark; }
    bool IsFolderEnd() const { return !mStray && mFolder && !mOpensFolder; }

    // The result of the date comparison with the other side's copy.
    void SetDateCheck(bool upToDate, SInt64 otherDate, bool timeZoneUnsure);
    // The folder does not exist at the destination and is to be made.
    void MarkFolderToCreate() { mCreateMark = true; }
    // The folder stays in the queue whatever it holds.
    void MarkFolderToKeep() {
        mCreateMark = false;
        mKeepMark = true;
    }
    // The legacy listing entry: name (cut to 511 bytes), date, size, and kind 1 for folder entries
    // or 3 otherwise.
    CodedFFname ToCodedFFname() const;

    const std::string& GetName() const { return mName; }
    const std::string& GetSecondName() const { return mSecondName; }
    // The local references 0 to 2, null when the entry has none.
    const FSRef* GetLocalRef(int which) const { return mLocalRefs[which].get(); }
    bool GetOptionFlag(int which) const { return mOptionFlags[which]; }
    SInt32 GetFormat() const { return mFormat; }
    SInt64 GetSize() const { return mSize; }
    SInt64 GetDate() const { return mDate; }
    SInt64 GetOtherDate() const { return mOtherDate; }
    bool IsTimeZoneUnsure() const { return mTimeZoneUnsure; }

private:
    TransferSpec() = default;

    std::string mName;
    bool mFolder = false;
    bool mOpensFolder = false;
    bool mCreateMark = false;
    bool mKeepMark = false;
    bool mStray = false;
    // Kept apart: most entries have none, and a reference is large.
    std::shared_ptr<const FSRef> mLocalRefs[3];
    std::array<bool, 3> mOptionFlags = {false, false, false};
    SInt32 mFormat = 0;
    SInt64 mSize = 0;
    SInt64 mDate = 0;
    bool mUpToDate = false;
    SInt64 mOtherDate = 0;
    bool mTimeZoneUnsure = false;
    std::string mSecondName;
};
