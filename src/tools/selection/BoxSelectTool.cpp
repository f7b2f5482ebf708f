/*
 * Box and ellipse selection tools built on SelectionToolBase. A press starts a zero-size box at
 * the snapped pixel corner or, when a handle is grabbed, fixes the opposite corner. Drags move the
 * current corner or one coordinate of it, and updateRect rebuilds m_rect through boxFromCorners
 * and asks for a repaint of the changed area. Shift and Alt, read on press and on every key event,
 * square the box or grow it from the centre. commitShape wraps m_rect in a command, and the paint
 * methods draw dashed outlines, handles, a centre cross and a size label in view coordinates.
 */
#include "tools/selection/BoxSelectTool.h"

#include "document/Project.h"
#include "document/commands/SelectionCommands.h"
#include "filters/ImageCanvas.h"
#include "tools/selection/BoxGeometry.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

QPointF viewPoint(ImageCanvas* canvas, double x, double y)
{
    return canvas->imageToView(float(x), float(y));
}

// The 8-on, 8-off pattern repeats every 16 pixels; a second colour drawn at an offset 8 larger
// fills the first one's gaps.
void dashedPen(QPainter* painter, const QColor& colour, qreal offset)
{
    QPen pen(colour, 1);
    pen.setDashPattern({8, 8});
    pen.setDashOffset(offset);
    painter->setPen(pen);
}

} // namespace

BoxSelectTool::BoxSelectTool(QObject* parent) : SelectionToolBase(parent)
{
    setShortcut(QKeySequence(Qt::Key_M));
}

QString BoxSelectTool::toolName() const
{
    return QCoreApplication::translate("BoxSelectTool", "Box Select");
}

QString BoxSelectTool::sizeText(const QRect& rect)
{
    return QStringLiteral("%1x%2").arg(rect.width()).arg(rect.height());
}

void BoxSelectTool::activated(Project* project)
{
    SelectionToolBase::activated(project);
    // Clears the previous box's corners and rect when the tool becomes active.
    m_anchor = m_current = QPoint();
    m_rect = QRect();
}

void BoxSelectTool::shapePressed(ImageCanvas*, Project*, const Vec2f& pos, Qt::KeyboardModifiers modifiers)
{
    if (dragState() == DraggingHandle) {
        // The box's four exclusive corners, clockwise from top left. Handles 0..3 are these
        // corners, and 4..7 are the edges from corner i to i+1, which map onto corner i.
        const QPoint k[4] = {QPoint(m_rect.left(), m_rect.top()), QPoint(m_rect.right() + 1, m_rect.top()),
                             QPoint(m_rect.right() + 1, m_rect.bottom() + 1),
                             QPoint(m_rect.left(), m_rect.bottom() + 1)};
        int handle = hoveredHandle();
        if (handle >= 4) handle -= 4;
        handle = std::clamp(handle, 0, 3);
        m_current = k[handle];
        // The grabbed corner becomes the moving one and the diagonally opposite one the anchor;
        // edge 5, the right edge, for instance drags corner 1 against corner 3.
        m_anchor = k[(handle + 2) % 4];
        // The centre used with Alt: exclusive corners at x 10 and 20 give (20 + 10 - 1) / 2 = 14.
        m_centre = QPoint((m_current.x() + m_anchor.x() - 1) / 2, (m_current.y() + m_anchor.y() - 1) / 2);
    } else {
        const QPoint p = pixelCorner(pos);
        m_anchor = m_current = m_centre = p;
        // A zero-size box whose right and bottom are one less than its left and top, so
        // paintBoxOverlay draws nothing for it until the drag grows it.
        m_rect = QRect(p, p - QPoint(1, 1));
    }
    m_square = modifiers & Qt::ShiftModifier;
    m_fromCentre = modifiers & Qt::AltModifier;
    requestFullRepaint();
}

