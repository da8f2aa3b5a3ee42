/*
 * Counts tables and rows as a comparison reports them. Starting a count resets its bar; later
 * steps reach the bars when a table ends or processEvents() gets past its interval.
 */
#include "app/WindowProgress.h"

#include <QCoreApplication>

#include <algorithm>

namespace app {

namespace {
constexpr qint64 kEventIntervalMs = 10;
}

void WindowProgress::tablesStart(int count) {
    tablesDone_ = 0;
    start(tables_, count);
}

void WindowProgress::tableDone() {
    ++tablesDone_;
    showCounts();
}

void WindowProgress::rowsStart(int count) {
    rowsDone_ = 0;
    start(rows_, count);
}

void WindowProgress::processEvents() {
    // The timer is invalid until its first start, so the first call goes through.
    if (sinceEvents_.isValid() && sinceEvents_.elapsed() < kEventIntervalMs) return;
    showCounts();
    QCoreApplication::processEvents();
    // Started after the events, so time spent in their handlers does not shorten the next
    // interval.
    sinceEvents_.start();
    if (atRest_) atRest_();
}

void WindowProgress::showCounts() {
    show(tables_, tablesDone_);
    show(rows_, rowsDone_);
}

void WindowProgress::start(QProgressBar* bar, int count) {
    if (bar == nullptr) return;
    bar->setRange(0, std::max(count, 1));
    bar->setValue(0);
}

void WindowProgress::show(QProgressBar* bar, int done) {
    if (bar == nullptr) return;
    bar->setValue(std::clamp(done, bar->minimum(), bar->maximum()));
}

} // namespace app
