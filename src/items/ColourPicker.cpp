/*
 * Provides two Qt Quick colour controls. ColourPicker keeps a colour as hue, saturation and value,
 * edited by dragging on a hue ring image, dragging in a saturation/value triangle drawn for the
 * current hue, or scrolling the wheel for value. Each edit rebuilds m_colour with fromHsvF and
 * emits colourChanged. Mouse input arrives from outside through onMousePressed, onMouseMoved and
 * onMouseReleased, and the press chooses the drag mode that later moves follow.
 * HueSaturationPicker draws a cached hue/saturation wheel, maps presses and moves to its hue, and
 * reports editing between press and release.
 */
#include "items/ColourPicker.h"

#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Solves Q - P0 = w e1 + u e2 for the triangle (P0, e1, e2) through its Gram system.
QPointF solveTriangle(float qx, float qy, float p0x, float p0y, float e1x, float e1y, float e2x, float e2y)
{
    // w and u solve the 2x2 normal equations [e11 e12; e12 e22](w, u) = (a, b) by Cramer's rule;
    // the result carries w in x and u in y.
    const float e11 = e1x * e1x + e1y * e1y, e22 = e2x * e2x + e2y * e2y, e12 = e1x * e2x + e1y * e2y;
    const float d = e11 * e22 - e12 * e12;
    const float dx = qx - p0x, dy = qy - p0y;
    const float a = dx * e1x + dy * e1y, b = dx * e2x + dy * e2y;
    const float w = (e22 * a - e12 * b) / d;
    const float u = (e11 * b - e12 * a) / d;
    return QPointF(w, u);
}

void saturationValue(float w, float u, double& saturation, double& value)
{
    // u + w is the value and w alone the chroma, so the e1 corner is the pure hue, the e2 corner
    // white and P0 black. Saturation is chroma over value, and 0 at black.
    const float v = std::clamp(u + w, 0.0f, 1.0f);
    value = v;
    saturation = v > 0.0f ? std::clamp(w / v, 0.0f, 1.0f) : 0.0f;
}

// QColor::fromHsv(hue, saturation, 255) for every whole hue and saturation, converted once.
QRgb wheelColour(int hue, int saturation)
{
    // Built on first use: 360 x 256 entries indexed hue-major, so callers must keep hue in 0..359
    // and saturation in 0..255.
    static const std::vector<QRgb> table = [] {
        std::vector<QRgb> t(360 * 256);
        for (int h = 0; h < 360; ++h)
            for (int sat = 0; sat < 256; ++sat)
                t[size_t(h) * 256 + size_t(sat)] = QColor::fromHsv(h, sat, 255, 255).rgba();
        return t;
    }();
    return table[size_t(hue) * 256 + size_t(saturation)];
}

} // namespace

ColourPicker::ColourPicker(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setFlag(ItemHasContents, true);
    // The item itself accepts no mouse buttons; presses arrive through the onMouse methods.
    setAcceptedMouseButtons(Qt::NoButton);
    m_ring = QImage(QStringLiteral(":/UI/Images/HueRing.png"));
    float h, s, v;
    m_colour.getHsvF(&h, &s, &v);
    // getHsvF reports hue -1 for achromatic colours, which is stored as 0.
    m_hue = std::max(0.0f, h);
    m_saturation = s;
    m_value = v;
}

ColourPicker::~ColourPicker() = default;

bool ColourPicker::onRing(float x, float y)
{
    // Distance from the centre (90, 90) as a fraction of 88 pixels, so the ring spans 66 to 88
    // pixels out.
    const float dx = (x - 90.0f) / 88.0f, dy = (y - 90.0f) / 88.0f;
    const float d = std::sqrt(dx * dx + dy * dy);
    return d > 0.75f && d < 1.0f;
}

QPointF ColourPicker::triangleCoordinates(float x, float y)
{
    // The triangle in item pixels: P0 (43, 152) is black, P0 + e1 (168, 90) the pure hue and P0 +
    // e2 (43, 27) white.
    return solveTriangle(x, y, 43.0f, 152.0f, 125.0f, -62.0f, 0.0f, -125.0f);
}

