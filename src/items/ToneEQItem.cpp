/*
 * Implements the tone-equaliser control. setLevels keeps one guarded pointer and one repaint
 * connection per slot. paint draws a grid, then the inactive non-zero curves thin and translucent,
 * then the active curve filled and with its handles. The three mouse slots hit-test a handle,
 * follow the pointer vertically and write the band value. With undoEnabled and a main window, a
 * drag is bracketed as startCommand, one setUndoCommand per move, then endCommand; otherwise the
 * band setters are called directly. A press must come first, because moves do nothing until it has
 * set the dragging flag.
 */
#include "items/ToneEQItem.h"

#include "document/layers/ToneEQLevels.h"
#include "filters/MainWindow.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtQml/qqml.h>

#include <algorithm>
#include <cmath>

namespace {

// Property names in handle order 0 to 3, matching band() and the undo command names.
const char* const kHandleProperties[4] = {"shadows", "darks", "lights", "highlights"};

// Curve colours by levels slot: combined, red, green, blue.
const QColor kCurveColours[4] = {QColor(192, 192, 192), QColor(192, 0, 0), QColor(0, 240, 0),
                                 QColor(0, 0, 160)};

// Maps a handle index to its band value; any index other than 0, 1 or 2 reads highlights.
float band(const ToneEQLevels* l, int handle)
{
    switch (handle) {
    case 0:
        return l->shadows();
    case 1:
        return l->darks();
    case 2:
        return l->lights();
    default:
        return l->highlights();
    }
}

} // namespace

ToneEQItem::ToneEQItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setFlag(ItemHasContents, true);
}

ToneEQItem::~ToneEQItem() = default;

void ToneEQItem::setLevels(int index, ToneEQLevels* levels)
{
    // The index must be 0 to 3; only the four public setters call this, each with its fixed slot.
    if (m_levels[index] == levels) return;
    // Drops the previous object's repaint connection, so a levels object that was replaced no
    // longer repaints this item.
    disconnect(m_repaint[index]);
    m_levels[index] = levels;
    if (levels) m_repaint[index] = connect(levels, &ToneEQLevels::valueChanged, this, [this] { update(); });
    update();
    Q_EMIT levelsChanged();
}

void ToneEQItem::setActiveLevels(int index)
{
    if (index == m_activeLevels) return;
    m_activeLevels = index;
    update();
    Q_EMIT activeLevelsChanged();
}

void ToneEQItem::setUndoEnabled(bool enabled)
{
    if (enabled == m_undoEnabled) return;
    m_undoEnabled = enabled;
    Q_EMIT undoEnabledChanged();
}

ToneEQLevels* ToneEQItem::active() const
{
    // An out-of-range index, or a levels object that has been destroyed, gives null, which makes
    // paint and all mouse slots return early.
    return m_activeLevels >= 0 && m_activeLevels < 4 ? m_levels[m_activeLevels].data() : nullptr;
}

float ToneEQItem::response(const ToneEQLevels* l, float t)
{
    // Each band is a Gaussian bump centred at 0, 0.33, 0.67 or 1; at t = 0.33 the darks term has
    // weight 1 while the shadows term has weight exp(-20 * 0.1089), about 0.11.
    auto bell = [t](float centre) { return std::exp(-20.0f * (t - centre) * (t - centre)); };
    return l->shadows() * bell(0.0f) + l->darks() * bell(0.33f) + l->lights() * bell(0.67f) +
           l->highlights() * bell(1.0f);
}

void ToneEQItem::drawCurve(QPainter* painter, const ToneEQLevels* l, const QColor& colour, int penWidth,
                           bool full)
{
    const double W = width(), H = height();
    const int hp = int(H - 12);
    // Roughly one sample per two pixels, and at least one segment; a 202-pixel-wide item gives 100
    // segments and 101 points.
    const int n = std::max(1, int((W - 2) * 0.5));
    QPolygonF points;
    points.reserve(n + 3);
    for (int i = 0; i <= n; ++i) {
        const float t = float(i) / float(n);
        const float v = std::clamp(response(l, t), -1.0f, 1.0f);
        // A value of 1 maps to y = 6 and -1 maps to y = hp + 6, which is H - 6, leaving a 6-pixel
        // margin at the top and bottom.
        points << QPointF((W - 2) * t + 1, (hp / 2.0) * (1.0 - v) + 6);
    }
    if (full) {
        QPolygonF shape = points;
        // Closing the polygon along the bottom edge turns the curve into a region for the faint
        // fill.
        shape << QPointF(W - 1, H - 1) << QPointF(1, H - 1);
        QColor fill = colour;
        fill.setAlpha(15);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawPolygon(shape, Qt::OddEvenFill);
    }
    painter->setPen(QPen(colour, penWidth));
    painter->setBrush(Qt::NoBrush);
    painter->drawPolyline(points);
    if (!full) return;
    for (int k = 0; k < 4; ++k) {
        // Handles sit at 6 plus roughly 0, 1/3, 2/3 and all of the truncated W - 12, at the height
        // of their own band value.
        const double cx = k * (int(W - 12) * 0.3333) + 6;
        const double cy = int(hp * (1.0 - band(l, k)) * 0.5) + 6;
        painter->setPen(QColor(160, 160, 160, 255));
        painter->setBrush(QColor(220, 220, 220, 80));
        painter->drawEllipse(QPointF(cx, cy), 6.0, 6.0);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(20, 20, 20, 255));
        painter->drawEllipse(QPointF(cx, cy), 3.0, 3.0);
    }
}

