// The real dialogs, opened the way the window opens them: what they show, which button
// they offer and how Enter and Esc close them.

#include <QApplication>
#include <QTest>

#include "ModalProbe.h"
#include "app/MainWindow.h"
#include "app/Messages.h"

using namespace Qt::StringLiterals;

// Opens message boxes on screen, by clicking a button of the window or by calling
// app::DialogMessages directly, and checks how they looked. Every box opens inside
// probeMessageBox, which copies its state into a SeenBox and closes it, so the checks run on that
// copy after the box has closed. The title checks depend on the application name set in
// initTestCase.
Q_DECLARE_METATYPE(Qt::Key)

class MessageBoxTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void informationFromConectar_data();
    void informationFromConectar();
    void errorBox_data();
    void errorBox();
    void informationWrapsLongText();
};

// Qt Test calls this once, before the first test.
void MessageBoxTests::initTestCase() {
    // What main() sets from the program file's name; the boxes must carry it.
    QApplication::setApplicationName(u"Conferencia"_s);
}

void MessageBoxTests::informationFromConectar_data() {
    // A column of this type needs the metatype declaration above, since rows are stored and
    // fetched by type.
    QTest::addColumn<Qt::Key>("key");
    QTest::newRow("Esc") << Qt::Key_Escape;
    QTest::newRow("Enter") << Qt::Key_Return;
    QTest::newRow("keypad Enter") << Qt::Key_Enter;
}

void MessageBoxTests::informationFromConectar() {
    QFETCH(Qt::Key, key);
    app::TForm1 form; // the real dialogs
    form.show();
    // Away from the centre, so a box centred on its owner would show up off-centre.
    form.move(0, 0);
    QApplication::setActiveWindow(&form);
    // Both boxes now hold the same database name, which is what the expected message refuses.
    form.edtDBDestino->setText(form.edtDBOrigem->text());

    const SeenBox box = probeMessageBox([&] { QTest::mouseClick(form.BitBtn1, Qt::LeftButton); }, key);

    QVERIFY(box.seen);
    QCOMPARE(box.title, u"Conferencia"_s);
    QCOMPARE(box.text, u"Não pode fazer conferência de bancos iguais."_s);
    QCOMPARE(box.textFormat, Qt::PlainText);
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttons, QStringList{u"OK"_s});
    QVERIFY(box.okIsDefault);
    QVERIFY(box.okIsEscape);
    QVERIFY(box.applicationModal);
    QVERIFY(box.closedByKey);
    QVERIFY(box.okClicked);
    // Keeps the box's size and moves only its centre: a frame 400 wide on a screen spanning 0 to
    // 999 must start at x = 300.
    QRect centred = box.frame;
    centred.moveCenter(box.screen.center());
    QCOMPARE(box.frame, centred);

    // The window goes on working after the box.
    QVERIFY(form.BitBtn1->isEnabled());
    // The refused click must leave the window disconnected, so there is nothing to disconnect.
    QVERIFY(!form.BitBtn2->isEnabled());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void MessageBoxTests::errorBox_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("one line") << u"SQL Error: Table 'a.b' doesn't exist"_s
                              << u"SQL Error: Table 'a.b' doesn't exist."_s;
    // Both lone CRs become line breaks, the final '>' gets a period, and the tags must stay
    // visible as typed.
    QTest::newRow("chain") << u"Erro em GerarRegistros.\rErro em RegistroFaltando.\rSQL Error: <b>x</b>"_s
                           << u"Erro em GerarRegistros.\nErro em RegistroFaltando.\nSQL Error: <b>x</b>."_s;
}

void MessageBoxTests::errorBox() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QWidget owner;
    owner.show();
    QApplication::setActiveWindow(&owner);
    // The parent check below relies on this: the box is given no owner, so it has to find the
    // active window.
    QCOMPARE(QApplication::activeWindow(), &owner);

    app::DialogMessages messages;
    const SeenBox box = probeMessageBox([&] { messages.error(message); }, Qt::Key_Escape);

    QVERIFY(box.seen);
    QCOMPARE(box.title, u"Conferencia"_s);
    QCOMPARE(box.text, shown);
    QCOMPARE(box.textFormat, Qt::PlainText);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QStringList{u"OK"_s});
    QVERIFY(box.okIsDefault);
    QVERIFY(box.applicationModal);
    QCOMPARE(box.parent, &owner);
    QVERIFY(box.closedByKey);
}

void MessageBoxTests::informationWrapsLongText() {
    // 200 words of 8 characters, less the trimmed last space, make 1599 characters, too long for
    // one line.
    const QString text = QString(u"palavra "_s).repeated(200).trimmed();
    app::DialogMessages messages;
    const SeenBox box = probeMessageBox([&] { messages.information(text); });
    QVERIFY(box.seen);
    QCOMPARE(box.text, text);
    QVERIFY(box.frame.width() <= box.screen.width());
    QVERIFY(box.frame.height() > 3 * QFontMetrics(QApplication::font()).height());
}

QTEST_MAIN(MessageBoxTests)
#include "MessageBoxTests.moc"
