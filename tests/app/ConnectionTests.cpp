// "Conectar", "Desconectar" and "Registro Faltandos" against the throwaway test server:
// what the connections end up open to, which messages the user gets, and the buttons.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <functional>
#include <memory>

#include "ModalProbe.h"
#include "RecordingMessages.h"
#include "WindowDriver.h"
#include "TestSupport.h"
#include "app/MainWindow.h"
#include "db/Query.h"

using namespace Qt::StringLiterals;

using namespace drive;

// Qt Test runs each private slot as a test, in declaration order, and a slot named like another
// plus "_data" supplies that test's rows. The tests build their window and databases as locals, so
// a row starts from a fresh window and can be run alone; user_ is the one piece of state they
// share.
class ConnectionTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void conectarOpensBoth_data();
    void conectarOpensBoth();
    void sameHostAndDatabaseRefused_data();
    void sameHostAndDatabaseRefused();
    void databaseNamesDifferingInCaseAreNotRefused();
    void conectarFailures_data();
    void conectarFailures();
    void conectarAgainUsesChangedBoxes();
    void desconectarClosesBoth_data();
    void desconectarClosesBoth();
    void errorBoxShowsTheConnectError();
    void registroFaltandosWritesBothScripts();
    void registroFaltandosAfterDesconectarReconnects();
    void registroFaltandosErrorReachesErrorBox();
    void registroFaltandosKeepsTheWindowLive();
    void desconectarDuringARunFailsThatRunCleanly();

private:
    // Name of the account made once in initTestCase. conectarFailures logs in with a wrong
    // password for it, conectarAgainUsesChangedBoxes with the right one. It stays a std::string
    // because it is pasted into SQL; the form and the expected texts get it through qs().
    std::string user_;
};

// Runs once before the first test. The process id in the name keeps two test processes on one
// server from dropping each other's account.
void ConnectionTests::initTestCase() {
    // A user whose password the tests can get wrong.
    user_ = "conf_app_" + std::to_string(::getpid());
    // Dropping first lets CREATE USER succeed even if an earlier process with the same id left its
    // account behind. The new account has no privileges on any database: a test that opens one
    // with it must grant them first.
    testsupport::adminExec("DROP USER IF EXISTS '" + user_ + "'@'127.0.0.1'; CREATE USER '" + user_ +
                           "'@'127.0.0.1' IDENTIFIED BY 'certa'");
}

// Runs after the last test. Dropping the account also removes the privileges
// conectarAgainUsesChangedBoxes granted to it, which dropping that test's database alone would
// leave on the server.
void ConnectionTests::cleanupTestCase() {
    testsupport::adminExec("DROP USER IF EXISTS '" + user_ + "'@'127.0.0.1'");
}

// "handler" rows call BitBtn1Click() directly, so an exception reaches the test; "click" rows send
// a mouse event, so an error can only show up in the recorded messages.
void ConnectionTests::conectarOpensBoth_data() {
    QTest::addColumn<bool>("alreadyConnected");
    QTest::addColumn<bool>("click");
    QTest::newRow("handler, from the start") << false << false;
    QTest::newRow("click, from the start") << false << true;
    QTest::newRow("handler, while connected") << true << false;
}

void ConnectionTests::conectarOpensBoth() {
    QFETCH(bool, alreadyConnected);
    QFETCH(bool, click);
    // The third database gives side A a different starting point in the "while connected" row. If
    // "Conectar" kept the old session, zcBanco1 would still be on other, not on a, and the check
    // after the click would tell.
    const testsupport::TestDatabase a("app"), b("app"), other("app");
    Window w;
    if (alreadyConnected) {
        connectBoth(w, qs(other.name()), qs(b.name()));
        QCOMPARE(openDatabase(w.form.zcBanco1), qs(other.name()));
    }
    type(w.form, 1, onServer(qs(a.name())));
    type(w.form, 2, onServer(qs(b.name())));

    if (click) {
        QTest::mouseClick(w.form.BitBtn1, Qt::LeftButton);
    } else {
        QCOMPARE(thrownBy([&] { w.form.BitBtn1Click(); }), nothingThrown);
    }

    QCOMPARE(openDatabase(w.form.zcBanco1), qs(a.name()));
    QCOMPARE(openDatabase(w.form.zcBanco2), qs(b.name()));
    QCOMPARE(w.form.zcBanco1.port, testsupport::server().port);
    QCOMPARE(buttons(w.form), connectedButtons);
    QCOMPARE(w.messages.informations, QStringList());
    // For the click row this is the check that catches a failed connect, since no exception gets
    // back to the test from a mouse event.
    QCOMPARE(w.messages.errors, QStringList());
}

