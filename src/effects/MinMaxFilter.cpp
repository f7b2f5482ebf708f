#include "effects/MinMaxFilter.h"

#include "effects/EffectMath.h"
#include "effects/EffectPixels.h"
#include "filters/FilterProcess.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
class MinMaxPassState : public FilterPassState
{
public:
    explicit MinMaxPassState(int r) : radius(r) {}
    const int radius;
};

template <bool Dilate> inline std::uint8_t pick(std::uint8_t a, std::uint8_t b)
{
    if constexpr (Dilate)
        return a > b ? a : b;
    else
        return a < b ? a : b;
}

template <bool Dilate>
void extreme(const std::uint8_t* in, int n, int k, std::uint8_t* out, std::uint8_t* scratch, std::ptrdiff_t stride)
{
    if (k == 0) {
        for (int i = 0; i < n; ++i)
            out[i * stride] = in[i];
        return;
    }
    // Blocks of the window's width: prefix[j] is the extreme from j's block start to j, suffix[j] from j
    // to its block end. The window [i, i + 2k] is the suffix of i plus the prefix of i + 2k.
    const int w = 2 * k + 1;
    const int len = n + 2 * k;
    std::uint8_t* prefix = scratch;
    std::uint8_t* suffix = scratch + len;
    for (int start = 0; start < len; start += w) {
        const int end = std::min(start + w, len) - 1;
        prefix[start] = in[start];
        for (int j = start + 1; j <= end; ++j)
            prefix[j] = pick<Dilate>(prefix[j - 1], in[j]);
        suffix[end] = in[end];
        for (int j = end - 1; j >= start; --j)
            suffix[j] = pick<Dilate>(in[j], suffix[j + 1]);
    }
    for (int i = 0; i < n; ++i)
        out[i * stride] = pick<Dilate>(suffix[i], prefix[i + 2 * k]);
}
} // namespace

void windowExtreme(const std::uint8_t* in, int n, int k, bool dilate, std::uint8_t* out, std::uint8_t* scratch,
                   std::ptrdiff_t outStride)
{
    if (dilate)
        extreme<true>(in, n, k, out, scratch, outStride);
    else
        extreme<false>(in, n, k, out, scratch, outStride);
}

MinMaxFilter::MinMaxFilter(const QString& name) : AreaFilter(name) {}

void MinMaxFilter::setRadius(int value)
{
    if (value == m_radius) return;
    m_radius = value;
    Q_EMIT radiusChanged();
    Q_EMIT parameterChanged();
}

int MinMaxFilter::saneRadius(int radius)
{
    return std::clamp(radius, -250, 250);
}

int MinMaxFilter::reach(int radius, int step)
{
    const int r = std::abs(saneRadius(radius));
    const int s = std::max(step, 1);
    return s * ((r + s - 1) / s);
}

QRect MinMaxFilter::inputRect(const QRect& rect)
{
    const int g = std::abs(saneRadius(m_radius));
    return rect.adjusted(-g, -g, g, g);
}

FilterPassStatePtr MinMaxFilter::preparePass(int)
{
    return std::make_shared<MinMaxPassState>(saneRadius(m_radius));
}

void MinMaxFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const auto* state = dynamic_cast<const MinMaxPassState*>(item->passState.get());
    const int radius = state ? state->radius : saneRadius(m_radius);
    const int s = item->region.effectiveStep();
    const QRect a = StepRect::alignToStep(item->region.alignToStep() & dst->rect(), s);
    const int nx = a.isEmpty() ? 0 : a.width() / s + (a.width() % s ? 1 : 0);
    const int ny = a.isEmpty() ? 0 : a.height() / s + (a.height() % s ? 1 : 0);
    const int R = reach(radius, s);
    const int k = R / s;
    const bool dilate = radius >= 0;
    item->beginRows(nx > 0 && ny > 0 ? ny + 2 * k + nx : 0);
    if (nx <= 0 || ny <= 0) return;

    const int columnsRead = nx + 2 * k;
    const int rowsRead = ny + 2 * k;
    std::vector<std::uint8_t> rows, line, scratch, column, columnOut;
    try {
        const size_t lineBytes = size_t(std::max(columnsRead, rowsRead));
        const size_t bytes = size_t(rowsRead) * size_t(nx) + 3 * lineBytes + size_t(rowsRead) + size_t(ny);
        if (const size_t limit = kernelScratchLimit(); limit && bytes > limit) throw std::bad_alloc();
        rows.resize(size_t(rowsRead) * size_t(nx));
        line.resize(size_t(std::max(columnsRead, rowsRead)));
        scratch.resize(2 * line.size());
        column.resize(size_t(rowsRead));
        columnOut.resize(size_t(ny));
    } catch (const std::bad_alloc&) {
        // The tile cannot be computed: the run stops and says so rather than leaving it unwritten.
        reportKernelOutOfMemory(this);
        return;
    }

    // Horizontal pass: the extreme of each source row's luminance over the window.
    const int x0 = a.left() - R;
    for (int j = 0; j < rowsRead; ++j) {
        if (!item->nextRow()) return;
        const int y = a.top() - R + j * s;
        for (int i = 0; i < columnsRead; ++i)
            line[size_t(i)] = std::uint8_t(EffectMath::luminance(src->pixel(x0 + i * s, y)));
        windowExtreme(line.data(), nx, k, dilate, rows.data() + size_t(j) * nx, scratch.data());
    }
    // Vertical pass, one column at a time.
    for (int i = 0; i < nx; ++i) {
        if (!item->nextRow()) return;
        for (int j = 0; j < rowsRead; ++j)
            column[size_t(j)] = rows[size_t(j) * nx + size_t(i)];
        windowExtreme(column.data(), ny, k, dilate, columnOut.data(), scratch.data());
        const int x = a.left() + i * s;
        for (int j = 0; j < ny; ++j)
            dst->setPixel(x, a.top() + j * s, 0xff000000u | (unsigned(columnOut[size_t(j)]) * 0x010101u));
    }
}
