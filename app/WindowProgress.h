#pragma once

#include <QPointer>
#include <QProgressBar>

#include "compare/Progress.h"

namespace app {

// Shows a comparison's progress on the window: tables on one bar, rows of the current
// table on the other, and keeps the window responsive while the comparison runs.
class WindowProgress final : public compare::Progress {
public:
    WindowProgress(QProgressBar* tables, QProgressBar* rows) : tables_(tables), rows_(rows) {}

    void tablesStart(int count) override { start(tables_, count); }
    void tableDone() override { advance(tables_); }
    void rowsStart(int count) override { start(rows_, count); }
    void rowDone() override { advance(rows_); }
    // Repaints the bars and handles clicks, which may start another handler right here.
    void processEvents() override;

    // Range 0..count at position 0. A count of 0 shows an empty bar with range 0..1,
    // because QProgressBar turns a 0..0 range into a moving "busy" indicator.
    static void start(QProgressBar* bar, int count);
    // One step on, stopping at the maximum (a nested run may have shortened the range).
    static void advance(QProgressBar* bar);

private:
    // Guarded: a handler run from processEvents() could in principle delete the window.
    QPointer<QProgressBar> tables_;
    QPointer<QProgressBar> rows_;
};

} // namespace app
