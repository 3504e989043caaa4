#include "AppKit/QtAlertPresenter.h"

#include "Platform/RunLoop.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "AppKit/WindowController.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/OutsideApplications.h"

namespace AppKit {

namespace {

MessageBoxAnswerer& InstalledAnswerer() {
    static MessageBoxAnswerer answerer;
    return answerer;
}

QString FromUTF8(const std::string& text) {
    return QString::fromUtf8(text.data(), int(text.size()));
}

// The index of the box's pressed button; a box closed without a press answers its cancel button.
size_t PressedIndex(const QMessageBox& box) {
    const std::vector<QAbstractButton*> buttons = AlertButtons(box);
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i])
            return i;
    return box.property("alertCancel").toULongLong();
}

void Answer(QMessageBox& box) {
    const size_t index = InstalledAnswerer()(box);
    const std::vector<QAbstractButton*> buttons = AlertButtons(box);
    if (index < buttons.size()) {
        buttons[index]->click();
    } else if (index == kCloseMessageBox) {
        box.close();
    } else if (index == kTypeEscapeInMessageBox) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&box, &escape);
    } else {
        box.reject();
    }
}

bool IsSheet(const QWidget* widget) {
    return widget->isWindow() && widget->parentWidget() && widget->windowModality() == Qt::WindowModal;
}

constexpr int kLongestUnbrokenRun = 24;

// The text with a zero-width space after each '/' of a word wider than the box can show (and within
// its long parts), so that the label breaks a long path or URL across lines instead of clipping it.
// Shorter words, and so every text that fits, are left as they are.
QString BreakableText(const QString& text, const QWidget& box) {
    const QScreen* screen = box.screen();
    if (!screen)
        return text;
    const int screenWidth = screen->availableGeometry().width();
    // The widest a message box grows (wider screens keep room beside it), less its icon and margins.
    const int widest = (screenWidth <= 1024 ? screenWidth : std::min(screenWidth - 480, 1000)) - 120;
    const QFontMetrics metrics(box.font());
    QString result;
    result.reserve(text.size());
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && !text[end].isSpace())
            ++end;
        const QString word = text.mid(start, end - start);
        if (metrics.horizontalAdvance(word) > widest) {
            // After each '/', and within a part of the path longer than a short run.
            int run = 0;
            for (const QChar c : word) {
                result += c;
                if (c == QLatin1Char('/') || ++run == kLongestUnbrokenRun) {
                    result += QChar(0x200B);
                    run = 0;
                }
            }
        } else {
            result += word;
        }
        while (end < text.size() && text[end].isSpace())
            result += text[end++];
        start = end;
    }
    return result;
}

} // namespace

Utilities::AlertWindowRef AlertWindowOf(QWidget* window) {
    return reinterpret_cast<Utilities::AlertWindowRef>(window);
}

QWidget* WidgetOf(Utilities::AlertWindowRef window) {
    return reinterpret_cast<QWidget*>(window);
}

