#include "imaging/blocks/RegionPasses.h"

#include "imaging/WorkerPool.h"

#include <QList>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

void forEachPiece(int count, int grain, qint64 pixels, bool threaded, const std::function<void(int, int)>& work)
{
    if (count <= 0) return;
    grain = std::max(1, grain);
    const int threads = threaded ? std::max(1, workerPool()->maxThreadCount()) : 1;
    // Below about a megapixel the hand-over costs more than it saves.
    if (threads == 1 || pixels < (qint64(1) << 20) || count <= grain) {
        work(0, count);
        return;
    }
    const int units = (count + grain - 1) / grain;
    const int pieces = std::min(units, threads * 4);
    QList<std::pair<int, int>> ranges;
    for (int i = 0; i < pieces; ++i) {
        const int begin = int(qint64(units) * i / pieces) * grain;
        const int end = std::min(count, int(qint64(units) * (i + 1) / pieces) * grain);
        if (end > begin) ranges.append({begin, end});
    }
    QtConcurrent::blockingMap(workerPool(), ranges, [&work](const std::pair<int, int>& r) { work(r.first, r.second); });
}

namespace {

// Rows of r in bands; row(y) for each canvas row y.
template <class Row> void forEachRow(const QRect& r, bool threaded, const Row& row)
{
    if (r.isEmpty()) return;
    forEachPiece(r.height(), 16, qint64(r.width()) * r.height(), threaded, [&](int b, int e) {
        for (int y = r.top() + b; y < r.top() + e; ++y) row(y);
    });
}

// n pixels from src to dst with stores that bypass the caches: a store that does not first read the
// line it overwrites (two memory transfers a line instead of three), for whole images written once
// and not read again soon. The caller fences before others read dst.
void streamRow(unsigned int* dst, const unsigned int* src, int n)
{
    int i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(dst + i) & 15); ++i) dst[i] = src[i];
    for (; i + 4 <= n; i += 4)
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    for (; i < n; ++i) dst[i] = src[i];
}

} // namespace

bool moveRowsInPlace(void* base, int count, size_t rowBytes, qsizetype from0, qsizetype fromStride, qsizetype to0,
                     qsizetype toStride, bool threaded, size_t poolBytes)
{
    if (count <= 0 || rowBytes == 0) return true;
    const qsizetype rb = qsizetype(rowBytes);
    if (fromStride < rb || toStride < rb) return false;
    const bool back = to0 >= from0 && toStride >= fromStride;
    const bool forward = to0 <= from0 && toStride <= fromStride;
    if (!back && !forward) return false;
    if (to0 == from0 && toStride == fromStride) return true;
    char* const d = static_cast<char*>(base);
    const auto from = [&](int i) { return from0 + qsizetype(i) * fromStride; };
    const auto to = [&](int i) { return to0 + qsizetype(i) * toStride; };
    const auto move = [&](int i) { std::memmove(d + to(i), d + from(i), rowBytes); };
    const int threads = threaded ? std::max(1, workerPool()->maxThreadCount()) : 1;
    // Rows [first, last] of one wave: no row's destination meets another's source, so any order goes.
    const auto wave = [&](int first, int last) {
        const int rows = last - first + 1;
        if (threads == 1 || rows < 2 || size_t(rows) * rowBytes < poolBytes) {
            for (int i = first; i <= last; ++i) move(i);
            return;
        }
        // Pieces of at least 64 KiB, about two per pool thread.
        const int byBytes = int(std::max<qint64>(1, qint64(rows) * qint64(rowBytes) / (qint64(64) << 10)));
        const int pieces = std::min({rows, threads * 2, byBytes});
        QList<std::pair<int, int>> ranges;
        for (int k = 0; k < pieces; ++k)
            ranges.append({first + int(qint64(rows) * k / pieces), first + int(qint64(rows) * (k + 1) / pieces)});
        QtConcurrent::blockingMap(workerPool(), ranges, [&](const std::pair<int, int>& r) {
            for (int i = r.first; i < r.second; ++i) move(i);
        });
    };
    if (back) {
        // Rows [0, last] not yet moved; every source of them ends by from(last) + rb. The wave is the
        // rows from the first whose destination starts there or beyond (those after it start later
        // still), down to last; rows before the wave have sources before from(first) <= to(first).
        int last = count - 1;
        while (last >= 0) {
            const qsizetype need = from(last) + rb - to0;
            const int first = need <= 0 ? 0 : int(std::min<qsizetype>(last, (need + toStride - 1) / toStride));
            wave(first, last);
            last = first - 1;
        }
    } else {
        // Rows [first, count) not yet moved; every source of them starts at from(first) or later. The
        // wave is the rows up to the last whose destination ends there or before.
        int first = 0;
        while (first < count) {
            const qsizetype room = from(first) - rb - to0;
            const int last = room < 0 ? first : int(std::clamp<qsizetype>(room / toStride, first, count - 1));
            wave(first, last);
            first = last + 1;
        }
    }
    return true;
}

