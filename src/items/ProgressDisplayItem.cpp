/*
 * Paints the progress ring: setProgress stores the value and schedules a repaint, and paint turns
 * the stored value into an arc span and a percentage text through the two static helpers. Both
 * helpers bound non-finite or extreme values before any conversion to an integer, so paint needs
 * no checks of its own.
 */
#include "items/ProgressDisplayItem.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

ProgressDisplayItem::ProgressDisplayItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setFlag(ItemHasContents, true);
    m_ring = QPixmap(QStringLiteral(":/UI/Qml/Images/ProgressRing.png"));
}

ProgressDisplayItem::~ProgressDisplayItem() = default;

void ProgressDisplayItem::setProgress(float progress)
{
    if (progress == m_progress) return;
    m_progress = progress;
    Q_EMIT progressChanged();
    update();
}

QString ProgressDisplayItem::progressText(float p)
{
    // Written as a negated comparison so that NaN fails the test too, since every comparison with
    // NaN is false.
    if (!(p >= 0.0f)) return QString();
    // Values far beyond complete still give a bounded number.
    const double percent = std::min(double(p) * 100.0, 1e9);
    // The value is truncated, not rounded, so 0.999 shows as 99%.
    return QStringLiteral("%1%").arg(qint64(percent));
}

int ProgressDisplayItem::spanAngle(float p)
{
    if (!std::isfinite(p)) return 0;
    // Clamping before the multiplication by 16 keeps the int conversion in range; for example 0.5
    // gives -170 degrees, which is -2720 sixteenths, drawn clockwise from the 80-degree start used
    // in paint.
    const double span = std::clamp(-340.0 * double(p), -1e6, 1e6);
    return int(span * 16.0);
}

void ProgressDisplayItem::paint(QPainter* painter)
{
    const float p = m_progress;
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(120, 120, 120, 180));
    painter->drawEllipse(QRect(QPoint(12, 12), QPoint(115, 115)));
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(QColor(250, 250, 250, 255), 7));
    painter->drawArc(QRectF(22, 22, 84, 84), 80 * 16, spanAngle(p));
    painter->setRenderHint(QPainter::Antialiasing, false);
    const QString text = progressText(p);
    if (!text.isEmpty()) {
        painter->setPen(QColor(250, 250, 250, 255));
        painter->drawText(QRect(QPoint(0, 0), QPoint(127, 127)), Qt::AlignCenter, text);
    }
    if (!m_ring.isNull()) painter->drawPixmap(0, 0, m_ring);
}
