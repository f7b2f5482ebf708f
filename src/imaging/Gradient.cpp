/*
 * Edits, evaluates and renders colour ramps and holds the process-wide list of preset ramps. A
 * Gradient owns GradientStop objects in m_stops, shows them as a list model and forwards every
 * stop change as gradientChanged. Evaluation copies the stops under the read lock into
 * GradientStopValue records, sorts them by position and interpolates linearly between the two
 * stops around x. render builds a table of tableSize such evaluations once, then maps each sample
 * to a table index by the chosen geometry and writes its packed pixel, with or without per-channel
 * noise. Presets live in one lazily created ObjectModel filled from variant-XML.
 */
#include "imaging/Gradient.h"

#include "imaging/KissRandom.h"
#include "imaging/ObjectModel.h"
#include "imaging/VariantXml.h"
#include "imaging/gradient/GradientRows.h"
#include "imaging/gradient/KissStreams.h"

#include <QFile>
#include <QReadLocker>
#include <QWriteLocker>
#include <QXmlStreamReader>

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Non-finite values give 0, others are clamped: 1.5 gives 1, -infinity gives 0.
float finite01(float v)
{
    if (!std::isfinite(v)) return 0.0f;
    return std::clamp(v, 0.0f, 1.0f);
}

float finiteOr0(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

// The single storage slot shared by gradientPresets and freeGradientPresets; it is reset to null
// so that a later use creates a fresh model.
ObjectModel*& presetModel()
{
    static ObjectModel* model = nullptr;
    return model;
}

// A value snapshot in list order; callers hold the read lock while it is taken.
QList<GradientStopValue> stopValues(const QList<GradientStop*>& stops)
{
    QList<GradientStopValue> values;
    values.reserve(stops.size());
    for (const GradientStop* s : stops)
        values.append({s->pos(), s->alpha(), s->col()});
    return values;
}

} // namespace

// ---- GradientStop ----

void GradientStop::setCol(const QColor& c)
{
    if (c == m_col) return;
    m_col = c;
    Q_EMIT somethingChanged();
}

void GradientStop::setAlpha(float a)
{
    a = finite01(a);
    if (a == m_alpha) return;
    m_alpha = a;
    Q_EMIT somethingChanged();
}

void GradientStop::setPos(float p)
{
    p = finite01(p);
    if (p == m_pos) return;
    m_pos = p;
    Q_EMIT somethingChanged();
}

// Positions and alphas outside 0..1 are kept as given, so addStop and fromVariant can store, say,
// a position of 1.5.
void GradientStop::init(const QColor& c, float a, float p)
{
    m_col = c;
    m_alpha = finiteOr0(a);
    m_pos = finiteOr0(p);
}

// ---- evaluation ----

namespace {

// std::sort is not stable, so stops at equal positions end up in an order this comparison does not
// fix.
bool byPosition(const GradientStopValue& a, const GradientStopValue& b)
{
    return a.pos < b.pos;
}

// The evaluation on stops already in the order the sort below gives them.
GradientColour evaluateSortedStops(const QList<GradientStopValue>& stops, float x)
{
    // Gives (alpha, blue, green, red) from the colour's byte channels; the QColor's own alpha is
    // ignored in favour of the stop's alpha.
    auto components = [](const GradientStopValue& s) -> GradientColour {
        return {s.alpha, float(s.col.blue()) / 255.0f, float(s.col.green()) / 255.0f, float(s.col.red()) / 255.0f};
    };
    // No stops gives transparent black.
    if (stops.isEmpty()) return {0.0f, 0.0f, 0.0f, 0.0f};
    if (stops.size() == 1) return components(stops.front());
    // NaN becomes 0 here.
    x = finite01(x);
    if (x <= stops.front().pos) return components(stops.front());
    if (x >= stops.back().pos) return components(stops.back());
    // j ends at the first stop with pos ≥ x; since front.pos < x ≤ b.pos, b.pos − a.pos is
    // positive even with duplicate positions. Stops at 0, 0.5, 1 and x = 0.25 give j = 1 and t =
    // 0.5.
    qsizetype j = 1;
    while (stops[j].pos < x)
        ++j;
    const GradientStopValue& a = stops[j - 1];
    const GradientStopValue& b = stops[j];
    const float t = (x - a.pos) / (b.pos - a.pos);
    const GradientColour ca = components(a), cb = components(b);
    GradientColour out;
    for (size_t k = 0; k < 4; ++k)
        out[k] = ca[k] * (1.0f - t) + cb[k] * t;
    return out;
}

} // namespace

