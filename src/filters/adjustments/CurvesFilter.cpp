/*
 * Holds four editable curves and a saturation, and turns them into a lookup for each pass.
 * preparePass copies the curves into byte tables under the read lock and stores the saturation
 * gains in a CurvesPassState. processTile then runs each row through CurvesRows. Curve edits go
 * through the shared m_lock, and signals go out only after it is released.
 */
#include "filters/adjustments/CurvesFilter.h"

#include "filters/adjustments/ColourRows.h"
#include "filters/adjustments/PointKernel.h"
#include "imaging/Spline1D.h"

#include <QReadLocker>
#include <QWriteLocker>

namespace {

// Parameter-map keys indexed by ChannelCurves, so their order must follow the enum.
const char* const curveKeys[CurvesFilter::NumChannelTypes] = {"RGBCurve", "RCurve", "GCurve", "BCurve"};

// Sets the two-point identity without taking the curve's owner lock (the callers hold it, and the
// curve's own edits take it) and without signals; the callers report the change.
void makeIdentity(Spline1D* curve)
{
    curve->fromVariant(QVariantList{QPointF(0.0, 0.0), QPointF(1.0, 1.0)});
}

// Entry i runs the channel curve first, feeds its result to the combined curve, then scales by 255
// and clamps into a byte.
std::array<quint8, 256> curveTable(const Spline1D& rgb, const Spline1D& channel)
{
    std::array<quint8, 256> t{};
    const float unit = 0.003921568859368563f;
    for (int i = 0; i < 256; ++i) {
        const float v = float(i) * unit;
        t[size_t(i)] = quint8(PointKernel::truncClamp(255.0f * rgb.evaluate(channel.evaluate(v)), 0, 255));
    }
    return t;
}

} // namespace

CurvesFilter::CurvesFilter() : PointFilter(tr("Curves Adjustment"))
{
    // Each curve is created without a parent and deleted in the destructor. Each one shares
    // m_lock, so editor changes serialise with preparePass, and any shape change is reported as
    // parameterChanged.
    for (Spline1D*& curve : m_curves) {
        curve = new Spline1D;
        curve->setOwnerLock(&m_lock);
        makeIdentity(curve);
        connect(curve, &Spline1D::shapeChanged, this, &Filter::parameterChanged);
    }
}

CurvesFilter::~CurvesFilter()
{
    for (Spline1D* curve : m_curves)
        delete curve;
}

void CurvesFilter::setSaturation(float v)
{
    // Returns when v equals the stored value or when either is NaN, so NaN is never stored and -0
    // counts as equal to 0.
    if (!(v < m_saturation || v > m_saturation)) return;
    m_saturation = v;
    Q_EMIT saturationChanged();
    Q_EMIT parameterChanged();
}

Spline1D* CurvesFilter::getCurve(int curve) const
{
    if (curve < 0 || curve >= NumChannelTypes) return nullptr;
    return m_curves[curve];
}

QObject* CurvesFilter::rgbCurveObject() const
{
    return m_curves[Rgb];
}
QObject* CurvesFilter::rCurveObject() const
{
    return m_curves[Red];
}
QObject* CurvesFilter::gCurveObject() const
{
    return m_curves[Green];
}
QObject* CurvesFilter::bCurveObject() const
{
    return m_curves[Blue];
}

QString CurvesFilter::controls() const
{
    return QStringLiteral("FilterDialogs/CurveControls.qml");
}

bool CurvesFilter::supportsMonochrome() const
{
    return true;
}

QVariant CurvesFilter::getParams()
{
    QVariantMap map;
    map.insert(QStringLiteral("Base"), Filter::getParams());
    QReadLocker lock(&m_lock);
    for (int c = 0; c < NumChannelTypes; ++c)
        map.insert(QString::fromLatin1(curveKeys[c]), m_curves[c]->toVariant());
    return QVariant(map);
}

void CurvesFilter::setParams(const QVariant& params)
{
    const QVariantMap map = params.toMap();
    Filter::setParams(map.value(QStringLiteral("Base")));
    {
        QWriteLocker lock(&m_lock);
        for (int c = 0; c < NumChannelTypes; ++c) {
            QVariantList points = map.value(QString::fromLatin1(curveKeys[c])).toList();
            // Points past maxCurvePoints are dropped; e.g. a list of 300 points keeps its first
            // 256.
            if (points.size() > maxCurvePoints) points.resize(maxCurvePoints);
            m_curves[c]->fromVariant(QVariant(points));
            // A missing or empty curve would black the channel out: it stays the identity instead.
            if (m_curves[c]->count() == 0) makeIdentity(m_curves[c]);
        }
    }
    // Emitted after the write lock is released: the lock is not recursive, so a slot that reads
    // the curves would otherwise block on it.
    Q_EMIT curveChanged();
    Q_EMIT parameterChanged();
}

