#include "app/Messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace app {

QString errorBoxText(const QString& message) {
    QString text = message;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    if (!message.isEmpty() && message.back().unicode() > u'.') text += u'.';
    return text;
}

namespace {

// A message box that places itself in the middle of its screen rather than over its
// parent; its size is known only once QMessageBox has laid it out in showEvent().
class ScreenCentredBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        if (const QScreen* where = screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(where->geometry().center());
            move(frame.topLeft());
        }
    }
};

// Texts come from the database layer and the server: never interpret them as markup.
void prepare(QMessageBox& box, const QString& text) {
    box.setWindowTitle(QApplication::applicationName());
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    QAbstractButton* ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(qobject_cast<QPushButton*>(ok));
    box.setEscapeButton(ok);
}

} // namespace

void DialogMessages::information(const QString& text) {
    ScreenCentredBox box(QApplication::activeWindow());
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowModality(Qt::ApplicationModal);
    prepare(box, text);
    box.exec();
}

void DialogMessages::error(const QString& message) {
    QMessageBox box(QApplication::activeWindow());
    box.setIcon(QMessageBox::Critical);
    box.setWindowModality(Qt::ApplicationModal);
    prepare(box, errorBoxText(message));
    box.exec();
}

} // namespace app
