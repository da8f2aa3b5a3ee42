#pragma once

// Drives the real window against the test server as a user would: fills the boxes, clicks,
// and reads back buttons, connections and files.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <string>

#include "RecordingMessages.h"
#include "TestSupport.h"
#include "app/MainWindow.h"
#include "db/Query.h"

namespace drive {

using namespace Qt::StringLiterals;

struct Settings {
    QString host;
    QString port;
    QString user;
    QString password;
    QString database;
};

// The test server as root over TCP, with the given database.
inline Settings onServer(const QString& database) {
    return {QString::fromStdString(testsupport::server().host), QString::number(testsupport::server().port),
            u"root"_s, u""_s, database};
}

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

inline void type(app::TForm1& form, int side, const Settings& s) {
    const bool a = side == 1;
    (a ? form.edtHostNameOrigem : form.edtHostNameDestino)->setText(s.host);
    (a ? form.edtPortaA : form.edtPortaB)->setText(s.port);
    (a ? form.edtUsuarioOrigem : form.edtUsuarioDestino)->setText(s.user);
    (a ? form.edtSenhaOrigem : form.edtSenhaDestino)->setText(s.password);
    (a ? form.edtDBOrigem : form.edtDBDestino)->setText(s.database);
}

// What the server says the open connection's default database is; empty when closed
// (asking would open it).
inline QString openDatabase(db::Connection& connection) {
    if (!connection.connected()) return QString();
    db::Query query(&connection);
    query.setSql({"SELECT DATABASE()"});
    query.open();
    query.first();
    return qs(query.field(0).text());
}

inline const QString nothingThrown = u"<nothing thrown>"_s;

inline QString thrownBy(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return nothingThrown;
}

// "Conectar" enabled and "Desconectar" disabled, or the other way round.
inline QString buttons(const app::TForm1& form) {
    return u"Conectar %1, Desconectar %2"_s.arg(form.BitBtn1->isEnabled() ? u"on"_s : u"off"_s,
                                                form.BitBtn2->isEnabled() ? u"on"_s : u"off"_s);
}
inline const QString disconnectedButtons = u"Conectar on, Desconectar off"_s;
inline const QString connectedButtons = u"Conectar off, Desconectar on"_s;

inline QByteArray fileText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<cannot read " + path.toUtf8() + ">";
    return file.readAll();
}

// Runs the comparison in a directory of its own: the scripts land in the current one.
class InTemporaryDirectory {
public:
    InTemporaryDirectory() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~InTemporaryDirectory() { QDir::setCurrent(previous_); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// The window under test, with its messages recorded. Declare it after the test's
// databases so it closes its connections first: with auto-commit off a connection may
// still hold locks on tables it read, and dropping their database would wait for them.
struct Window {
    RecordingMessages messages;
    app::TForm1 form{&messages};
};

inline void connectBoth(Window& w, const QString& a, const QString& b) {
    type(w.form, 1, onServer(a));
    type(w.form, 2, onServer(b));
    w.form.BitBtn1Click();
}


} // namespace drive
