#pragma once

// The row layer under the round dab stamper, shared by the portable kernel and the vector one.

#include "imaging/PaintDab.h"

#include <QColor>
#include <QtGlobal>

#include <algorithm>
#include <vector>

// The dab colour prepared for 16-bit compositing.
struct DabPaint
{
    quint32 r16 = 0, g16 = 0, b16 = 0;
    quint32 scale = 0; // opacity scale S: 0..65536
    quint32 opaqueHigh = 0, opaqueLow = 0;

    DabPaint() = default;

    explicit DabPaint(const QColor& colour)
    {
        const QRgb v = colour.rgba();
        r16 = quint32(qRed(v)) * 257;
        g16 = quint32(qGreen(v)) * 257;
        b16 = quint32(qBlue(v)) * 257;
        const quint32 a16 = quint32(qAlpha(v)) * 257;
        scale = a16 >= 32768 ? a16 + 1 : a16;
        opaqueLow = 0xff000000u | (r16 & 0xff) << 16 | (g16 & 0xff) << 8 | (b16 & 0xff);
        opaqueHigh = 0xff000000u | (r16 >> 8) << 16 | (g16 >> 8) << 8 | (b16 >> 8);
    }
};

// One row of a round dab without texture, at every column from px0 to px0 + count - 1: target and low
// point at the row's first pixel (low null for an 8-bit target). Coverage as the portable stamper
// computes it: d = sqrt(dx^2 + dy2) with dx = (px - cx) * inv, full below core, a smooth step from core
// to 1, nothing beyond 1. Pixels that get no paint are not written.
struct RoundDabRow
{
    float cx, inv, dy2, core, edge;
    const DabPaint* paint;
};
using RoundDabRowKernel = void (*)(quint32* target, quint32* low, int px0, int count, const RoundDabRow& row);

// The vector kernels, bit-exact to the portable one; null when the processor lacks the instructions.
RoundDabRowKernel avx2RoundDabRow(bool withLow);
RoundDabRowKernel avx512RoundDabRow(bool withLow);
// The widest of them the processor runs, or null.
RoundDabRowKernel simdRoundDabRow(bool withLow);

// The rows of a tip-image dab without texture. Each span is one row's run of count samples, stride
// pixels apart from target (and low, null for an 8-bit target) on; sample k reads the tip at the 16.16
// position (L + k dL, M + k dM), which the caller has checked lies inside the tip for every k: the
// bilinear sample of the blue bytes (the texel itself at a whole position; neighbours past the last
// column or row read the edge), coverage its inverse, then the 16-bit "over" as for round dabs. The tip
// is at most 32768 pixels a side.
struct ImageDabSpan
{
    quint32* target;
    quint32* low;
    qint64 L, M;
    int count;
    qint32* cover = nullptr; // the run's first sample in a DabCover (consecutive samples follow), or null
};
struct ImageDabRows
{
    qint64 dL, dM;
    int stride;
    const quint32* tip;
    int width, height;
    const DabPaint* paint;
    // The tip's texel pairs (PackedDabTip: rows of width + 1), or null: a kernel may read a sample's four
    // texels from them in one word instead of from the tip.
    const quint16* pairs = nullptr;
    // With spans in a DabCover: 1 records full paint (the cover's rule for coverImageDab, nothing is
    // painted), 2 paints only the samples whose cover is at most coverIndex; 0 ignores the cover.
    int coverMode = 0;
    qint32 coverIndex = 0;
};
using ImageDabRowKernel = void (*)(const ImageDabSpan* spans, int count, const ImageDabRows& rows);
// The vector kernels, bit-exact to the one-pixel-at-a-time row of stampImageDab; null when the processor
// lacks the instructions.
ImageDabRowKernel avx2ImageDabRow(bool withLow);
ImageDabRowKernel avx512ImageDabRow(bool withLow);
// Whether the kernel takes spans in a DabCover (coverMode 1 and 2); the others are served one pixel at a
// time when a cover is given.
bool imageDabRowTakesCover(ImageDabRowKernel rows);
// The rows of the dabs of a sequence as coverImageDab worked them out (spans into a DabCover, on an
// 8-bit target), kept so that stampRecordedImageDab stamps each dab without working them out again. A
// dab keeps where its first row starts and each row's run inside the tip (its first sample and length,
// eight bytes); the spans follow from them by additions.
struct DabRowsRecord
{
    struct Entry
    {
        qsizetype first = 0;  // the dab's first run
        qsizetype rows = -1;  // -1: not recorded (the dab is stamped as stampImageDab does)
        qint64 dL = 0, dM = 0; // tip position steps from sample to sample
        qint64 L = 0, M = 0;   // tip position at the first row's first sample of the visited range
        quint32* target = nullptr; // the first row's first pixel
        qint32* cover = nullptr;   // its cover cell
        qsizetype targetRows = 0, coverRows = 0; // pixels and cells from one row to the next
    };
    struct Run
    {
        qint32 from, count; // samples from the row's start; count 0: the row misses the tip
    };
    std::vector<Run> runs;
    std::vector<Entry> dabs; // by index in the sequence
    // Ready for a sequence of count dabs, none recorded.
    void reset(qsizetype count)
    {
        runs.clear();
        dabs.assign(size_t(std::max<qsizetype>(count, 0)), Entry{});
    }
};
// coverImageDab keeping the dab's rows in record (when the vector rows take the cover); index must lie
// inside record's dabs.
void coverImageDab(DabCover& cover, const ImageSurface* target, const PaintDab& dab, qint32 index,
                   const PackedDabTip* packed, DabRowsRecord& record);