void BoxSelectTool::shapeDragged(ImageCanvas* canvas, Project*, const Vec2f& pos, Qt::KeyboardModifiers)
{
    const int handle = dragState() == DraggingHandle ? hoveredHandle() : -1;
    const QPoint p = pixelCorner(pos);
    // While a new box is drawn, handle is -1, so the whole point follows the pointer as for a
    // corner. The left and right edges (7 and 5) move only x, and the top and bottom edges only y.
    if (handle <= 3)
        m_current = p;
    else if (handle == 5 || handle == 7)
        m_current.setX(p.x());
    else
        m_current.setY(p.y());
    updateRect(canvas);
}

void BoxSelectTool::updateRect(ImageCanvas* canvas)
{
    const QRect old = m_rect;
    m_rect = boxFromCorners(m_anchor, m_current, m_centre, m_square, m_fromCentre);
    const QRect u = old.normalized().united(m_rect.normalized());
    const float zoom = canvas ? canvas->zoom() : 1.0f;
    const double s = zoom > 0.0f ? 1.0 / zoom : 1.0;
    // Repaints the union of the old and new boxes plus margins given in view pixels and converted
    // to image units: 10 left, 40 above, 100 right and 10 below. At zoom 2 these become 5, 20, 50
    // and 5.
    Q_EMIT repaintRequired(QRectF(QPointF(u.left() + int(-10 * s), u.top() + int(-40 * s)),
                                  QPointF(u.right() + 1 + int(100 * s), u.bottom() + 1 + int(10 * s))));
}

void BoxSelectTool::shapeReleased(ImageCanvas*, Project*, const Vec2f&, Qt::KeyboardModifiers)
{
    setDragState(Idle);
    requestFullRepaint();
}

bool BoxSelectTool::keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event)
{
    const bool handled = SelectionToolBase::keyPressed(canvas, project, event);
    if (!event) return handled;
    // Modifiers are re-read on every key press and release, so pressing or letting go of Shift or
    // Alt reshapes a box being drawn or resized without moving the pointer.
    m_square = event->modifiers() & Qt::ShiftModifier;
    m_fromCentre = event->modifiers() & Qt::AltModifier;
    if (dragState() == Drawing || dragState() == DraggingHandle) updateRect(canvas);
    return handled;
}

bool BoxSelectTool::keyReleased(ImageCanvas* canvas, Project* project, QKeyEvent* event)
{
    const bool handled = SelectionToolBase::keyReleased(canvas, project, event);
    if (!event) return handled;
    m_square = event->modifiers() & Qt::ShiftModifier;
    m_fromCentre = event->modifiers() & Qt::AltModifier;
    if (dragState() == Drawing || dragState() == DraggingHandle) updateRect(canvas);
    return handled;
}

int BoxSelectTool::handleAt(ImageCanvas* canvas, const Vec2f& pos) const
{
    if (!hasMadeSelection() || !canvas) return -1;
    const QPointF p = canvas->imageToView(pos.x, pos.y);
    const QPointF c[4] = {viewPoint(canvas, m_rect.left(), m_rect.top()),
                          viewPoint(canvas, m_rect.right(), m_rect.top()),
                          viewPoint(canvas, m_rect.right(), m_rect.bottom()),
                          viewPoint(canvas, m_rect.left(), m_rect.bottom())};
    // Corners are tested first, each with a 16-pixel view square, so a corner wins where it
    // overlaps an edge band; these corner points use right and bottom themselves, not the
    // exclusive edge.
    for (int i = 0; i < 4; ++i)
        if (p.x() >= c[i].x() - 8 && p.x() <= c[i].x() + 7 && p.y() >= c[i].y() - 8 && p.y() <= c[i].y() + 7)
            return i;
    for (int i = 0; i < 4; ++i) {
        const QPointF a = c[i], b = c[(i + 1) % 4];
        // An edge is hit within 8 view pixels of its segment's bounding box, and the result is 4
        // plus the index of its first corner.
        if (p.x() >= std::min(a.x(), b.x()) - 8 && p.x() <= std::max(a.x(), b.x()) + 8 &&
            p.y() >= std::min(a.y(), b.y()) - 8 && p.y() <= std::max(a.y(), b.y()) + 8)
            return i + 4;
    }
    return -1;
}

