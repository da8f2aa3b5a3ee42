// Times the comparison as the window runs it: the same run with a no-op progress, with
// the window's progress on two bars (setValue and processEvents per row), and through the
// real window's "Conectar" and "Registro Faltandos" handlers, under the offscreen platform.

#include <unistd.h>

#include <QApplication>
#include <QProgressBar>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "compare/HugePages.h"
#include "app/MainWindow.h"
#include "app/Messages.h"
#include "app/WindowProgress.h"
#include "bench/Measure.h"
#include "bench/Options.h"
#include "bench/Session.h"
#include "compare/Comparison.h"
#include "compare/Progress.h"
#include "db/Connection.h"

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

// Keeps what the window would have shown, so no modal box stops the run.
class RecordedMessages final : public app::Messages {
public:
    // Texts are appended, not replaced, so the exact comparison after Button1Click also fails if
    // connecting had already left a message.
    void information(const QString& text) override { shown += text; }
    void error(const QString& message) override { errors += message; }
    QString shown;
    QString errors;
};

enum class Variant { Quiet, Bars, Window };

// One row of the plan: name labels the printed lines and the run's directory, what is printed once
// in the introduction.
struct VariantInfo {
    Variant variant;
    const char* name;
    const char* what;
};

// quiet must stay first: run() pushes the medians in this order and takes medians[0] as the base
// of each overhead.
const VariantInfo variants[] = {
    {Variant::Quiet, "quiet", "GerarRegistros with a no-op progress"},
    {Variant::Bars, "bars", "GerarRegistros with app::WindowProgress on two bars (as the window's) of a shown widget"},
    {Variant::Window, "window", "TForm1: BitBtn1Click (Conectar), then the timed Button1Click"},
};

// The run itself, inside the forked child. Connecting is not timed in any variant.
void runVariant(Variant variant, const Session& session, const std::filesystem::path& directory, RunResult& out) {
    // QApplication takes argc by reference and keeps using argv, so these locals are declared
    // before it and outlive it.
    int argc = 1;
    char name[] = "conferencia_bench_window";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    if (variant == Variant::Window) {
        // Declared before the form, which receives its address, so it is destroyed after the form.
        RecordedMessages messages;
        app::TForm1 form(&messages);
        form.show();
        // Port 0 replaces the host with localhost, and the port field then reads 0; with another
        // port the session's host goes in unchanged.
        const auto host = [](const ServerAddress& address) {
            return QString::fromStdString(address.port != 0 ? address.host : "localhost");
        };
        form.edtHostNameOrigem->setText(host(session.toolAddressA()));
        form.edtHostNameDestino->setText(host(session.toolAddressB()));
        form.edtPortaA->setText(QString::number(session.toolAddressA().port));
        form.edtPortaB->setText(QString::number(session.toolAddressB().port));
        form.edtUsuarioOrigem->setText("root");
        form.edtUsuarioDestino->setText("root");
        form.edtSenhaOrigem->setText("");
        form.edtSenhaDestino->setText("");
        form.edtDBOrigem->setText(QString::fromStdString(session.dataset().databaseA));
        form.edtDBDestino->setText(QString::fromStdString(session.dataset().databaseB));
        // Lets Qt handle the events pending from showing and filling the form before the timed
        // part.
        QApplication::processEvents();
        form.BitBtn1Click();
        // Success is read from the connections themselves; without this check the click below
        // would be timed against a missing connection.
        if (!form.zcBanco1.connected() || !form.zcBanco2.connected()) {
            throw std::runtime_error("Conectar did not connect: " + messages.shown.toStdString());
        }
        // The handler writes its scripts to the current directory.
        if (::chdir(directory.c_str()) != 0) throw std::runtime_error("cannot enter " + directory.string());
        // These counts are subtracted afterwards, so statements sent while connecting stay out: 5
        // before the click and 105 after it give 100.
        const std::uint64_t a = form.zcBanco1.statementCount(), b = form.zcBanco2.statementCount();
        const auto start = Clock::now();
        form.Button1Click();
        out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        out.statementsA = form.zcBanco1.statementCount() - a;
        out.statementsB = form.zcBanco2.statementCount() - b;
        // The only proof of a complete run is this exact text, so it has to change together with
        // the window's wording.
        if (messages.shown != QStringLiteral("Conferência Concluida.")) {
            throw std::runtime_error("unexpected message: " + messages.shown.toStdString());
        }
        return;
    }

    // Quiet and Bars both come here and share the whole setup, bars included, so that they differ
    // only in the progress object used.
    db::Connection bancoA, bancoB;
    session.configure(bancoA, bancoB);
    bancoA.connect();
    bancoB.connect();
    // Bars like the window's: same size, no text.
    QWidget holder;
    holder.resize(680, 70);
    // The holder, as parent, owns both bars and deletes them when it leaves scope.
    auto* tables = new QProgressBar(&holder);
    auto* rows = new QProgressBar(&holder);
    tables->setGeometry(8, 8, 664, 25);
    rows->setGeometry(8, 39, 664, 25);
    tables->setTextVisible(false);
    rows->setTextVisible(false);
    // Shown in the quiet variant too, so the cost of having the widget on screen is common to
    // both.
    holder.show();
    QApplication::processEvents();
    compare::Progress quiet;
    app::WindowProgress bars(tables, rows);
    // A plain compare::Progress serves as the no-op one. Both objects exist in either variant;
    // only the calls made through this reference differ.
    compare::Progress& progress = variant == Variant::Quiet ? quiet : static_cast<compare::Progress&>(bars);
    const auto start = Clock::now();
    // No mode given: the default, which is what Button1Click runs.
    compare::GerarRegistros(bancoA, bancoB, progress, directory);
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    out.statementsA = bancoA.statementCount();
    out.statementsB = bancoB.statementCount();
}

