#pragma once

#include "compare/Trace.h"

namespace compare {

// What a comparison tells the outside world while it runs. The window shows it on its two
// progress bars and processes pending events in processEvents(); headless callers keep
// the defaults. Every call may re-enter the caller's own handlers (a click handled while
// events are processed), so the scan re-checks its queries after each of them.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void tablesStart(int /*count*/) {}
    virtual void tableDone() {}
    virtual void rowsStart(int /*count*/) {}
    virtual void rowDone() {}
    virtual void processEvents() {}
    // A pass is done with a table: how it was read.
    virtual void tableRead(const TableTrace& /*trace*/) {}
};

} // namespace compare
