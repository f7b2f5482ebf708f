/*
 * Shows the project's thumbnail over a checkerboard in a box of at most 200 by 120, with a frame
 * around the part the canvas shows. Dragging inside the frame pans the canvas, and the wheel zooms
 * it. Nothing is drawn unless a canvas with a project and a project are both set. View, thumbnail
 * and size changes each schedule a repaint, and a project size change also resizes the item.
 */
#include "items/NavigatorItem.h"

#include "document/Project.h"
#include "imaging/ImageSurface.h"
#include "items/ImageCanvasItem.h"

#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

NavigatorItem::NavigatorItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setFlag(ItemHasContents, true);
    m_alphaGrid = QPixmap(QStringLiteral(":/UI/Images/AlphaGrid.png"));
}

NavigatorItem::~NavigatorItem() = default;

void NavigatorItem::setCanvas(ImageCanvasItem* canvas)
{
    if (canvas == m_canvas) return;
    if (m_canvas) disconnect(m_canvas, nullptr, this, nullptr);
    m_canvas = canvas;
    // The frame follows the canvas's view.
    if (canvas) {
        connect(canvas, &ImageCanvasItem::panChanged, this, &NavigatorItem::redraw);
        connect(canvas, &ImageCanvasItem::zoomChanged, this, &NavigatorItem::redraw);
        connect(canvas, &ImageCanvasItem::projectChanged, this, &NavigatorItem::redraw);
        connect(canvas, &QQuickItem::widthChanged, this, &NavigatorItem::redraw);
        connect(canvas, &QQuickItem::heightChanged, this, &NavigatorItem::redraw);
    }
    Q_EMIT canvasChanged();
}

void NavigatorItem::setProject(Project* project)
{
    if (project == m_project) return;
    if (m_project) disconnect(m_project, nullptr, this, nullptr);
    m_project = project;
    // A drag in progress does not carry over to another project.
    m_dragging = false;
    if (project) {
        // The thumbnail is announced from the compositing threads.
        connect(project, &Project::thumbChanged, this, &NavigatorItem::redraw, Qt::QueuedConnection);
        // This connection is queued as well, so the resize runs in the item's thread.
        connect(project, &Project::sizeChanged, this, &NavigatorItem::onProjectSizeChanged,
                Qt::QueuedConnection);
    }
    onProjectSizeChanged();
    Q_EMIT projectChanged();
}

QSize NavigatorItem::navigatorSize(int pw, int ph)
{
    if (pw <= 0 || ph <= 0) return QSize(1, 1);
    const float a = float(pw) / float(ph);
    const float h0f = 200.0f / a;
    int w, h;
    // The box is fitted into 200 by 120 keeping the aspect: 1000x500 (a=2) gives 200x100, and
    // 300x600 (a=0.5) gives 60x120.
    if (h0f < 120.0f) {
        w = 200;
        h = int(h0f);
    } else {
        w = int(std::min(a * 120.0f, 200.0f));
        h = 120;
    }
    // A project narrower and shorter than the fitted box is shown at its own size, so 100x50 stays
    // 100x50.
    if (w > pw && ph < h) {
        w = pw;
        h = ph;
    }
    return QSize(std::max(w, 1), std::max(h, 1));
}

void NavigatorItem::onProjectSizeChanged()
{
    if (m_project) {
        const QSize s = navigatorSize(m_project->width(), m_project->height());
        setSize(QSizeF(s));
    }
    update();
}

void NavigatorItem::redraw()
{
    update();
}

float NavigatorItem::navScale() const
{
    if (!m_project || m_project->height() <= 0) return 0.0f;
    // This is navigator pixels per project pixel, from the whole-pixel item height: a 100-high
    // item for a 500-high project gives 0.2.
    return float(double(int(height())) / double(m_project->height()));
}

bool NavigatorItem::canvasShowsProject() const
{
    return m_canvas && m_canvas->project() && m_project;
}

QRect NavigatorItem::viewFrame() const
{
    if (!canvasShowsProject()) return QRect();
    const QRect r = m_canvas->visibleImageRect();
    const float s = navScale();
    const int left = int(std::max(float(r.left()) * s, 0.0f));
    const int top = int(std::max(float(r.top()) * s, 0.0f));
    // Right and bottom are clamped into the item and pulled in by one. With s=0.2, a 200x100 item
    // and a visible rect (100,50)-(599,299), the frame is (20,10)-(118,58).
    const int right = int(std::min(float(int(width())) - 1.0f, float(r.right()) * s)) - 1;
    const int bottom = int(std::min(float(int(height())) - 1.0f, float(r.bottom()) * s)) - 1;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

void NavigatorItem::paint(QPainter* painter)
{
    if (!canvasShowsProject()) return;
    const QRectF all(0, 0, int(width()), int(height()));
    if (!m_alphaGrid.isNull()) painter->drawTiledPixmap(all, m_alphaGrid);
    QImage thumb;
    {
        // Copied under the lock; drawn after it is released.
        Project::PyramidDisplayLock lock(m_project);
        if (ImageSurface* s = m_project->previewSurface()) thumb = s->toImage();
    }
    if (!thumb.isNull()) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter->drawImage(all, thumb);
        painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    }
    const QRect f = viewFrame();
    painter->setBrush(Qt::NoBrush);
    painter->setPen(Qt::black);
    painter->drawRect(f);
    painter->setPen(Qt::white);
    // A black outer rectangle and a white one a pixel inside it.
    painter->drawRect(QRect(QPoint(f.left() + 1, f.top() + 1), QPoint(f.right() - 1, f.bottom() - 1)));
}

void NavigatorItem::onMousePressed(int x, int y, int)
{
    if (!canvasShowsProject()) return;
    // A drag starts only on a press inside the frame, and the third argument is ignored.
    if (viewFrame().contains(x, y)) {
        m_dragging = true;
        m_anchor = QPoint(x, y);
    }
}

void NavigatorItem::onMouseMoved(int x, int y, int)
{
    if (!m_dragging || !m_canvas) return;
    const float s = navScale();
    if (!(s > 0.0f)) return;
    // Pointer movement divided by the scale gives project pixels: at s=0.2, a 3-pixel move adds 15
    // to the pan.
    const double px = double(m_canvas->panX()) + double(float(x - m_anchor.x()) / s);
    const double py = double(m_canvas->panY()) + double(float(y - m_anchor.y()) / s);
    m_canvas->setPan(float(px), float(py));
    // The anchor follows the pointer, so each move adds only the step since the last one.
    m_anchor = QPoint(x, y);
}

void NavigatorItem::onMouseReleased(int, int, int)
{
    m_dragging = false;
}

void NavigatorItem::wheelBy(int delta)
{
    if (!m_canvas) return;
    // Each unit of delta changes the zoom by 0.1%: a delta of 120 multiplies it by 1.12, and -1000
    // gives 0, which is refused below.
    const double zoom = (double(delta) * 0.001 + 1.0) * double(m_canvas->zoom());
    // A turn large enough to reach zero or below would leave no view; the zoom stays as it is.
    if (!(zoom > 0.0)) return;
    // The zoom is capped at 32; the only lower limit is staying above zero.
    m_canvas->setZoom(float(std::min(zoom, 32.0)));
}

void NavigatorItem::wheelEvent(QWheelEvent* event)
{
    const QPoint d = event->angleDelta();
    wheelBy(d.y() != 0 ? d.y() : d.x());
    event->accept();
}
