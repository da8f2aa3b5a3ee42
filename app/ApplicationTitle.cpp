/*
 * Turns a program path into a title by string work alone.
 */
#include "app/ApplicationTitle.h"

#include <QFileInfo>

namespace app {

QString applicationTitle(const QString& programPath) {
    QString name = QFileInfo(programPath).fileName();
    // A leading period, as in ".app", leaves an empty title.
    if (const qsizetype period = name.indexOf(u'.'); period >= 0) name.truncate(period);
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    return name;
}

} // namespace app