// Refused before any connect: the database named on both sides does not exist, so a
// connect attempt would surface as an error instead of the notice.
void ConnectionTests::sameHostAndDatabaseRefused_data() {
    // An empty portB keeps the port onServer() gives. The rows vary port and user to pin down that
    // neither counts: host and database alone decide that two sides are the same.
    QTest::addColumn<bool>("alreadyConnected");
    QTest::addColumn<QString>("portB");
    QTest::addColumn<QString>("userB");
    QTest::newRow("same everything") << false << u""_s << u"root"_s;
    QTest::newRow("different ports") << false << u"3306"_s << u"root"_s;
    QTest::newRow("different users") << false << u""_s << u"ninguem"_s;
    QTest::newRow("while connected") << true << u""_s << u"root"_s;
}

void ConnectionTests::sameHostAndDatabaseRefused() {
    QFETCH(bool, alreadyConnected);
    QFETCH(QString, portB);
    QFETCH(QString, userB);
    const QString missing = u"conf_app_nao_existe"_s;
    const testsupport::TestDatabase a("app"), b("app");
    Window w;
    if (alreadyConnected) {
        connectBoth(w, qs(a.name()), qs(b.name()));
        QCOMPARE(buttons(w.form), connectedButtons);
    }
    // Taken before the click because the expected state depends on the row: a refusal leaves the
    // buttons as they were, whichever way that was.
    const QString buttonsBefore = buttons(w.form);
    Settings sideB = onServer(missing);
    if (!portB.isEmpty()) sideB.port = portB;
    sideB.user = userB;
    type(w.form, 1, onServer(missing));
    type(w.form, 2, sideB);

    // The refusal is a notice followed by a normal return, not an exception; code calling the
    // handler cannot tell it from success by catching errors.
    QCOMPARE(thrownBy([&] { w.form.BitBtn1Click(); }), nothingThrown);

    QCOMPARE(w.messages.informations, QStringList{u"Não pode fazer conferência de bancos iguais."_s});
    QCOMPARE(w.messages.errors, QStringList());
    // Both sides end up closed even in the "while connected" row, where they were open to a and b
    // a moment before. The buttons do not follow: in that row they still equal connectedButtons.
    QVERIFY(!w.form.zcBanco1.connected());
    QVERIFY(!w.form.zcBanco2.connected());
    QCOMPARE(buttons(w.form), buttonsBefore);
}

// The check for equal databases compares names with regard to letter case, so the upper-case name
// gets past it and the server has to answer. The expected error needs a server that tells database
// names apart by case; one that folds them would open the same database twice.
void ConnectionTests::databaseNamesDifferingInCaseAreNotRefused() {
    const testsupport::TestDatabase a("app");
    Window w;
    const QString upper = qs(a.name()).toUpper();
    // Guards the test itself: a name without lower-case letters would make both sides identical,
    // and the refusal would be tested instead.
    QVERIFY(upper != qs(a.name()));
    type(w.form, 1, onServer(qs(a.name())));
    type(w.form, 2, onServer(upper));

    QCOMPARE(thrownBy([&] { w.form.BitBtn1Click(); }), u"SQL Error: Unknown database '%1'"_s.arg(upper));

    QCOMPARE(w.messages.informations, QStringList());
    // Side A had valid settings, yet it must not stay open alone when side B fails.
    QVERIFY(!w.form.zcBanco1.connected());
    QVERIFY(!w.form.zcBanco2.connected());
    QCOMPARE(buttons(w.form), disconnectedButtons);
}

