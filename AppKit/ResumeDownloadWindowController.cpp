#include "AppKit/ResumeDownloadWindowController.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeySequence>
#include <QPalette>
#include <QPushButton>
#include <QTableView>
#include <QWidget>
#include <boost/format.hpp>

#include "AppKit/QuarnController.h"
#include "Application/Engine/RestartRecords.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Platform/FileManager.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/Localize.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/TextFormatting.h"
#include "ui_ResumeDownloadWindowController.h"

namespace AppKit {

const char* const kResumeDownloadColumnIdentifiers[3] = {"Name", "Remaining", "Total"};

namespace {

enum Column { kNameColumn, kRemainingColumn, kTotalColumn, kColumnCount };

const char* const kCellIdentifiers[kColumnCount] = {"ResumeDownloadNameCell", "ResumeDownloadRemainingCell",
                                                    "ResumeDownloadTotalCell"};

const char kHelpAnchor[] = "Windows:ResumeDownloadWindow";

std::string ColumnTitle(int column) {
    switch (column) {
    case kNameColumn:
        return Localize("Name", "Resume Download window list, Name column title");
    case kRemainingColumn:
        return Localize("Remaining", "Resume Download window list, Remaining column title");
    default:
        return Localize("Total", "Resume Download window list, Total column title");
    }
}

std::string RemoteName(const RestartInfo& record) {
    const std::string url(record.url.data(), strnlen(record.url.data(), record.url.size()));
    try {
        if (const RemoteItemSpecPtr remote = RemoteItemSpec::TryCreateFromURL(
                url, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {}))
            return remote->GetName();
    } catch (...) {
        LogCurrentException();
    }
    // A URL that no longer reads still tells the user which download it was.
    return url;
}

std::string RemainingText(const RestartInfo& record) {
    if (record.total_size == 0)
        return Localize("Unknown", "Resume Download window list, Remaining column: unknown value text");
    // More received than the size expected (the file grew on the server) leaves nothing to come.
    const SInt64 remaining = std::max<SInt64>(record.total_size - record.bytes_received, 0);
    const int percent = int(double(float(remaining) / float(record.total_size)) * 100.0);
    return (boost::format(Localize("%1% (%2%%%)",
                                   "Resume Download window list, Remaining column; %1% = bytes "
                                   "remaining, %2% = percentage remaining")) %
            short_friendly_byte_count(UInt64(remaining)) % percent)
        .str();
}

std::string TotalText(const RestartInfo& record) {
    if (record.total_size == 0)
        return Localize("Unknown", "Resume Download window list, Total column: unknown value text");
    return short_friendly_byte_count(UInt64(record.total_size));
}

} // namespace

// The rows, each found again in the list whenever the table asks for it.
class ResumeDownloadTableModel : public QAbstractTableModel {
public:
    void Reload() {
        beginResetModel();
        endResetModel();
    }

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : ResumeDownloadWindowController::VisibleRecordCount();
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kColumnCount; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount)
            return QVariant();
        if (role == Qt::DisplayRole)
            return QString::fromStdString(ColumnTitle(section));
        if (role == kResumeDownloadColumnIdentifierRole)
            return QString::fromLatin1(kResumeDownloadColumnIdentifiers[section]);
        return QVariant();
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        const RestartInfo* record = ResumeDownloadWindowController::RecordAtRow(index.row());
        if (!record)
            return Qt::NoItemFlags;
        // A download in progress is its window's; it cannot be resumed or removed here.
        return record->in_progress ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const RestartInfo* record = ResumeDownloadWindowController::RecordAtRow(index.row());
        if (!record || index.column() < 0 || index.column() >= kColumnCount)
            return QVariant();
        switch (role) {
        case Qt::DisplayRole:
            try {
                switch (index.column()) {
                case kNameColumn:
                    return QString::fromStdString(RemoteName(*record));
                case kRemainingColumn:
                    return QString::fromStdString(RemainingText(*record));
                default:
                    return QString::fromStdString(TotalText(*record));
                }
            } catch (...) {
                LogCurrentException();
                return QVariant();
            }
        case Qt::ForegroundRole:
            if (record->in_progress)
                return QApplication::palette().brush(QPalette::PlaceholderText);
            return QVariant();
        case Qt::TextAlignmentRole:
            if (index.column() != kNameColumn)
                return QVariant(Qt::AlignRight | Qt::AlignVCenter);
            return QVariant();
        case kResumeDownloadCellIdentifierRole:
            return QString::fromLatin1(kCellIdentifiers[index.column()]);
        default:
            return QVariant();
        }
    }
};

