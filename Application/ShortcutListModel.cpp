#include "Application/ShortcutListModel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <boost/make_shared.hpp>

#include "Utilities/Exceptions64.h"

ShortcutListModel::ShortcutListModel()
    : mShortcuts(boost::make_shared<ShortcutCollection>(std::string())),
      mSortOrder(ShortcutCollectionPreferences::kSortStored, false) {}

void ShortcutListModel::SetShortcuts(const ShortcutCollectionPtr& shortcuts) {
    QUARN_ASSERT(shortcuts);
    mShortcuts = shortcuts;
}

ShortcutCollectionView ShortcutListModel::CurSortOrder() const {
    std::lock_guard<std::mutex> lock(mSortOrderLock);
    return mSortOrder;
}

void ShortcutListModel::SetCurSortOrder(const ShortcutCollectionView& order) {
    std::lock_guard<std::mutex> lock(mSortOrderLock);
    mSortOrder = order;
}

void ShortcutListModel::ReadFromCodedURLs(const CodedURLList& records) {
    const ShortcutCollectionPtr collection = boost::make_shared<ShortcutCollection>(std::string());
    for (SInt32 index = 1; index <= records.Count(); ++index) {
        curl record;
        if (!records.GetItem(index, record))
            continue;
        try {
            collection->Append(ShortcutForCurl(record).get_shared());
        } catch (const RemoteItemSpec::URLParseError&) {
            // A record whose address no longer parses makes no shortcut.
        }
    }
    mSavedData.reset();
    mShortcuts = collection;
}

void ShortcutListModel::ReadFrom(const Utilities::FileRef& file) {
    const ShortcutCollectionSavedDataPtr savedData = ShortcutCollectionSavedData::FromFile(file);
    mSavedData = savedData.get_shared();
    mShortcuts = savedData->Collection();
}

bool ShortcutListModel::SaveTo(const std::string& path, std::string& error) const {
    // A new file is made empty; an existing one keeps its contents until the new ones replace it.
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        error = std::strerror(errno);
        return false;
    }
    close(descriptor);
    ShortcutCollectionSavedData::WriteQuarnShortcutListXMLFile(
        mShortcuts, boost::make_shared<ShortcutCollectionPreferences>(false), Utilities::FileRef(path, true));
    return true;
}