// failingSide is 1 for A and 2 for B. failure is "password" for a login error; the test treats any
// other value as an unknown database.
void ConnectionTests::conectarFailures_data() {
    QTest::addColumn<bool>("alreadyConnected");
    QTest::addColumn<int>("failingSide");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("click");
    QTest::newRow("A wrong password") << false << 1 << u"password"_s << false;
    QTest::newRow("B wrong password, A opened first") << false << 2 << u"password"_s << false;
    QTest::newRow("A unknown database") << false << 1 << u"database"_s << false;
    QTest::newRow("B unknown database, A opened first") << false << 2 << u"database"_s << false;
    QTest::newRow("B unknown database, clicked") << false << 2 << u"database"_s << true;
    QTest::newRow("A wrong password, clicked") << false << 1 << u"password"_s << true;
    QTest::newRow("B wrong password while connected") << true << 2 << u"password"_s << false;
    QTest::newRow("A unknown database while connected") << true << 1 << u"database"_s << false;
}

// Whichever side fails, and whether or not both were open before, the outcome is the same: both
// connections closed and the buttons in the disconnected state. Nothing falls back to the earlier
// session.
void ConnectionTests::conectarFailures() {
    QFETCH(bool, alreadyConnected);
    QFETCH(int, failingSide);
    QFETCH(QString, failure);
    QFETCH(bool, click);
    const testsupport::TestDatabase a("app"), b("app");
    Window w;
    if (alreadyConnected) {
        connectBoth(w, qs(a.name()), qs(b.name()));
        QCOMPARE(buttons(w.form), connectedButtons);
    }
    // Starts from settings that work and spoils one thing, so the expected error can have only one
    // cause.
    Settings failing = onServer(qs(failingSide == 1 ? a.name() : b.name()));
    QString expected;
    // The account has no privileges on the database either, but the server checks the password
    // first, so the error names the user and not the database. "using password: YES" appears
    // because a non-empty password was sent.
    if (failure == u"password"_s) {
        failing.user = qs(user_);
        failing.password = u"errada"_s;
        expected = u"SQL Error: Access denied for user '%1'@'127.0.0.1' (using password: YES)"_s.arg(qs(user_));
    } else {
        failing.database = u"conf_app_nao_existe"_s;
        expected = u"SQL Error: Unknown database 'conf_app_nao_existe'"_s;
    }
    type(w.form, 1, failingSide == 1 ? failing : onServer(qs(a.name())));
    type(w.form, 2, failingSide == 2 ? failing : onServer(qs(b.name())));

    // The same error takes two routes: from a click it ends in the error messages, from a direct
    // call it is thrown to the caller and no message is recorded. Showing it is therefore not the
    // handler's job, and a box added there would break the second branch.
    if (click) {
        QTest::mouseClick(w.form.BitBtn1, Qt::LeftButton);
        QCOMPARE(w.messages.errors, QStringList{expected});
    } else {
        QCOMPARE(thrownBy([&] { w.form.BitBtn1Click(); }), expected);
        QCOMPARE(w.messages.errors, QStringList());
    }

    QCOMPARE(w.messages.informations, QStringList());
    QVERIFY(!w.form.zcBanco1.connected());
    QVERIFY(!w.form.zcBanco2.connected());
    QCOMPARE(buttons(w.form), disconnectedButtons);
}

