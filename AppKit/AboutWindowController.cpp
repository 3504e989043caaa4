// GLib's and libsecret's headers name struct members "signals", which Qt's keyword macro would
// rewrite: they come before any Qt header.
#include <glib.h>
#include <libsecret/secret.h>

#include "AppKit/AboutWindowController.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <ares.h>
#include <boost/version.hpp>
#include <link.h>
#include <nettle/version.h>
#include <openssl/crypto.h>
#include <unicode/uversion.h>
#include <zip.h>

#include "AppKit/QuarnController.h"
#include "Platform/ApplicationBundle.h"
#include "Utilities/Localize.h"
#include "Utilities/OutsideApplications.h"
#include "Utilities/Transcript.h"

namespace AppKit {

const char* const kSupportMailAddress = "mailto:support@ostrel.com?subject=Quarn";
const char* const kWebSiteAddress = "https://www.ostrel.com/quarn/";

namespace {

// Not localized: a legal line reads the same in every language.
constexpr const char* kCopyright = "Copyright \u00A9 2026 Ostrel Software. All rights reserved.";

// The file of the loaded library whose name starts with prefix ("libsystemd.so"), the links
// resolved: its name carries the library's version where the library cannot tell it.
std::string LoadedLibraryFile(const std::string& prefix) {
    struct Search {
        const std::string* prefix;
        std::string found;
    } search{&prefix, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const char* path = info->dlpi_name;
            if (!path || !*path)
                return 0;
            const char* slash = std::strrchr(path, '/');
            const std::string name = slash ? slash + 1 : path;
            if (name.compare(0, s->prefix->size(), *s->prefix) != 0)
                return 0;
            char resolved[PATH_MAX];
            if (realpath(path, resolved)) {
                const char* base = std::strrchr(resolved, '/');
                s->found = base ? base + 1 : resolved;
            } else {
                s->found = name;
            }
            return 1;
        },
        &search);
    return search.found;
}

std::string FromLibraryFile(const std::string& prefix) {
    const std::string file = LoadedLibraryFile(prefix);
    return file.empty() ? "unknown" : file;
}

std::string Dotted(unsigned major, unsigned minor, unsigned micro) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

} // namespace

