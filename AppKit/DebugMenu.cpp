#include "AppKit/DebugMenu.h"

#include <cstdlib>
#include <exception>
#include <stdexcept>

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include "AppKit/CrashReporting.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Utilities/Exceptions64.h"

namespace AppKit {

DebugMenuHandler::DebugMenuHandler(QMenu& menu)
    : QObject(&menu), mMenu(&menu), mMenuItem(menu.menuAction()), mToggle(new QAction(this)) {
    mToggle->setObjectName(QStringLiteral("toggleDebugMenu"));
    mToggle->setText(QStringLiteral("Toggle Debug Menu"));
    mToggle->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_D));
    mToggle->setShortcutContext(Qt::WindowShortcut);
    connect(mToggle, &QAction::triggered, this, &DebugMenuHandler::ToggleDebugMenu);
    mMenuItem->setVisible(false);
}

void DebugMenuHandler::ToggleDebugMenu() {
    if (mMenuItem)
        mMenuItem->setVisible(!mMenuItem->isVisible());
}

void DebugMenuHandler::CrashNow() {
    CrashReporting::TestCrash();
}

void DebugMenuHandler::DebugCaughtException() {
    try {
        ThrowRuntimeError(std::runtime_error("💥"));
    } catch (...) {
        LogCurrentException();
    }
}

void DebugMenuHandler::DebugUncaughtException() noexcept {
    // Leaving a noexcept function is the terminate path, whatever the event loop would do.
    ThrowRuntimeError(std::runtime_error("💥💣"));
}

void DebugMenuHandler::DebugExit() {
    std::exit(70);
}

void DebugMenuHandler::DebugTerminate() {
    std::terminate();
}

void DebugMenuHandler::DebugResumeAllTransferWindows() {
    DumpTransferWindows();
}

DebugMenuHandler* FillDebugMenu(QMenu& menu) {
    menu.setTitle(QStringLiteral("Debug"));
    auto* handler = new DebugMenuHandler(menu);
    struct Item {
        const char* name;
        const char* title;
        void (DebugMenuHandler::*action)();
    };
    const Item items[] = {
        {"crashNow", "Crash Now", &DebugMenuHandler::CrashNow},
        {"debugCaughtException", "Throw Caught Exception", &DebugMenuHandler::DebugCaughtException},
        {"debugUncaughtException", "Throw Uncaught Exception", &DebugMenuHandler::DebugUncaughtException},
        {"debugExit", "Exit", &DebugMenuHandler::DebugExit},
        {"debugTerminate", "Terminate", &DebugMenuHandler::DebugTerminate},
        {nullptr, nullptr, nullptr},
        {"debugResumeAllTransferWindows", "Resume All Transfer Windows",
         &DebugMenuHandler::DebugResumeAllTransferWindows},
    };
    for (const Item& item : items) {
        if (!item.name) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromUtf8(item.title));
        action->setObjectName(QString::fromLatin1(item.name));
        QObject::connect(action, &QAction::triggered, handler, item.action);
    }
    menu.addSeparator();
    menu.addAction(handler->ToggleAction());
    return handler;
}

} // namespace AppKit
