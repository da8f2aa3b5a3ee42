#pragma once

// The program's only window. It owns the two connections for its whole life and runs
// every button handler on the GUI thread; a comparison processes events as it goes, so a
// click may run another handler inside a running one. Nothing is disabled during a run.

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <memory>

#include "app/Messages.h"
#include "app/Panel.h"
#include "db/Connection.h"

namespace app {

// The text that pre-fills both password boxes and the connections' password; chosen at
// build time (the DefaultPassword cache variable), empty by default.
QString defaultPassword();

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Without messages the window shows the real dialogs; a given object is not owned
    // and must outlive the window.
    explicit TForm1(Messages* messages = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    // The handlers behind the buttons. They raise db::Error (or any std::exception) like
    // the layers below; the buttons' clicks go through guarded(), which shows the error
    // box instead of letting an exception reach Qt's event loop.
    void BitBtn1Click();
    void BitBtn2Click();
    void Button1Click();

    // Database A (panel "ORIGEM") and database B (panel "DESTINO").
    db::Connection zcBanco1;
    db::Connection zcBanco2;

    Panel* Panel1;
    QLineEdit* edtHostNameOrigem;
    QLineEdit* edtUsuarioOrigem;
    QLineEdit* edtSenhaOrigem;
    QLineEdit* edtDBOrigem;
    QLineEdit* edtPortaA;
    Panel* Panel2;
    QLineEdit* edtHostNameDestino;
    QLineEdit* edtUsuarioDestino;
    QLineEdit* edtSenhaDestino;
    QLineEdit* edtDBDestino;
    QLineEdit* edtPortaB;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QPushButton* Button1;
    QPushButton* Button2;
    QProgressBar* ProgressBar1;
    QProgressBar* ProgressBar2;

protected:
    void showEvent(QShowEvent* event) override;
    // Closing while a handler still runs (a run, a connect waiting for its server) closes
    // both connections, so that handler fails at once and the program can end.
    void closeEvent(QCloseEvent* event) override;

private:
    template <typename Handler>
    void guarded(Handler handler) noexcept;
    void showError(const QString& message) noexcept;
    // "Registro Faltandos" clicked: runs now, or, while a connection waits for its server,
    // at the next moment none does (see runPending()).
    void startRun();
    // Runs a run that was clicked while a connection waited, if one was and none waits now.
    void runPending();

    std::unique_ptr<Messages> ownMessages_;
    Messages* messages_;
    bool centred_ = false;
    // Handlers under way (they nest while events are processed), and whether the window
    // has been closed under them: their failure is then no news to anyone.
    int running_ = 0;
    bool closing_ = false;
    bool runPending_ = false;
};

} // namespace app
