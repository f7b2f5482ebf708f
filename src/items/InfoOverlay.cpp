/*
 * InfoWidget draws the information table as a translucent child widget. InfoItem paints nothing;
 * it keeps that widget over its own scene rectangle and passes on its opacity. The two hold each
 * other through guarded pointers, and the widget reads the canvas's size, zoom, pointer and colour
 * each time it paints. Canvas signals only schedule repaints, and placement is skipped while the
 * widget is hidden, so the widget has to be shown before it is placed.
 */
#include "items/InfoOverlay.h"

#include "document/Project.h"
#include "items/ImageCanvasItem.h"

#include <QEnterEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// std::round sends halves away from zero, so 2.5 gives 3 and -2.5 gives -3, and the result is then
// cut to int.
int roundHalfAway(double v)
{
    return int(std::round(v));
}

} // namespace

InfoWidget::InfoWidget(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground, true);
    hide();
}

InfoWidget::~InfoWidget() = default;

void InfoWidget::setOpacity(float opacity)
{
    // NaN becomes 0, because std::clamp would pass it through. Any other value is held to 0..1,
    // and no repaint is asked for here.
    m_opacity = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
}

void InfoWidget::setScale(float scale)
{
    // A scale that is not finite, or is not above zero, is ignored and the previous one is kept.
    if (std::isfinite(scale) && scale > 0.0f) m_scale = scale;
    reposition();
}

void InfoWidget::setItem(InfoItem* item)
{
    m_item = item;
}

void InfoWidget::setCanvas(ImageCanvasItem* canvas)
{
    if (m_canvas) disconnect(m_canvas, nullptr, this, nullptr);
    m_canvas = canvas;
    if (canvas) {
        // These connections only schedule a repaint; paintEvent reads the current values from the
        // canvas.
        connect(canvas, &ImageCanvasItem::mousePosChanged, this, qOverload<>(&QWidget::update));
        connect(canvas, &ImageCanvasItem::mouseColChanged, this, qOverload<>(&QWidget::update));
        connect(canvas, &ImageCanvasItem::zoomChanged, this, qOverload<>(&QWidget::update));
        connect(canvas, &ImageCanvasItem::projectChanged, this, qOverload<>(&QWidget::update));
    }
    reposition();
}

void InfoWidget::setView(QWidget* view)
{
    m_view = view;
    reposition();
}

QRect InfoWidget::placement(const QRectF& r) const
{
    // Each value is rounded on its own, so (10.5, 20.4, 100.5, 50) gives (11, 20, 101, 50); only
    // the corner is mapped and the size is kept.
    const QRect rounded(roundHalfAway(r.x()), roundHalfAway(r.y()), roundHalfAway(r.width()),
                        roundHalfAway(r.height()));
    QPoint topLeft = rounded.topLeft();
    if (m_view && parentWidget() && m_view != parentWidget())
        topLeft = m_view->mapTo(parentWidget(), topLeft);
    return QRect(topLeft, rounded.size());
}

void InfoWidget::reposition()
{
    // A hidden widget is placed when it is shown; moving it meanwhile would only disturb the window.
    if (!m_item || isHidden()) return;
    const QRectF scene = m_item->mapRectToScene(QRectF(0, 0, m_item->width(), m_item->height()));
    const QRect g = placement(scene);
    if (g != geometry()) setGeometry(g);
}

void InfoWidget::enterEvent(QEnterEvent*)
{
    m_containsMouse = true;
    Q_EMIT containsMouseChanged();
}

void InfoWidget::leaveEvent(QEvent*)
{
    m_containsMouse = false;
    Q_EMIT containsMouseChanged();
}

QString InfoWidget::zoomText(float zoom)
{
    // The clamp keeps the rounded value within int range, and infinity becomes 1e9. NaN passes
    // through the clamp and is shown as 0. For example, 0.125 gives 12.5 and so 13%.
    const double percent = std::clamp(double(zoom) * 100.0, -1e9, 1e9);
    return QStringLiteral("%1%").arg(std::isnan(percent) ? 0 : roundHalfAway(percent));
}