ResumeDownloadWindowController& ResumeDownloadWindowController::Shared() {
    // Lives to the end of the process, as the window does.
    static ResumeDownloadWindowController* const shared = new ResumeDownloadWindowController;
    return *shared;
}

ResumeDownloadWindowController::ResumeDownloadWindowController()
    : mUi(std::make_unique<Ui::ResumeDownloadWindowController>()), mWindow(new QWidget),
      mModel(std::make_unique<ResumeDownloadTableModel>()) {
    mUi->setupUi(mWindow);
    SetControlledWindow(mWindow);
    mWindow->setWindowTitle(
        QString::fromStdString(Localize("Resume Download", "Resume Download window title")));
    mUi->resumeButton->setText(
        QString::fromStdString(Localize("Resume", "Resume Download window: Resume button")));
    mUi->removeButton->setText(
        QString::fromStdString(Localize("Remove", "Resume Download window: Remove button")));
    mUi->helpButton->setText(QString::fromStdString(Localize("Help", "Resume Download window: Help button")));
    mUi->deleteAction->setText(
        QString::fromStdString(Localize("Remove", "Resume Download window: Remove menu item")));

    QTableView* table = mUi->tableView;
    table->setModel(mModel.get());
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->setColumnWidth(kNameColumn, 260);
    table->setColumnWidth(kRemainingColumn, 140);

    // The standard delete keys of the window, and the table's context menu.
    mUi->deleteAction->setShortcuts({QKeySequence(QKeySequence::Delete), QKeySequence(Qt::Key_Backspace)});
    mWindow->addAction(mUi->deleteAction);
    table->addAction(mUi->deleteAction);
    mWindow->addAction(mUi->closeAction);

    connect(mUi->resumeButton, &QPushButton::clicked, this, &ResumeDownloadWindowController::Resume);
    connect(mUi->removeButton, &QPushButton::clicked, this, &ResumeDownloadWindowController::Delete);
    connect(mUi->deleteAction, &QAction::triggered, this, &ResumeDownloadWindowController::Delete);
    connect(mUi->helpButton, &QPushButton::clicked, this, &ResumeDownloadWindowController::Help);
    connect(mUi->closeAction, &QAction::triggered, mWindow.data(), &QWidget::close);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ResumeDownloadWindowController::SelectionChanged);
    connect(table->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &ResumeDownloadWindowController::SelectionChanged);
    WindowDidLoad();
}

ResumeDownloadWindowController::~ResumeDownloadWindowController() {
    if (mWindow && QCoreApplication::instance())
        delete mWindow.data();
}

void ResumeDownloadWindowController::WindowDidLoad() {
    UpdateResumeButton();
}

QTableView* ResumeDownloadWindowController::TableView() const {
    return mUi->tableView;
}

QPushButton* ResumeDownloadWindowController::ResumeButton() const {
    return mUi->resumeButton;
}

RestartInfo* ResumeDownloadWindowController::RecordAtRow(int row) {
    if (row < 0)
        return nullptr;
    for (RestartInfo* record = RestartInfoList(); record; record = record->next)
        if (!record->hidden && row-- == 0)
            return record;
    return nullptr;
}

int ResumeDownloadWindowController::VisibleRecordCount() {
    int count = 0;
    for (const RestartInfo* record = RestartInfoList(); record; record = record->next)
        if (!record->hidden)
            ++count;
    return count;
}

