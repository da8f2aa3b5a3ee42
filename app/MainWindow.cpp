#include "app/MainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include <exception>
#include <optional>
#include <string>

#include "app/WindowProgress.h"
#include "compare/Comparison.h"
#include "db/Error.h"

namespace app {

QString defaultPassword() { return QString::fromUtf8(CONFERENCIA_DEFAULT_PASSWORD); }

namespace {

// Gap between an edit's caption and the edit below it.
constexpr int labelSpacing = 3;

QFont pixelFont(const QStringList& families, QFont::StyleHint hint, bool bold) {
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(hint);
    font.setPixelSize(13);
    font.setBold(bold);
    return font;
}

// An edit with its caption just above it, left-aligned with it; the caption is the
// edit's buddy label and its accessible name.
QLineEdit* labelledEdit(QWidget* parent, const QString& name, const QString& caption, const QRect& geometry,
                        const QString& text) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setGeometry(geometry);
    edit->setAccessibleName(caption);
    edit->setCursorPosition(0);

    auto* label = new QLabel(caption, parent);
    label->setObjectName(name + QStringLiteral("Label"));
    label->setBuddy(edit);
    label->adjustSize();
    label->move(geometry.left(), geometry.top() - labelSpacing - label->height());
    return edit;
}

QPushButton* button(QWidget* parent, const QString& name, const QString& caption, const QRect& geometry) {
    auto* result = new QPushButton(caption, parent);
    result->setObjectName(name);
    result->setGeometry(geometry);
    return result;
}

QProgressBar* progressBar(QWidget* parent, const QString& name, const QRect& geometry) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setGeometry(geometry);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

void showAsterisks(QLineEdit* edit) {
    edit->setEchoMode(QLineEdit::Password);
    // Styles mask with a bullet by default; this one shows typed characters as '*'.
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
}

void applySettings(db::Connection& connection, const QLineEdit* host, const QLineEdit* database,
                   const QLineEdit* password, const QLineEdit* user, const QLineEdit* port) {
    // Taken exactly as typed: no trimming and no case change.
    connection.hostName = host->text().toStdString();
    connection.database = database->text().toStdString();
    connection.password = password->text().toStdString();
    connection.user = user->text().toStdString();
    connection.port = db::parsePort(port->text().toStdString());
}

void initialSettings(db::Connection& connection) {
    connection.hostName = "127.0.0.1";
    connection.port = 3306;
    connection.user = "root";
    connection.password = defaultPassword().toStdString();
    connection.database.clear();
}

} // namespace