void InfoWidget::paintTable(QPainter& p, const Values& v, float s, float o)
{
    // Positions are laid out for scale 1 and multiplied by the scale, then truncated: at scale
    // 1.5, 35 becomes 52.
    const auto c = [s](double x) { return int(x * double(s)); };
    QFont font = p.font();
    font.setPixelSize(std::max(1, c(10)));
    p.setFont(font);
    const QPoint pos = v.pointer;
    // The pointer is inside when 0 <= x <= width-1 and 0 <= y <= height-1. Outside, XY is drawn
    // red, the colour labels are dimmed and no colour numbers are drawn.
    const bool inside = pos.x() >= 0 && pos.y() >= 0 && pos.x() <= v.imageSize.width() - 1 &&
                        pos.y() <= v.imageSize.height() - 1;
    const QColor text(255, 255, 255, int(255.0f * o));
    const QColor xy = inside ? text : QColor(176, 47, 47, int(200.0f * o));
    const QColor values = inside ? text : QColor(160, 160, 160, int(100.0f * o));
    p.setPen(text);
    p.drawText(c(35), c(28), tr("Image:"));
    p.drawText(c(70), c(28), QStringLiteral("%1x%2").arg(v.imageSize.width()).arg(v.imageSize.height()));
    p.drawText(c(35), c(43), tr("Zoom:"));
    p.drawText(c(70), c(43), zoomText(v.zoom));
    p.setPen(xy);
    p.drawText(c(35), c(58), QStringLiteral("XY:"));
    p.drawText(c(70), c(58), QString::number(pos.x()));
    p.drawText(c(100), c(58), QString::number(pos.y()));
    p.setPen(values);
    p.drawText(c(35), c(78), QStringLiteral("RGB:"));
    p.drawText(c(35), c(93), QStringLiteral("HSL:"));
    p.drawText(c(35), c(108), QStringLiteral("Alpha:"));
    if (!inside) return;
    const QColor col = v.colour.isValid() ? v.colour : QColor(0, 0, 0, 0);
    p.drawText(c(70), c(78), QString::number(col.red()));
    p.drawText(c(96), c(78), QString::number(col.green()));
    p.drawText(c(122), c(78), QString::number(col.blue()));
    // hslHue is -1 for a grey, which has no hue; it is shown as 0.
    p.drawText(c(70), c(93), QString::number(std::max(0, col.hslHue())));
    p.drawText(c(96), c(93), QString::number(col.hslSaturation()));
    p.drawText(c(122), c(93), QString::number(col.lightness()));
    p.drawText(c(70), c(108), QString::number(col.alpha()));
    QColor swatch = col;
    // The swatch takes the overlay's opacity in place of the colour's alpha; that alpha appears as
    // a number in the Alpha row.
    swatch.setAlpha(int(255.0f * o));
    p.setBrush(swatch);
    p.drawRect(c(69), c(6), c(24), c(24));
}

void InfoWidget::paintEvent(QPaintEvent*)
{
    if (!m_item || !m_canvas || !m_canvas->project()) return;
    reposition();
    const Project* project = m_canvas->project();
    Values v;
    v.imageSize = QSize(project->width(), project->height());
    v.zoom = m_canvas->zoom();
    v.pointer = m_canvas->mousePos();
    v.colour = m_canvas->mouseCol();
    QPainter p(this);
    paintTable(p, v, m_scale, m_opacity);
}

// ---- InfoItem ----

InfoItem::InfoItem(QQuickItem* parent) : QQuickItem(parent) {}

InfoItem::~InfoItem()
{
    // The widget is detached only while it still belongs to this item, and it is hidden because
    // nothing would place it any more.
    if (m_widget && m_widget->item() == this) {
        m_widget->setItem(nullptr);
        m_widget->hide();
    }
}

void InfoItem::setInfoWidget(InfoWidget* widget)
{
    if (m_widget) disconnect(m_widget, nullptr, this, nullptr);
    m_widget = widget;
    if (widget) {
        widget->setItem(this);
        widget->reposition();
        connect(widget, &InfoWidget::containsMouseChanged, this, &InfoItem::containsMouseChanged);
    }
    Q_EMIT dummySignal();
}

void InfoItem::updateWidget()
{
    if (!m_widget) return;
    const float o = float(opacity());
    const bool show = o > 0.0f;
    // show == isHidden means the visibility is wrong, so setVisible is called only on a change. It
    // has to come before reposition, which does nothing while the widget is hidden.
    if (show == m_widget->isHidden()) m_widget->setVisible(show);
    m_widget->setOpacity(o);
    if (show) {
        m_widget->reposition();
        m_widget->update();
    }
}

void InfoItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (m_widget) m_widget->reposition();
}