// Measures the variants one after another and returns 0 only if each run succeeded and wrote the
// expected number of inserts.
int run(const Options& options) {
    Session session(options, std::cout);
    // With buildOnly the program ends once the Session is constructed, before anything is
    // measured.
    if (options.buildOnly) return 0;
    // Qt wants a private runtime directory; the scratch directory is one (mode 0700).
    ::setenv("XDG_RUNTIME_DIR", session.scratch().c_str(), 0);
    // main() gives this variable a value beforehand, so getenv does not return null here, which
    // must not be streamed.
    std::cout << "Each run: a forked child starts a QApplication (QT_QPA_PLATFORM=" << std::getenv("QT_QPA_PLATFORM")
              << "), connects both databases, and times one whole comparison in the default check mode;"
                 " peak RSS is the child's VmHWM.\n";
    for (const auto& info : variants) std::cout << "  " << info.name << ": " << info.what << "\n";
    session.measureFloor(options.runs);

    // Both sides' rows count: 1,000,000 per side compared in 4 s is 500,000 rows/s.
    const double sourceRows = 2.0 * static_cast<double>(session.dataset().rowsPerSide);
    // The names cross over: a row found only in A is missing from the destino, so it must appear
    // as an insert in ExecutarDestino.sql.
    const std::uint64_t expectedDestino = session.dataset().onlyInA(), expectedOrigem = session.dataset().onlyInB();
    std::printf("%-8s %-4s %9s %11s %11s %11s %10s %7s  %s\n", "variant", "run", "wall s", "rows/s", "stmts A",
                "stmts B", "peak RSS", "floor", "scripts");
    std::vector<double> medians;
    long baselineKiB = 0;
    bool ok = true;
    for (const auto& info : variants) {
        std::vector<double> times, peaks;
        for (int run = 1; run <= options.runs; ++run) {
            const auto directory = session.runDirectory(std::string(info.name) + "-" + std::to_string(run));
            // Each run has its own process because VmHWM never falls: in a shared one, a later run
            // would report the peak of an earlier one.
            RunResult result = runInChild([&](RunResult& out) { runVariant(info.variant, session, directory, out); });
            // An empty error text means success. A failed run adds nothing to the medians, and the
            // continue skips remove_all, so its directory stays.
            if (result.error[0] != '\0') {
                std::printf("%-8s #%-3d failed: %s\n", info.name, run, result.error);
                ok = false;
                continue;
            }
            const ScriptFile destino = readScript(directory / "ExecutarDestino.sql");
            const ScriptFile origem = readScript(directory / "ExecutarOrigem.sql");
            // Only the number of inserts is compared, not their contents. A mismatch marks the
            // line and the exit status, but the time still counts.
            const bool right = destino.inserts == expectedDestino && origem.inserts == expectedOrigem;
            ok = ok && right;
            std::printf("%-8s #%-3d %9.3f %11s %11s %11s %10s %7s  %s\n", info.name, run, result.seconds,
                        grouped(static_cast<std::uint64_t>(sourceRows / result.seconds)).c_str(),
                        grouped(result.statementsA).c_str(), grouped(result.statementsB).c_str(),
                        mib(result.peakKiB * 1024.0).c_str(), session.ofFloor(result.seconds).c_str(),
                        right ? "ok" : "WRONG insert count");
            // Makes each result visible as it arrives even when the output is a pipe or a file.
            std::fflush(stdout);
            times.push_back(result.seconds);
            peaks.push_back(static_cast<double>(result.peakKiB));
            baselineKiB = result.baselineKiB;
            std::filesystem::remove_all(directory);
        }
        // A variant without a successful run still pushes a 0, which keeps medians[i] lined up
        // with variants[i].
        medians.push_back(times.empty() ? 0 : median(times));
        std::printf("%-8s %-4s %9.3f %11s %11s %11s %10s %7s\n", info.name, "med", medians.back(),
                    times.empty() ? "-" : grouped(static_cast<std::uint64_t>(sourceRows / medians.back())).c_str(),
                    "", "", mib(median(peaks) * 1024.0).c_str(), session.ofFloor(medians.back()).c_str());
    }
    std::cout << "RSS at fork (in every peak above, before QApplication): " << mib(baselineKiB * 1024.0) << "\n";
    std::cout << "\nMedians (" << options.runs << " runs), overhead against quiet:\n";
    for (std::size_t i = 0; i < medians.size(); ++i) {
        // Quiet at 2.0 s and window at 2.5 s give (2.5 / 2.0 - 1) * 100 = +25.0 %. Without a quiet
        // median there is no base to divide by, and 0 is printed.
        const double overhead = medians[0] > 0 ? (medians[i] / medians[0] - 1) * 100 : 0;
        std::printf("  %-8s %9.3f s  %+7.1f %%\n", variants[i].name, medians[i], overhead);
    }
    return ok ? 0 : 1;
}

} // namespace

// The platform variable is set before runProgram calls run(), so the forked children inherit it
// before they construct their QApplication.
int main(int argc, char** argv) {
    compare::runWithHugePageHeap(argv);
    // Headless by default; a caller may still choose another platform.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return bench::runProgram(argc, argv, "", "", run);
}