// Changes the boxes twice while connected, without "Desconectar" in between, and checks that each
// "Conectar" replaces the session with one made from the current text.
void ConnectionTests::conectarAgainUsesChangedBoxes() {
    const testsupport::TestDatabase a("app"), b("app"), c("app");
    Window w;
    connectBoth(w, qs(a.name()), qs(b.name()));

    // Typing changes nothing until the next "Conectar".
    w.form.edtDBDestino->setText(qs(c.name()));
    // The port keeps its value but gains two leading spaces, which must be ignored: side A has to
    // open again on a below.
    w.form.edtPortaA->setText(u"  "_s + QString::number(testsupport::server().port));
    QCOMPARE(openDatabase(w.form.zcBanco2), qs(b.name()));
    // The setting on the connection is checked besides the open database, since a changed setting
    // would take effect at the next reconnect even without "Conectar".
    QCOMPARE(qs(w.form.zcBanco2.database), qs(b.name()));

    w.form.BitBtn1Click();
    QCOMPARE(openDatabase(w.form.zcBanco1), qs(a.name()));
    QCOMPARE(openDatabase(w.form.zcBanco2), qs(c.name()));
    QCOMPARE(buttons(w.form), connectedButtons);

    // Back to a user with a password: the new settings are used, not the old session.
    testsupport::adminExec("GRANT ALL ON `" + c.name() + "`.* TO '" + user_ + "'@'127.0.0.1'");
    // Only user and password change now; the database remains c. The database name can no longer
    // tell a new session from the old one, which is why the server is asked for its user next.
    w.form.edtUsuarioDestino->setText(qs(user_));
    w.form.edtSenhaDestino->setText(u"certa"_s);
    w.form.BitBtn1Click();
    // Declared after w, so the query is destroyed before the connection it is bound to.
    db::Query who(&w.form.zcBanco2);
    who.setSql({"SELECT CURRENT_USER()"});
    who.open();
    who.first();
    // CURRENT_USER() gives the account the server matched, as user@host, so the host part is the
    // one written in CREATE USER. text() copies the value out of the row, which a Field merely
    // points into.
    QCOMPARE(qs(who.field(0).text()), qs(user_) + u"@127.0.0.1"_s);
    QCOMPARE(w.messages.errors, QStringList());
    QCOMPARE(w.messages.informations, QStringList());
}

void ConnectionTests::desconectarClosesBoth_data() {
    QTest::addColumn<bool>("click");
    QTest::newRow("handler") << false;
    QTest::newRow("click") << true;
}

void ConnectionTests::desconectarClosesBoth() {
    QFETCH(bool, click);
    const testsupport::TestDatabase a("app"), b("app");
    Window w;
    connectBoth(w, qs(a.name()), qs(b.name()));
    QVERIFY(w.form.zcBanco1.connected());
    QVERIFY(w.form.zcBanco2.connected());

    // Both routes must end alike, so the checks below do not depend on the row.
    if (click) QTest::mouseClick(w.form.BitBtn2, Qt::LeftButton);
    else w.form.BitBtn2Click();

    QVERIFY(!w.form.zcBanco1.connected());
    QVERIFY(!w.form.zcBanco2.connected());
    QCOMPARE(buttons(w.form), disconnectedButtons);

    // Again, already closed: nothing changes.
    w.form.BitBtn2Click();
    QVERIFY(!w.form.zcBanco1.connected());
    QCOMPARE(buttons(w.form), disconnectedButtons);
    QCOMPARE(w.messages.errors, QStringList());
}

// Through the real error box: the handler's error reaches it, and the window still works.
void ConnectionTests::errorBoxShowsTheConnectError() {
    // The box takes its title from the application name, so it has to be set before the error is
    // raised.
    QApplication::setApplicationName(u"Conferencia"_s);
    const testsupport::TestDatabase a("app"), b("app");
    app::TForm1 form; // the real dialogs
    form.show();
    QApplication::setActiveWindow(&form);
    type(form, 1, onServer(qs(a.name())));
    type(form, 2, onServer(u"conf_app_nao_existe"_s));

    // The box is modal: the click does not return until it is closed. The probe therefore gets the
    // click as a function and examines the box while the click is still running.
    const SeenBox box = probeMessageBox([&] { QTest::mouseClick(form.BitBtn1, Qt::LeftButton); });

    QVERIFY(box.seen);
    QCOMPARE(box.title, u"Conferencia"_s);
    // Ends in a quote (code 39): no period added.
    QCOMPARE(box.text, u"SQL Error: Unknown database 'conf_app_nao_existe'"_s);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QStringList{u"OK"_s});
    QCOMPARE(box.parent, &form);
    QVERIFY(box.closedByKey);
    QCOMPARE(buttons(form), disconnectedButtons);

    // Only side B is typed again. Side A's boxes must have kept their text through the error for
    // both to connect.
    type(form, 2, onServer(qs(b.name())));
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    QCOMPARE(openDatabase(form.zcBanco2), qs(b.name()));
    QCOMPARE(buttons(form), connectedButtons);
}