bool ColourPicker::inTriangle(float x, float y)
{
    const QPointF c = triangleCoordinates(x, y);
    // Points on the edge between the white and pure-hue corners (w + u = 1) count as outside.
    return c.y() >= 0.0 && c.x() >= 0.0 && c.x() + c.y() < 1.0;
}

void ColourPicker::saturationValueAt(float x, float y, double& saturation, double& value)
{
    const QPointF c = triangleCoordinates(x, y);
    saturationValue(float(c.x()), float(c.y()), saturation, value);
}

float ColourPicker::hueAt(float x, float y)
{
    // y is flipped and a quarter turn subtracted, so hue 0 lies straight above the centre and
    // grows counter-clockwise: (90, 2) gives 0 and (2, 90) gives 0.25.
    float a = float(std::atan2((90.0f - y) / 88.0f, (x - 90.0f) / 88.0f) - kPi / 2.0);
    if (a < 0.0f) a += float(2.0 * kPi);
    return a * 180.0f / float(kPi) / 360.0f;
}

QPoint ColourPicker::triangleIndicator(double saturation, double value)
{
    const double c = saturation * value;
    // Inverse of the triangle mapping: w = saturation x value and u = value - w are placed along
    // e1 and e2. Saturation 1 and value 1 give (168, 90), the pure-hue corner.
    return QPoint(int(43.0 + 125.0 * c), int(152.0 - 62.0 * c - 125.0 * (value - c)));
}

QPoint ColourPicker::ringIndicator(double hue)
{
    const float a = float(hue * 2.0 * kPi + kPi / 2.0);
    // Uses the same angle convention as hueAt, on a circle of radius 78.75 with y flipped.
    return QPoint(int(78.75f * std::cos(a) + 92.0f), 180 - int(78.75f * std::sin(a) + 90.0f));
}

QImage ColourPicker::buildTriangle(double hue)
{
    // Twice the size of the item's triangle, with every coordinate doubled, and later drawn into
    // 180 x 180. The loops cover only the triangle's bounding box, 86..336 by 54..304.
    QImage image(360, 360, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // One row of colours per value would do, but the pure hue's RGB is all that changes per pixel:
    // value and saturation scale it, so compute the hue's fully saturated colour once.
    const QColor pure = QColor::fromHsvF(float(hue), 1.0f, 1.0f, 1.0f);
    const float pr = float(pure.redF()), pg = float(pure.greenF()), pb = float(pure.blueF());
    for (int y = 54; y <= 304; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 86; x <= 336; ++x) {
            const QPointF c =
                solveTriangle(float(x), float(y), 86.0f, 304.0f, 250.0f, -124.0f, 0.0f, -250.0f);
            const float w = float(c.x()), u = float(c.y());
            // Pixels outside the triangle stay transparent.
            if (u < 0.0f || w < 0.0f || u + w >= 1.0f) continue;
            double s, v;
            saturationValue(w, u, s, v);
            // HSV to RGB with the pure colour: channel = v * (1 - s + s * pure).
            const auto channel = [&](float p) {
                return int(std::lround(v * (1.0 - s + s * double(p)) * 255.0));
            };
            row[x] = qRgba(channel(pr), channel(pg), channel(pb), 255);
        }
    }
    return image;
}

void ColourPicker::setColour(const QColor& colour)
{
    if (!colour.isValid() || colour == m_colour) return;
    m_colour = colour;
    float h, s, v;
    colour.getHsvF(&h, &s, &v);
    m_value = v;
    // Black reports saturation 0 and achromatic colours report hue -1. Keeping the stored values
    // in those cases stops the indicators jumping back when a colour returns from black or grey.
    if (!(v <= 0.0f && s <= 0.0f)) m_saturation = s;
    if (h >= 0.0f) m_hue = h;
    Q_EMIT colourChanged();
    update();
}

void ColourPicker::applyPoint(int x, int y)
{
    if (m_dragMode == TriangleDrag) {
        // Outside the triangle the clamps in saturationValue still give values in 0..1, so a drag
        // past an edge stays on the nearest valid colour.
        saturationValueAt(float(x), float(y), m_saturation, m_value);
    } else if (m_dragMode == RingDrag) {
        m_hue = hueAt(float(x), float(y));
    }
    // Emitted even when the colour stays (a black): the stored hue or saturation may have moved.
    m_colour = QColor::fromHsvF(float(m_hue), float(m_saturation), float(m_value), 1.0f);
    Q_EMIT colourChanged();
    update();
}