void ToneEQItem::paint(QPainter* painter)
{
    ToneEQLevels* current = active();
    if (!current) return;
    const double W = width(), H = height();
    painter->setRenderHint(QPainter::Antialiasing, false);
    for (int i = 1; i <= 7; ++i) {
        const int x = int((W - 2) * 0.125 * i + 1);
        const int alpha = i % 4 == 0 ? 40 : i % 2 == 0 ? 20 : 10;
        painter->setPen(QPen(QColor(180, 180, 180, alpha), 1));
        painter->drawLine(x, 0, x, int(H));
        if (i == 4) {
            // The horizontal centre line: 4 * 0.125 is one half, so y is (H - 6) / 2 + 3,
            // truncated.
            const int y = int(4 * 0.125 * int(H - 6) + 3);
            painter->drawLine(0, y, int(W), y);
        }
    }
    painter->setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i < 4; ++i) {
        // Skips the active slot, which is drawn last and on top, empty slots, and levels that
        // report isZero.
        if (i == m_activeLevels || !m_levels[i] || m_levels[i]->isZero()) continue;
        QColor c = kCurveColours[i];
        c.setAlpha(150);
        drawCurve(painter, m_levels[i].data(), c, 1, false);
    }
    drawCurve(painter, current, kCurveColours[std::clamp(m_activeLevels, 0, 3)], 2, true);
    painter->setRenderHint(QPainter::Antialiasing, false);
}

void ToneEQItem::onMousePressed(int xPos, int yPos, int)
{
    ToneEQLevels* current = active();
    if (!current) return;
    m_dragging = false;
    const double W = width(), H = height();
    // The hit test uses a square reaching 12 pixels each way around each handle centre, in
    // coordinates shifted by 3 pixels; the first handle in order that matches wins.
    const QPointF p(xPos - 3, yPos - 3);
    const double f[4] = {0.0, 0.33, 0.66, 1.0};
    for (int k = 0; k < 4; ++k) {
        const QPointF centre(f[k] * int(W - 6), (1.0 - band(current, k)) * 0.5 * int(H - 6));
        if (std::fabs(p.x() - centre.x()) <= 12.0 && std::fabs(p.y() - centre.y()) <= 12.0) {
            m_dragHandle = k;
            m_dragging = true;
            m_dragOffset = centre - p;
            if (m_undoEnabled && mainWindow) {
                static const char* const names[4] = {QT_TR_NOOP("Edit Shadows"), QT_TR_NOOP("Edit Darks"),
                                                     QT_TR_NOOP("Edit Lights"),
                                                     QT_TR_NOOP("Edit Highlights")};
                // Opens one history step for the whole drag, named after the band and targeting
                // that band's property on the active levels.
                mainWindow->startCommand(tr(names[k]), current, QString::fromLatin1(kHandleProperties[k]));
            }
            break;
        }
    }
    update();
}

void ToneEQItem::onMouseMoved(int, int yPos, int)
{
    ToneEQLevels* current = active();
    if (!m_dragging || !current || m_dragHandle < 0 || m_dragHandle > 3) return;
    const int span = int(height() - 6);
    if (span <= 0) return;
    // Only the vertical position is used. It inverts the handle mapping: yPos 3 gives 1, yPos 3 +
    // span gives -1; with H = 106 the span is 100, so yPos 28 gives 1 - 50/100 = 0.5.
    const float v = std::clamp(float(1.0 - 2.0 * (yPos - 3) / span), -1.0f, 1.0f);
    const QString property = QString::fromLatin1(kHandleProperties[m_dragHandle]);
    if (m_undoEnabled && mainWindow) {
        // Each move replaces the value held by the open command instead of setting the levels
        // directly.
        mainWindow->setUndoCommand(current, property, QVariant::fromValue(v));
    } else {
        switch (m_dragHandle) {
        case 0:
            current->setShadows(v);
            break;
        case 1:
            current->setDarks(v);
            break;
        case 2:
            current->setLights(v);
            break;
        default:
            current->setHighlights(v);
            break;
        }
    }
    update();
}

void ToneEQItem::onMouseReleased(int, int, int)
{
    // Closes the step only while a drag is running and the undo conditions checked at the press
    // still hold.
    if (m_dragging && m_undoEnabled && mainWindow) mainWindow->endCommand();
    m_dragging = false;
    update();
}

void registerToneEQTypes(const char* uri)
{
    qmlRegisterType<ToneEQItem>(uri, 1, 0, "ToneEQ");
    qmlRegisterUncreatableType<ToneEQLevels>(uri, 1, 0, "ToneEQLevels", QString());
}
