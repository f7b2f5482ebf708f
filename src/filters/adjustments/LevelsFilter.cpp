/*
 * Implements the Levels adjustment. LevelInfo holds one channel's five values and signals each
 * edit. LevelsFilter owns four of them (combined, red, green, blue) and forwards every change as
 * levelsChanged and parameterChanged. At the start of each pass, preparePass folds the four into
 * per-channel byte tables through levelsTransfer, with the per-channel levels applied first and
 * the combined levels on their result. processTile seeds noise from the tile's top-left corner and
 * runs each visited row through a vector row function or levelsRow. Clicks go from onMousePressed
 * to pickColour, which rewrites the channel values from the composite colour.
 */
#include "filters/adjustments/LevelsFilter.h"

#include "filters/FilterComputeHost.h"
#include "filters/adjustments/ColourRows.h"
#include "filters/adjustments/LevelsDither.h"
#include "filters/adjustments/PointKernel.h"
#include "imaging/KissRandom.h"

#include <QColor>
#include <QPointF>

namespace {

// Parameter map keys, indexed like m_levels: 0 combined, then red, green and blue.
const char* const levelKeys[4] = {"RGBLevels", "RLevels", "GLevels", "BLevels"};

// Carries the tables from preparePass to every tile of the pass, so an edit made while the pass
// runs cannot change tiles already queued.
class LevelsPassState : public FilterPassState
{
public:
    ChannelTables tables;
};

// The largest draw the lookup uses: below 1, so an identity table never moves a channel.
constexpr float maxDraw = 0.99999994f;

} // namespace

// ---- LevelInfo ----

void LevelInfo::setBlackIn(int x)
{
    if (x == v.blackIn) return;
    v.blackIn = x;
    Q_EMIT valueChanged();
}

void LevelInfo::setWhiteIn(int x)
{
    if (x == v.whiteIn) return;
    v.whiteIn = x;
    Q_EMIT valueChanged();
}

void LevelInfo::setBlackOut(int x)
{
    if (x == v.blackOut) return;
    v.blackOut = x;
    Q_EMIT valueChanged();
}

void LevelInfo::setWhiteOut(int x)
{
    if (x == v.whiteOut) return;
    v.whiteOut = x;
    Q_EMIT valueChanged();
}

void LevelInfo::setMidpoint(float x)
{
    // Written as two comparisons so that an equal value or a NaN argument returns without storing
    // or emitting.
    if (!(x < v.midpoint || x > v.midpoint)) return;
    v.midpoint = x;
    Q_EMIT valueChanged();
}

QVariantMap LevelInfo::toMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("blackIn"), v.blackIn);
    map.insert(QStringLiteral("whiteIn"), v.whiteIn);
    map.insert(QStringLiteral("blackOut"), v.blackOut);
    map.insert(QStringLiteral("whiteOut"), v.whiteOut);
    // Stored through fromValue so the map keeps a float rather than a double.
    map.insert(QStringLiteral("midpoint"), QVariant::fromValue(v.midpoint));
    return map;
}

void LevelInfo::fromMap(const QVariantMap& map)
{
    v.blackIn = map.value(QStringLiteral("blackIn")).toInt();
    v.whiteIn = map.value(QStringLiteral("whiteIn")).toInt();
    v.blackOut = map.value(QStringLiteral("blackOut")).toInt();
    v.whiteOut = map.value(QStringLiteral("whiteOut")).toInt();
    v.midpoint = map.value(QStringLiteral("midpoint")).toFloat();
}

// ---- the transfer and the tables ----

int levelsTransfer(const LevelInfo::Values& l, int v)
{
    const int blackOut = std::clamp(l.blackOut, 0, 255);
    const int whiteOut = std::clamp(l.whiteOut, 0, 255);
    // These two tests come first, so when blackIn >= whiteIn every input splits into blackOut or
    // whiteOut and the division below is never reached.
    if (v <= l.blackIn) return blackOut;
    if (v >= l.whiteIn) return whiteOut;
    // blackIn < v < whiteIn: both differences are positive; 64-bit, as the stored ints may be anything.
    const float x = float(qint64(v) - l.blackIn) / float(qint64(l.whiteIn) - l.blackIn);
    // The clamp keeps a within 0.005..0.995, so 1/a stays finite. Since 1/a - 2 > -1 and 0 < x <
    // 1, the denominator below stays positive.
    const float midpoint = std::clamp(PointKernel::finiteOr0(l.midpoint), -0.99f, 0.99f);
    const float a = 1.0f - (midpoint + 1.0f) * 0.5f;
    // With midpoint 0, a = 0.5 and y = x, which is linear. For example, blackIn 50, whiteIn 150
    // and v 100 give x 0.5. Midpoint 0 gives 127 at the default outputs, while midpoint 0.5 gives
    // a 0.25, y 0.25 and output 63.
    const double y = double(x) / ((1.0 - double(x)) * (1.0 / double(a) - 2.0) + 1.0);
    // A whiteOut below blackOut makes the output fall as the input rises, inverting the channel.
    const float out = float(y) * float(whiteOut - blackOut) + float(blackOut);
    return PointKernel::truncClamp(out, 0, 255);
}

