// The window as the user first sees it: every control where it belongs, with its caption,
// text, state and font, the tab order, and what "Conectar" copies from the boxes. None of
// these tests needs a database server.

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "RecordingMessages.h"
#include "app/MainWindow.h"
#include "app/Panel.h"
#include "app/WindowProgress.h"

using namespace Qt::StringLiterals;

namespace {

// The caption label of an edit: the one label of the edit's parent whose buddy it is.
QLabel* captionLabel(QLineEdit* edit) {
    QLabel* found = nullptr;
    // Direct children only, so a label nested deeper in the panel does not count as the edit's
    // caption even if it names the edit as its buddy.
    const QList<QLabel*> labels = edit->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    for (QLabel* label : labels) {
        if (label->buddy() != edit) continue;
        // A second label with the same buddy makes the caption ambiguous. It gives nullptr, just
        // as no label does, so callers need only one check.
        if (found != nullptr) return nullptr;
        found = label;
    }
    return found;
}

// Finds the caption by widget type, since each type keeps it in a different place: panels and
// buttons hold their own, an edit has it in a separate label. Progress bars match no cast and give
// a null QString, which compares equal to the empty caption in their rows.
QString captionOf(QWidget* widget) {
    if (auto* panel = qobject_cast<app::Panel*>(widget)) return panel->caption();
    if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        QLabel* label = captionLabel(edit);
        // The marker is no real caption, so a missing or doubled label makes the comparison in
        // controls() fail with a readable message instead of a crash on a null label.
        return label != nullptr ? label->text() : u"<no single caption label>"_s;
    }
    return QString();
}

// Only edits have a text here. Other widgets give a null QString, equal to the u""_s that their
// rows expect.
QString textOf(QWidget* widget) {
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    return QString();
}

// Decoded from UTF-8 so that characters outside ASCII in the macro compare correctly with what the
// edits and the connections hold.
const QString password = QString::fromUtf8(EXPECTED_DEFAULT_PASSWORD);

// Every control in tab order.
const QStringList controlNames = {
    u"Panel1"_s,       u"edtHostNameOrigem"_s,  u"edtUsuarioOrigem"_s,  u"edtSenhaOrigem"_s,  u"edtDBOrigem"_s,
    u"edtPortaA"_s,    u"Panel2"_s,             u"edtHostNameDestino"_s, u"edtUsuarioDestino"_s,
    u"edtSenhaDestino"_s, u"edtDBDestino"_s,    u"edtPortaB"_s,         u"BitBtn1"_s,         u"BitBtn2"_s,
    u"Button1"_s,      u"Button2"_s,            u"ProgressBar1"_s,      u"ProgressBar2"_s,
};

} // namespace

// Qt Test runs the private slots in order of declaration, calling init() before and cleanup()
// after each test function, and again for each data row. A slot named like another plus "_data"
// fills that one's table. Each row therefore starts from a newly built window, and nothing one row
// types or clicks reaches the next.
class WindowTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void window();
    void centredWhenShown();
    void controls_data();
    void controls();
    void fonts_data();
    void fonts();
    void editCaptions_data();
    void editCaptions();
    void passwordBoxes_data();
    void passwordBoxes();
    void progressBarsStartEmpty_data();
    void progressBarsStartEmpty();
    void tabOrder();
    void initialConnections_data();
    void initialConnections();
    void conectarCopiesTheBoxes_data();
    void conectarCopiesTheBoxes();
    void clickingConectarRunsItsHandler();
    void progress();

private:
    // Searches the whole tree under the form and gives the first widget of that object name, or
    // nullptr if there is none. The form itself is not among its own children, so "Form1" is not
    // found this way.
    QWidget* control(const QString& name) { return form_->findChild<QWidget*>(name); }

    // Owned by the fixture and lent to the form. It records what the window would tell the user,
    // so no message box stops the run and the tests can read the texts afterwards.
    RecordingMessages* messages_ = nullptr;
    app::TForm1* form_ = nullptr;
};

void WindowTests::init() {
    messages_ = new RecordingMessages;
    // The recorder has to exist first, because the form takes it in its constructor.
    form_ = new app::TForm1(messages_);
}