GradientColour evaluateGradientStops(QList<GradientStopValue> stops, float x)
{
    if (stops.size() > 1) std::sort(stops.begin(), stops.end(), byPosition);
    return evaluateSortedStops(stops, x);
}

namespace {
// NaN and values ≤ 0 give 0, values ≥ 255 give 255; 0.5 × 255 = 127.5 rounds to 128.
inline quint32 channelByte(float v)
{
    v *= 255.0f;
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    // Round half to even, as nearbyint does in the default rounding mode, without the library call.
    return quint32(_mm_cvtss_si32(_mm_set_ss(v)));
}
} // namespace

quint32 gradientPixel(const GradientColour& c)
{
    // Alpha in the top byte, then red (c[3]), green (c[2]), blue (c[1]).
    return (channelByte(c[0]) << 24) | (channelByte(c[3]) << 16) | (channelByte(c[2]) << 8) | channelByte(c[1]);
}

// ---- Gradient ----

Gradient::Gradient(QObject* parent) : QAbstractListModel(parent) {}

Gradient::~Gradient()
{
    qDeleteAll(m_stops);
}

int Gradient::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the root has rows.
    return parent.isValid() ? 0 : int(m_stops.size());
}

QVariant Gradient::data(const QModelIndex& index, int role) const
{
    if (role != ItemRole || !index.isValid() || index.row() < 0 || index.row() >= m_stops.size())
        return QVariant();
    return QVariant::fromValue(static_cast<QObject*>(m_stops.at(index.row())));
}

QHash<int, QByteArray> Gradient::roleNames() const
{
    return {{ItemRole, QByteArrayLiteral("item")}};
}

int Gradient::numStops() const
{
    return int(m_stops.size());
}

void Gradient::setSelectedStop(QObject* stop)
{
    if (stop == m_selectedStop) return;
    m_selectedStop = stop;
    Q_EMIT selectedStopChanged();
}

// A linear search; -1 when nothing is selected or the selection is not one of these stops.
int Gradient::selectedStopIdx() const
{
    for (qsizetype i = 0; i < m_stops.size(); ++i)
        if (m_stops[i] == m_selectedStop) return int(i);
    return -1;
}

void Gradient::setSelectedStopIdx(int idx)
{
    if (idx >= 0 && idx < m_stops.size()) setSelectedStop(m_stops[idx]);
}

QObject* Gradient::presets() const
{
    return gradientPresets();
}

GradientStop* Gradient::getStop(int idx) const
{
    if (idx < 0 || idx >= m_stops.size()) return nullptr;
    return m_stops[idx];
}

void Gradient::addStop(const QColor& col, float alpha, float pos)
{
    // The lock is recursive, so the nested sortStops can take it again.
    QWriteLocker lock(&m_lock);
    beginInsertRows(QModelIndex(), int(m_stops.size()), int(m_stops.size()));
    auto* stop = new GradientStop(this);
    stop->init(col, alpha, pos);
    connect(stop, &GradientStop::somethingChanged, this, &Gradient::gradientChanged);
    m_stops.append(stop);
    endInsertRows();
    setSelectedStop(stop);
    // The new stop is appended at the end and then moved into place by the sort, which the model
    // reports as a layout change.
    sortStops();
    Q_EMIT numStopsChanged();
    Q_EMIT gradientChanged();
}