void copyRegion(ImageSurface* dst, const ImageSurface* src, const QRect& r, bool threaded)
{
    if (!dst || !src) return;
    const QRect area = r & dst->rect() & src->rect();
    const size_t bytes = size_t(area.width()) * 4;
    forEachRow(area, threaded, [&](int y) {
        std::memcpy(dst->pixelAddress(area.left(), y), src->pixelAddress(area.left(), y), bytes);
    });
}

void swapRegion(ImageSurface* a, ImageSurface* b, const QRect& r, bool threaded)
{
    if (!a || !b) return;
    const QRect area = r & a->rect() & b->rect();
    const int n = area.width();
    forEachRow(area, threaded, [&](int y) {
        unsigned int* p = a->pixelAddress(area.left(), y);
        unsigned int* q = b->pixelAddress(area.left(), y);
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i), u);
        }
        for (; i < n; ++i) std::swap(p[i], q[i]);
    });
}

void fillRegion(ImageSurface* dst, unsigned int value, const QRect& r, bool threaded)
{
    if (!dst) return;
    const QRect area = r & dst->rect();
    forEachRow(area, threaded, [&](int y) {
        unsigned int* p = dst->pixelAddress(area.left(), y);
        std::fill(p, p + area.width(), value);
    });
}

void clearRegionWhereSet(ImageSurface* dst, const QRect& r, bool threaded)
{
    if (!dst) return;
    const QRect area = r & dst->rect();
    const unsigned int clear = dst->outsideColour();
    const __m128i want = _mm_set1_epi32(int(clear));
    const int n = area.width();
    forEachRow(area, threaded, [&](int y) {
        unsigned int* p = dst->pixelAddress(area.left(), y);
        int i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i* q = reinterpret_cast<const __m128i*>(p + i);
            const __m128i e = _mm_and_si128(
                _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(q), want), _mm_cmpeq_epi32(_mm_loadu_si128(q + 1), want)),
                _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(q + 2), want), _mm_cmpeq_epi32(_mm_loadu_si128(q + 3), want)));
            if (_mm_movemask_epi8(e) != 0xffff) std::fill(p + i, p + i + 16, clear);
        }
        for (; i < n; ++i)
            if (p[i] != clear) p[i] = clear;
    });
    dst->invalidatePng();
}

namespace {

// One buffer holding every strip of a crop, freed with the last strip: a single large allocation
// (on 2 MiB pages, or one given back a moment ago) in place of up to four, the narrow side strips of
// which would otherwise be faulted in page by small page.
struct StripStore
{
    unsigned int* pixels = nullptr;
    int width = 0, height = 0;
    ~StripStore() { ImageSurface::freeBuffer(pixels, width, height); }
};

// A strip: a surface over its rectangle lent a part of the store.
class StripSurface : public ImageSurface
{
public:
    StripSurface(std::shared_ptr<StripStore> store, unsigned int* pixels, const QRect& r)
        : ImageSurface(ViewTag{}, pixels, r), m_store(std::move(store))
    {
    }

private:
    std::shared_ptr<StripStore> m_store;
};

} // namespace

