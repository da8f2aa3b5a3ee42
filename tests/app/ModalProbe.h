#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// What a message box looked like while it was open, and how it went away.
struct SeenBox {
    bool seen = false;
    QString title;
    QString text;
    Qt::TextFormat textFormat = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    bool okIsDefault = false;
    bool okIsEscape = false;
    bool applicationModal = false;
    QWidget* parent = nullptr;
    QRect frame;
    QRect screen;
    bool closedByKey = false;
    bool okClicked = false;
};

// Runs action and records the first message box it opens, then presses closeKey on it,
// the way a user would. The box is polled for from the event loop that its exec() runs,
// so the probe needs no time-outs; a box the key does not close is closed by force and
// reported as not closed by the key.
inline SeenBox probeMessageBox(const std::function<void()>& action, Qt::Key closeKey = Qt::Key_Escape) {
    struct State {
        SeenBox box;
        bool finished = false;
    };
    auto state = std::make_shared<State>();
    std::shared_ptr<std::function<void()>> poll = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakPoll = poll;
    *poll = [state, weakPoll, closeKey] {
        if (state->finished || state->box.seen) return;
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            // Not open yet (the action may process events before it shows the box).
            if (auto again = weakPoll.lock()) QTimer::singleShot(0, *again);
            return;
        }
        SeenBox& seen = state->box;
        seen.seen = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.textFormat = box->textFormat();
        seen.icon = box->icon();
        const QList<QAbstractButton*> buttons = box->buttons();
        for (QAbstractButton* button : buttons) seen.buttons << button->text();
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        seen.okIsDefault = ok != nullptr && box->defaultButton() == ok;
        seen.okIsEscape = ok != nullptr && box->escapeButton() == ok;
        seen.applicationModal = box->windowModality() == Qt::ApplicationModal;
        seen.parent = box->parentWidget();
        seen.frame = box->frameGeometry();
        if (box->screen() != nullptr) seen.screen = box->screen()->geometry();

        QPointer<QMessageBox> guard(box);
        QTest::keyClick(box, closeKey);
        seen.closedByKey = guard.isNull() || !guard->isVisible();
        if (!guard.isNull()) {
            seen.okClicked = ok != nullptr && guard->clickedButton() == ok;
            if (guard->isVisible()) guard->done(0);
        }
    };
    QTimer::singleShot(0, *poll);
    action();
    state->finished = true;
    return state->box;
}