ChannelTables levelsTables(const LevelInfo::Values& rgb, const LevelInfo::Values& r, const LevelInfo::Values& g,
                           const LevelInfo::Values& b)
{
    ChannelTables t;
    for (int i = 0; i < 256; ++i) {
        t.red[size_t(i)] = quint8(levelsTransfer(rgb, levelsTransfer(r, i)));
        t.green[size_t(i)] = quint8(levelsTransfer(rgb, levelsTransfer(g, i)));
        t.blue[size_t(i)] = quint8(levelsTransfer(rgb, levelsTransfer(b, i)));
        t.alpha[size_t(i)] = quint8(i);
    }
    return t;
}

quint32 levelsSeed(int x0, int y0)
{
    // Unsigned arithmetic wraps modulo 2^32, so negative corners are well defined. The same corner
    // always gives the same seed, so a region's noise repeats whatever order the tiles run in.
    return (21871u * quint32(y0) + 297u * quint32(x0)) * 69069u + 1234567u;
}

namespace {
inline quint32 ditherChannel(const std::array<quint8, 256>& table, quint32 c, float t)
{
    // At 255 the neighbour is the entry itself, so the read never passes the table's end.
    const quint32 n = c < 255 ? c + 1 : 255;
    const double td = double(t);
    // Blends an entry toward the next one by t and truncates. With table[100]=40, table[101]=43
    // and t=0.5, the result is 41.5, which truncates to 41. The result never exceeds the larger
    // entry, so it fits a byte.
    return quint32(double(table[n]) * td + double(table[c]) * (1.0 - td));
}
} // namespace

void levelsRow(const ChannelTables& t, KissRandom& random, const quint32* in, quint32* out, int count, int step)
{
    for (int i = 0; i < count; ++i) {
        // The offset is computed in ptrdiff_t so a large count times step cannot overflow int.
        const ptrdiff_t k = ptrdiff_t(i) * step;
        const quint32 p = in[k];
        // Four draws are taken per pixel in a fixed order, including one for alpha. Alpha's
        // identity table keeps its value, because c + t truncates back to c, but the draw still
        // advances the sequence.
        const float tr = std::min(random.uniformF(), maxDraw);
        const float tg = std::min(random.uniformF(), maxDraw);
        const float tb = std::min(random.uniformF(), maxDraw);
        const float ta = std::min(random.uniformF(), maxDraw);
        const quint32 r = ditherChannel(t.red, (p >> 16) & 0xff, tr);
        const quint32 g = ditherChannel(t.green, (p >> 8) & 0xff, tg);
        const quint32 b = ditherChannel(t.blue, p & 0xff, tb);
        const quint32 a = ditherChannel(t.alpha, p >> 24, ta);
        out[k] = (a << 24) | (r << 16) | (g << 8) | b;
    }
}

float levelsMidpointFor(int c, int l)
{
    // Scales both values to 0..1 by about 1/255.
    const double a = double(float(c) * 0.003921568859368563f);
    const double b = double(float(l) * 0.003921568859368563f);
    // Pure black (no luma) or a saturated channel leave no bias to solve for: linear.
    if (!(b > 0.0) || !(a < 1.0)) return 0.0f;
    // Inverts levelsTransfer's curve for input a and output b, giving A = 1 / ((a/b - 1)/(1 - a) +
    // 2). The midpoint is then 1 - 2A. For example, c 64 and l 128 give A about 0.75 and a
    // midpoint of about -0.5, which brightens 64 toward 128.
    double A = 1.0 / ((a / b - 1.0) / (1.0 - a) + 2.0);
    // A zero denominator would make A infinite; taking 0 instead yields a midpoint of 1, which the
    // final clamp lowers to 0.9.
    if (!std::isfinite(A)) A = 0.0;
    A = std::clamp(A, 0.0, 1.0);
    return float(std::clamp(2.0 * (1.0 - A) - 1.0, -0.9, 0.9));
}

// ---- LevelsFilter ----

LevelsFilter::LevelsFilter() : PointFilter(tr("Levels"))
{
    // The four LevelInfo objects have no Qt parent; the destructor deletes them.
    for (LevelInfo*& l : m_levels) {
        l = new LevelInfo;
        connect(l, &LevelInfo::valueChanged, this, &LevelsFilter::levelsChanged);
        connect(l, &LevelInfo::valueChanged, this, &Filter::parameterChanged);
    }
}

LevelsFilter::~LevelsFilter()
{
    for (LevelInfo* l : m_levels)
        delete l;
}

void LevelsFilter::setMouseMode(MouseMode mode)
{
    if (mode == m_mouseMode) return;
    m_mouseMode = mode;
    Q_EMIT mouseModeChanged();
}

QString LevelsFilter::controls() const
{
    return QStringLiteral("FilterDialogs/LevelsControls.qml");
}

