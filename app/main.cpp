#include <QApplication>
#include <QDir>
#include <QFontDatabase>

#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/CommandLine.h"
#include "compare/HugePages.h"
#include "app/ApplicationTitle.h"
#include "app/MainWindow.h"
#ifdef _WIN32
#include "app/WindowsStart.h"
#endif

namespace {

// Debian's fonts-wine ships Tahoma-metric faces where fontconfig does not look; without
// them the window falls back to a face of other widths. Registering them with this
// process is enough, and touches no system setting.
void loadTahomaFromWine() {
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) return;
    const QDir wine(QStringLiteral("/usr/share/wine/fonts"));
    for (const QString& file : {QStringLiteral("tahoma.ttf"), QStringLiteral("tahomabd.ttf")}) {
        if (wine.exists(file)) QFontDatabase::addApplicationFont(wine.filePath(file));
    }
}

} // namespace

int main(int argc, char* argv[]) {
    compare::runWithHugePageHeap(argv);
    // Decided before any QApplication exists: a scheduled check has no display to open.
#ifdef _WIN32
    const std::vector<std::string> arguments = app::utf8Arguments();
    if (cli::wantsCommandLine(arguments)) {
        app::useParentConsole();
        return cli::runCommandLine(arguments);
    }
#else
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (cli::wantsCommandLine(arguments)) return cli::runCommandLine(arguments);
#endif
    QApplication application(argc, argv);
    // Only the name: a display name would also be appended to every window title.
    const QString program = argc > 0 && argv[0] != nullptr ? QString::fromLocal8Bit(argv[0])
                                                            : QCoreApplication::applicationFilePath();
    QApplication::setApplicationName(app::applicationTitle(program));
    loadTahomaFromWine();

    // A top-level window of its own, so it gets its own taskbar button.
    app::TForm1 form;
    form.show();
    return QApplication::exec();
}
