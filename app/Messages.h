#pragma once

#include <QString>

namespace app {

// The error box's text for an error's message: carriage returns (alone or before a line
// feed) become line breaks, and one period is added when the message is not empty and
// its last character's code is above that of '.', so "...: 'x'" gets one and "...)."
// or "...,\r" do not.
QString errorBoxText(const QString& message);

// How the window talks to the user. The window only calls this interface, so tests can
// record what would have been shown instead of blocking on a modal dialog.
class Messages {
public:
    virtual ~Messages() = default;
    // A modal notice: the text, no icon, one OK button.
    virtual void information(const QString& text) = 0;
    // An error that escaped a button handler, with its message exactly as raised.
    virtual void error(const QString& message) = 0;
};

// The real dialogs, captioned with the application name.
class DialogMessages final : public Messages {
public:
    // Centred on the screen; word-wrapped text; OK answers both Enter and Esc.
    void information(const QString& text) override;
    // Stop icon and OK, owned by the active window; text as errorBoxText() gives it.
    void error(const QString& message) override;
};

} // namespace app