int LevelsFilter::cursor() const
{
    return m_mouseMode != None ? 23 : 1;
}

bool LevelsFilter::supportsMonochrome() const
{
    return true;
}

void LevelsFilter::toggleUpdateUI()
{
    // Only the flip matters: each call is a change the controls can observe, whatever the
    // resulting value.
    m_updateUI = !m_updateUI;
    Q_EMIT updateUIChanged();
}

void LevelsFilter::pickColour(const QColor& c)
{
    const int rgb[3] = {c.red(), c.green(), c.blue()};
    switch (m_mouseMode) {
    case SetBlackPoint:
    case SetWhitePoint: {
        // A black or white pick resets the combined levels to defaults and each channel's outputs
        // and midpoint. Only the input that is then set comes from the pick. For example, a black
        // pick of (30, 40, 50) sets the red, green and blue blackIn to 30, 40 and 50.
        m_levels[0]->v = LevelInfo::Values();
        for (int ch = 1; ch < 4; ++ch) {
            LevelInfo::Values& v = m_levels[ch]->v;
            v.blackOut = 0;
            v.whiteOut = 255;
            v.midpoint = 0.0f;
        }
        for (int ch = 1; ch < 4; ++ch) {
            if (m_mouseMode == SetBlackPoint)
                m_levels[ch]->setBlackIn(rgb[ch - 1]);
            else
                m_levels[ch]->setWhiteIn(rgb[ch - 1]);
        }
        break;
    }
    case SetMidpoint: {
        // A grey pick changes only the midpoints and keeps every other value. Each channel's
        // midpoint is solved so the picked component maps onto the picked colour's luma.
        const int l = PointKernel::luma(rgb[0], rgb[1], rgb[2]);
        for (int ch = 1; ch < 4; ++ch)
            m_levels[ch]->setMidpoint(levelsMidpointFor(rgb[ch - 1], l));
        break;
    }
    default: // None, or a mode read from a file that names none
        return;
    }
    // The resets above emit nothing; the pass must see them even when no setter changed a value.
    Q_EMIT levelsChanged();
    Q_EMIT parameterChanged();
    toggleUpdateUI();
}

void LevelsFilter::onMousePressed(ImageCanvas*, Project* project, const float position[2], float)
{
    if (m_mouseMode == None) return;
    FilterComputeHost* host = filterComputeHost();
    // Without a compute host the click samples nothing and changes nothing.
    if (!host) return;
    pickColour(host->compositeColourAt(project, QPointF(position[0], position[1])));
}

QVariant LevelsFilter::getParams()
{
    QVariantMap map;
    map.insert(QStringLiteral("Base"), Filter::getParams());
    for (int ch = 0; ch < 4; ++ch)
        map.insert(QString::fromLatin1(levelKeys[ch]), m_levels[ch]->toMap());
    return QVariant(map);
}

void LevelsFilter::setParams(const QVariant& params)
{
    const QVariantMap map = params.toMap();
    Filter::setParams(map.value(QStringLiteral("Base")));
    for (int ch = 0; ch < 4; ++ch)
        m_levels[ch]->fromMap(map.value(QString::fromLatin1(levelKeys[ch])).toMap());
    Q_EMIT levelsChanged();
    Q_EMIT parameterChanged();
    toggleUpdateUI();
}

void LevelsFilter::onTargetChanged(Project*, ImageSurface*)
{
    // Resets the values and the mode directly, so no signal is emitted here.
    for (LevelInfo* l : m_levels)
        l->v = LevelInfo::Values();
    m_mouseMode = None;
}

FilterPassStatePtr LevelsFilter::preparePass(int)
{
    auto state = std::make_shared<LevelsPassState>();
    // Tables are built once per pass here, so tiles do only lookups.
    state->tables = levelsTables(m_levels[0]->v, m_levels[1]->v, m_levels[2]->v, m_levels[3]->v);
    return state;
}

void LevelsFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const auto* state = item->state<LevelsPassState>();
    // Without pass state the tile is left unwritten.
    if (!state) return;
    KissRandom random;
    // Each tile restarts the noise from its own corner, so tiles yield the same output whatever
    // order they are processed in.
    random.seedDither(levelsSeed(item->region.rect.left(), item->region.rect.top()));
    // Resolved once per process. A null result, or colourVectorRows() returning false, selects the
    // scalar levelsRow below.
    static const LevelsRowFn vectorRowAvx512 = levelsRowAvx512();
    const LevelsRowFn vectorRow = colourVectorRows() ? vectorRowAvx512 : nullptr;
    if (vectorRow) {
        LevelsDraws draws(random);
        PointKernel::forEachRow(dst, src, item, [state, &draws, vectorRow](const quint32* in, quint32* out, int count, int step, int, int) {
            vectorRow(state->tables, draws, in, out, count, step);
        });
        return;
    }
    PointKernel::forEachRow(dst, src, item, [state, &random](const quint32* in, quint32* out, int count, int step, int, int) {
        levelsRow(state->tables, random, in, out, count, step);
    });
}
