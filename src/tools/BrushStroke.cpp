/*
 * Turns pointer motion into dabs: begin resets the stroke at the press, strokeTo splits each
 * movement into short pieces with interpolated pressure, and addSegment walks each piece placing
 * dabs a spacing apart. The distance left over after the last dab of a segment is kept in
 * m_carried, so spacing continues across pieces and calls. Each dab draws from the settings'
 * generators in a fixed order, updates the running smudge colour and goes to the BrushSurface as a
 * PaintDab; m_dirty collects the union of every box sent.
 */
#include "tools/BrushStroke.h"

#include "document/BrushSurface.h"
#include "imaging/PaintDab.h"
#include "tools/BrushDabSurface.h"
#include "tools/BrushSettings.h"

#include <cmath>

namespace {
float distance(const Vec2f& a, const Vec2f& b)
{
    const float dx = b.x - a.x, dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
}

// The level of an image dab for a drawn diameter: the smallest copy at least that big.
const ImageSurface* dabLevel(const BrushSettings* settings, float diameter)
{
    const BrushDabSurface* dab = settings->brushDab();
    if (!dab || !dab->image()) return nullptr;
    const auto& levels = settings->levels();
    // A dab image too small for a chain is used as it is.
    if (levels.empty()) return dab->image();
    const float side = float(levels.front()->width());
    // k is how many halvings the diameter lies below level 0's side, rounded down, so the chosen
    // level is at least as big as the diameter. With side 100, diameter 30 gives k = 1 (side 50),
    // diameter 2 gives k = 5 (side 3), and anything above 100 gives 0; k is capped at the last
    // level.
    int k = int(std::floor(std::max(0.0f, -std::log2(diameter / side))));
    k = std::min(k, int(levels.size()) - 1);
    return levels[size_t(k)];
}
} // namespace

void BrushStroke::reset()
{
    *this = BrushStroke();
}

bool BrushStroke::begin(BrushSettings* settings, BrushSurface* surface, const ImageSurface* source,
                        const Vec2f& start, float pressure)
{
    m_dirty = QRect();
    // Every reference point starts at the press, so the first segment has length zero and its dab,
    // if one is placed, lands on the start.
    m_segmentStart = m_prevDab = m_lastPoint = start;
    m_segmentStartPressure = m_lastPressure = pressure;
    m_source = source;
    // The smudge colour starts as the brush colour, so without pick-up the mix stays on it.
    m_smudgeColour = colourToRgbaF(settings->baseCol());
    // With orientation the first dab waits until the pointer has moved one pixel.
    m_carried = settings->orientAlongPath() ? 1.0f : 0.0f;
    return strokeTo(settings, surface, start, pressure);
}

bool BrushStroke::strokeTo(BrushSettings* settings, BrushSurface* surface, const Vec2f& point, float pressure)
{
    if (pressure != 0.0f) {
        // Pieces of twice the brush size, so that pressure changes follow the path closely.
        const float d = distance(m_lastPoint, point);
        const float piece = 2.0f * settings->size();
        // size is at least 1, so piece is at least 2; 100 px at size 16 gives piece 32 and n = 3,
        // with points at 1/3, 2/3 and the end.
        int n = int(d / piece);
        if (n < 1) n = 1;
        bool result = true;
        for (int i = 1; i <= n; ++i) {
            const float f = float(i) / float(n);
            const Vec2f q(m_lastPoint.x + (point.x - m_lastPoint.x) * f,
                          m_lastPoint.y + (point.y - m_lastPoint.y) * f);
            const float qp = m_lastPressure + (pressure - m_lastPressure) * f;
            // An interpolated pressure of zero stops here and returns false without moving
            // m_lastPoint or m_lastPressure.
            if (qp == 0.0f) return false;
            result = addSegment(settings, surface, q, qp);
        }
        m_lastPressure = pressure;
        m_lastPoint = point;
        return result;
    }
    // Pressure zero is the release: it paints only under orientation and while nothing has been
    // painted yet.
    if (!settings->orientAlongPath() || !m_dirty.isEmpty()) return false;
    // A click without movement under orientation: its one dab goes down at the release.
    m_carried = 0.0f;
    if (m_lastPressure != 0.0f) addSegment(settings, surface, point, m_lastPressure);
    return false;
}

