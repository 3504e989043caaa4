// The clipboard and drag forms of shortcuts and remote items, and their reading back.
//
// Forms written for a list of shortcuts:
// - application/x-quarn-remote-item (with includeRemoteItem) and application/x-quarn-shortcut:
//   the same bytes, the legacy 'curl' record of each shortcut without its password, in host byte
//   order, each padded to the whole record (kCurlRecordCapacity bytes) and put back to back, so a
//   reader splits them at that size (the last one may be cut to its used length). The remote-item
//   form tells a reader that the records name items that may be transferred, not only places to
//   connect to.
// - text/plain;charset=utf-8 and text/plain: each shortcut's line of the URL list (ShortcutPlainText:
//   no password), lines joined by "\n" (or by the separator set with SetLineSeparator: the
//   Shortcuts window's clipboard joins them by "\r"); the web address instead where preferWebURL
//   asks and a web mapping covers the item.
// Each form is made on its first request and kept; the shortcuts (which may hold the connection's
// password, for a drag's own use) never leave the process.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QMimeData>

#include "Application/Engine/TransferWindowDrops.h"
#include "Application/Shortcuts/Shortcut.h"

namespace AppKit {

extern const char* const kShortcutMimeType;   // "application/x-quarn-shortcut"
extern const char* const kRemoteItemMimeType; // "application/x-quarn-remote-item"
extern const char* const kUTF8TextMimeType;   // "text/plain;charset=utf-8"

class RemoteItemMimeData : public QMimeData {
    Q_OBJECT
public:
    // Without text, no text types are offered: a drag onto a file manager must not leave a file of
    // the dropped text where the items were expected.
    RemoteItemMimeData(std::vector<ShortcutPtr> shortcuts, bool includeRemoteItem, bool preferWebURL,
                       bool includeText = true);

    const std::vector<ShortcutPtr>& Shortcuts() const { return mShortcuts; }
    // Whether the file URLs it offers are desktop links to its shortcuts, made for file managers,
    // rather than files of their own.
    virtual bool UrlsAreLinks() const { return false; }

    // A drag onto a file manager: the Direct Save type is offered first, and each request for it
    // is answered by answer ("S", "F" or "E"), never kept.
    void SetDirectSave(std::function<QByteArray()> answer) { mDirectSave = std::move(answer); }
    // What goes between two shortcuts' lines of the text forms, "\n" unless set before it is asked.
    void SetLineSeparator(std::string separator) { mLineSeparator = std::move(separator); }

    // With includeRemoteItem: remote item, shortcut, the two text types; without: the last three.
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    std::vector<ShortcutPtr> mShortcuts;
    bool mIncludeRemoteItem;
    bool mPreferWebURL;
    bool mIncludeText;
    std::function<QByteArray()> mDirectSave;
    std::string mLineSeparator = "\n";
    mutable QByteArray mRecords; // caches: empty until asked
    mutable QByteArray mText;
};

// The record bytes of the shortcuts, as above.
QByteArray ShortcutRecords(const std::vector<ShortcutPtr>& shortcuts);
// The shortcuts of record bytes, one per record in order; a record that does not parse gives a null
// entry (the caller logs and skips it).
std::vector<ShortcutPtr> ShortcutsForRecords(const QByteArray& records);

// What a clipboard or a drag holds for a transfer window: its local file URLs (text/uri-list), and
// the remote items of its records. fromThisProgram: the data was made by this process (a drag from
// one of its windows), so the records' own shortcuts, passwords with them, are taken.
DropContents DropContentsForMimeData(const QMimeData* data, bool fromThisProgram);

} // namespace AppKit