void WindowTests::cleanup() {
    // The form goes before the recorder whose pointer it was given; the other way round, the form
    // would be destroyed while pointing to freed memory. Qt Test calls this after a failed check
    // too, so nothing is left over for the next init().
    delete form_;
    form_ = nullptr;
    delete messages_;
    messages_ = nullptr;
}

void WindowTests::window() {
    QCOMPARE(form_->objectName(), u"Form1"_s);
    QCOMPARE(QString::fromLatin1(form_->metaObject()->className()), u"app::TForm1"_s);
    QVERIFY(form_->isWindow());
    QCOMPARE(form_->windowTitle(), u"Conferência de Bancos"_s);
    QCOMPARE(form_->size(), QSize(898, 241));
    // Minimum and maximum equal to the size mean the user cannot resize the window.
    QCOMPARE(form_->minimumSize(), QSize(898, 241));
    QCOMPARE(form_->maximumSize(), QSize(898, 241));

    const Qt::WindowFlags flags = form_->windowFlags();
    // The type has to be compared as a whole, under the mask. Qt::Dialog and other top-level types
    // contain the Qt::Window bit as well, so testFlag(Qt::Window) would also accept a dialog.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowStaysOnTopHint));
}

void WindowTests::centredWhenShown() {
    // Shown first, because the position is checked as it stands once the window is on screen.
    form_->show();
    const QScreen* screen = form_->screen();
    QVERIFY(screen != nullptr);
    QRect expected = form_->frameGeometry();
    // Moving a frame that is already centred changes nothing, so the expected rectangle equals the
    // actual one only when the window sits in the middle. The whole screen counts, not just the
    // area free of task bars. For example, a borderless 898 by 241 window on a 1920 by 1080 screen
    // at the origin has its top left corner at (511, 419).
    expected.moveCenter(screen->geometry().center());
    QCOMPARE(form_->frameGeometry(), expected);
    QCOMPARE(form_->size(), QSize(898, 241));
}

// The tag of each row is the object name that controls() looks up, so it must match the name
// exactly. The values must be streamed in the order and with the types of the columns. Geometry is
// relative to the parent: edtHostNameDestino at y 35 lies in Panel2, whose top is at 68, so it
// appears at y 103 of the window.
void WindowTests::controls_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");

    const QString panel = u"app::Panel"_s, edit = u"QLineEdit"_s, button = u"QPushButton"_s,
                  bar = u"QProgressBar"_s;
    const QString form = u"Form1"_s, panel1 = u"Panel1"_s, panel2 = u"Panel2"_s;

    QTest::newRow("Panel1") << panel << form << QRect(0, 0, 898, 68) << u"ORIGEM"_s << u""_s << true;
    QTest::newRow("edtHostNameOrigem") << edit << panel1 << QRect(5, 41, 242, 24) << u"Host Name"_s
                                       << u"127.0.0.1"_s << true;
    QTest::newRow("edtUsuarioOrigem") << edit << panel1 << QRect(250, 40, 169, 24) << u"Usuário"_s << u"root"_s
                                      << true;
    QTest::newRow("edtSenhaOrigem") << edit << panel1 << QRect(423, 40, 177, 24) << u"Senha"_s << password << true;
    QTest::newRow("edtDBOrigem") << edit << panel1 << QRect(603, 41, 196, 24) << u"Data Base A"_s << u"bdlocal"_s
                                 << true;
    QTest::newRow("edtPortaA") << edit << panel1 << QRect(803, 40, 91, 24) << u"Porta A"_s << u"3306"_s << true;
    QTest::newRow("Panel2") << panel << form << QRect(0, 68, 898, 64) << u"DESTINO"_s << u""_s << true;
    QTest::newRow("edtHostNameDestino") << edit << panel2 << QRect(5, 35, 242, 24) << u"Host Name"_s
                                        << u"127.0.0.1"_s << true;
    QTest::newRow("edtUsuarioDestino") << edit << panel2 << QRect(250, 35, 169, 24) << u"Usuário"_s << u"root"_s
                                       << true;
    QTest::newRow("edtSenhaDestino") << edit << panel2 << QRect(423, 35, 177, 24) << u"Senha"_s << password
                                     << true;
    QTest::newRow("edtDBDestino") << edit << panel2 << QRect(603, 35, 196, 24) << u"Data Base B"_s
                                  << u"bdonline"_s << true;
    QTest::newRow("edtPortaB") << edit << panel2 << QRect(803, 35, 91, 24) << u"Porta B"_s << u"3306"_s << true;
    QTest::newRow("BitBtn1") << button << form << QRect(8, 138, 120, 24) << u"Conectar"_s << u""_s << true;
    // Disabled at the start, as there is no connection to close yet.
    QTest::newRow("BitBtn2") << button << form << QRect(134, 138, 120, 24) << u"Desconectar"_s << u""_s << false;
    QTest::newRow("Button1") << button << form << QRect(8, 176, 121, 25) << u"Registro Faltandos"_s << u""_s
                             << true;
    QTest::newRow("Button2") << button << form << QRect(8, 207, 121, 25) << u"Registros Alterados"_s << u""_s
                             << false;
    QTest::newRow("ProgressBar1") << bar << form << QRect(135, 176, 664, 25) << u""_s << u""_s << true;
    QTest::newRow("ProgressBar2") << bar << form << QRect(135, 207, 664, 25) << u""_s << u""_s << true;
}