bool BrushStroke::addSegment(BrushSettings* settings, BrushSurface* surface, const Vec2f& point,
                             float pressure)
{
    const float length = distance(m_segmentStart, point);
    const RgbaF brushColour = colourToRgbaF(settings->baseCol());
    const QRect bounds = surface->bounds();
    const float size = settings->size();
    const bool orient = settings->orientAlongPath();
    const bool wrap = settings->wrapEdges();

    // t is the distance of the next dab from m_segmentStart; step is at least 1, so the loop ends
    // once t passes the segment's end.
    float t = m_carried;
    while (t <= length) {
        const float a = length > 0.0f ? t / length : 0.0f;
        const float p = (1.0f - a) * m_segmentStartPressure + a * pressure;
        const float x = m_segmentStart.x + (point.x - m_segmentStart.x) * a;
        const float y = m_segmentStart.y + (point.y - m_segmentStart.y) * a;

        const float us = settings->draw(BrushSettings::SizeRandom);
        // Half of size times its controller, moved by sizeScatter within ±size/2; size 16 with
        // Constant and no scatter gives r = 8.
        const float r =
            0.5f *
            (size * BrushSettings::controllerValue(settings->sizeControl(), p) +
             settings->sizeScatter() *
                 (2.0f * size * us * BrushSettings::controllerValue(settings->sizeScatterControl(), p) -
                  size));
        const float h = settings->hardness() * BrushSettings::controllerValue(settings->hardnessControl(), p);
        const float step = std::max(1.0f, settings->spacing() * 2.0f * r);
        // Softer dabs are drawn larger: hardness 1 gives radius r and hardness 0 gives 2r, while
        // spacing follows r, so spacing 0.15 with r = 8 places dabs 2.4 px apart.
        const float radius = std::max(0.75f, (2.0f - h) * r);
        const float diameter = 2.0f * radius;

        const float posCtl = BrushSettings::controllerValue(settings->posScatterControl(), p);
        const float u1 = settings->draw(BrushSettings::PositionRandom);
        const float u2 = settings->draw(BrushSettings::PositionRandom);
        const float xj = x + settings->posScatter() * (2.0f * diameter * u1 * posCtl - diameter);
        const float yj = y + settings->posScatter() * (2.0f * diameter * u2 * posCtl - diameter);

        RgbaF mix;
        // Each dab moves the carried colour 10% toward the brush colour, then toward the sampled
        // canvas by the pick-up amount.
        mix.r = m_smudgeColour.r + 0.1f * (brushColour.r - m_smudgeColour.r);
        mix.g = m_smudgeColour.g + 0.1f * (brushColour.g - m_smudgeColour.g);
        mix.b = m_smudgeColour.b + 0.1f * (brushColour.b - m_smudgeColour.b);
        mix.a = m_smudgeColour.a + 0.1f * (brushColour.a - m_smudgeColour.a);
        const float pickUp =
            settings->smudge() * BrushSettings::controllerValue(settings->smudgeControl(), p);
        if (pickUp != 0.0f) {
            // Without pick-up the sample would be multiplied by 0: it is not taken.
            const RgbaF k = sampleSource(m_source, xj, yj, radius);
            mix.r += (k.r - mix.r) * pickUp;
            mix.g += (k.g - mix.g) * pickUp;
            mix.b += (k.b - mix.b) * pickUp;
            mix.a += (k.a - mix.a) * pickUp;
        }
        m_smudgeColour = mix;

        const float colCtl = BrushSettings::controllerValue(settings->colScatterControl(), p);
        const float c1 = settings->draw(BrushSettings::ColourRandom);
        const float c2 = settings->draw(BrushSettings::ColourRandom);
        const float c3 = settings->draw(BrushSettings::ColourRandom);
        RgbaF colour;
        // Each channel moves by up to ±colScatter, with the generator drawn for blue, green and
        // red in that order; alpha carries the flow, not the opacity.
        colour.b = m_smudgeColour.b + settings->colScatter() * (2.0f * c1 * colCtl - 1.0f);
        colour.g = m_smudgeColour.g + settings->colScatter() * (2.0f * c2 * colCtl - 1.0f);
        colour.r = m_smudgeColour.r + settings->colScatter() * (2.0f * c3 * colCtl - 1.0f);
        colour.a = settings->flow() * BrushSettings::controllerValue(settings->flowControl(), p);

        const float ua = settings->draw(BrushSettings::AngleRandom);
        float v = (settings->angle() +
                   settings->angleScatter() *
                       (360.0f * ua * BrushSettings::controllerValue(settings->angleScatterControl(), p) -
                        180.0f)) *
                  float(M_PI / 180.0);
        // Orientation adds the heading from the previous dab; a dab at the same spot keeps the
        // plain angle.
        if (orient && (x != m_prevDab.x || y != m_prevDab.y))
            v += std::atan2(y - m_prevDab.y, x - m_prevDab.x);

        const QRect box = dabBox(xj, yj, radius, -v);
        PaintDab proto;
        proto.image = dabLevel(settings, diameter);
        proto.texture = settings->surfaceTexture();
        proto.colour = rgbaFToColour(colour);
        proto.x = xj;
        proto.y = yj;
        proto.size = diameter;
        proto.angle = -v;
        proto.hardness = h;
        proto.textureDepth = settings->surfaceHeight();

        // Each copy is a new PaintDab shifted by whole pixels; a copy whose box misses the surface
        // is not sent and does not grow m_dirty.
        auto send = [&](float dx, float dy) {
            const QRect moved = box.translated(int(dx), int(dy));
            if (!moved.intersects(bounds)) return;
            PaintDab* dab = new PaintDab(proto);
            dab->x += dx;
            dab->y += dy;
            dab->bounds = moved;
            surface->paintDab(dab);
            m_dirty |= moved;
        };
        send(0.0f, 0.0f);
        // Wrapping sends the dab again one canvas width or height away on each side, so a dab
        // crossing an edge also shows at the opposite one.
        if (wrap) {
            const float wc = float(bounds.width()), hc = float(bounds.height());
            send(-wc, 0.0f);
            send(wc, 0.0f);
            send(0.0f, -hc);
            send(0.0f, hc);
        }
        m_prevDab = Vec2f(x, y);
        t += step;
    }
    // The overshoot past the end becomes the next segment's first offset: length 10 with steps of
    // 2.4 from 0 places dabs at 0, 2.4, 4.8, 7.2 and 9.6, and carries 2.0.
    m_carried = t - length;
    m_segmentStartPressure = pressure;
    m_segmentStart = point;
    return true;
}

