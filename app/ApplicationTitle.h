#pragma once

#include <QString>

namespace app {

// The title message boxes carry: the program file's name up to its first period, with
// every letter after the first lowered ("/opt/bin/Project1.exe" gives "Project1",
// "CONFERENCIA" gives "Conferencia"). The first letter keeps its case.
QString applicationTitle(const QString& programPath);

} // namespace app
