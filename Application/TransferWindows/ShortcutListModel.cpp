#include "Application/TransferWindows/ShortcutListModel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <boost/make_shared.hpp>

#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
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

namespace {

ShortcutEditorRunner& EditorRunner() {
    static ShortcutEditorRunner run;
    return run;
}

// The access spec that seeds the editor for a connected window, its password left out.
ItemAccessSpecPtr EditorSeed(TransferWindow* w, const std::set<int>& rows) {
    ItemAccessSpecPtr seed;
    if (rows.size() == 1)
        seed = Deprecated::ItemAccessSpecForSelectedTransferWindowItem(w, rows, false);
    else
        seed = Deprecated::OptionalItemAccessSpecForTransferWindowLocation(w, false);
    if (!seed)
        seed = Deprecated::ItemAccessSpecForTransferWindowServer(w, RemoteItemSpec::kOmitPassword, false);
    return boost::make_shared<ItemAccessSpec>(seed->GetLocation()->WithoutPassword(), seed->GetOptions());
}

} // namespace

void SetShortcutEditorRunner(ShortcutEditorRunner run) {
    EditorRunner() = std::move(run);
}

void Deprecated::change_bookmark(TransferWindow* w, const std::set<int>& rows, ShortcutsWindowHost* bw,
                                 SInt32, bool) {
    QUARN_ASSERT(bw);
    const ItemAccessSpecPtr seed = w && w->connection.hostname[0] ? EditorSeed(w, rows) : ItemAccessSpecPtr();
    if (!EditorRunner())
        return;
    const ShortcutPtr edited = EditorRunner()(seed);
    if (!edited)
        return;
    bw->Insert(edited);
    bw->MarkDirty();
}