namespace {

// Opening lines of both scripts. The files are compared byte for byte, so the CR LF endings count
// as much as the words.
const char* const header = "SET @exec_trigger = 1;\r\nSET unique_checks = 0;\r\nSET foreign_key_checks = 0;\r\n";

// rows is the text after VALUES, such as "(2, 'Bia'), (4, 'Duda')". Ids must not repeat within it,
// as id is the primary key.
void fillPessoa(const testsupport::TestDatabase& database, const char* rows) {
    database.exec("CREATE TABLE pessoa (id INT PRIMARY KEY, nome VARCHAR(20)); INSERT INTO pessoa VALUES " +
                  std::string(rows));
}

// The whole expected script for this one table. inserts must end its own lines with CR LF, because
// the ENABLE KEYS line is appended to it directly.
QByteArray pessoaScript(const char* inserts) {
    return QByteArray(header) + "/*!40000 ALTER TABLE `pessoa` DISABLE KEYS */;\r\n" + inserts +
           "/*!40000 ALTER TABLE `pessoa` ENABLE KEYS */;\r\n";
}

// Worked out from the rows the tests below insert: A has ids 1, 2, 3 and B has 2, 4. Rows of A
// missing in B are 1 and 3, which go here; the row of B missing in A is 4, which goes to origem; 2
// is on both sides and in neither script. Changing those rows means changing both constants.
const QByteArray destino = pessoaScript("INSERT IGNORE INTO `pessoa`(`id`, `nome`) VALUES (1, 'Ana');\r\n"
                                        "INSERT IGNORE INTO `pessoa`(`id`, `nome`) VALUES (3, 'Caio');\r\n");
const QByteArray origem = pessoaScript("INSERT IGNORE INTO `pessoa`(`id`, `nome`) VALUES (4, 'Duda');\r\n");

} // namespace

void ConnectionTests::registroFaltandosWritesBothScripts() {
    const testsupport::TestDatabase a("app"), b("app");
    Window w;
    fillPessoa(a, "(1, 'Ana'), (2, 'Bia'), (3, 'Caio')");
    fillPessoa(b, "(2, 'Bia'), (4, 'Duda')");
    connectBoth(w, qs(a.name()), qs(b.name()));
    // The run writes its scripts here, so the directory must be set up before the click and live
    // until they have been read.
    const InTemporaryDirectory dir;

    QTest::mouseClick(w.form.Button1, Qt::LeftButton);

    QCOMPARE(w.messages.errors, QStringList());
    QCOMPARE(w.messages.informations, QStringList{u"Conferência Concluida."_s});
    QCOMPARE(fileText(dir.file(u"ExecutarDestino.sql"_s)), destino);
    QCOMPARE(fileText(dir.file(u"ExecutarOrigem.sql"_s)), origem);
    // Left as the second pass (B's one table of two rows) finished them.
    QCOMPARE((QList<int>{w.form.ProgressBar1->maximum(), w.form.ProgressBar1->value()}), (QList<int>{1, 1}));
    QCOMPARE((QList<int>{w.form.ProgressBar2->maximum(), w.form.ProgressBar2->value()}), (QList<int>{2, 2}));
    QCOMPARE(buttons(w.form), connectedButtons);
    QVERIFY(w.form.Button1->isEnabled());
}

