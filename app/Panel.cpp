/*
 * Draws a raised frame and, on each repaint, its caption over it.
 */
#include "app/Panel.h"

#include <QPainter>

namespace app {

Panel::Panel(const QString& caption, QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setCaption(caption);
}

void Panel::setCaption(const QString& caption) {
    caption_ = caption;
    setAccessibleName(caption);
    // Nothing else redraws the painted caption when its text changes.
    update();
}

void Panel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    // contentsRect() keeps the text inside the frame's line.
    painter.drawText(contentsRect(), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, caption_);
}

} // namespace app