SelectionToolCommand* BoxSelectTool::commitShape(Project*)
{
    auto* command = new SelectBoxCommand;
    command->setBound(m_rect);
    return command;
}

void BoxSelectTool::dashColours(QColor* a, QColor* b) const
{
    // Yellow on black while a new box is drawn, and blue on dark navy while a handle is dragged.
    if (dragState() == Drawing) {
        *a = QColor(250, 250, 140);
        *b = QColor(Qt::black);
    } else {
        *a = QColor(140, 140, 250);
        *b = QColor(0, 0, 50);
    }
}

void BoxSelectTool::paintCross(QPainter* painter, ImageCanvas* canvas)
{
    // With Alt held the cross marks the anchor, otherwise the centre; the two passes at offsets 4
    // and 12 alternate yellow and black dashes.
    const QPoint at = m_fromCentre ? m_anchor : m_centre;
    const QPointF v = canvas->imageToView(float(at.x()), float(at.y()));
    for (int pass = 0; pass < 2; ++pass) {
        dashedPen(painter, pass == 0 ? QColor(250, 250, 0) : QColor(Qt::black), pass == 0 ? 4 : 12);
        painter->drawLine(QPointF(v.x(), v.y() - 8), QPointF(v.x(), v.y() + 8));
        painter->drawLine(QPointF(v.x() - 8, v.y()), QPointF(v.x() + 8, v.y()));
    }
}

void BoxSelectTool::paintSizeLabel(QPainter* painter, const QRectF& viewRect)
{
    const QString text = sizeText(m_rect);
    const QRect textBox = painter->fontMetrics().boundingRect(QRect(0, 0, 1000, 1000), 0, text);
    const int tw = textBox.width(), th = textBox.height();
    // The label is 20 pixels wider and 8 taller than its text and sits 2 pixels above the box. It
    // is kept at non-negative view coordinates so it stays on screen at the top and left.
    const QRectF box(std::max(0.0, viewRect.left()), std::max(0.0, viewRect.top() - (th + 8) - 2), tw + 20, th + 8);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 180));
    painter->drawRoundedRect(box, 8, 8, Qt::AbsoluteSize);
    painter->setPen(Qt::white);
    painter->setBrush(Qt::NoBrush);
    painter->drawText(box, Qt::AlignCenter, text);
    painter->setRenderHint(QPainter::Antialiasing, false);
}

void BoxSelectTool::paintIdleOutline(QPainter* painter, ImageCanvas* canvas, const QRectF& area)
{
    const QPointF tl = viewPoint(canvas, m_rect.left(), m_rect.top());
    const QPointF br = viewPoint(canvas, m_rect.right() + 1, m_rect.bottom() + 1);
    QRectF outline(tl - QPointF(1, 1), QSizeF(br.x() - tl.x(), br.y() - tl.y()));
    if (area.isValid()) outline &= area;
    // Difference mode keeps the outline visible over both light and dark pixels.
    painter->setCompositionMode(QPainter::CompositionMode_Difference);
    painter->setPen(Qt::white);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(outline);
    const int hovered = hoveredHandle();
    const QPointF corners[4] = {outline.topLeft(), outline.topRight(), outline.bottomRight(), outline.bottomLeft()};
    painter->setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        // A hovered corner lights itself, and a hovered edge h lights corners h - 4 and (h - 3) %
        // 4, so edge 7 lights corners 3 and 0. Lit handles are 16-pixel translucent squares; the
        // rest are 8-pixel black ones.
        const bool lit = hovered == i || (hovered >= 4 && (i == hovered - 4 || i == (hovered - 3) % 4));
        const QPointF c = corners[i];
        if (lit)
            painter->fillRect(QRectF(c - QPointF(8, 8), c + QPointF(8, 8)), QColor(255, 255, 255, 100));
        else
            painter->fillRect(QRectF(c - QPointF(4, 4), c + QPointF(4, 4)), Qt::black);
    }
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void BoxSelectTool::paintBoxOverlay(QPainter* painter, ImageCanvas* canvas)
{
    Project* p = project();
    const double w = p ? p->width() : 0, h = p ? p->height() : 0;
    if (dragState() == MovingSelection) return;
    if (dragState() == Idle) {
        paintIdleOutline(painter, canvas, QRectF());
        return;
    }
    // An inverted box, as right after a press, draws nothing.
    if (m_rect.left() > m_rect.right() || m_rect.top() > m_rect.bottom()) return;
    // The phase advances on each paint and wraps at the dash period, so repeated repaints make the
    // dashes march.
    m_dashPhase = (m_dashPhase + 1) % 16;
    const QPointF tl = viewPoint(canvas, m_rect.left(), m_rect.top());
    const QPointF br = viewPoint(canvas, m_rect.right() + 1, m_rect.bottom() + 1);
    const QRectF area(viewPoint(canvas, 0, 0), viewPoint(canvas, w, h) - QPointF(2, 2));
    QRectF r = QRectF(tl, br - QPointF(1, 1)) & area;
    QColor a, b;
    dashColours(&a, &b);
    painter->setBrush(Qt::NoBrush);
    dashedPen(painter, a, m_dashPhase);
    painter->drawRect(r);
    dashedPen(painter, b, m_dashPhase + 8);
    painter->drawRect(r);
    paintCross(painter, canvas);
    paintSizeLabel(painter, r);
}