void ConnectionTests::registroFaltandosAfterDesconectarReconnects() {
    const testsupport::TestDatabase a("app"), b("app");
    Window w;
    fillPessoa(a, "(1, 'Ana'), (2, 'Bia'), (3, 'Caio')");
    fillPessoa(b, "(2, 'Bia'), (4, 'Duda')");
    connectBoth(w, qs(a.name()), qs(b.name()));
    w.form.BitBtn2Click();
    // Boxes typed after "Desconectar" do not count: the run uses the last "Conectar".
    type(w.form, 2, onServer(u"conf_app_nao_existe"_s));
    const InTemporaryDirectory dir;

    // Called directly, so an error in the run would be thrown out of this slot and fail the test
    // rather than land in a message list.
    w.form.Button1Click();

    QCOMPARE(w.messages.informations, QStringList{u"Conferência Concluida."_s});
    QCOMPARE(fileText(dir.file(u"ExecutarDestino.sql"_s)), destino);
    QCOMPARE(fileText(dir.file(u"ExecutarOrigem.sql"_s)), origem);
    // The run had to open both connections again, but the buttons show what "Conectar" and
    // "Desconectar" last did, so they stay in the disconnected state.
    QCOMPARE(buttons(w.form), disconnectedButtons);
}

void ConnectionTests::registroFaltandosErrorReachesErrorBox() {
    const testsupport::TestDatabase a("app");
    Window w;
    // A failed "Conectar" still leaves the typed settings on the connections; the run
    // opens them again and fails on B.
    type(w.form, 1, onServer(qs(a.name())));
    type(w.form, 2, onServer(u"conf_app_nao_existe"_s));
    QTest::mouseClick(w.form.BitBtn1, Qt::LeftButton);
    QCOMPARE(w.messages.errors, QStringList{u"SQL Error: Unknown database 'conf_app_nao_existe'"_s});
    const InTemporaryDirectory dir;

    QTest::mouseClick(w.form.Button1, Qt::LeftButton);

    // The recorder accumulates, so the first entry is still the one from "Conectar". In the
    // second, each level the error passed through has put its own line in front, separated by a
    // lone CR, with the server's text last.
    QCOMPARE(w.messages.errors,
             (QStringList{u"SQL Error: Unknown database 'conf_app_nao_existe'"_s,
                          u"Erro em GerarRegistros.\rErro em RegistroFaltando.\r"
                          "SQL Error: Unknown database 'conf_app_nao_existe'"_s}));
    QCOMPARE(w.messages.informations, QStringList());
    // The failure comes before the first script is created, so no partial file is left to be
    // executed by mistake.
    QVERIFY(!QFile::exists(dir.file(u"ExecutarDestino.sql"_s)));
    QCOMPARE(buttons(w.form), disconnectedButtons);
    QVERIFY(w.form.Button1->isEnabled());
}

