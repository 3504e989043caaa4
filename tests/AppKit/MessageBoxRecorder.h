// What the message boxes of a GUI test showed when they were answered, and answers given in
// advance through the one answering helper (SetMessageBoxAnswerer).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QMessageBox>
#include <QWidget>

#include <gtest/gtest.h>

#include "AppKit/QtAlertPresenter.h"

struct SeenBox {
    bool visible = false;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::string text;
    std::string informative;
    std::string details; // the detailed text it unfolds
    std::vector<std::string> buttons;
    std::vector<std::string> unnamed; // the buttons (Help too) with no accessible name
    bool help = false;                // it has a Help button
    bool openAfterHelp = false;       // pressing Help (when there is one) left it open
};

inline SeenBox SeeBox(QMessageBox& box, bool pressHelp) {
    SeenBox seen;
    seen.visible = box.isVisible();
    seen.modality = box.windowModality();
    seen.parent = box.parentWidget();
    seen.icon = box.icon();
    // As a person reads them: without the zero-width spaces that let a long path break.
    seen.text = QString(box.text()).remove(QChar(0x200B)).toStdString();
    seen.informative = QString(box.informativeText()).remove(QChar(0x200B)).toStdString();
    seen.details = box.detailedText().toStdString();
    for (QAbstractButton* button : AppKit::AlertButtons(box))
        seen.buttons.push_back(button->text().toStdString());
    for (QAbstractButton* button : box.buttons())
        if (button->accessibleName().isEmpty())
            seen.unnamed.push_back(button->text().toStdString());
    if (auto* help = box.findChild<QAbstractButton*>("helpButton")) {
        seen.help = true;
        if (pressHelp) {
            help->click();
            seen.openAfterHelp = box.isVisible();
        }
    }
    return seen;
}

// Answers the boxes with the given buttons in turn (then with the default one), pressing Help
// first where there is one, and records each; whileOpen runs with each box before it is answered.
class MessageBoxRecorder {
public:
    MessageBoxRecorder() {
        AppKit::SetMessageBoxAnswerer([this](QMessageBox& box) -> size_t {
            seen.push_back(SeeBox(box, true));
            if (whileOpen)
                whileOpen(box);
            size_t answer = 0;
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
            return answer;
        });
    }
    ~MessageBoxRecorder() {
        AppKit::SetMessageBoxAnswerer([](QMessageBox& box) -> size_t {
            ADD_FAILURE() << "an unanswered alert: " << box.text().toStdString();
            return 0;
        });
    }
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    std::deque<size_t> answers;
    std::function<void(QMessageBox&)> whileOpen;
    std::vector<SeenBox> seen;
};
