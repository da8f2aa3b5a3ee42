#pragma once

#include <QStringList>

#include "app/Messages.h"

// Stands in for the dialogs: remembers what the window would have shown, in order.
class RecordingMessages final : public app::Messages {
public:
    void information(const QString& text) override { informations << text; }
    void error(const QString& message) override { errors << message; }

    QStringList informations;
    QStringList errors;
};