// A run processes events as it goes: the window repaints and takes clicks, nothing is
// disabled, and a click on "Registro Faltandos" runs a whole second run within the first.
void ConnectionTests::registroFaltandosKeepsTheWindowLive() {
    const testsupport::TestDatabase a("app"), b("app");
    Window w;
    fillPessoa(a, "(1, 'Ana'), (2, 'Bia'), (3, 'Caio')");
    fillPessoa(b, "(2, 'Bia'), (4, 'Duda')");
    connectBoth(w, qs(a.name()), qs(b.name()));
    const InTemporaryDirectory dir;

    struct DuringRun {
        bool ran = false;
        QList<bool> enabled;
        int tablesMaximum = -1;
        qsizetype informationsBefore = -1;
        qsizetype informationsAfter = -1;
        bool statementWaited = false;
    };
    // Held by shared_ptr because the timer's function keeps its own copy: the record stays valid
    // whenever that function runs.
    auto during = std::make_shared<DuringRun>();
    app::TForm1* form = &w.form;
    RecordingMessages* messages = &w.messages;
    // A zero timer fires the next time events are processed. The test does not do that itself
    // before the click below, so the first chance comes from inside the run. With form as context,
    // the function is dropped if the form goes first.
    QTimer::singleShot(0, form, [during, form, messages] {
        during->ran = true;
        during->enabled = {form->BitBtn2->isEnabled(), form->Button1->isEnabled()};
        during->tablesMaximum = form->ProgressBar1->maximum();
        during->informationsBefore = messages->informations.size();
        // Read before the nested click, because it decides what that click can do: run at once, or
        // be put off until no statement is waiting.
        during->statementWaited = form->zcBanco1.busy() || form->zcBanco2.busy();
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        during->informationsAfter = messages->informations.size();
    });

    QTest::mouseClick(w.form.Button1, Qt::LeftButton);

    QVERIFY(during->ran);
    QCOMPARE(during->enabled, (QList<bool>{true, true}));
    // Between rows the table bar already spans the pass's one table; during the first
    // statements it may still show its state from before the run.
    if (!during->statementWaited) QCOMPARE(during->tablesMaximum, 1);
    QCOMPARE(during->informationsBefore, 0);
    // A click that came between two rows ran its whole run inside the click; one that came
    // while a statement waited for the server could not use that connection then, and its
    // run came at the next moment none waited (app_fault_tests shows that case alone).
    QCOMPARE(during->informationsAfter, during->statementWaited ? 0 : 1);
    QCOMPARE(w.messages.errors, QStringList());
    // Two notices in either case: the nested run is carried out inside the click or later, but
    // never lost.
    QCOMPARE(w.messages.informations, (QStringList{u"Conferência Concluida."_s, u"Conferência Concluida."_s}));
    // Both runs wrote to the same names, yet the content is that of a single run: a script is
    // replaced, not appended to.
    QCOMPARE(fileText(dir.file(u"ExecutarDestino.sql"_s)), destino);
    QCOMPARE(fileText(dir.file(u"ExecutarOrigem.sql"_s)), origem);
}

// "Desconectar" clicked while a pass processes events closes the queries under it: the run
// ends with a clear error and writes nothing, and the window goes on working.
void ConnectionTests::desconectarDuringARunFailsThatRunCleanly() {
    const testsupport::TestDatabase a("app"), b("app");
    Window w;
    fillPessoa(a, "(1, 'Ana'), (2, 'Bia'), (3, 'Caio')");
    fillPessoa(b, "(2, 'Bia'), (4, 'Duda')");
    connectBoth(w, qs(a.name()), qs(b.name()));
    const InTemporaryDirectory dir;

    app::TForm1* form = &w.form;
    bool clicked = false;
    // The click may land between two rows or while a statement waits for the server. The test does
    // not distinguish them: both must end in the same single error.
    QTimer::singleShot(0, form, [form, &clicked] {
        clicked = true;
        QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
    });
    QTest::mouseClick(w.form.Button1, Qt::LeftButton);

    QVERIFY(clicked);
    // The innermost line is the closed-dataset error, not a server or connection error: the run
    // notices that its query was closed instead of reconnecting and carrying on with half a
    // result.
    QCOMPARE(w.messages.errors, QStringList{u"Erro em GerarRegistros.\rErro em RegistroFaltando.\r"
                                            "Cannot perform this operation on a closed dataset"_s});
    QCOMPARE(w.messages.informations, QStringList());
    QVERIFY(!QFile::exists(dir.file(u"ExecutarDestino.sql"_s)));
    QVERIFY(!QFile::exists(dir.file(u"ExecutarOrigem.sql"_s)));
    QCOMPARE(buttons(w.form), disconnectedButtons);

    // The next run reconnects with the last settings and completes.
    QTest::mouseClick(w.form.Button1, Qt::LeftButton);
    // Exactly one notice in the list also shows that the interrupted run never announced
    // completion.
    QCOMPARE(w.messages.informations, QStringList{u"Conferência Concluida."_s});
    QVERIFY(QFile::exists(dir.file(u"ExecutarOrigem.sql"_s)));
}

// Supplies a main() that creates the QApplication the windows need. The moc include after it has
// to stay: the Q_OBJECT class is declared in this source file, so its generated code is compiled
// in here.
QTEST_MAIN(ConnectionTests)
#include "ConnectionTests.moc"
