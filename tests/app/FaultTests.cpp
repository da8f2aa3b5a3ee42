// The window against servers and links that misbehave for real: a port that never
// answers, a link that goes silent in the middle of a run, a slow link, a statement that
// waits on a lock. The window must go on answering throughout, and every wait must end.

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>

#include "Faults.h"
#include "RecordingMessages.h"
#include "TestSupport.h"
#include "WindowDriver.h"
#include "app/MainWindow.h"
#include "bench/Relay.h"
#include "compare/Comparison.h"
#include "db/Connection.h"

using namespace Qt::StringLiterals;
using namespace drive;

namespace {

// The longest time between two turns of the event loop while it is recording: a timer that
// asks to fire every few milliseconds fires only when events are processed.
class GapRecorder {
public:
    GapRecorder() {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        longest_ = 0;
        clock_.start();
        timer_.start();
    }
    // The longest gap so far, counting the one still open.
    qint64 stop() {
        timer_.stop();
        tick();
        return longest_;
    }

private:
    void tick() {
        longest_ = std::max(longest_, clock_.restart());
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

// How long a click on button took to return, and the longest time the event loop stood
// still meanwhile.
struct Timed {
    qint64 took;
    qint64 longestGap;
};

Timed timedClick(QPushButton* button) {
    GapRecorder gaps;
    QElapsedTimer clock;
    gaps.start();
    clock.start();
    QTest::mouseClick(button, Qt::LeftButton);
    const qint64 took = clock.elapsed();
    return {took, gaps.stop()};
}

bench::ServerAddress testServer() {
    bench::ServerAddress address;
    address.port = testsupport::server().port;
    return address;
}

// The test server, reached through a relay, as root with the given database.
Settings throughRelay(const bench::LatencyRelay& relay, const std::string& database) {
    return {u"127.0.0.1"_s, QString::number(relay.address().port), u"root"_s, u""_s, qs(database)};
}

// n rows of about 200 bytes each in table t of database; rows whose number is a multiple
// of skipEvery are left out (0: none). The key is a text, so that every row travels whole:
// the tests need a large transfer.
void fillLarge(const testsupport::TestDatabase& database, int n, int skipEvery) {
    std::string where = skipEvery > 0 ? " WHERE seq % " + std::to_string(skipEvery) + " <> 0" : "";
    database.exec("CREATE TABLE t (codigo VARCHAR(12) PRIMARY KEY, texto VARCHAR(250)); INSERT INTO t SELECT "
                  "CONCAT('c', LPAD(seq, 6, '0')), CONCAT('linha ', seq, ' ', REPEAT('x', 190)) FROM seq_1_to_" +
                  std::to_string(n) + where);
}

const QByteArray untouched = "script de antes\r\n";

void writeOldScripts(const InTemporaryDirectory& dir) {
    for (const QString& name : {u"ExecutarDestino.sql"_s, u"ExecutarOrigem.sql"_s}) {
        QFile file(dir.file(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(untouched);
    }
}

// A pair whose table t in A another session holds locked: a run's read of it waits until
// the lock is released.
struct LockedPair {
    testsupport::TestDatabase a{"flt"};
    testsupport::TestDatabase b{"flt"};
    db::Connection locker;
    LockedPair() {
        fillLarge(a, 10, 0);
        fillLarge(b, 10, 3);
        testsupport::configure(locker, a.name());
        locker.execute("LOCK TABLES t WRITE");
    }
};

const QString closedChain = u"Erro em GerarRegistros.\rErro em RegistroFaltando.\r"
                            "Cannot perform this operation on a closed dataset"_s;

} // namespace

class FaultTests : public QObject {
    Q_OBJECT

private slots:
    void conectarGivesUpOnASilentServer();
    void runEndsWhenTheLinkGoesSilent();
    void windowAnswersThroughoutASlowTransfer();
    void desconectarEndsARunWaitingForTheServer();
    void aRunClickedWhileAStatementWaitsFollowsIt();
    void closingTheWindowEndsAWaitingRun();
};

// A port that accepts the connection and never says a word: "Conectar" gives up after the
// connect time-out with the client library's message, and the window answered all along.
void FaultTests::conectarGivesUpOnASilentServer() {
    const testsupport::TestDatabase b("flt");
    const testsupport::SilentListener silent;
    Window w;
    type(w.form, 1, {u"127.0.0.1"_s, QString::number(silent.port()), u"root"_s, u""_s, u"qualquer"_s});
    type(w.form, 2, onServer(qs(b.name())));

    const auto [took, longestGap] = timedClick(w.form.BitBtn1);

    QCOMPARE(w.messages.errors, QStringList{u"SQL Error: Lost connection to server at 'handshake: reading initial "
                                            "communication packet', system error: 110"_s});
    QVERIFY2(took >= 9500 && took < 11500, qPrintable(u"gave up after %1 ms"_s.arg(took)));
    QVERIFY2(longestGap < 100, qPrintable(u"the event loop stood still for %1 ms"_s.arg(longestGap)));
    QCOMPARE(buttons(w.form), disconnectedButtons);
    QVERIFY(!w.form.zcBanco1.connected() && !w.form.zcBanco2.connected());

    // The window works after it: the next "Conectar" to a real server connects.
    const testsupport::TestDatabase a("flt");
    type(w.form, 1, onServer(qs(a.name())));
    QTest::mouseClick(w.form.BitBtn1, Qt::LeftButton);
    QCOMPARE(buttons(w.form), connectedButtons);
    QCOMPARE(w.messages.errors.size(), 1);
}

// A's link stops forwarding while A's rows stream in: the run ends through the error chain
// once A has sent nothing for the read time-out, both scripts stay as they were, and the
// window answered all along.
void FaultTests::runEndsWhenTheLinkGoesSilent() {
    const testsupport::TestDatabase a("flt"), b("flt");
    fillLarge(a, 20000, 0);
    fillLarge(b, 200, 7);
    bench::LatencyRelay toA(testServer(), std::chrono::microseconds(0));
    bench::LatencyRelay toB(testServer(), std::chrono::microseconds(0));
    Window w;
    w.form.zcBanco1.readWriteTimeoutSeconds = 2;
    w.form.zcBanco2.readWriteTimeoutSeconds = 2;
    type(w.form, 1, throughRelay(toA, a.name()));
    type(w.form, 2, throughRelay(toB, b.name()));
    QTest::mouseClick(w.form.BitBtn1, Qt::LeftButton);
    QCOMPARE(buttons(w.form), connectedButtons);
    const InTemporaryDirectory dir;
    writeOldScripts(dir);

    // B lacks nearly all of A's table, so about 4 MB of A's rows cross whole: the link dies
    // a quarter of the way into them.
    toA.stopForwarding(toA.counts().toClient + 1024 * 1024);
    const auto [took, longestGap] = timedClick(w.form.Button1);

    QCOMPARE(w.messages.errors, QStringList{u"Erro em GerarRegistros.\rErro em RegistroFaltando.\r"
                                            "SQL Error: Lost connection to server during query"_s});
    QVERIFY2(took >= 2000 && took < 3500, qPrintable(u"ended after %1 ms"_s.arg(took)));
    QVERIFY2(longestGap < 100, qPrintable(u"the event loop stood still for %1 ms"_s.arg(longestGap)));
    QCOMPARE(fileText(dir.file(u"ExecutarDestino.sql"_s)), untouched);
    QCOMPARE(fileText(dir.file(u"ExecutarOrigem.sql"_s)), untouched);
    QCOMPARE(w.messages.informations, QStringList());
}

// Through a link of 16 Mbit/s with 5 ms per round trip, a run in which more than 4 MB cross
// A's link (the rows B lacks cross whole) keeps the event loop turning at least every
// 100 ms, and writes the same scripts as a run straight to the server.
void FaultTests::windowAnswersThroughoutASlowTransfer() {
    const testsupport::TestDatabase a("flt"), b("flt");
    fillLarge(a, 24000, 11);
    fillLarge(b, 2000, 13);
    const InTemporaryDirectory direct;
    {
        db::Connection bancoA, bancoB;
        testsupport::configure(bancoA, a.name());
        testsupport::configure(bancoB, b.name());
        compare::Progress quiet;
        compare::GerarRegistros(bancoA, bancoB, quiet, direct.path().toStdString(), compare::CheckMode::PerRow);
    }

    bench::LatencyRelay toA(testServer(), std::chrono::milliseconds(5), 2'000'000);
    bench::LatencyRelay toB(testServer(), std::chrono::milliseconds(5), 2'000'000);
    Window w;
    type(w.form, 1, throughRelay(toA, a.name()));
    type(w.form, 2, throughRelay(toB, b.name()));
    QTest::mouseClick(w.form.BitBtn1, Qt::LeftButton);
    const InTemporaryDirectory dir;

    const qint64 longestGap = timedClick(w.form.Button1).longestGap;

    QCOMPARE(w.messages.errors, QStringList());
    QCOMPARE(w.messages.informations, QStringList{u"Conferência Concluida."_s});
    QVERIFY2(longestGap < 100, qPrintable(u"the event loop stood still for %1 ms"_s.arg(longestGap)));
    QVERIFY(toA.counts().toClient > 4'000'000);
    for (const QString& name : {u"ExecutarDestino.sql"_s, u"ExecutarOrigem.sql"_s}) {
        QCOMPARE(fileText(dir.file(name)), fileText(direct.file(name)));
    }
}

// A statement that waits on a table another session holds locked: "Desconectar" ends the
// run within a second through the error chain, nothing is written, and once the lock is
// gone the next "Conectar" and run complete.
void FaultTests::desconectarEndsARunWaitingForTheServer() {
    LockedPair pair;
    db::Connection& locker = pair.locker;
    Window w;
    connectBoth(w, qs(pair.a.name()), qs(pair.b.name()));
    const InTemporaryDirectory dir;
    writeOldScripts(dir);

    app::TForm1* form = &w.form;
    QElapsedTimer sinceClick;
    bool waiting = false;
    QTimer::singleShot(400, form, [&] {
        waiting = form->zcBanco1.busy();
        sinceClick.start();
        QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
    });
    QTest::mouseClick(w.form.Button1, Qt::LeftButton);
    const qint64 afterClick = sinceClick.isValid() ? sinceClick.elapsed() : -1;

    QVERIFY(waiting);
    QVERIFY2(afterClick >= 0 && afterClick < 1000, qPrintable(u"ended %1 ms after the click"_s.arg(afterClick)));
    QCOMPARE(w.messages.errors, QStringList{closedChain});
    QCOMPARE(buttons(w.form), disconnectedButtons);
    QCOMPARE(fileText(dir.file(u"ExecutarDestino.sql"_s)), untouched);
    QCOMPARE(fileText(dir.file(u"ExecutarOrigem.sql"_s)), untouched);

    locker.execute("UNLOCK TABLES");
    QTest::mouseClick(w.form.BitBtn1, Qt::LeftButton);
    QCOMPARE(buttons(w.form), connectedButtons);
    QTest::mouseClick(w.form.Button1, Qt::LeftButton);
    QCOMPARE(w.messages.informations, QStringList{u"Conferência Concluida."_s});
    QCOMPARE(w.messages.errors.size(), 1);
    QVERIFY(fileText(dir.file(u"ExecutarDestino.sql"_s)) != untouched);
}

// "Registro Faltandos" clicked while the run's statement waits on a lock: that click cannot
// use the waiting connection, so it returns at once, and its run follows as soon as the
// statement is through; both complete.
void FaultTests::aRunClickedWhileAStatementWaitsFollowsIt() {
    LockedPair pair;
    db::Connection& locker = pair.locker;
    Window w;
    connectBoth(w, qs(pair.a.name()), qs(pair.b.name()));
    const InTemporaryDirectory dir;

    app::TForm1* form = &w.form;
    RecordingMessages* messages = &w.messages;
    bool waiting = false;
    qsizetype informationsAfterClick = -1;
    QTimer::singleShot(300, form, [&] {
        waiting = form->zcBanco1.busy();
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        informationsAfterClick = messages->informations.size();
    });
    QTimer::singleShot(600, form, [&] { locker.execute("UNLOCK TABLES"); });
    QTest::mouseClick(w.form.Button1, Qt::LeftButton);

    QVERIFY(waiting);
    QCOMPARE(informationsAfterClick, 0);
    QCOMPARE(w.messages.errors, QStringList());
    QCOMPARE(w.messages.informations, (QStringList{u"Conferência Concluida."_s, u"Conferência Concluida."_s}));
    QVERIFY(fileText(dir.file(u"ExecutarDestino.sql"_s)).contains("INSERT IGNORE"));
}

// Closing the window while a run waits on a locked table ends the event loop, and so the
// program, within a second, without an error box and without touching the scripts.
void FaultTests::closingTheWindowEndsAWaitingRun() {
    LockedPair pair;
    db::Connection& locker = pair.locker;
    Window w;
    connectBoth(w, qs(pair.a.name()), qs(pair.b.name()));
    const InTemporaryDirectory dir;
    writeOldScripts(dir);

    app::TForm1* form = &w.form;
    form->show();
    QElapsedTimer sinceClose;
    bool waiting = false;
    QTimer::singleShot(0, form, [form] { QTest::mouseClick(form->Button1, Qt::LeftButton); });
    QTimer::singleShot(400, form, [&] {
        waiting = form->zcBanco1.busy();
        sinceClose.start();
        form->close();
    });
    QApplication::setQuitOnLastWindowClosed(true);
    QApplication::exec();
    const qint64 afterClose = sinceClose.isValid() ? sinceClose.elapsed() : -1;
    locker.execute("UNLOCK TABLES");

    QVERIFY(waiting);
    QVERIFY2(afterClose >= 0 && afterClose < 1000, qPrintable(u"ended %1 ms after closing"_s.arg(afterClose)));
    QCOMPARE(w.messages.errors, QStringList());
    QCOMPARE(w.messages.informations, QStringList());
    QCOMPARE(fileText(dir.file(u"ExecutarDestino.sql"_s)), untouched);
    QCOMPARE(fileText(dir.file(u"ExecutarOrigem.sql"_s)), untouched);
}

QTEST_MAIN(FaultTests)
#include "FaultTests.moc"