// stampImageDab(target, dab, region, nullptr, packed, &cover, index) through the rows record kept for
// the dab (region being the cover's, target the one covered); the same pixels, as the rows and samples
// are the same.
void stampRecordedImageDab(ImageSurface* target, const PaintDab& dab, const StepRect& region,
                           const PackedDabTip* packed, const DabCover& cover, qint32 index,
                           const DabRowsRecord& record);

// The image stamper with the given row kernel for dabs without texture (null: one pixel at a time); the
// kernel must match the target's kind (with or without a low plane).
void stampImageDabWithRows(ImageSurface* target, const PaintDab& dab, const StepRect& region, ImageSurface* low,
                           ImageDabRowKernel rows, const PackedDabTip* packed = nullptr,
                           DabCover* cover = nullptr, qint32 index = 0, bool recordCover = false,
                           DabRowsRecord* record = nullptr);

// The round stamper with the given row kernel for unit steps without texture (null: one pixel at a
// time throughout); the kernel must match the target's kind (with or without a low plane).
void stampRoundDabWithRows(ImageSurface* target, const PaintDab& dab, const StepRect& region, ImageSurface* low,
                           RoundDabRowKernel rows);

// A round dab's geometry and paint, worked out once for stamping it in pieces.
struct PreparedRoundDab
{
    const PaintDab* dab = nullptr;
    QRect box; // every pixel the dab may paint
    float r = 0, inv = 0, core = 0, edge = 0, depth = 0;
    const ImageSurface* texture = nullptr;
    DabPaint paint;
};
// False for a dab that paints nothing anywhere (invalid geometry, zero opacity).
bool prepareRoundDab(const PaintDab& dab, PreparedRoundDab& out);
// Prefetches (for writing) rows fromRow .. fromRow + rows - 1 of vis in the target and the low plane.
void prefetchDabRows(ImageSurface* target, ImageSurface* low, const QRect& vis, int fromRow, int rows);

// Asks for the rows of a sequence of rectangles (the dabs or dab pieces about to be stamped, in order) a
// fixed number of rows ahead of the stamper, one row for each row stamped: rows of a dab lie a whole
// surface row apart, which the hardware prefetchers do not follow, and a small dab has fewer rows than
// the lead, so the lead runs on into the next ones. The stamper must advance it by every row of every
// rectangle, painted or not, or the lead drifts.
class DabRowPrefetcher
{
public:
    static constexpr int kLeadRows = 16;

    // rects must outlive the prefetcher. Asks for the first lead rows at once.
    DabRowPrefetcher(ImageSurface* target, ImageSurface* low, const QRect* rects, qsizetype count, int lead = kLeadRows)
        : m_target(target), m_low(low), m_rects(rects), m_count(count)
    {
        if (m_count > 0) m_row = m_rects[0].top();
        advance(lead);
    }
    // The stamper has moved on by n rows: ask for n more.
    void advance(int n)
    {
        while (n > 0 && m_next < m_count) {
            const QRect& r = m_rects[m_next];
            const int take = std::max(0, std::min(n, r.bottom() - m_row + 1));
            if (take > 0) prefetchDabRows(m_target, m_low, r, m_row, take);
            n -= take;
            m_row += take;
            if (m_row > r.bottom() && ++m_next < m_count) m_row = m_rects[m_next].top();
        }
    }

private:
    ImageSurface* m_target;
    ImageSurface* m_low;
    const QRect* m_rects;
    qsizetype m_count;
    qsizetype m_next = 0;
    int m_row = 0;
};

// Stamps the prepared dab over vis (already inside the target, the low plane, the dab's box and snapped
// to the step grid). Every pixel gets the same bits whatever rectangle it is stamped through, so a dab
// may be stamped piece by piece. With the vector rows, the prefetcher (if any) is advanced by one for
// every row of vis.
void stampPreparedRoundDab(ImageSurface* target, ImageSurface* low, const PreparedRoundDab& prepared,
                           const QRect& vis, int step, RoundDabRowKernel rows, DabRowPrefetcher* prefetcher);

// Every pixel a tip-image dab may paint (its bounds, or those stampImageDab works out); empty for a dab
// it skips.
QRect imageDabBounds(const PaintDab& dab);

// stampDabs with the given round-row kernel (null: one pixel at a time, one dab after the other) and
// prefetch lead in rows.
void stampDabsWithRows(ImageSurface* target, const PaintDab* const* dabs, qsizetype count, const StepRect& region,
                       ImageSurface* low, RoundDabRowKernel rows, int leadRows);
