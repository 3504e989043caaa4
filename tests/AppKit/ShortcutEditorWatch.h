// Acts in the shortcut editor that a command opens as a modal window: the command runs the
// editor's own event loop, so a timer looks for it there.
#pragma once

#include <functional>
#include <memory>

#include <QApplication>
#include <QTimer>

#include "AppKit/ShortcutEditorWindowController.h"

// Runs the action once, as soon as the shortcut editor is the visible modal window (and the active
// one, when asked), looking every interval milliseconds. The watch lasts as long as the caller
// keeps it: a timer deleted later might never be, the editor's own event loop having ended.
inline std::unique_ptr<QTimer>
WatchForTheShortcutEditor(std::function<void(AppKit::ShortcutEditorWindowController&)> action,
                          bool active = false, int interval = 20) {
    auto watch = std::make_unique<QTimer>();
    QTimer* timer = watch.get();
    timer->setInterval(interval);
    QObject::connect(timer, &QTimer::timeout, [timer, action, active] {
        auto* editor =
            dynamic_cast<AppKit::ShortcutEditorWindowController*>(QApplication::activeModalWidget());
        if (!editor || !editor->isVisible() || (active && !editor->isActiveWindow()))
            return;
        timer->stop();
        action(*editor);
    });
    timer->start();
    return watch;
}
