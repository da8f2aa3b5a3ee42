#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressBar>

#include <functional>

#include "compare/Progress.h"

namespace app {

// Shows a comparison's progress on the window: tables on one bar, rows of the current
// table on the other, and keeps the window responsive while the comparison runs.
//
// A row is compared in a few microseconds; repainting a bar or processing events takes
// far longer. So rows are counted here and shown, together with processing events, at
// most every few milliseconds, and always when a table ends: the window looks and
// responds the same, and the run is not slowed down by it.
class WindowProgress final : public compare::Progress {
public:
    // atRest runs after each turn of event processing: between rows, where the comparison
    // has no statement under way.
    WindowProgress(QProgressBar* tables, QProgressBar* rows, std::function<void()> atRest = {})
        : tables_(tables), rows_(rows), atRest_(std::move(atRest)) {}

    void tablesStart(int count) override;
    void tableDone() override;
    void rowsStart(int count) override;
    void rowDone() override { ++rowsDone_; }
    // Shows the counts, then handles pending events, which may start another handler
    // right here (a click on "Desconectar", another run).
    void processEvents() override;

    // Range 0..count at position 0. A count of 0 shows an empty bar with range 0..1,
    // because QProgressBar turns a 0..0 range into a moving "busy" indicator.
    static void start(QProgressBar* bar, int count);
    // Shows done steps, stopping at the maximum (a nested run may have shortened the range).
    static void show(QProgressBar* bar, int done);

private:
    void showCounts();

    // Guarded: a handler run from processEvents() could in principle delete the window.
    QPointer<QProgressBar> tables_;
    QPointer<QProgressBar> rows_;
    int tablesDone_ = 0;
    int rowsDone_ = 0;
    QElapsedTimer sinceEvents_;
    std::function<void()> atRest_;
};

} // namespace app