void ColourPicker::onMousePressed(int x, int y, int button)
{
    m_dragMode = NoDrag;
    if (button != Qt::LeftButton) return;
    if (inTriangle(float(x), float(y)))
        m_dragMode = TriangleDrag;
    else if (onRing(float(x), float(y)))
        m_dragMode = RingDrag;
    // A press outside both the triangle and the ring changes nothing, and later moves are ignored
    // until the next press.
    if (m_dragMode != NoDrag) applyPoint(x, y);
}

void ColourPicker::onMouseMoved(int x, int y, int buttons)
{
    if ((buttons & Qt::LeftButton) && m_dragMode != NoDrag) applyPoint(x, y);
}

void ColourPicker::onMouseReleased(int, int, int)
{
    m_dragMode = NoDrag;
}

void ColourPicker::wheelBy(int delta)
{
    // One wheel notch of 120 changes the value by 0.12, clamped to 0..1.
    const float v = std::clamp(float(m_value) + float(delta) * 0.001f, 0.0f, 1.0f);
    m_value = v;
    const QColor c = QColor::fromHsvF(float(m_hue), float(m_saturation), v, 1.0f);
    // A value change that leaves the QColor the same, such as at 0 or 1, emits nothing, but the
    // item still repaints.
    if (c != m_colour) {
        m_colour = c;
        Q_EMIT colourChanged();
    }
    update();
}

void ColourPicker::wheelEvent(QWheelEvent* event)
{
    const QPoint d = event->angleDelta();
    // Vertical scrolling takes precedence; a horizontal-only delta is used otherwise.
    wheelBy(d.y() != 0 ? d.y() : d.x());
    event->accept();
}

void ColourPicker::paint(QPainter* painter)
{
    if (!m_ring.isNull()) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        // The ring image is drawn 200 x 200 from (-10, -10), overhanging the 180 x 180 triangle
        // area by 10 pixels on each side.
        painter->drawImage(QRectF(-10, -10, 200, 200), m_ring);
        painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    }
    painter->setPen(Qt::black);
    painter->setBrush(QColor(250, 250, 250, 100));
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QPoint r = ringIndicator(m_hue);
    painter->drawEllipse(QRect(QPoint(r.x() - 8, r.y() - 8), QPoint(r.x() + 7, r.y() + 7)));
    painter->setRenderHint(QPainter::Antialiasing, false);
    // The triangle is rebuilt only when the hue differs from the one it was last built for.
    if (m_triangleHue != m_hue || m_triangle.isNull()) {
        m_triangle = buildTriangle(m_hue);
        m_triangleHue = m_hue;
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawImage(QRectF(0, 0, 180, 180), m_triangle);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->setPen(Qt::black);
    painter->setBrush(QColor(250, 250, 250, 100));
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QPoint t = triangleIndicator(m_saturation, m_value);
    painter->drawEllipse(QRect(QPoint(t.x() - 4, t.y() - 4), QPoint(t.x() + 3, t.y() + 3)));
    painter->setRenderHint(QPainter::Antialiasing, false);
}

// ---- HueSaturationPicker ----

HueSaturationPicker::HueSaturationPicker(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setFlag(ItemHasContents, true);
}

HueSaturationPicker::~HueSaturationPicker() = default;

void HueSaturationPicker::setHue(float hue)
{
    // NaN is ignored; other values are clamped to 0..1 before the change test.
    if (std::isnan(hue)) return;
    hue = std::clamp(hue, 0.0f, 1.0f);
    if (hue == m_hue) return;
    m_hue = hue;
    Q_EMIT hueChanged();
    update();
}