void Gradient::removeStop(GradientStop* stop)
{
    QWriteLocker lock(&m_lock);
    const qsizetype idx = m_stops.indexOf(stop);
    // Leaves at least two stops; a stop not in this gradient is ignored.
    if (m_stops.size() < 3 || idx < 0) return;
    beginRemoveRows(QModelIndex(), int(idx), int(idx));
    m_stops.removeAt(idx);
    endRemoveRows();
    if (m_selectedStop == stop) {
        // Selection moves to the previous stop, or to the new first one when the first was
        // removed; at least two stops remain, so the index is valid.
        m_selectedStop = m_stops.at(idx > 0 ? idx - 1 : 0);
        Q_EMIT selectedStopChanged();
    }
    // Deleted only after the model and the selection no longer refer to it.
    delete stop;
    Q_EMIT numStopsChanged();
    Q_EMIT gradientChanged();
}

void Gradient::sortStops()
{
    QWriteLocker lock(&m_lock);
    Q_EMIT layoutAboutToBeChanged();
    std::sort(m_stops.begin(), m_stops.end(),
              [](const GradientStop* a, const GradientStop* b) { return a->pos() < b->pos(); });
    Q_EMIT layoutChanged();
    Q_EMIT gradientChanged();
    // The selected stop's index may have moved with the sort.
    Q_EMIT selectedStopChanged();
}

QColor Gradient::evaluate(float pos)
{
    QList<GradientStopValue> values;
    {
        QReadLocker lock(&m_lock);
        values = stopValues(m_stops);
    }
    // p is 0xAARRGGBB, unpacked into a QColor with its alpha.
    const quint32 p = gradientPixel(evaluateGradientStops(std::move(values), pos));
    return QColor(int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff), int(p >> 24));
}

QColor Gradient::evaluateCol(float pos)
{
    QColor c = evaluate(pos);
    c.setAlpha(255);
    return c;
}

float Gradient::evaluateAlpha(float pos)
{
    // The alpha is quantised to a byte before division, so it is a multiple of 1/255.
    return float(evaluate(pos).alpha()) / 255.0f;
}

QVariantList Gradient::toVariant() const
{
    QReadLocker lock(&m_lock);
    QVariantList list;
    for (const GradientStop* s : m_stops) {
        QVariantMap map;
        map.insert(QStringLiteral("Col"), s->col());
        map.insert(QStringLiteral("Alpha"), QVariant::fromValue(s->alpha()));
        map.insert(QStringLiteral("Pos"), QVariant::fromValue(s->pos()));
        list.append(map);
    }
    return list;
}

void Gradient::fromVariant(const QVariant& v)
{
    // A value that is not a list also gives an empty list, which leaves the stops as they were.
    const QVariantList list = v.toList();
    if (list.isEmpty()) return;
    QList<GradientStop*> old = m_stops;
    m_stops.clear();
    for (const QVariant& item : list) {
        const QVariantMap map = item.toMap();
        const QVariant col = map.value(QStringLiteral("Col"));
        auto* stop = new GradientStop(this);
        // A missing "Alpha" or "Pos" reads as 0.
        stop->init(col.canConvert<QColor>() ? col.value<QColor>() : QColor(),
                   map.value(QStringLiteral("Alpha")).toFloat(), map.value(QStringLiteral("Pos")).toFloat());
        connect(stop, &GradientStop::somethingChanged, this, &Gradient::gradientChanged);
        m_stops.append(stop);
    }
    // The new list is not empty here; the selection moves off the old stops before they are
    // deleted.
    setSelectedStop(m_stops.front());
    qDeleteAll(old);
}

void Gradient::saveAsPreset()
{
    auto* copy = new Gradient;
    copy->fromVariant(toVariant());
    gradientPresets()->append(copy);
}

void Gradient::loadFromPreset(int presetIdx)
{
    // Null for an index out of range or an entry that is not a Gradient; loading a gradient onto
    // itself does nothing.
    auto* preset = qobject_cast<Gradient*>(gradientPresets()->get(presetIdx));
    if (!preset || preset == this) return;
    const QVariantList stops = preset->toVariant();
    QWriteLocker lock(&m_lock);
    QList<GradientStop*> old = m_stops;
    if (!m_stops.isEmpty()) {
        beginRemoveRows(QModelIndex(), 0, int(m_stops.size()) - 1);
        m_stops.clear();
        endRemoveRows();
    }
    // Otherwise each addStop selects its own stop, so the last stop added ends up selected.
    if (stops.isEmpty()) setSelectedStop(nullptr);
    for (const QVariant& item : stops) {
        const QVariantMap map = item.toMap();
        addStop(map.value(QStringLiteral("Col")).value<QColor>(), map.value(QStringLiteral("Alpha")).toFloat(),
                map.value(QStringLiteral("Pos")).toFloat());
    }
    // The old stops are deleted only after the new ones are in place and selected.
    qDeleteAll(old);
}

