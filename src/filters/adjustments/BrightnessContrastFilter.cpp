/*
 * Applies brightness and contrast through a 256-entry byte table. The table passes each colour
 * through the contrast curve and then the brightness curve, and alpha is kept. preparePass builds
 * the table once into a pass state, and processTile uses it or rebuilds it from the members when
 * no state is present. Setters emit their own signal and parameterChanged only on a real change.
 */
#include "filters/adjustments/BrightnessContrastFilter.h"

#include "filters/adjustments/PointKernel.h"
#include "imaging/Spline1D.h"

namespace {

class TablePassState : public FilterPassState
{
public:
    explicit TablePassState(const ByteTable& t) : table(t) {}
    const ByteTable table;
};

} // namespace

BrightnessContrastFilter::BrightnessContrastFilter() : PointFilter(tr("Brightness Contrast")) {}

void BrightnessContrastFilter::setContrast(float v)
{
    // Written as two comparisons so a NaN argument compares as no change and is never stored.
    // Setting -0 over 0 is also ignored.
    if (!(v < m_contrast || v > m_contrast)) return;
    m_contrast = v;
    Q_EMIT contrastChanged();
    Q_EMIT parameterChanged();
}

void BrightnessContrastFilter::setBrightness(float v)
{
    if (!(v < m_brightness || v > m_brightness)) return;
    m_brightness = v;
    Q_EMIT brightnessChanged();
    Q_EMIT parameterChanged();
}

void BrightnessContrastFilter::setRange(Range v)
{
    if (v == m_range) return;
    m_range = v;
    Q_EMIT rangeChanged();
    Q_EMIT parameterChanged();
}

QString BrightnessContrastFilter::controls() const
{
    return QStringLiteral("FilterDialogs/BrightnessContrastControls.qml");
}

ByteTable brightnessContrastTable(float contrast, float brightness, int range)
{
    const float c = PointKernel::finiteOr0(contrast);
    const float b = PointKernel::finiteOr0(brightness);
    Spline1D contrastCurve;
    contrastCurve.addPoint(0.0f, 0.0f);
    // c = 1 moves the quarter points to 0.125 and 0.875, steepening the middle; c = -1 flattens it
    // to 0.375 and 0.625.
    contrastCurve.addPoint(0.25f, 0.25f - 0.125f * c);
    contrastCurve.addPoint(0.75f, 0.75f + 0.125f * c);
    contrastCurve.addPoint(1.0f, 1.0f);
    Spline1D brightnessCurve;
    if (range == BrightnessContrastFilter::Range_Highlights) {
        brightnessCurve.addPoint(0.0f, 0.0f);
        brightnessCurve.addPoint(0.25f, 0.25f);
        brightnessCurve.addPoint(0.5f, 0.5f);
        // Positive b lets the curve reach 1 early, at x = 0.85 for b = 1; negative b lowers the
        // end to 1 + 0.15b.
        if (b > 0.0f)
            brightnessCurve.addPoint(1.0f - 0.15f * b, 1.0f);
        else
            brightnessCurve.addPoint(1.0f, 1.0f + 0.15f * b);
    } else if (range == BrightnessContrastFilter::Range_Shadows) {
        // Mirrors the highlights: positive b lifts black to 0.15b, and negative b holds 0 until x
        // = -0.15b.
        if (b > 0.0f)
            brightnessCurve.addPoint(0.0f, 0.15f * b);
        else
            brightnessCurve.addPoint(-0.15f * b, 0.0f);
        brightnessCurve.addPoint(0.5f, 0.5f);
        brightnessCurve.addPoint(0.75f, 0.75f);
        brightnessCurve.addPoint(1.0f, 1.0f);
    } else {
        brightnessCurve.addPoint(0.0f, 0.0f);
        // Midtones bend the centre only: b = 1 sends 0.5 to 0.78.
        brightnessCurve.addPoint(0.5f, 0.5f + 0.28f * b);
        brightnessCurve.addPoint(1.0f, 1.0f);
    }
    ByteTable table{};
    const float unit = 1.0f / 255.0f;
    for (int i = 0; i < 256; ++i) {
        const float x = float(i) * unit;
        const float v = brightnessCurve.evaluate(contrastCurve.evaluate(x)) * 255.0f;
        // Truncates rather than rounds, so a curve value giving 127.9 stores 127.
        table[size_t(i)] = quint8(PointKernel::truncClamp(v, 0, 255));
    }
    return table;
}

void applyByteTableRow(const ByteTable& table, const quint32* in, quint32* out, int count, int step)
{
    for (int i = 0; i < count; ++i) {
        const ptrdiff_t k = ptrdiff_t(i) * step;
        const quint32 p = in[k];
        out[k] = (p & 0xff000000u) | (quint32(table[(p >> 16) & 0xff]) << 16) |
                 (quint32(table[(p >> 8) & 0xff]) << 8) | quint32(table[p & 0xff]);
    }
}

FilterPassStatePtr BrightnessContrastFilter::preparePass(int)
{
    return std::make_shared<TablePassState>(brightnessContrastTable(m_contrast, m_brightness, int(m_range)));
}

void BrightnessContrastFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const auto* state = item->state<TablePassState>();
    // Without a prepared state the table is rebuilt on each tile from the current members.
    const ByteTable table = state ? state->table : brightnessContrastTable(m_contrast, m_brightness, int(m_range));
    PointKernel::forEachRow(dst, src, item, [&table](const quint32* in, quint32* out, int count, int step, int, int) {
        applyByteTableRow(table, in, out, count, step);
    });
}