float HueSaturationPicker::hueAt(float x, float y) const
{
    const float w = float(width()), h = float(height());
    if (!(w > 0.0f) || !(h > 0.0f)) return 0.0f;
    // Measured from the item's centre rounded down to whole pixels, with y flipped. This uses the
    // ring's convention: 0 at the top, growing counter-clockwise.
    const float dx = x - float(int(w) / 2);
    const float dy = (h - y) - float(int(h) / 2);
    double a = std::atan2(double(dy), double(dx)) - kPi / 2.0;
    if (a < 0.0) a += 2.0 * kPi;
    return float(a / (2.0 * kPi));
}

QImage HueSaturationPicker::buildWheel(double w, double h)
{
    // Built at four times the width. For example, w 100 gives n 400, centre 200, outer radius
    // 199.5 and a coloured disc of radius 135.5.
    const int n = int(4.0 * w);
    if (n <= 0) return QImage();
    QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const double c = n / 2, R = (n - 1) / 2.0, Ri = R - 64.0;
    // When the item is too narrow for Ri > 0 (n up to 129), the image stays fully transparent.
    if (Ri > 0.0) {
        for (int i = 0; i < n; ++i) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(i));
            for (int j = 0; j < n; ++j) {
                const double dx = j - c, dy = c - i;
                const double d = std::sqrt(dx * dx + dy * dy);
                // Only the inner disc is coloured; the 64-pixel band outside it stays transparent
                // apart from the outlines.
                if (d > Ri) continue;
                double a = std::atan2(dy, dx) - kPi / 2.0;
                if (a < 0.0) a += 2.0 * kPi;
                // Hue in whole degrees; the modulo keeps a rounding to 360 inside the table.
                const int hue = int(a * 180.0 / kPi) % 360;
                // Saturation grows with distance, reaching int(0.65 x 255) = 165 at the disc's
                // edge.
                const int sat = std::min(int(d * 0.65 * 255.0 / Ri), 255);
                row[j] = wheelColour(hue, sat);
            }
        }
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        p.setBrush(Qt::NoBrush);
        const QPointF centre(c, c);
        p.drawEllipse(centre, (Ri + R) / 2.0, (Ri + R) / 2.0);
        p.drawEllipse(centre, Ri, Ri);
        // Six spokes, one every 60 degrees, cross the band from 16 pixels outside the disc to 16
        // pixels inside the outer edge.
        for (int k = 0; k < 6; ++k) {
            const double t = k * kPi / 3.0;
            p.drawLine(QPointF(c - (Ri + 16) * std::sin(t), c + (Ri + 16) * std::cos(t)),
                       QPointF(c - (R - 16) * std::sin(t), c + (R - 16) * std::cos(t)));
        }
    }
    const int tw = std::max(1, int(2.0 * w)), th = std::max(1, int(2.0 * h));
    // Scaled down to twice the item size, so the height follows h while the square source followed
    // w alone.
    return image.scaled(tw, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void HueSaturationPicker::paint(QPainter* painter)
{
    const double w = width(), h = height();
    // Built on the first paint and kept afterwards.
    if (m_wheel.isNull()) m_wheel = buildWheel(w, h);
    if (!m_wheel.isNull()) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter->drawImage(QRectF(0, 0, w, h), m_wheel);
    }
    const double r = ((w - 1) - 16) / 2.0;
    // The indicator sits on radius r with hue 0 at the top, moving counter-clockwise to match
    // hueAt.
    const double x = w / 2 - r * std::sin(2.0 * kPi * m_hue), y = h / 2 - r * std::cos(2.0 * kPi * m_hue);
    painter->setPen(Qt::black);
    painter->setBrush(QColor::fromHsv(int(359.0f * m_hue), 180, 255, 200));
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->drawEllipse(QRectF(x - 5, y - 5, 10, 10));
}

void HueSaturationPicker::onMousePressed(int x, int y, int)
{
    setHue(hueAt(float(x), float(y)));
    // Editing lasts from the press until the release, and isEditingChanged is emitted at each end.
    m_isEditing = true;
    Q_EMIT isEditingChanged();
}

void HueSaturationPicker::onMouseMoved(int x, int y, int)
{
    setHue(hueAt(float(x), float(y)));
}

void HueSaturationPicker::onMouseReleased(int, int, int)
{
    m_isEditing = false;
    Q_EMIT isEditingChanged();
}