void Gradient::removePreset(int) {}

namespace {
// Noise values drawn at a time (a few rows of a small region, one row of a wide one).
constexpr size_t NoiseRun = 24576;
} // namespace

void Gradient::render(ImageSurface* surface, const QPoint& start, const QPoint& end, bool dither, bool repeat,
                      bool reverse, int type, const StepRect& region)
{
    const int step = region.effectiveStep();
    // The region is clipped to the surface, then aligned to the step; nothing is drawn when that
    // leaves it empty.
    const QRect r = StepRect::alignToStep(region.rect & surface->rect(), step);
    if (r.isEmpty()) return;

    // Built under the read lock, which is released before the per-pixel work.
    std::array<GradientColour, tableSize> table;
    {
        QReadLocker lock(&m_lock);
        QList<GradientStopValue> values = stopValues(m_stops);
        // Sorted once, by the same sort on the same list as each evaluation would make: stops at equal
        // positions keep the order evaluateGradientStops gives them.
        if (values.size() > 1) std::sort(values.begin(), values.end(), byPosition);
        const float unit = 0.0009775171056389809f;
        for (int i = 0; i < tableSize; ++i)
            table[size_t(i)] = evaluateSortedStops(values, float(i) * unit);
    }

    // The difference is taken in double so that extreme int coordinates cannot overflow before the
    // conversion to float.
    const float dx = float(double(end.x()) - double(start.x()));
    const float dy = float(double(end.y()) - double(start.y()));
    const float lengthSq = dx * dx + dy * dy;
    // A zero or overflowing length leaves no direction: every sample then takes the index of
    // position 0.
    const bool hasDirection = lengthSq > 0.0f && std::isfinite(lengthSq);
    const float rlen = hasDirection ? 1.0f / std::sqrt(lengthSq) : 0.0f;
    const float ux = dx * rlen, uy = dy * rlen;
    const float a0 = std::atan2(uy, ux);
    // 1024 divided by the line's length; a line from (0, 0) to (0, 512) gives 2.
    const float scale = 1024.0f * rlen;

    KissRandom random;
    if (dither)
        random.seedDither((quint32(r.left()) + quint32(r.top()) * quint32(surface->width())) * 1394453441u +
                          1234567u);

    // Per row: the table index of every sample, then its pixel. Each form keeps the arithmetic of the
    // per-pixel evaluation, so rows come out the same whatever the region's split.
    const int count = (r.right() - r.left()) / step + 1;
    std::vector<int> index(size_t(count), 0);
    // The sample's offset from the start along x, the same on every row.
    std::vector<float> px(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        px[size_t(i)] = float(double(r.left() + i * step) - double(start.x()));

    // Without dither every entry's pixel is fixed: pack them once. With it the alpha takes no noise.
    std::array<quint32, tableSize> packed;
    std::unique_ptr<GradientRows::Tables> tables;
    std::unique_ptr<KissStreams> streams, lastStreams;
    std::vector<float> noise;
    int groupRows = 1;
    if (!dither) {
        for (int i = 0; i < tableSize; ++i)
            packed[size_t(i)] = gradientPixel(table[size_t(i)]);
    } else {
        tables = std::make_unique<GradientRows::Tables>();
        for (int i = 0; i < tableSize; ++i) {
            tables->blue[i] = table[size_t(i)][1];
            tables->green[i] = table[size_t(i)][2];
            tables->red[i] = table[size_t(i)][3];
            // Kept as bytes because alpha takes no noise.
            tables->alphaByte[i] = std::int32_t(GradientRows::channelByte(table[size_t(i)][0]));
        }
        // Three draws per sample, blue, green, red, continuing from row to row: drawn for several rows
        // at once when rows are short, so that the lanes have long runs.
        const size_t perRow = size_t(count) * 3;
        // A row of 1024 samples gives 3072 draws, so 24576 / 3072 = 8 rows per draw; at least 1
        // and at most the region's row count.
        groupRows = int(std::max<size_t>(1, NoiseRun / perRow));
        const int rows = (r.bottom() - r.top()) / step + 1;
        groupRows = std::min(groupRows, rows);
        streams = std::make_unique<KissStreams>(perRow * size_t(groupRows));
        // A stream sized for the leftover rows: 20 rows in groups of 8 leave 4.
        if (rows % groupRows) lastStreams = std::make_unique<KissStreams>(perRow * size_t(rows % groupRows));
        noise.resize(perRow * size_t(groupRows));
    }
    const bool known = type == Linear || type == Radial || type == Angle;
    // The row index where that leftover group starts: 20 / 8 × 8 = 16; -1 when the rows divide
    // evenly.
    const int lastGroup = lastStreams ? ((r.bottom() - r.top()) / step + 1) / groupRows * groupRows : -1;
    for (int y = r.top(), rowIndex = 0; y <= r.bottom(); y += step, ++rowIndex) {
        quint32* row = surface->pixelAddress(r.left(), y);
        const float py = float(double(y) - double(start.y()));
        int* n = index.data();
        if (!hasDirection || !known)
            std::fill(n, n + count, GradientRows::toIndex(0.0, repeat, reverse));
        else if (type == Linear)
            GradientRows::linearIndices(px.data(), ux, py * uy, scale, repeat, reverse, count, n);
        else if (type == Radial)
            GradientRows::radialIndices(px.data(), py * py, scale, repeat, reverse, count, n);
        else
            GradientRows::angleIndices(px.data(), py, a0, repeat, reverse, count, n);
        if (dither) {
            const int inGroup = rowIndex % groupRows;
            // Noise for a whole group is drawn on its first row; each row then reads its own slice
            // of count × 3 values.
            if (inGroup == 0) (rowIndex == lastGroup ? lastStreams : streams)->draw(random, noise.data());
            GradientRows::ditherRow(*tables, n, noise.data() + size_t(inGroup) * size_t(count) * 3, count, row, step);
        } else {
            // Only every step-th pixel of the row is written.
            for (int i = 0; i < count; ++i) row[qsizetype(i) * step] = packed[size_t(n[i])];
        }
    }
}

// ---- presets ----

ObjectModel* gradientPresets()
{
    ObjectModel*& model = presetModel();
    if (!model) model = new ObjectModel;
    return model;
}

void freeGradientPresets()
{
    ObjectModel*& model = presetModel();
    if (!model) return;
    // The pointer is reset so the next gradientPresets call makes a new, empty model.
    model->deleteAll();
    delete model;
    model = nullptr;
}

void loadGradientPresetsData(const QByteArray& data)
{
    // Whatever the document holds, the old presets are gone; a missing or foreign root leaves the
    // model empty.
    freeGradientPresets();
    ObjectModel* model = gradientPresets();
    QXmlStreamReader reader(data);
    if (!reader.readNextStartElement() || reader.name() != u"GradientPresets") return;
    while (reader.readNextStartElement()) {
        if (reader.name() == u"Gradient") {
            const QVariant stops = readVariantXml(reader);
            // An XML error ends loading; presets appended so far stay.
            if (reader.hasError()) break;
            auto* g = new Gradient;
            g->fromVariant(stops);
            model->append(g);
        }
        // Skips what is left of the current element, including any element that is not a
        // "Gradient".
        if (!reader.isEndElement()) reader.skipCurrentElement();
        if (reader.hasError()) break;
    }
}

void loadGradientPresets(const QString& fileName)
{
    QFile file(fileName);
    // An unopenable file or one over 16 MiB leaves an empty model.
    if (!file.open(QIODevice::ReadOnly) || file.size() > (16 << 20)) {
        freeGradientPresets();
        gradientPresets();
        return;
    }
    loadGradientPresetsData(file.readAll());
}