std::unique_ptr<QMessageBox> MakeMessageBox(const Utilities::AlertContent& content, QWidget* parent,
                                            const std::function<void(const std::string&)>& showHelp) {
    auto box = std::make_unique<QMessageBox>(parent);
    // Alerts are the application's: its name is their title wherever the window manager shows one.
    box->setWindowTitle(QGuiApplication::applicationDisplayName());
    box->setIcon(content.style == Utilities::AlertContent::Style::Warning ? QMessageBox::Warning
                                                                          : QMessageBox::Information);
    box->setText(BreakableText(FromUTF8(content.message), *box));
    if (content.informative)
        box->setInformativeText(BreakableText(FromUTF8(*content.informative), *box));
    QList<QVariant> buttons;
    for (size_t i = 0; i < content.buttons.size(); ++i) {
        QPushButton* button = box->addButton(FromUTF8(content.buttons[i]),
                                             i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        button->setAccessibleName(button->text());
        buttons.append(QVariant::fromValue(static_cast<QObject*>(button)));
        if (i == 0)
            box->setDefaultButton(button);
        if (i == content.cancel)
            box->setEscapeButton(button);
    }
    box->setProperty("alertButtons", buttons);
    box->setProperty("alertCancel", qulonglong(content.cancel));
    if (content.help) {
        QPushButton* help = box->addButton(QMessageBox::Help);
        help->setObjectName("helpButton");
        help->setAccessibleName(help->text());
        // The box would close on any of its buttons; Help opens the help and leaves it open.
        QObject::disconnect(help, &QAbstractButton::clicked, nullptr, nullptr);
        const std::string anchor = *content.help;
        QObject::connect(help, &QAbstractButton::clicked, box.get(), [showHelp, anchor] {
            if (showHelp)
                showHelp(anchor);
        });
    }
    return box;
}

std::vector<QAbstractButton*> AlertButtons(const QMessageBox& box) {
    std::vector<QAbstractButton*> buttons;
    for (const QVariant& value : box.property("alertButtons").toList())
        buttons.push_back(qobject_cast<QAbstractButton*>(value.value<QObject*>()));
    return buttons;
}

void SetMessageBoxAnswerer(MessageBoxAnswerer answerer) {
    InstalledAnswerer() = std::move(answerer);
}

size_t RunMessageBox(QMessageBox& box) {
    // The engine's common-mode sources go on meanwhile; its default-mode ones wait.
    Platform::RunLoop::ModalSession modal(Platform::RunLoop::Main());
    box.setWindowModality(Qt::ApplicationModal);
    if (InstalledAnswerer()) {
        box.show();
        Answer(box);
        box.hide();
    } else {
        box.exec();
    }
    return PressedIndex(box);
}

void OpenMessageBox(std::unique_ptr<QMessageBox> box, std::function<void(size_t button)> done) {
    QMessageBox* open = box.release();
    open->setAttribute(Qt::WA_DeleteOnClose, false);
    QObject::connect(open, &QDialog::finished, open, [open, done](int) {
        const size_t button = PressedIndex(*open);
        open->deleteLater();
        if (done)
            done(button);
    });
    ShowDialog(*open);
    if (InstalledAnswerer())
        Answer(*open);
}

void ShowDialog(QDialog& dialog) {
    if (dialog.parentWidget()) {
        AttachSheet(dialog);
        dialog.open();
    } else {
        // QDialog::open would make it window-modal, which modal to no window is no modality.
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
    }
}

void RunLater(std::function<void()> task) {
    QMetaObject::invokeMethod(
        qApp,
        [task = std::move(task)] {
            try {
                task();
            } catch (...) {
                HandleCurrentException();
            }
        },
        Qt::QueuedConnection);
}

std::function<void(const std::string&)> QtAlertPresenter::HelpHandler() const {
    if (mShowHelp)
        return mShowHelp;
    return [](const std::string& anchor) { show_help_anchor(anchor); };
}

size_t QtAlertPresenter::RunModal(const Utilities::AlertContent& content) {
    std::unique_ptr<QMessageBox> box = MakeMessageBox(content, nullptr, HelpHandler());
    return RunMessageBox(*box);
}

bool QtAlertPresenter::WindowCanShowSheet(Utilities::AlertWindowRef window) {
    QWidget* widget = WidgetOf(window);
    if (!widget || IsSheet(widget))
        return false;
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible() && IsSheet(child))
            return false;
    return true;
}

void QtAlertPresenter::ShowSheet(Utilities::AlertWindowRef window, const Utilities::AlertContent& content,
                                 std::function<void(size_t button)> done) {
    OpenMessageBox(MakeMessageBox(content, WidgetOf(window), HelpHandler()), [done](size_t button) {
        if (done)
            RunLater([done, button] { done(button); });
    });
}

bool QtAlertPresenter::ApplicationIsActive() {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void QtAlertPresenter::Beep() {
    QApplication::beep();
}

void InstallAlertPresenter() {
    Utilities::SetAlertPresenter(std::make_shared<QtAlertPresenter>());
}

} // namespace AppKit
