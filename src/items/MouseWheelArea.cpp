/*
 * Reports wheel turns as wheelMoved, with the position truncated to integers and one angle delta.
 */
#include "items/MouseWheelArea.h"

#include <QWheelEvent>

MouseWheelArea::MouseWheelArea(QQuickItem* parent) : QQuickItem(parent)
{
    // No mouse buttons are accepted, so clicks reach the items below.
    setAcceptedMouseButtons(Qt::NoButton);
}

MouseWheelArea::~MouseWheelArea() = default;

int MouseWheelArea::wheelDelta(const QWheelEvent* event)
{
    const QPoint d = event->angleDelta();
    return d.y() != 0 ? d.y() : d.x();
}

void MouseWheelArea::wheelEvent(QWheelEvent* event)
{
    const QPointF p = event->position();
    event->accept();
    Q_EMIT wheelMoved(int(p.x()), int(p.y()), wheelDelta(event));
}