QRect BrushStroke::dabBox(float x, float y, float r, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    // w is half the side of the axis-aligned box around a square of half-side r turned by angle:
    // ceil(r) at 0 and ceil(1.414 r) at 45 degrees.
    const float w = std::ceil(std::max(std::fabs(c + s), std::fabs(c - s)) * r);
    const int left = int(x - w), top = int(y - w);
    const int n = int(2.0f * w + 1.0f);
    return QRect(left, top, n, n);
}

RgbaF BrushStroke::sampleSource(const ImageSurface* source, float x, float y, float r)
{
    RgbaF k;
    if (!source) {
        k.a = 1.0f;
        return k;
    }
    double sumA = 0.0, sumR = 0.0, sumG = 0.0, sumB = 0.0;
    // A 5×5 grid from x − r to x + 0.6r, and the same in y, in steps of 0.4r; pixels are ARGB
    // words with alpha in the top byte.
    for (int i = 0; i < 5; ++i) {
        const float sy = y - r + 0.4f * r * float(i);
        for (int j = 0; j < 5; ++j) {
            const float sx = x - r + 0.4f * r * float(j);
            const unsigned int px = source->pixel(int(sx), int(sy));
            const unsigned int alpha = px >> 24;
            if (!alpha) continue;
            sumA += alpha;
            sumR += double(alpha) * ((px >> 16) & 0xff);
            sumG += double(alpha) * ((px >> 8) & 0xff);
            sumB += double(alpha) * (px & 0xff);
        }
    }
    // Colour is the alpha-weighted mean of the non-transparent samples, while alpha is the mean
    // over all 25, so partial coverage lowers it.
    if (sumA == 0.0) return k;
    k.r = float(sumR / sumA / 255.0);
    k.g = float(sumG / sumA / 255.0);
    k.b = float(sumB / sumA / 255.0);
    k.a = float(sumA / 255.0 / 25.0);
    return k;
}
