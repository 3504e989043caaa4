#include "Application/Status/TransferSpec.h"

#include "Utilities/Exceptions64.h"
#include "Utilities/utility.h"

TransferSpec::TransferSpec(const CodedFFname& inCodedName)
    : mName(inCodedName.name), mSize(inCodedName.size), mDate(inCodedName.ldate) {
    try {
        QUARN_ASSERT(inCodedName.code != 1);
    } catch (...) {
        LogCurrentException();
    }
}

TransferSpec::TransferSpec(const CodedFFname& inCodedName, const std::string& secondName)
    : mName(inCodedName.name), mFolder(true), mOpensFolder(true), mDate(inCodedName.ldate),
      mSecondName(secondName) {
    try {
        QUARN_ASSERT(inCodedName.code != 3);
    } catch (...) {
        LogCurrentException();
    }
}

TransferSpecPtr TransferSpec::NewDownloadFile(const CodedFFname& inCodedName) {
    return TransferSpecPtr(new TransferSpec(inCodedName));
}

TransferSpecPtr TransferSpec::NewDownloadFolder(const CodedFFname& inCodedName,
                                                const std::string& secondName) {
    return TransferSpecPtr(new TransferSpec(inCodedName, secondName));
}

TransferSpecPtr TransferSpec::NewUploadFile(const std::string& name, const FSRef& firstRef,
                                            const FSRef& secondRef, const std::array<bool, 3>& optionFlags,
                                            SInt32 format, SInt64 size, SInt64 date) {
    TransferSpecPtr spec(new TransferSpec);
    spec->mName = name;
    spec->mLocalRefs[0] = std::make_shared<const FSRef>(firstRef);
    spec->mLocalRefs[1] = std::make_shared<const FSRef>(secondRef);
    spec->mOptionFlags = optionFlags;
    spec->mFormat = format;
    spec->mSize = size;
    spec->mDate = date;
    return spec;
}

TransferSpecPtr TransferSpec::NewUploadFolder(const std::string& name, bool opensFolder,
                                              const FSRef& firstRef, const FSRef& thirdRef, SInt64 date) {
    TransferSpecPtr spec(new TransferSpec);
    spec->mName = name;
    spec->mFolder = true;
    spec->mOpensFolder = opensFolder;
    spec->mLocalRefs[0] = std::make_shared<const FSRef>(firstRef);
    spec->mLocalRefs[1] = spec->mLocalRefs[0];
    spec->mLocalRefs[2] = std::make_shared<const FSRef>(thirdRef);
    spec->mDate = date;
    return spec;
}

TransferSpecPtr TransferSpec::NewRemoteStray(const std::string& name, bool isFolder, SInt64 date) {
    TransferSpecPtr spec(new TransferSpec);
    spec->mName = name;
    spec->mFolder = isFolder;
    spec->mStray = true;
    spec->mDate = date;
    return spec;
}

TransferSpecPtr TransferSpec::NewLocalStray(const FSRef& ref, bool isFolder, SInt64 date) {
    TransferSpecPtr spec(new TransferSpec);
    spec->mFolder = isFolder;
    spec->mStray = true;
    spec->mLocalRefs[0] = std::make_shared<const FSRef>(ref);
    spec->mDate = date;
    return spec;
}

TransferSpecPtr TransferSpec::NewFolderEnd() {
    TransferSpecPtr spec(new TransferSpec);
    spec->mFolder = true;
    return spec;
}

void TransferSpec::SetDateCheck(bool upToDate, SInt64 otherDate, bool timeZoneUnsure) {
    mUpToDate = upToDate;
    mOtherDate = otherDate;
    mTimeZoneUnsure = timeZoneUnsure;
}

CodedFFname TransferSpec::ToCodedFFname() const {
    CodedFFname entry;
    copy_cstring(entry.name, mName.c_str(), sizeof entry.name);
    entry.ldate = mDate;
    entry.size = mSize;
    entry.code = mFolder ? kCodedFolder : kCodedFile;
    return entry;
}
