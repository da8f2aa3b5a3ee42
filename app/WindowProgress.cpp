#include "app/WindowProgress.h"

#include <QCoreApplication>

#include <algorithm>

namespace app {

void WindowProgress::processEvents() { QCoreApplication::processEvents(); }

void WindowProgress::start(QProgressBar* bar, int count) {
    if (bar == nullptr) return;
    bar->setRange(0, std::max(count, 1));
    bar->setValue(0);
}

void WindowProgress::advance(QProgressBar* bar) {
    if (bar == nullptr) return;
    bar->setValue(std::min(bar->value() + 1, bar->maximum()));
}

} // namespace app
