// A transfer window's drags, drops, Copy and Paste, around the record-side work of
// Application/Engine/TransferWindowDrops.h.
//
// Drags out: the selected rows go as RemoteItemMimeData (remote-item and shortcut records, no
// text) with the Direct Save type (DirectSave.h): a file manager that speaks it names its folder
// and the rows are downloaded there; one that does not finds nothing it could save. The drag
// offers copy and move. The rows are remembered as the window knew them when the drag began, for
// the Direct Save and for a drop on the window's Trash (the toolbar's Delete button), which deletes
// exactly those rows after the confirmation; it takes drags from its own window only, never the
// records read back from a drag.
//
// Drops in, on the file list (a folder or alias row: into it; elsewhere: the window's folder), on
// the toolbar's parent-folder button (the parent; refused at the server's root) and on the rest of
// the window (its folder): local files upload, remote items move on the window's own
// server or copy server to server. Drags from another program ask first.
//
// Copy: one record per item (or the window's folder when no items are given), web addresses in
// the text when CopyQuarnAddresses is off (Copy) or on (Copy Alternative). Paste: the clipboard's
// local files upload, else its records' items copy into the window's folder, after confirmation.
//
// Main thread only.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include "Protocols/CodedFFname.h"

class QDrag;
class QDropEvent;
class QMimeData;
class QWidget;

namespace AppKit {

class TransferWindowController;

class TransferWindowDragDrop : public QObject {
    Q_OBJECT
public:
    // Takes the window's file list, the window and its Trash button as drop targets and the file
    // list as a drag source.
    explicit TransferWindowDragDrop(TransferWindowController& controller);
    ~TransferWindowDragDrop() override;

    void Copy(const std::set<int>& items, bool alternative);
    void Paste();

    // The drag's data for the listing indexes (what a drag of those rows carries); null when no
    // row gives an item.
    QMimeData* MimeDataForItems(const std::set<int>& items);
    // The selected rows begin a drag (the file list's drag starter).
    void StartDrag();

    // How a drag runs once its data is set: QDrag::exec with the actions, unless a runner is set
    // (tests, whose platform runs no drags, send the drop events themselves). Empty restores exec.
    typedef std::function<void(QDrag& drag, Qt::DropActions actions)> DragRunner;
    static void SetDragRunner(DragRunner runner);

    // The answer to a file manager's Direct Save request with the URI it wrote: the dragged rows are
    // downloaded into the URI's folder ("S"; later requests of the drag answer "S" again without a
    // second download), "F" for a URI of another host or of no folder, "E" when there is no URI or
    // the download cannot start.
    QByteArray AnswerDirectSave(const boost::optional<std::string>& uri);

    // The entries of the drag that is running (or ran last) from this window, as the window knew
    // them when it began.
    const std::vector<CodedFFname>& DraggedEntries() const { return mDragged; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The listing index of the folder or alias row under the drop, or -1.
    int TargetIndex(const QDropEvent& event) const;
    bool DragIsFromOwnList(const QDropEvent& event) const;

    TransferWindowController& mController;
    QPointer<QWidget> mList;
    QPointer<QWidget> mParent;
    QPointer<QWidget> mTrash;
    std::vector<CodedFFname> mDragged;
    bool mDragging = false;
    bool mDirectSaved = false; // this drag's rows were saved into a file manager's folder
};

} // namespace AppKit