bool cropInPlace(ImageSurface* s, const QRect& keep, CutStrips& strips, bool threaded)
{
    if (!s || !s->ownsBuffer() || keep.isEmpty() || !s->rect().contains(keep)) return false;
    const QRect r = s->rect();
    const QRect parts[4] = {QRect(QPoint(r.left(), r.top()), QPoint(r.right(), keep.top() - 1)),
                            QRect(QPoint(r.left(), keep.bottom() + 1), QPoint(r.right(), r.bottom())),
                            QRect(QPoint(r.left(), keep.top()), QPoint(keep.left() - 1, keep.bottom())),
                            QRect(QPoint(keep.right() + 1, keep.top()), QPoint(r.right(), keep.bottom()))};
    // Each strip starts on a 16-byte boundary of the store, which is rows of s's width.
    qsizetype total = 0;
    for (const QRect& part : parts)
        if (!part.isEmpty()) total += (qsizetype(part.width()) * part.height() + 3) & ~qsizetype(3);
    auto store = std::make_shared<StripStore>();
    if (total > 0) {
        const qsizetype rows = (total + r.width() - 1) / r.width();
        if (rows > std::numeric_limits<int>::max()) return false;
        store->width = r.width();
        store->height = int(rows);
        store->pixels = ImageSurface::allocBuffer(store->width, store->height);
        if (!store->pixels) {
            store->width = store->height = 0;
            return false;
        }
    }
    CutStrips cut;
    qsizetype offset = 0;
    for (const QRect& part : parts) {
        if (part.isEmpty()) continue;
        auto strip = std::make_unique<StripSurface>(store, store->pixels + offset, part);
        offset += (qsizetype(part.width()) * part.height() + 3) & ~qsizetype(3);
        strip->setOutsideColour(s->outsideColour());
        strip->setMono(s->isMono());
        copyRegion(strip.get(), s, part, threaded);
        cut.push_back(std::move(strip));
    }
    // Each row moves toward the front, never onto a row not yet moved: in waves.
    moveRowsInPlace(s->bits(), keep.height(), size_t(keep.width()) * 4,
                    (qsizetype(keep.top() - r.top()) * r.width() + (keep.left() - r.left())) * 4, qsizetype(r.width()) * 4, 0,
                    qsizetype(keep.width()) * 4, threaded);
    s->x = keep.left();
    s->y = keep.top();
    s->w = keep.width();
    s->h = keep.height();
    s->invalidatePng();
    strips = std::move(cut);
    return true;
}

bool uncrop(ImageSurface* s, const QRect& rect, CutStrips& strips, bool threaded)
{
    if (!s) return false;
    const QRect keep = s->rect();
    if (!s->ownsBuffer() || s->capacity() < qsizetype(rect.width()) * rect.height() || !rect.contains(keep)) {
        // Into a new buffer: the kept pixels, then the strips.
        ImageSurface old(0, 0);
        if (!s->replaceHandingOver(rect, old)) return false;
        fillRegion(s, s->outsideColour(), rect, threaded);
        copyRegion(s, &old, keep, threaded);
    } else if (!keep.isEmpty()) {
        // Each row moves back from the front, never onto a row not yet moved: in waves, the last first.
        const int kw = keep.width();
        moveRowsInPlace(s->bits(), keep.height(), size_t(kw) * 4, 0, qsizetype(kw) * 4,
                        (qsizetype(keep.top() - rect.top()) * rect.width() + (keep.left() - rect.left())) * 4,
                        qsizetype(rect.width()) * 4, threaded);
        s->x = rect.left();
        s->y = rect.top();
        s->w = rect.width();
        s->h = rect.height();
    } else {
        s->x = rect.left();
        s->y = rect.top();
        s->w = rect.width();
        s->h = rect.height();
    }
    for (const auto& strip : strips) copyRegion(s, strip.get(), strip->rect(), threaded);
    strips.clear();
    s->invalidatePng();
    return true;
}

void copyFromImage(ImageSurface* dst, const QImage& image, bool threaded)
{
    if (!dst || image.size() != dst->size() || image.format() != QImage::Format_ARGB32) return;
    // A pasted image: written once, read next by the compositor a frame later, so past the caches.
    const int w = dst->width(), h = dst->height();
    forEachPiece(h, 16, qint64(w) * h, threaded, [&](int b, int e) {
        for (int y = b; y < e; ++y)
            streamRow(dst->bits() + qsizetype(y) * w, reinterpret_cast<const unsigned int*>(image.constScanLine(y)), w);
        // The streamed rows are visible to other threads once the piece is done.
        _mm_sfence();
    });
}

bool isUniformRegion(const ImageSurface* s, const QRect& r, unsigned int& value)
{
    if (!s || r.isEmpty() || !s->rect().contains(r)) return false;
    const unsigned int v = *s->pixelAddress(r.left(), r.top());
    const __m128i want = _mm_set1_epi32(int(v));
    const int n = r.width();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const unsigned int* p = s->pixelAddress(r.left(), y);
        int i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i* q = reinterpret_cast<const __m128i*>(p + i);
            const __m128i e = _mm_and_si128(
                _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(q), want), _mm_cmpeq_epi32(_mm_loadu_si128(q + 1), want)),
                _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(q + 2), want), _mm_cmpeq_epi32(_mm_loadu_si128(q + 3), want)));
            if (_mm_movemask_epi8(e) != 0xffff) return false;
        }
        for (; i < n; ++i)
            if (p[i] != v) return false;
    }
    value = v;
    return true;
}
