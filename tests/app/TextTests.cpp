// The two text rules of the window that need no window: the error box's text and the
// application title taken from the program file's name.

#include <QTest>

#include "app/ApplicationTitle.h"
#include "app/Messages.h"

using namespace Qt::StringLiterals;

// Checks two pure text functions against tables of input and expected output. Qt Test runs each
// _data method first, then calls the test of the same name once per row, and QFETCH picks the
// row's values by column name. The rows mark out the edges of each rule, so a change to either
// function should show up as a named row.
class TextTests : public QObject {
    Q_OBJECT

private slots:
    void errorBoxText_data();
    void errorBoxText();
    void applicationTitle_data();
    void applicationTitle();
};

// The rows fit one rule: after line breaks are normalised, a period is added only when the last
// character's code is above 46, the period's own. So '/' (47) and ':' (58) get one, while '-'
// (45), ',' (44) and a quote (39) do not, and empty text stays empty.
void TextTests::errorBoxText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("empty") << u""_s << u""_s;
    QTest::newRow("ends in a letter") << u"Cannot connect to SQL server"_s << u"Cannot connect to SQL server."_s;
    QTest::newRow("ends in a digit") << u"Erro 1049"_s << u"Erro 1049."_s;
    QTest::newRow("ends in a quote, code 39") << u"SQL Error: Unknown database 'x'"_s
                                              << u"SQL Error: Unknown database 'x'"_s;
    QTest::newRow("ends in a colon") << u"Valor:"_s << u"Valor:."_s;
    QTest::newRow("ends in a slash, code 47") << u"a/"_s << u"a/."_s;
    QTest::newRow("ends in a period") << u"Tipo não existente."_s << u"Tipo não existente."_s;
    QTest::newRow("ends in a hyphen, code 45") << u"a-"_s << u"a-"_s;
    QTest::newRow("ends in a comma") << u"a,"_s << u"a,"_s;
    QTest::newRow("ends in a space") << u"a "_s << u"a "_s;
    QTest::newRow("ends in a parenthesis") << u"(using password: YES)"_s << u"(using password: YES)"_s;
    QTest::newRow("ends in an accented letter") << u"não é"_s << u"não é."_s;
    QTest::newRow("lone CR becomes a line break") << u"Erro em GerarRegistros.\rSQL Error: x"_s
                                                  << u"Erro em GerarRegistros.\nSQL Error: x."_s;
    QTest::newRow("CR LF becomes one line break") << u"a\r\nb"_s << u"a\nb."_s;
    QTest::newRow("LF stays a line break") << u"a\nb"_s << u"a\nb."_s;
    QTest::newRow("ends in CR: no period") << u"a\r"_s << u"a\n"_s;
    QTest::newRow("ends in CR LF: no period") << u"a\r\n"_s << u"a\n"_s;
    // The first CR stands alone and the second pairs with the LF, so three characters give two
    // line breaks.
    QTest::newRow("CR CR LF") << u"a\r\r\nb"_s << u"a\n\nb."_s;
    QTest::newRow("chain of steps")
        << u"Erro em GerarRegistros.\rErro em RegistroFaltando.\rErro em SaveRecord.\rTipo não existente.ftBoolean"_s
        << u"Erro em GerarRegistros.\nErro em RegistroFaltando.\nErro em SaveRecord.\nTipo não existente.ftBoolean."_s;
}

void TextTests::errorBoxText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(app::errorBoxText(message), shown);
}

// The expected title is the part after the last slash, cut at its first period, with everything
// after the first character lowered. For example, /opt/Project1.exe gives Project1.
void TextTests::applicationTitle_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("title");

    QTest::newRow("installed program") << u"/usr/local/bin/conferencia"_s << u"conferencia"_s;
    QTest::newRow("relative path") << u"./build/app/conferencia"_s << u"conferencia"_s;
    QTest::newRow("extension dropped") << u"/opt/Project1.exe"_s << u"Project1"_s;
    QTest::newRow("cut at the first period") << u"Conferencia.v2.bin"_s << u"Conferencia"_s;
    QTest::newRow("later letters lowered") << u"CONFERENCIA"_s << u"Conferencia"_s;
    // The first character is not raised either, so a lower-case program name keeps a lower-case
    // title.
    QTest::newRow("first letter kept") << u"conFERENCIA"_s << u"conferencia"_s;
    QTest::newRow("accented letters lowered") << u"/x/CONFERÊNCIA"_s << u"Conferência"_s;
    QTest::newRow("digits untouched") << u"App2Go"_s << u"App2go"_s;
    QTest::newRow("one letter") << u"X.exe"_s << u"X"_s;
    // The cut falls before the first character, which leaves an empty title.
    QTest::newRow("starts with a period") << u"/x/.hidden"_s << u""_s;
    QTest::newRow("empty") << u""_s << u""_s;
}

void TextTests::applicationTitle() {
    QFETCH(QString, program);
    QFETCH(QString, title);
    QCOMPARE(app::applicationTitle(program), title);
}

// Creates no application object, which is enough for functions that only take and return strings;
// a test that opens a widget would need QTEST_MAIN.
QTEST_APPLESS_MAIN(TextTests)
#include "TextTests.moc"
