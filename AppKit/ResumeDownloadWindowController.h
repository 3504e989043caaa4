// The Resume Download window: the downloads that can be continued, one row per record of the
// process-wide RestartInfoList whose hidden is clear, in the list's order (the newest first). It
// keeps no copy of the records: every row is found again in the list each time the table asks, so
// a reload shows the list as it is. A record in progress is drawn in the placeholder colour and
// cannot be selected.
//
// Resume continues the selected download (the current row when several are selected) through the
// resume-get command in a window of the record's server. Remove (the button, the Delete key, the
// table's context menu) hides the selected records: they stay in the list and in the preferences
// and their partial files stay, so that opening such a file still resumes it. Failures are
// reported by the current error handler.
//
// One shared controller for the whole run, made with its window (not shown) on first use; closing
// the window only hides it. Main thread only, with a QApplication.
#pragma once

#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <Qt>
#include <boost/optional.hpp>

#include "AppKit/WindowController.h"
#include "Platform/FileManagerTypes.h"

class QPushButton;
class QTableView;
class QWidget;
struct RestartInfo;

namespace Ui {
class ResumeDownloadWindowController;
}

namespace AppKit {

class ResumeDownloadTableModel;

// The table's column identifiers, in their order.
extern const char* const kResumeDownloadColumnIdentifiers[3]; // "Name", "Remaining", "Total"
// The model's role for a column's identifier (header data) and for a cell's identifier
// ("ResumeDownloadNameCell", "ResumeDownloadRemainingCell", "ResumeDownloadTotalCell").
constexpr int kResumeDownloadColumnIdentifierRole = Qt::UserRole + 1;
constexpr int kResumeDownloadCellIdentifierRole = Qt::UserRole + 2;

class ResumeDownloadWindowController : public QObject, public WindowController {
public:
    // The shared controller, made with its window on the first call; never destroyed.
    static ResumeDownloadWindowController& Shared();

    QWidget* Window() const { return mWindow; }
    QTableView* TableView() const;
    QPushButton* ResumeButton() const;

    // The table shows the list again; the selection keeps the records that can still be selected.
    void Reload();
    // Resume and Remove are enabled exactly while a row is selected.
    void UpdateResumeButton();
    // The selected row's download continues; nothing without a selected row.
    void Resume();
    // Hides the records of the selected rows.
    void Delete();
    // The window's help page.
    void Help();

    // Row i: the i-th record of the list whose hidden is clear; null for a row with no record.
    static RestartInfo* RecordAtRow(int row);
    static int VisibleRecordCount();

private:
    ResumeDownloadWindowController();
    ~ResumeDownloadWindowController() override;
    void WindowDidLoad();
    // Remembers the records of the selection, by their partial files.
    void SelectionChanged();
    int SelectedRow() const;

    std::unique_ptr<Ui::ResumeDownloadWindowController> mUi;
    QPointer<QWidget> mWindow;
    std::unique_ptr<ResumeDownloadTableModel> mModel;
    std::vector<FSRef> mSelectedFiles;
    boost::optional<FSRef> mCurrentFile;
    bool mReloading = false;
};

// Reload of the shared controller, which it makes when there is none yet; what the engine's
// ResumeRecordsChanged comes to.
void ReloadResumeDownloadWindow();
// Shows the shared controller's window in front (the application's Resume Download command).
void ShowResumeDownloadWindow();
// Whether some record is neither in progress nor hidden: the Resume Download command's validation.
bool HasResumableDownloads();

} // namespace AppKit
