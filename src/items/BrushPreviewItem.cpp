/*
 * Renders a brush sample for display. render() borrows the brush and temporarily sets a black
 * colour, a capped size and a fixed jitter seed. It then drives a BrushStroke along a Catmull-Rom
 * curve through samplePath's points and restores the brush afterwards. The stroke engine reaches
 * the pixels only through the nested PreviewSurface, which stamps each dab into m_surface. paint()
 * calls render() and draws the result over a tiled checkerboard, while m_valid caches the picture
 * until setBrush, redraw, the brush's destruction or a resize clears it.
 */
#include "items/BrushPreviewItem.h"

#include "imaging/Paint16Surface.h"
#include "imaging/PaintDab.h"
#include "imaging/Spline1D.h"
#include "tools/BrushSettings.h"

#include <QPainter>
#include <QPixmap>

BrushPreviewItem::BrushPreviewItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setFlag(QQuickItem::ItemHasContents, true);
    // Resizes only schedule a repaint; render() notices the new size and rebuilds the surface
    // there.
    connect(this, &QQuickItem::widthChanged, this, &QQuickItem::update);
    connect(this, &QQuickItem::heightChanged, this, &QQuickItem::update);
}

BrushPreviewItem::~BrushPreviewItem()
{
    delete m_surface;
}

void BrushPreviewItem::setBrush(BrushSettings* brush)
{
    if (brush == m_brush) return;
    if (m_brush) disconnect(m_brush, &BrushSettings::paramChanged, this, &BrushPreviewItem::redraw);
    // Removes the destruction lambda from the previous brush, so deleting that brush no longer
    // clears m_brush.
    if (m_brush) disconnect(m_brush, &QObject::destroyed, this, nullptr);
    m_brush = brush;
    m_valid = false;
    if (m_brush) {
        connect(m_brush, &BrushSettings::paramChanged, this, &BrushPreviewItem::redraw);
        // A brush deleted before the item is forgotten.
        connect(m_brush, &QObject::destroyed, this, [this] {
            m_brush = nullptr;
            m_valid = false;
            update();
        });
    }
    Q_EMIT brushChanged();
    update();
}

void BrushPreviewItem::redraw()
{
    m_valid = false;
    update();
}

QColor BrushPreviewItem::PreviewSurface::sampleColour(const Vec2f&, float, bool)
{
    return QColor(255, 255, 255, 255);
}

void BrushPreviewItem::PreviewSurface::paintDab(PaintDab* dab)
{
    // The dab is owned here: it is deleted whether or not there is a surface to stamp it into.
    if (dab && surface) surface->stampDab(*dab, StepRect(surface->rect(), 1));
    delete dab;
}

QRect BrushPreviewItem::PreviewSurface::bounds() const
{
    return surface ? surface->rect() : QRect();
}

QList<QPointF> BrushPreviewItem::samplePath(int w, int h)
{
    // Square items get a looping path scaled by the side; other shapes get a left-to-right sweep
    // scaled per axis. In both, the first and last points are repeated so the end segments have a
    // control point on each side.
    if (w == h) {
        const double s = w;
        return {{0.2 * s, 0.25 * s}, {0.2 * s, 0.25 * s}, {0.1 * s, 0.45 * s}, {0.6 * s, 0.15 * s},
                {0.4 * s, 0.55 * s}, {0.75 * s, 0.5 * s}, {0.72 * s, 0.75 * s}, {0.72 * s, 0.75 * s}};
    }
    const double W = w, H = h;
    return {{0.1 * W, 0.8 * H},  {0.1 * W, 0.8 * H},  {0.5 * W, 0.15 * H}, {0.45 * W, 0.75 * H},
            {0.72 * W, 0.5 * H}, {0.85 * W, 0.7 * H}, {0.9 * W, 0.65 * H}, {0.9 * W, 0.65 * H}};
}

void BrushPreviewItem::render()
{
    if (!m_brush) return;
    const int w = int(width()), h = int(height());
    if (w < 1 || h < 1) return;
    if (!m_surface || m_surface->width() != w || m_surface->height() != h) {
        delete m_surface;
        m_surface = new Paint16Surface(w, h);
        // The engine's target must point at the new surface before any dab is stamped.
        m_target.surface = m_surface;
        m_valid = false;
    }
    // Checked only after the size test, so a resize always forces a fresh render.
    if (m_valid) return;
    m_surface->fill(0xffc8c8c8u);

    BrushSettings* brush = m_brush;
    const QColor colour = brush->baseCol();
    const float size = brush->size();
    const bool notify = brush->notificationsEnabled();
    // The previous notification state is saved and restored, not forced back on.
    brush->setNotificationsEnabled(false);
    brush->setBaseCol(QColor(0, 0, 0, 255));
    brush->setSize(qMin(0.3f * float(h), size));
    brush->seedJitter(JitterSeed);

    const QList<QPointF> path = samplePath(w, h);
    Spline1D profile;
    profile.addPoint(0.0f, 0.0f);
    profile.addPoint(0.1f, 1.0f);
    profile.addPoint(0.85f, 1.0f);
    profile.addPoint(1.0f, 0.0f);
    m_stroke.reset();
    QPointF p;
    for (int i = 0; i < 50; ++i) {
        // 0.020408163 is 1/49, so the 50 samples run t from 0 to 1 inclusive.
        const float t = 0.020408163f * float(i);
        catmullRomPoint(p, path, t);
        // Pressure follows the profile: it rises from 0 to full over the first tenth of the path,
        // stays full until 0.85, then falls back to 0 at the end.
        const float pressure = qBound(0.0f, profile.evaluate(t), 1.0f);
        const Vec2f position{float(p.x()), float(p.y())};
        if (i == 0)
            m_stroke.begin(brush, &m_target, nullptr, position, pressure);
        else
            m_stroke.strokeTo(brush, &m_target, position, pressure);
    }
    // Repeats the last curve point with zero pressure to close the stroke.
    m_stroke.strokeTo(brush, &m_target, Vec2f{float(p.x()), float(p.y())}, 0.0f);

    brush->setBaseCol(colour);
    brush->setSize(size);
    brush->setNotificationsEnabled(notify);
    m_valid = true;
}

void BrushPreviewItem::paint(QPainter* painter)
{
    if (!m_brush) return;
    render();
    if (!m_surface) return;
    // A failed load leaves the pixmap null, so the load is retried on the next paint and the
    // checkerboard is skipped until then.
    if (m_checkerboard.isNull()) m_checkerboard = QPixmap(QStringLiteral(":/UI/Images/AlphaGrid.png"));
    const QRectF area(0, 0, m_surface->width(), m_surface->height());
    if (!m_checkerboard.isNull()) painter->drawTiledPixmap(area, m_checkerboard);
    painter->drawImage(area, m_surface->wrapImage());
}