void CurvesFilter::resetCurves()
{
    m_saturation = 0.0f;
    {
        QWriteLocker lock(&m_lock);
        for (Spline1D* curve : m_curves)
            makeIdentity(curve);
    }
    // Sent after the lock is released; each curve's shapeChanged reaches parameterChanged through
    // the constructor's connection, once per curve.
    for (Spline1D* curve : m_curves)
        Q_EMIT curve->shapeChanged();
}

void CurvesFilter::onTargetChanged(Project*, ImageSurface*)
{
    resetCurves();
}

ChannelTables curveTables(const Spline1D& rgb, const Spline1D& r, const Spline1D& g, const Spline1D& b)
{
    ChannelTables t;
    t.red = curveTable(rgb, r);
    t.green = curveTable(rgb, g);
    t.blue = curveTable(rgb, b);
    for (int i = 0; i < 256; ++i)
        t.alpha[size_t(i)] = quint8(i);
    return t;
}

void curvesSaturationGain(CurvesPassState& state, float saturation)
{
    // Non-finite input counts as 0, which leaves saturate false so the rows skip the colour step.
    const float s = std::clamp(PointKernel::finiteOr0(saturation), -1.0f, 1.0f);
    state.saturate = s != 0.0f;
    // Negative s scales colour difference by a constant s + 1; e.g. -0.5 gives 32768, which is
    // half. Positive s boosts low-spread pixels most: at s = 1, m = 0 gives 196608 (3x) and m =
    // 255 gives 66048, just over 1x.
    for (int m = 0; m < 256; ++m) {
        if (s < 0.0f)
            state.gain[size_t(m)] = int((s + 1.0f) * 65536.0f);
        else
            state.gain[size_t(m)] = int(512.0f * float(256 - m) * s + 65536.0f);
    }
}

FilterPassStatePtr CurvesFilter::preparePass(int)
{
    auto state = std::make_shared<CurvesPassState>();
    {
        QReadLocker lock(&m_lock);
        // Only the table build needs the lock; the state holds its own arrays, so later curve
        // edits do not change a pass already prepared.
        state->tables = curveTables(*m_curves[Rgb], *m_curves[Red], *m_curves[Green], *m_curves[Blue]);
    }
    curvesSaturationGain(*state, m_saturation);
    return state;
}

void curvesRow(const CurvesPassState& state, const quint32* in, quint32* out, int count, int step)
{
    const ChannelTables& t = state.tables;
    for (int i = 0; i < count; ++i) {
        const ptrdiff_t k = ptrdiff_t(i) * step;
        const quint32 p = in[k];
        int r = int((p >> 16) & 0xff), g = int((p >> 8) & 0xff), b = int(p & 0xff);
        if (state.saturate) {
            const int y = PointKernel::luma(r, g, b);
            const int cb = (512 * b - 172 * r - 340 * g) >> 8;
            const int cr = (512 * r - 429 * g - 83 * b) >> 8;
            // m stays within 0..255 because every channel is a byte, so it always indexes gain.
            const int m = std::max(std::abs(r - g), std::abs(r - b));
            const int gain = state.gain[size_t(m)];
            const int cb2 = (cb * gain) >> 16;
            const int cr2 = (cr * gain) >> 16;
            r = std::clamp(y + ((358 * cr2) >> 10), 0, 255);
            g = std::clamp(y - ((88 * cb2 + 182 * cr2) >> 10), 0, 255);
            b = std::clamp(y + ((453 * cb2) >> 10), 0, 255);
        }
        out[k] = (quint32(t.alpha[p >> 24]) << 24) | (quint32(t.red[size_t(r)]) << 16) |
                 (quint32(t.green[size_t(g)]) << 8) | quint32(t.blue[size_t(b)]);
    }
}

namespace {
const CurvesRowFn curvesRowsAvx512 = curvesRowAvx512();
} // namespace

CurvesRows::CurvesRows(const CurvesPassState& state)
    : m_state(state), m_vectorRow(colourVectorRows() ? curvesRowsAvx512 : nullptr)
{
    // The widened tables are filled only when the vector row will read them. They are laid out as
    // alpha, red, green, blue, 256 entries each.
    if (!m_vectorRow) return;
    for (int i = 0; i < 256; ++i) {
        m_tables[i] = state.tables.alpha[size_t(i)];
        m_tables[256 + i] = state.tables.red[size_t(i)];
        m_tables[512 + i] = state.tables.green[size_t(i)];
        m_tables[768 + i] = state.tables.blue[size_t(i)];
    }
}

void CurvesRows::operator()(const quint32* in, quint32* out, int count, int step) const
{
    if (m_vectorRow)
        m_vectorRow(m_state, m_tables, in, out, count, step);
    else
        curvesRow(m_state, in, out, count, step);
}

void CurvesFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    // A pass state of any other type leaves the tile unwritten.
    const auto* state = dynamic_cast<const CurvesPassState*>(item->passState.get());
    if (!state) return;
    // Built for each tile; it keeps a reference to the pass state, which must outlive it.
    const CurvesRows rows(*state);
    PointKernel::forEachRow(dst, src, item, [&rows](const quint32* in, quint32* out, int count, int step, int, int) {
        rows(in, out, count, step);
    });
}
