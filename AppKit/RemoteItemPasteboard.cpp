#include "AppKit/RemoteItemPasteboard.h"

#include <algorithm>

#include <QUrl>

#include "AppKit/DirectSave.h"
#include "Application/Shortcuts/LegacyURLRecord.h"
#include "Utilities/Exceptions64.h"

namespace AppKit {

const char* const kShortcutMimeType = "application/x-quarn-shortcut";
const char* const kRemoteItemMimeType = "application/x-quarn-remote-item";
const char* const kUTF8TextMimeType = "text/plain;charset=utf-8";

namespace {

const char* const kPlainTextMimeType = "text/plain";

} // namespace

QByteArray ShortcutRecords(const std::vector<ShortcutPtr>& shortcuts) {
    QByteArray bytes;
    for (const ShortcutPtr& shortcut : shortcuts) {
        const curl record = CurlFromShortcut(shortcut, RemoteItemSpec::kOmitPassword);
        QByteArray one(reinterpret_cast<const char*>(&record), int(kCurlRecordCapacity));
        // Past the used length the record holds nothing of the shortcut.
        std::fill(one.begin() + CurlRecordLength(record), one.end(), '\0');
        bytes.append(one);
    }
    return bytes;
}

std::vector<ShortcutPtr> ShortcutsForRecords(const QByteArray& records) {
    std::vector<ShortcutPtr> shortcuts;
    for (qsizetype offset = 0; offset < records.size(); offset += qsizetype(kCurlRecordCapacity)) {
        const QByteArray one = records.mid(offset, qsizetype(kCurlRecordCapacity));
        try {
            shortcuts.push_back(ShortcutForPasteboardData(one.toStdString()));
        } catch (...) {
            LogCurrentException();
            shortcuts.push_back(ShortcutPtr());
        }
    }
    return shortcuts;
}

RemoteItemMimeData::RemoteItemMimeData(std::vector<ShortcutPtr> shortcuts, bool includeRemoteItem,
                                       bool preferWebURL, bool includeText)
    : mShortcuts(std::move(shortcuts)), mIncludeRemoteItem(includeRemoteItem), mPreferWebURL(preferWebURL),
      mIncludeText(includeText) {}

QStringList RemoteItemMimeData::formats() const {
    QStringList types;
    if (mDirectSave)
        types << kDirectSaveType;
    if (mIncludeRemoteItem)
        types << kRemoteItemMimeType;
    types << kShortcutMimeType;
    if (mIncludeText)
        types << kUTF8TextMimeType << kPlainTextMimeType;
    return types;
}

bool RemoteItemMimeData::hasFormat(const QString& mimeType) const {
    return formats().contains(mimeType);
}

QVariant RemoteItemMimeData::retrieveData(const QString& mimeType, QMetaType) const {
    try {
        if (mDirectSave && mimeType == kDirectSaveType)
            return mDirectSave();
        if (mimeType == kShortcutMimeType || (mIncludeRemoteItem && mimeType == kRemoteItemMimeType)) {
            if (mRecords.isEmpty())
                mRecords = ShortcutRecords(mShortcuts);
            return mRecords;
        }
        if (mIncludeText && (mimeType == kUTF8TextMimeType || mimeType == kPlainTextMimeType)) {
            if (mText.isEmpty()) {
                std::string text;
                for (const ShortcutPtr& shortcut : mShortcuts)
                    text += (text.empty() ? "" : mLineSeparator) + ShortcutPlainText(shortcut, mPreferWebURL);
                mText = QByteArray::fromStdString(text);
            }
            return mText;
        }
    } catch (...) {
        LogCurrentException();
    }
    return QVariant();
}

DropContents DropContentsForMimeData(const QMimeData* data, bool fromThisProgram) {
    DropContents contents;
    contents.fromThisProgram = fromThisProgram;
    if (!data)
        return contents;
    auto* own = qobject_cast<const RemoteItemMimeData*>(data);
    // Links made for file managers are not files to upload.
    if (data->hasUrls() && !(own && own->UrlsAreLinks()))
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                contents.fileURLs.push_back(url.toString(QUrl::FullyEncoded).toStdString());
    if (fromThisProgram && own)
        contents.remoteItems = own->Shortcuts();
    else if (data->hasFormat(kShortcutMimeType))
        contents.remoteItems = ShortcutsForRecords(data->data(kShortcutMimeType));
    else if (data->hasFormat(kRemoteItemMimeType))
        contents.remoteItems = ShortcutsForRecords(data->data(kRemoteItemMimeType));
    return contents;
}

} // namespace AppKit
