#include "AppKit/TransferWindowDragDrop.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMainWindow>
#include <QPointer>
#include <QTableView>
#include <QTimer>
#include <QToolBar>

#include "AppKit/DirectSave.h"
#include "AppKit/FileListTableView.h"
#include "AppKit/RemoteItemPasteboard.h"
#include "AppKit/TransferWindowController.h"
#include "Application/Engine/TransferWindowDrops.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/Preferences.h"

namespace AppKit {

namespace {

DropOperation OperationFor(TransferWindow* w, const DropContents& contents) {
    return ValidateDropOnTransferWindow(w, contents);
}

Qt::DropAction ActionFor(DropOperation operation) {
    switch (operation) {
    case DropOperation::Copy:
        return Qt::CopyAction;
    case DropOperation::Move:
        return Qt::MoveAction;
    case DropOperation::None:
        break;
    }
    return Qt::IgnoreAction;
}

// The source of the drag that one of this program's windows runs, while it runs.
QPointer<QObject>& RunningDragSource() {
    static QPointer<QObject> source;
    return source;
}

TransferWindowDragDrop::DragRunner& Runner() {
    static TransferWindowDragDrop::DragRunner runner;
    return runner;
}

// The widget of this program that the dragged data comes from; null for another program's drag.
QObject* SourceOf(const QDropEvent& event) {
    return event.source() ? event.source() : RunningDragSource().data();
}

DropContents ContentsOf(const QDropEvent& event) {
    DropContents contents = DropContentsForMimeData(event.mimeData(), SourceOf(event) != nullptr);
    contents.moveAllowed = event.possibleActions() & Qt::MoveAction;
    return contents;
}

} // namespace

TransferWindowDragDrop::TransferWindowDragDrop(TransferWindowController& controller)
    : mController(controller) {
    QTableView* table = controller.FileListTableView();
    mList = table;
    table->setDragEnabled(true);
    table->setAcceptDrops(true);
    table->setDragDropMode(QAbstractItemView::DragDrop);
    table->viewport()->installEventFilter(this);
    if (auto* list = qobject_cast<FileListTableView*>(table))
        list->SetDragStarter([this](Qt::DropActions) { StartDrag(); });
    controller.Window()->setAcceptDrops(true);
    controller.Window()->installEventFilter(this);
    if (QAction* parent = controller.Actions().ToolbarAction(TransferWindowCommand::GoToParent))
        if (QWidget* button = controller.ToolBar()->widgetForAction(parent)) {
            mParent = button;
            button->setAcceptDrops(true);
            button->installEventFilter(this);
        }
    if (QAction* remove = controller.Actions().ToolbarAction(TransferWindowCommand::DeleteSelected))
        if (QWidget* button = controller.ToolBar()->widgetForAction(remove)) {
            mTrash = button;
            button->setAcceptDrops(true);
            button->installEventFilter(this);
        }
}

TransferWindowDragDrop::~TransferWindowDragDrop() {
    if (auto* list = qobject_cast<FileListTableView*>(mList.data()))
        list->SetDragStarter(nullptr);
}

void TransferWindowDragDrop::Copy(const std::set<int>& items, bool alternative) {
    const std::vector<ShortcutPtr> shortcuts = ShortcutsForCopy(mController.Record(), items, items.empty());
    if (shortcuts.empty())
        return;
    const bool preferWebURL = alternative ? CopyQuarnAddresses.Get() : !CopyQuarnAddresses.Get();
    QApplication::clipboard()->setMimeData(new RemoteItemMimeData(shortcuts, true, preferWebURL));
}

void TransferWindowDragDrop::Paste() {
    TransferWindow* w = mController.Record();
    if (!w)
        return;
    // Whoever owns the clipboard, its records are read back as any other program's.
    PasteOnTransferWindow(w, DropContentsForMimeData(QApplication::clipboard()->mimeData(), false));
}

QMimeData* TransferWindowDragDrop::MimeDataForItems(const std::set<int>& items) {
    TransferWindow* w = mController.Record();
    if (!w || !w->location.file_list)
        return nullptr;
    std::vector<ShortcutPtr> shortcuts;
    for (int index : items)
        if (const ShortcutPtr shortcut = ShortcutForWindowItem(w, index))
            shortcuts.push_back(shortcut);
    if (shortcuts.empty())
        return nullptr;
    // No text: a file manager that does not speak Direct Save would save the text as a file.
    auto* data = new RemoteItemMimeData(shortcuts, true, true, false);
    const QPointer<TransferWindowDragDrop> self(this);
    data->SetDirectSave(
        [self] { return self ? self->AnswerDirectSave(DirectSaveDestination()) : QByteArray("E"); });
    return data;
}

QByteArray TransferWindowDragDrop::AnswerDirectSave(const boost::optional<std::string>& uri) {
    if (mDirectSaved)
        return "S";
    TransferWindow* w = mController.Record();
    if (!uri || !w || mDragged.empty())
        return "E";
    const boost::optional<std::string> folder = DirectSaveFolder(*uri);
    // Another host's file, or a folder that is not there: the target may offer something else.
    if (!folder)
        return "F";
    try {
        if (DownloadDraggedItems(w, mDragged, Utilities::FileRef(*folder, true)) != 0)
            return "E";
    } catch (...) {
        LogCurrentException();
        return "E";
    }
    mDirectSaved = true;
    return "S";
}

void TransferWindowDragDrop::StartDrag() {
    TransferWindow* w = mController.Record();
    if (!w || !w->location.file_list || mDragging)
        return;
    const std::set<int> items = mController.SelectedCodedNameIndexes();
    QMimeData* data = MimeDataForItems(items);
    if (!data)
        return;
    mDragged.clear();
    mDirectSaved = false;
    for (int index : items) {
        CodedFFname entry;
        if (w->location.file_list->Get(index + 1, &entry))
            mDragged.push_back(entry);
    }
    auto* drag = new QDrag(mController.FileListTableView());
    drag->setMimeData(data);
    if (auto* list = qobject_cast<FileListTableView*>(mController.FileListTableView())) {
        std::vector<int> rows;
        for (const QModelIndex& row : list->selectionModel()->selectedRows())
            rows.push_back(row.row());
        QPoint hotSpot;
        const QPixmap image =
            list->DraggingImage(rows, list->viewport()->mapFromGlobal(QCursor::pos()), &hotSpot);
        if (!image.isNull()) {
            drag->setPixmap(image);
            drag->setHotSpot(hotSpot);
        }
    }
    mDragging = true;
    RunningDragSource() = drag->source();
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    // The drag's selection has its owner once the drag runs: the file name goes there then.
    const std::string name = mDragged.empty() ? std::string() : std::string(mDragged.front().name);
    QTimer::singleShot(0, this, [name] { SetDirectSaveFileName(name); });
    if (const DragRunner& runner = Runner()) {
        runner(*drag, actions);
        drag->deleteLater();
    } else
        drag->exec(actions, Qt::CopyAction);
    RunningDragSource() = nullptr;
    mDragging = false;
}

void TransferWindowDragDrop::SetDragRunner(DragRunner runner) {
    Runner() = std::move(runner);
}

bool TransferWindowDragDrop::DragIsFromOwnList(const QDropEvent& event) const {
    QTableView* table = mController.FileListTableView();
    QObject* source = SourceOf(event);
    return mDragging && source && (source == table || source == table->viewport());
}

int TransferWindowDragDrop::TargetIndex(const QDropEvent& event) const {
    QTableView* table = mController.FileListTableView();
    const QModelIndex at = table->indexAt(event.position().toPoint());
    if (!at.isValid())
        return -1;
    const int index = mController.CodedNameIndexForRowIndex(at.row());
    return DropDestinationName(mController.Record(), index).empty() ? -1 : index;
}

bool TransferWindowDragDrop::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return QObject::eventFilter(watched, event);
    auto& drop = *static_cast<QDropEvent*>(event);
    TransferWindow* w = mController.Record();
    try {
        if (watched == mTrash) {
            // The Trash takes this window's own rows only, as they were when the drag began.
            if (!w || !DragIsFromOwnList(drop) || mDragged.empty()) {
                drop.ignore();
                return true;
            }
            drop.setDropAction(Qt::MoveAction);
            drop.accept();
            if (type == QEvent::Drop)
                DeleteDraggedItems(w, mDragged);
            return true;
        }
        const bool onList = watched == mController.FileListTableView()->viewport();
        const bool onParent = watched == mParent;
        if (!onList && !onParent && watched != mController.Window())
            return QObject::eventFilter(watched, event);
        const DropContents contents = ContentsOf(drop);
        const DropOperation operation = OperationFor(w, contents);
        if (operation == DropOperation::None) {
            drop.ignore();
            return true;
        }
        if (type != QEvent::Drop) {
            drop.setDropAction(ActionFor(operation));
            drop.accept();
            return true;
        }
        const int index = onList ? TargetIndex(drop) : -1;
        const std::string destination = onParent ? std::string("..") : DropDestinationName(w, index);
        if (PerformDropOnTransferWindow(w, contents, operation, destination)) {
            drop.setDropAction(ActionFor(operation));
            drop.accept();
        } else
            drop.ignore();
    } catch (...) {
        LogCurrentException();
        drop.ignore();
    }
    return true;
}

} // namespace AppKit