void ResumeDownloadWindowController::Reload() {
    // The list has changed already, so the rows now may stand for other records: the selection
    // goes back to the records it was on, as far as they can still be selected.
    mReloading = true;
    mModel->Reload();
    QItemSelection kept;
    QModelIndex keptCurrent;
    int row = 0;
    for (const RestartInfo* record = RestartInfoList(); record; record = record->next) {
        if (record->hidden)
            continue;
        const QModelIndex index = mModel->index(row++, 0);
        if (record->in_progress)
            continue;
        const auto same = [record](const FSRef& file) { return same_fsref(&record->local_file, &file); };
        if (std::any_of(mSelectedFiles.begin(), mSelectedFiles.end(), same))
            kept.select(index, index.siblingAtColumn(kColumnCount - 1));
        if (mCurrentFile && same(*mCurrentFile))
            keptCurrent = index;
    }
    QItemSelectionModel* selection = mUi->tableView->selectionModel();
    if (keptCurrent.isValid())
        selection->setCurrentIndex(keptCurrent, QItemSelectionModel::NoUpdate);
    selection->select(kept, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    mReloading = false;
    SelectionChanged();
}

void ResumeDownloadWindowController::SelectionChanged() {
    if (mReloading)
        return;
    const QItemSelectionModel* selection = mUi->tableView->selectionModel();
    mSelectedFiles.clear();
    for (const QModelIndex& index : selection->selectedRows())
        if (const RestartInfo* record = RecordAtRow(index.row()))
            mSelectedFiles.push_back(record->local_file);
    mCurrentFile = boost::none;
    if (const RestartInfo* record = RecordAtRow(selection->currentIndex().row()))
        mCurrentFile = record->local_file;
    UpdateResumeButton();
}

void ResumeDownloadWindowController::UpdateResumeButton() {
    const bool any = mUi->tableView->selectionModel()->hasSelection();
    mUi->resumeButton->setEnabled(any);
    mUi->removeButton->setEnabled(any);
    mUi->deleteAction->setEnabled(any);
}

int ResumeDownloadWindowController::SelectedRow() const {
    const QItemSelectionModel* selection = mUi->tableView->selectionModel();
    const QModelIndex current = selection->currentIndex();
    if (current.isValid() && selection->isRowSelected(current.row(), QModelIndex()))
        return current.row();
    int last = -1;
    for (const QModelIndex& index : selection->selectedRows())
        last = std::max(last, index.row());
    return last;
}

void ResumeDownloadWindowController::Resume() {
    RestartInfo* record = RecordAtRow(SelectedRow());
    if (!record || record->in_progress)
        return;
    ScopedErrorHandler scope(GetCurrentErrorHandler());
    try {
        // Reading the file reports a missing one with the file system's error.
        const Utilities::FileRef file(record->local_file, true);
        if (!file.IsFile())
            ThrowOSError(OSError(kPartialFileMissingErr));
        if (const OSStatus status = ResumeRecordedDownload(*record, &record->local_file))
            ThrowOSError(OSError(status));
    } catch (...) {
        HandleCurrentException();
    }
}

void ResumeDownloadWindowController::Delete() {
    std::vector<int> rows;
    for (const QModelIndex& index : mUi->tableView->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // From the last row up, so that hiding one record moves none of the rows still to do.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (const int row : rows) {
        RestartInfo* record = RecordAtRow(row);
        if (!record)
            continue;
        ScopedErrorHandler scope(GetCurrentErrorHandler());
        try {
            // A store that fails leaves the record hidden for this run only; nothing to report.
            HideRestartInfo(record);
            Reload();
        } catch (...) {
            HandleCurrentException();
        }
    }
    UpdateResumeButton();
}

void ResumeDownloadWindowController::Help() {
    QuarnController::Shared().DisplayHelpAnchor(kHelpAnchor);
}

void ReloadResumeDownloadWindow() {
    ResumeDownloadWindowController::Shared().Reload();
}

void ShowResumeDownloadWindow() {
    QWidget* window = ResumeDownloadWindowController::Shared().Window();
    window->show();
    window->raise();
    window->activateWindow();
}

bool HasResumableDownloads() {
    return HasResumableDownload();
}

} // namespace AppKit