void WindowTests::controls() {
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    QFETCH(bool, enabled);

    // All matches are fetched, not just the first, so that two widgets sharing a name fail the
    // size check on the next line.
    const QList<QWidget*> matches = form_->findChildren<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QCOMPARE(matches.size(), 1);
    QWidget* widget = matches.front();
    // The exact class name is compared, so a subclass of the expected type fails, which
    // qobject_cast would let through.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(captionOf(widget), caption);
    QCOMPARE(textOf(widget), text);
    QCOMPARE(widget->isEnabled(), enabled);
    // isVisible() would be false for every control here, because the form is not shown in this
    // test. isHidden() is true only for a control that was itself hidden.
    QVERIFY(!widget->isHidden());
}

void WindowTests::fonts_data() {
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("bold");
    for (const QString& name : controlNames) {
        // One flag drives both columns: the two BitBtn buttons are in bold Courier New, and
        // everything else is in regular Tahoma.
        const bool courier = name == u"BitBtn1"_s || name == u"BitBtn2"_s;
        QTest::newRow(qPrintable(name)) << (courier ? u"Courier New"_s : u"Tahoma"_s) << courier;
    }
    // The form has its own row because controlNames lists only its children.
    QTest::newRow("Form1") << u"Tahoma"_s << false;
}

void WindowTests::fonts() {
    QFETCH(QString, family);
    QFETCH(bool, bold);
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    QWidget* widget = name == u"Form1"_s ? form_ : control(name);
    QVERIFY(widget != nullptr);
    const QFont font = widget->font();
    QCOMPARE(font.family(), family);
    // pixelSize() gives -1 for a font whose size was set in points, so this also requires the size
    // to be set in pixels, which keeps the text the same height at other screen resolutions.
    QCOMPARE(font.pixelSize(), 13);
    QCOMPARE(font.bold(), bold);
    QCOMPARE(font.italic(), false);
    // bold() is true for any weight above medium, so the weight is compared as well to rule out
    // semi-bold or black.
    QCOMPARE(font.weight(), bold ? QFont::Bold : QFont::Normal);
}

void WindowTests::editCaptions_data() {
    // Qt Test needs a column before it accepts rows. The row's tag already says which edit to
    // test, so the column carries nothing.
    QTest::addColumn<QString>("unused");
    for (const QString& name : controlNames) {
        if (name.startsWith(u"edt"_s)) QTest::newRow(qPrintable(name)) << QString();
    }
}