std::vector<LibraryVersion> LinkedLibraryVersions() {
    std::vector<LibraryVersion> libraries;
    libraries.push_back({"Qt", qVersion(), "LGPL-3.0"});
    std::string openssl = OpenSSL_version(OPENSSL_VERSION);
    if (openssl.compare(0, 8, "OpenSSL ") == 0)
        openssl.erase(0, 8);
    libraries.push_back({"OpenSSL", openssl, "Apache-2.0"});
    libraries.push_back({"GLib and GIO", Dotted(glib_major_version, glib_minor_version, glib_micro_version),
                         "LGPL-2.1-or-later"});
    // libsecret cannot say which it is: the version of its headers at the build.
    libraries.push_back(
        {"libsecret",
         Dotted(SECRET_MAJOR_VERSION, SECRET_MINOR_VERSION, SECRET_MICRO_VERSION) + " (built with)",
         "LGPL-2.1-or-later"});
    libraries.push_back({"libplist", FromLibraryFile("libplist-2.0.so"), "LGPL-2.1-or-later"});
    UVersionInfo icu;
    u_getVersion(icu);
    char icuText[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(icu, icuText);
    libraries.push_back({"ICU", icuText, "Unicode-3.0"});
    libraries.push_back({"c-ares", ares_version(nullptr), "MIT"});
    libraries.push_back(
        {"Nettle", std::to_string(nettle_version_major()) + "." + std::to_string(nettle_version_minor()),
         "LGPL-3.0-or-later"});
    // Boost is built into the program: the version is its headers'.
    libraries.push_back({"Boost",
                         std::to_string(BOOST_VERSION / 100000) + "." +
                             std::to_string(BOOST_VERSION / 100 % 1000) + "." +
                             std::to_string(BOOST_VERSION % 100),
                         "BSL-1.0"});
    libraries.push_back({"libzip", zip_libzip_version(), "BSD-3-Clause"});
    libraries.push_back({"libsystemd", FromLibraryFile("libsystemd.so"), "LGPL-2.1-or-later"});
    libraries.push_back({"libuuid", FromLibraryFile("libuuid.so"), "BSD-3-Clause"});
    // Loaded only when a notification sound is played.
    const std::string canberra = LoadedLibraryFile("libcanberra.so");
    if (!canberra.empty())
        libraries.push_back({"libcanberra", canberra, "LGPL-2.1-or-later"});
    return libraries;
}

AboutWindowController::AboutWindowController(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutWindow"));
    setWindowTitle(QString::fromStdString(Localize("About Quarn", "About window: title")));
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(QStringLiteral("Quarn"), this);
    name->setObjectName(QStringLiteral("nameTextField"));
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    name->setFont(big);
    mVersion = new QLabel(this);
    mVersion->setObjectName(QStringLiteral("versionTextField"));
    mVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mCopyright = new QLabel(this);
    mCopyright->setObjectName(QStringLiteral("copyrightTextField"));
    mCopyright->setWordWrap(true);
    auto* builtOn =
        new QLabel(QString::fromStdString(Localize("Built on:", "About window: libraries label")), this);
    mLibraries = new QTreeWidget(this);
    mLibraries->setObjectName(QStringLiteral("librariesTable"));
    mLibraries->setAccessibleName(
        QString::fromStdString(Localize("Libraries", "About window: libraries list")));
    mLibraries->setRootIsDecorated(false);
    mLibraries->setHeaderLabels({QString::fromStdString(Localize("Library", "About window: column")),
                                 QString::fromStdString(Localize("Version", "About window: column")),
                                 QString::fromStdString(Localize("Licence", "About window: column"))});
    mLibraries->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    mLibraries->header()->setStretchLastSection(true);
    builtOn->setBuddy(mLibraries);
    layout->addWidget(name);
    layout->addWidget(mVersion);
    layout->addWidget(mCopyright);
    layout->addWidget(builtOn);
    layout->addWidget(mLibraries, 1);

    auto* buttons = new QHBoxLayout;
    auto* credits =
        new QPushButton(QString::fromStdString(Localize("Credits", "About window: button")), this);
    credits->setObjectName(QStringLiteral("creditsButton"));
    auto* mail =
        new QPushButton(QString::fromStdString(Localize("Email Support", "About window: button")), this);
    mail->setObjectName(QStringLiteral("emailSupportButton"));
    auto* web =
        new QPushButton(QString::fromStdString(Localize("Visit Web Site", "About window: button")), this);
    web->setObjectName(QStringLiteral("visitWebsiteButton"));
    auto* close = new QPushButton(QString::fromStdString(Localize("Close", "About window: button")), this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setDefault(true);
    for (QPushButton* b : {credits, mail, web}) {
        b->setAutoDefault(false);
        b->setAccessibleName(b->text());
        buttons->addWidget(b);
    }
    close->setAccessibleName(close->text());
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    setTabOrder(mLibraries, credits);
    setTabOrder(credits, mail);
    setTabOrder(mail, web);
    setTabOrder(web, close);

    connect(credits, &QPushButton::clicked, this,
            [] { QuarnController::Shared().DisplayHelpAnchor("About:Credits"); });
    connect(mail, &QPushButton::clicked, this, [] {
        if (open_web_address(kSupportMailAddress) != noErr)
            tprintf("About: could not open %s\n", kSupportMailAddress);
    });
    connect(web, &QPushButton::clicked, this, [] {
        if (open_web_address(kWebSiteAddress) != noErr)
            tprintf("About: could not open %s\n", kWebSiteAddress);
    });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    setSizeGripEnabled(true);
}

void AboutWindowController::Seed() {
    const std::shared_ptr<const Platform::Bundle> bundle = Platform::Bundle::Main();
    const std::string version = bundle->InfoString("CFBundleShortVersionString").value_or("?");
    const std::string build = bundle->InfoString("CFBundleVersion").value_or("?");
    mVersion->setText(QString::fromStdString(
        Format1("Version %1%", "About window: version; %1% = the version", version) + " (" + build + ")"));
    mVersion->setAccessibleName(mVersion->text());
    mCopyright->setText(QString::fromUtf8(kCopyright));
    mCopyright->setAccessibleName(mCopyright->text());
    mLibraries->clear();
    for (const LibraryVersion& library : LinkedLibraryVersions())
        mLibraries->addTopLevelItem(new QTreeWidgetItem({QString::fromStdString(library.name),
                                                         QString::fromStdString(library.version),
                                                         QString::fromStdString(library.licence)}));
    if (mLibraries->topLevelItemCount() > 0)
        mLibraries->setCurrentItem(mLibraries->topLevelItem(0));
    // Every library in view without scrolling, and no more room than that: the window then fits a
    // small screen at twice the scale too.
    const int rows = mLibraries->topLevelItemCount();
    const int rowHeight = rows ? mLibraries->sizeHintForRow(0) : 0;
    mLibraries->setMinimumHeight(mLibraries->header()->sizeHint().height() + rows * rowHeight +
                                 2 * mLibraries->frameWidth() + 4);
    int width = 2 * mLibraries->frameWidth() + 4;
    for (int column = 0; column < mLibraries->columnCount(); ++column)
        width += std::max(static_cast<QAbstractItemView*>(mLibraries)->sizeHintForColumn(column),
                          mLibraries->header()->sectionSizeHint(column)) +
                 12;
    mLibraries->setMinimumWidth(width);
    adjustSize();
}

AboutWindowController* ShowAboutWindow() {
    static AboutWindowController* window = new AboutWindowController;
    window->Seed();
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace AppKit