void BoxSelectTool::paintOverlay(QPainter* painter, ImageCanvas* canvas)
{
    if (!painter || !canvas || !hasMadeSelection()) return;
    // save and restore keep the pen, brush, composition mode and hints set below from reaching
    // later painting.
    painter->save();
    paintBoxOverlay(painter, canvas);
    painter->restore();
}

// ---- EllipseSelectTool ----

EllipseSelectTool::EllipseSelectTool(QObject* parent) : BoxSelectTool(parent)
{
    setShortcut(QKeySequence(Qt::Key_E));
}

QString EllipseSelectTool::toolName() const
{
    return QCoreApplication::translate("EllipseSelectTool", "Ellipse Select");
}

SelectionToolCommand* EllipseSelectTool::commitShape(Project*)
{
    auto* command = new SelectEllipseCommand;
    command->setBound(m_rect);
    return command;
}

void EllipseSelectTool::paintOverlay(QPainter* painter, ImageCanvas* canvas)
{
    if (!painter || !canvas || !hasMadeSelection() || dragState() == MovingSelection) return;
    Project* p = project();
    const double w = p ? p->width() : 0, h = p ? p->height() : 0;
    painter->save();
    m_ellipseDashPhase = (m_ellipseDashPhase + 1) % 16;
    const QPointF tl = viewPoint(canvas, m_rect.left(), m_rect.top());
    const QPointF br = viewPoint(canvas, m_rect.right() + 1, m_rect.bottom() + 1);
    const QRectF ellipse(tl, br - QPointF(2, 2));
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QColor(255, 255, 255, 100));
    // The faint full ellipse is drawn before the clip, so parts off the canvas still show; the
    // dashed ellipses after it are clipped to the canvas.
    painter->drawEllipse(ellipse);
    const QRectF area(viewPoint(canvas, 0, 0), viewPoint(canvas, w - 1, h - 1) - QPointF(1, 1));
    painter->setClipRect(area);
    QColor a, b;
    dashColours(&a, &b);
    dashedPen(painter, a, m_ellipseDashPhase);
    painter->drawEllipse(ellipse);
    dashedPen(painter, b, m_ellipseDashPhase + 8);
    painter->drawEllipse(ellipse);
    paintCross(painter, canvas);
    // Clipping is lifted before the label so it can sit beyond the canvas edge, while the handle
    // outline is clipped to the canvas through its area argument.
    painter->setClipping(false);
    paintSizeLabel(painter, ellipse);
    paintIdleOutline(painter, canvas, area);
    painter->restore();
}
