#include <QApplication>

#include "app/ApplicationTitle.h"
#include "app/MainWindow.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // Only the name: a display name would also be appended to every window title.
    const QString program = argc > 0 && argv[0] != nullptr ? QString::fromLocal8Bit(argv[0])
                                                            : QCoreApplication::applicationFilePath();
    QApplication::setApplicationName(app::applicationTitle(program));

    // A top-level window of its own, so it gets its own taskbar button.
    app::TForm1 form;
    form.show();
    return QApplication::exec();
}