void WindowTests::editCaptions() {
    auto* edit = qobject_cast<QLineEdit*>(control(QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY(edit != nullptr);
    QLabel* label = captionLabel(edit);
    QVERIFY(label != nullptr);
    // Just above the edit, left-aligned with it, 3 pixels between them.
    QCOMPARE(label->x(), edit->x());
    // For an edit at y 35 the label must end at 32, for instance a label 16 high placed at y 16.
    // The next check keeps the label from starting above the panel's top edge, where it would be
    // cut off.
    QCOMPARE(label->y() + label->height() + 3, edit->y());
    QVERIFY(label->y() >= 0);
    // Wide and high enough for its whole text, in the window's font.
    QVERIFY(label->width() >= label->sizeHint().width());
    QVERIFY(label->height() >= label->sizeHint().height());
    QCOMPARE(label->font().family(), u"Tahoma"_s);
    // The accessible name gives screen readers the same words that the label shows on screen.
    QCOMPARE(edit->accessibleName(), label->text());
    QCOMPARE(label->isEnabled(), true);
    QVERIFY(!label->isHidden());
}

void WindowTests::passwordBoxes_data() {
    QTest::addColumn<bool>("masked");
    for (const QString& name : controlNames) {
        // The prefix picks the two password edits; the other eight must show what is typed.
        if (name.startsWith(u"edt"_s)) QTest::newRow(qPrintable(name)) << name.startsWith(u"edtSenha"_s);
    }
}

void WindowTests::passwordBoxes() {
    QFETCH(bool, masked);
    auto* edit = qobject_cast<QLineEdit*>(control(QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY(edit != nullptr);
    form_->show();
    QCOMPARE(edit->echoMode(), masked ? QLineEdit::Password : QLineEdit::Normal);
    edit->setText(u"s3cr€t"_s);
    QCOMPARE(edit->text(), u"s3cr€t"_s);
    // The mask has one asterisk per character, not per byte. The sample has six characters, with
    // the euro sign counting as one although it takes three bytes in UTF-8, so six asterisks are
    // expected while text() still gives the real value.
    QCOMPARE(edit->displayText(), masked ? u"******"_s : u"s3cr€t"_s);
}

void WindowTests::progressBarsStartEmpty_data() {
    QTest::addColumn<QString>("unused");
    QTest::newRow("ProgressBar1") << QString();
    QTest::newRow("ProgressBar2") << QString();
}

void WindowTests::progressBarsStartEmpty() {
    auto* bar = qobject_cast<QProgressBar*>(control(QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY(bar != nullptr);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    // A new QProgressBar has the value -1, so 0 holds only if the window sets it. The same goes
    // for the hidden percentage text, which Qt shows by default.
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->isTextVisible(), false);
    QCOMPARE(bar->orientation(), Qt::Horizontal);
}

void WindowTests::tabOrder() {
    QStringList chain;
    // The focus chain is a ring through every widget of the window, including labels and widgets
    // that take no focus. The walk starts after the form and ends on coming back to it, and the
    // name filter drops what is not in controlNames.
    for (QWidget* widget = form_->nextInFocusChain(); widget != form_; widget = widget->nextInFocusChain()) {
        if (controlNames.contains(widget->objectName())) chain << widget->objectName();
    }
    QCOMPARE(chain, controlNames);

    // Tab reaches exactly the edits and the push buttons; panels and bars take no focus.
    QStringList focusable;
    for (const QString& name : controlNames) {
        // TabFocus is one bit of the policy, so StrongFocus counts too. Disabled buttons still
        // count, because the policy does not depend on the enabled state. control(name) cannot be
        // null here: the comparison above has already found each name in the chain.
        if (control(name)->focusPolicy() & Qt::TabFocus) focusable << name;
    }
    QStringList expected = controlNames;
    // Of the 18 names this removes two panels and two bars, leaving ten edits and four buttons in
    // their order.
    expected.removeIf([](const QString& name) {
        return name.startsWith(u"Panel"_s) || name.startsWith(u"Progress"_s);
    });
    QCOMPARE(focusable, expected);
}

void WindowTests::initialConnections_data() {
    QTest::addColumn<int>("side");
    QTest::newRow("zcBanco1") << 1;
    QTest::newRow("zcBanco2") << 2;
}

void WindowTests::initialConnections() {
    QFETCH(int, side);
    // The tag only labels the row; the side number chooses which connection to read.
    const db::Connection& connection = side == 1 ? form_->zcBanco1 : form_->zcBanco2;
    QVERIFY(!connection.connected());
    QCOMPARE(QString::fromStdString(connection.hostName), u"127.0.0.1"_s);
    QCOMPARE(connection.port, 3306);
    QCOMPARE(QString::fromStdString(connection.user), u"root"_s);
    QCOMPARE(QString::fromStdString(connection.password), password);
    // Empty although the database boxes already show "bdlocal" and "bdonline": the box texts reach
    // the connections only when "Conectar" is pressed.
    QCOMPARE(QString::fromStdString(connection.database), u""_s);
    QCOMPARE(app::defaultPassword(), password);
}

// "Conectar" copies every box before it compares the two sides; the same host and
// database on both sides then stops it before any connection is tried, which lets this
// test read the copied settings without a server.
void WindowTests::conectarCopiesTheBoxes_data() {
    // One host and one database column serve both sides, because they must be equal for the
    // handler to stop early. Users, passwords and ports differ per side, so a value copied to the
    // wrong connection shows up.
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("userA");
    QTest::addColumn<QString>("passwordA");
    QTest::addColumn<QString>("portA");
    QTest::addColumn<int>("expectedPortA");
    QTest::addColumn<QString>("userB");
    QTest::addColumn<QString>("passwordB");
    QTest::addColumn<QString>("portB");
    QTest::addColumn<int>("expectedPortB");

    QTest::newRow("plain") << u"127.0.0.1"_s << u"bdlocal"_s << u"root"_s << u"x"_s << u"3306"_s << 3306
                           << u"root"_s << u"y"_s << u"3307"_s << 3307;
    // Spaces and letter case must arrive unchanged, even in the host name.
    QTest::newRow("texts untrimmed, case kept") << u" Servidor "_s << u" BdLocal "_s << u" Root "_s << u" a b "_s
                                                << u"3306"_s << 3306 << u"ROOT"_s << u""_s << u"3306"_s << 3306;
    QTest::newRow("empty boxes") << u""_s << u""_s << u""_s << u""_s << u""_s << 3306 << u""_s << u""_s << u""_s
                                 << 3306;
    // Leading spaces are skipped, and a dollar sign starts a hexadecimal number: $CEE is 12*256 +
    // 14*16 + 14 = 3310.
    QTest::newRow("leading spaces, hexadecimal") << u"127.0.0.1"_s << u"x"_s << u"root"_s << u""_s << u"  3310"_s
                                                 << 3310 << u"root"_s << u""_s << u"$CEE"_s << 3310;
    QTest::newRow("0x prefix, sign") << u"127.0.0.1"_s << u"x"_s << u"root"_s << u""_s << u"0x0CEE"_s << 3310
                                     << u"root"_s << u""_s << u"+3311"_s << 3311;
    // A trailing space makes the text no integer, although leading ones are accepted, so "3310 "
    // gives 3306 and not 3310.
    QTest::newRow("not integers fall back to 3306")
        << u"127.0.0.1"_s << u"x"_s << u"root"_s << u""_s << u"3310 "_s << 3306 << u"root"_s << u""_s
        << u"porta"_s << 3306;
    // The fallback is for texts that are not integers, not for unusable ports: "0" is an integer
    // and stays 0, while "3.3" is none and becomes 3306.
    QTest::newRow("zero kept") << u"127.0.0.1"_s << u"x"_s << u"root"_s << u""_s << u"0"_s << 0 << u"root"_s
                               << u""_s << u"3.3"_s << 3306;
}

void WindowTests::conectarCopiesTheBoxes() {
    QFETCH(QString, host);
    QFETCH(QString, database);
    QFETCH(QString, userA);
    QFETCH(QString, passwordA);
    QFETCH(QString, portA);
    QFETCH(int, expectedPortA);
    QFETCH(QString, userB);
    QFETCH(QString, passwordB);
    QFETCH(QString, portB);
    QFETCH(int, expectedPortB);

    form_->edtHostNameOrigem->setText(host);
    form_->edtDBOrigem->setText(database);
    form_->edtUsuarioOrigem->setText(userA);
    form_->edtSenhaOrigem->setText(passwordA);
    form_->edtPortaA->setText(portA);
    form_->edtHostNameDestino->setText(host);
    form_->edtDBDestino->setText(database);
    form_->edtUsuarioDestino->setText(userB);
    form_->edtSenhaDestino->setText(passwordB);
    form_->edtPortaB->setText(portB);

    // The handler is called directly; clickingConectarRunsItsHandler() checks that the button is
    // wired to it.
    form_->BitBtn1Click();

    QCOMPARE(messages_->informations, QStringList{u"Não pode fazer conferência de bancos iguais."_s});
    QCOMPARE(messages_->errors, QStringList());
    // Flattens a connection to a list of texts, so one comparison covers all five settings and a
    // failure reports the first one that differs.
    const auto settings = [](const db::Connection& c) {
        return QStringList{QString::fromStdString(c.hostName), QString::fromStdString(c.database),
                           QString::fromStdString(c.user), QString::fromStdString(c.password),
                           QString::number(c.port)};
    };
    // The extra parentheses keep the commas inside the braces from being read by the preprocessor
    // as further macro arguments.
    QCOMPARE(settings(form_->zcBanco1),
             (QStringList{host, database, userA, passwordA, QString::number(expectedPortA)}));
    QCOMPARE(settings(form_->zcBanco2),
             (QStringList{host, database, userB, passwordB, QString::number(expectedPortB)}));
    QVERIFY(!form_->zcBanco1.connected());
    QVERIFY(!form_->zcBanco2.connected());
    // The refusal leaves the buttons as they started: "Conectar" can be pressed again, and
    // "Desconectar" stays off because nothing is connected.
    QVERIFY(form_->BitBtn1->isEnabled());
    QVERIFY(!form_->BitBtn2->isEnabled());
}

void WindowTests::clickingConectarRunsItsHandler() {
    // Both sides start on 127.0.0.1; naming the same database stops before any connect.
    form_->edtDBDestino->setText(form_->edtDBOrigem->text());
    QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);
    QCOMPARE(messages_->informations, QStringList{u"Não pode fazer conferência de bancos iguais."_s});
    QCOMPARE(messages_->errors, QStringList());

    // A disabled button does nothing; "Registros Alterados" never does anything.
    QTest::mouseClick(form_->BitBtn2, Qt::LeftButton);
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    // Still the one message from the first click, so neither of the two later clicks reported
    // anything.
    QCOMPARE(messages_->informations.size(), 1);
    QCOMPARE(messages_->errors, QStringList());
}

void WindowTests::progress() {
    QProgressBar* tables = form_->ProgressBar1;
    QProgressBar* rows = form_->ProgressBar2;
    app::WindowProgress progress(tables, rows);
    // Minimum, maximum and value of a bar, read together because the starting calls change the
    // range as well as the value.
    const auto state = [](const QProgressBar* bar) {
        return QList<int>{bar->minimum(), bar->maximum(), bar->value()};
    };

    // Starting the tables leaves the row bar alone: it keeps its initial range of 0 to 100 until
    // rowsStart().
    progress.tablesStart(3);
    QCOMPARE(state(tables), (QList<int>{0, 3, 0}));
    QCOMPARE(state(rows), (QList<int>{0, 100, 0}));
    progress.rowsStart(2);
    progress.rowDone();
    // Rows are shown when events are processed (the first call always does so)...
    progress.processEvents();
    QCOMPARE(state(rows), (QList<int>{0, 2, 1}));
    // With the row shown above this makes three rows done of two announced. The bar must end at 2,
    // its maximum.
    progress.rowDone();
    progress.rowDone(); // one more than announced stays at the end
    // ...and whenever a table ends.
    progress.tableDone();
    QCOMPARE(state(rows), (QList<int>{0, 2, 2}));
    QCOMPARE(state(tables), (QList<int>{0, 3, 1}));
    // A table can end without a rowsStart() of its own; the table count still goes from 1 to 2.
    progress.tableDone();
    QCOMPARE(state(tables), (QList<int>{0, 3, 2}));

    // Nothing to do still shows an empty bar, not a "busy" one.
    progress.rowsStart(0);
    QCOMPARE(state(rows), (QList<int>{0, 1, 0}));
    progress.tablesStart(0);
    QCOMPARE(state(tables), (QList<int>{0, 1, 0}));
    progress.processEvents();
}

// Creates the application object that widgets need, then runs the slots. The .moc include below is
// needed because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(WindowTests)
#include "WindowTests.moc"