TForm1::TForm1(Messages* messages, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      ownMessages_(messages == nullptr ? std::make_unique<DialogMessages>() : nullptr),
      messages_(messages == nullptr ? ownMessages_.get() : messages) {
    initialSettings(zcBanco1);
    initialSettings(zcBanco2);

    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Conferência de Bancos"));
    // Set before any child exists: the captions size themselves from the inherited font.
    // Where Tahoma is missing, Arial or its metric twin Liberation Sans keeps every caption
    // inside its control; the usual sans-serif fallback is wider and clips "Registros
    // Alterados". Qt does not follow fontconfig's Arial alias here, hence both names.
    setFont(pixelFont({QStringLiteral("Tahoma"), QStringLiteral("Arial"), QStringLiteral("Liberation Sans")},
                      QFont::SansSerif, false));
    setFixedSize(898, 241);

    const QString host = QStringLiteral("127.0.0.1");
    const QString user = QStringLiteral("root");
    const QString password = defaultPassword();
    const QString port = QStringLiteral("3306");

    // Created in tab order, which is also the order of the focus chain.
    Panel1 = new Panel(QStringLiteral("ORIGEM"), this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, 898, 68);
    edtHostNameOrigem = labelledEdit(Panel1, QStringLiteral("edtHostNameOrigem"), QStringLiteral("Host Name"),
                                     QRect(5, 41, 242, 24), host);
    edtUsuarioOrigem = labelledEdit(Panel1, QStringLiteral("edtUsuarioOrigem"), QStringLiteral("Usuário"),
                                    QRect(250, 40, 169, 24), user);
    edtSenhaOrigem = labelledEdit(Panel1, QStringLiteral("edtSenhaOrigem"), QStringLiteral("Senha"),
                                  QRect(423, 40, 177, 24), password);
    edtDBOrigem = labelledEdit(Panel1, QStringLiteral("edtDBOrigem"), QStringLiteral("Data Base A"),
                               QRect(603, 41, 196, 24), QStringLiteral("bdlocal"));
    edtPortaA = labelledEdit(Panel1, QStringLiteral("edtPortaA"), QStringLiteral("Porta A"),
                             QRect(803, 40, 91, 24), port);

    Panel2 = new Panel(QStringLiteral("DESTINO"), this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(0, 68, 898, 64);
    edtHostNameDestino = labelledEdit(Panel2, QStringLiteral("edtHostNameDestino"), QStringLiteral("Host Name"),
                                      QRect(5, 35, 242, 24), host);
    edtUsuarioDestino = labelledEdit(Panel2, QStringLiteral("edtUsuarioDestino"), QStringLiteral("Usuário"),
                                     QRect(250, 35, 169, 24), user);
    edtSenhaDestino = labelledEdit(Panel2, QStringLiteral("edtSenhaDestino"), QStringLiteral("Senha"),
                                   QRect(423, 35, 177, 24), password);
    edtDBDestino = labelledEdit(Panel2, QStringLiteral("edtDBDestino"), QStringLiteral("Data Base B"),
                                QRect(603, 35, 196, 24), QStringLiteral("bdonline"));
    edtPortaB = labelledEdit(Panel2, QStringLiteral("edtPortaB"), QStringLiteral("Porta B"),
                             QRect(803, 35, 91, 24), port);
    showAsterisks(edtSenhaOrigem);
    showAsterisks(edtSenhaDestino);

    const QFont buttonFont = pixelFont({QStringLiteral("Courier New")}, QFont::TypeWriter, true);
    BitBtn1 = button(this, QStringLiteral("BitBtn1"), QStringLiteral("Conectar"), QRect(8, 138, 120, 24));
    BitBtn1->setFont(buttonFont);
    BitBtn2 = button(this, QStringLiteral("BitBtn2"), QStringLiteral("Desconectar"), QRect(134, 138, 120, 24));
    BitBtn2->setFont(buttonFont);
    BitBtn2->setEnabled(false);
    Button1 = button(this, QStringLiteral("Button1"), QStringLiteral("Registro Faltandos"), QRect(8, 176, 121, 25));
    // Never enabled: the changed-records comparison does not exist.
    Button2 = button(this, QStringLiteral("Button2"), QStringLiteral("Registros Alterados"), QRect(8, 207, 121, 25));
    Button2->setEnabled(false);
    ProgressBar1 = progressBar(this, QStringLiteral("ProgressBar1"), QRect(135, 176, 664, 25));
    ProgressBar2 = progressBar(this, QStringLiteral("ProgressBar2"), QRect(135, 207, 664, 25));

    // Stated as well, so a later change in creation order cannot reshuffle Tab.
    QWidget* const tabOrder[] = {edtHostNameOrigem, edtUsuarioOrigem, edtSenhaOrigem, edtDBOrigem, edtPortaA,
                                 edtHostNameDestino, edtUsuarioDestino, edtSenhaDestino, edtDBDestino, edtPortaB,
                                 BitBtn1, BitBtn2, Button1, Button2};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // While a connection waits for its server, the window goes on painting and taking
    // clicks; a click handled then may close the connection that waits (see db::Call).
    db::setWaitHandler([] { QCoreApplication::processEvents(); });

    connect(BitBtn1, &QPushButton::clicked, this, [this] { guarded([this] { BitBtn1Click(); }); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { guarded([this] { BitBtn2Click(); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { startRun(); });
}

TForm1::~TForm1() { db::setWaitHandler({}); }

void TForm1::closeEvent(QCloseEvent* event) {
    if (running_ > 0) {
        closing_ = true;
        zcBanco1.disconnect();
        zcBanco2.disconnect();
    }
    QWidget::closeEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    closing_ = false;
    if (centred_ || event->spontaneous()) return;
    centred_ = true;
    if (const QScreen* where = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(where->geometry().center());
        move(frame.topLeft());
    }
}

template <typename Handler>
void TForm1::guarded(Handler handler) noexcept {
    struct Running {
        int& count;
        explicit Running(int& c) : count(c) { ++count; }
        ~Running() { --count; }
    } running(running_);
    std::optional<QString> message;
    try {
        handler();
    } catch (const std::exception& error) {
        message = QString::fromUtf8(error.what());
    } catch (...) {
        message = QStringLiteral("Erro desconhecido");
    }
    if (message && !closing_) showError(*message);
    runPending();
}

void TForm1::showError(const QString& message) noexcept {
    // Showing the box must not throw either: the event loop has to go on.
    try {
        messages_->error(message);
    } catch (...) {
    }
}

void TForm1::startRun() {
    // A click handled while a statement waits cannot use that statement's connection until
    // it returns. Between two rows of a run none waits, which is where a click inside a run
    // has always started its own run; so the run starts at the next such moment, or right
    // after the handler that waited, whichever comes first.
    if (zcBanco1.busy() || zcBanco2.busy()) {
        runPending_ = true;
        return;
    }
    guarded([this] { Button1Click(); });
}

void TForm1::runPending() {
    if (!runPending_ || closing_ || zcBanco1.busy() || zcBanco2.busy()) return;
    runPending_ = false;
    guarded([this] { Button1Click(); });
}

void TForm1::BitBtn1Click() {
    // Any failure leaves both sides closed and the buttons in the disconnected state, so
    // a half-open pair (A open, B refused) can never be compared.
    const auto recover = [this] {
        BitBtn1->setEnabled(true);
        BitBtn2->setEnabled(false);
        zcBanco1.disconnect();
        zcBanco2.disconnect();
    };
    try {
        zcBanco1.disconnect();
        zcBanco2.disconnect();
        applySettings(zcBanco1, edtHostNameOrigem, edtDBOrigem, edtSenhaOrigem, edtUsuarioOrigem, edtPortaA);
        applySettings(zcBanco2, edtHostNameDestino, edtDBDestino, edtSenhaDestino, edtUsuarioDestino, edtPortaB);
        // Port and user do not count: the same server reached twice is the same database.
        if (zcBanco1.hostName == zcBanco2.hostName && zcBanco1.database == zcBanco2.database) {
            messages_->information(QStringLiteral("Não pode fazer conferência de bancos iguais."));
            return;
        }
        zcBanco1.connect();
        zcBanco2.connect();
        BitBtn2->setEnabled(true);
        BitBtn1->setEnabled(false);
    } catch (const std::exception& error) {
        const std::string message = error.what();
        recover();
        throw db::Error(message);
    } catch (...) {
        recover();
        throw;
    }
}

void TForm1::BitBtn2Click() {
    zcBanco1.disconnect();
    zcBanco2.disconnect();
    BitBtn1->setEnabled(true);
    BitBtn2->setEnabled(false);
}

void TForm1::Button1Click() {
    // Works on whatever the connections hold: a closed one is opened by the run's first
    // query with its current settings, without the same-database check or button changes.
    WindowProgress progress(ProgressBar1, ProgressBar2, [this] { runPending(); });
    compare::GerarRegistros(zcBanco1, zcBanco2, progress);
    messages_->information(QStringLiteral("Conferência Concluida."));
}

} // namespace app
