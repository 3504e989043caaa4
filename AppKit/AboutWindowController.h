// The About window: the version and build from the bundle, the copyright line, the libraries Quarn
// is built on with the versions the running copy reports, and buttons for the credits page of the
// help, a mail to support and the web site. One window for the whole run, filled again each time
// it is shown.
//
// Main thread only, with a QApplication.
#pragma once

#include <string>
#include <vector>

#include <QDialog>

class QLabel;
class QTreeWidget;

namespace AppKit {

struct LibraryVersion {
    std::string name;
    std::string version; // as the loaded library reports it; "unknown" when it cannot say
    std::string licence;
};

// The libraries of this copy, each read from the library itself where it can tell (else from the
// headers it was built with, or the file name of the loaded library).
std::vector<LibraryVersion> LinkedLibraryVersions();

// The addresses the mail and web-site buttons open.
extern const char* const kSupportMailAddress;
extern const char* const kWebSiteAddress;

class AboutWindowController : public QDialog {
public:
    explicit AboutWindowController(QWidget* parent = nullptr);

    // Fills the version, copyright and library texts.
    void Seed();

private:
    QLabel* mVersion;
    QLabel* mCopyright;
    QTreeWidget* mLibraries;
};

// Makes the window on first use, seeds it and shows it in front; answers it.
AboutWindowController* ShowAboutWindow();

} // namespace AppKit
