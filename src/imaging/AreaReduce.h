#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <vector>

// Fits an image into a destination rectangle of a small output image, one source row at a time, so
// that a caller can read a large surface in short pieces (releasing its locks between them) and still
// get the exact result. Along an axis that gets smaller each output pixel is the exact area average of
// the source pixels it covers (fractional coverage at its edges, colours weighted by their alpha);
// along an axis that gets larger it is the linear interpolation between the two nearest source pixel
// centres. Integer arithmetic throughout, rounded to nearest once at the end.
//
// Only the output pixels inside both the destination rectangle and the output are computed, and only
// the source rows and columns they need are read. Pure: no Qt painting, no threads; any thread.
class AreaReducer
{
public:
    enum Kind {
        Colour, // 0xAARRGGBB pixels with straight alpha; the result is drawn over the output
        Mono    // a mask: the low byte is averaged and written as opaque grey
    };

    // source: the source size in pixels; dest: where the whole source lands in output coordinates
    // (may reach beyond the output); output: the output image size. The working memory is bounded by
    // the covered part of the output, whatever the source size.
    AreaReducer(QSize source, const QRect& dest, QSize output, Kind kind);

    // True when no output pixel is covered (nothing to read, finish changes nothing).
    bool isEmpty() const { return m_rowFirst > m_rowLast; }
    // The source rows and columns the covered output pixels need (inclusive; empty when isEmpty).
    int firstRow() const { return m_rowFirst; }
    int lastRow() const { return m_rowLast; }
    int firstColumn() const { return m_colFirst; }
    int lastColumn() const { return m_colLast; }

    // Adds source row y (firstRow <= y <= lastRow, each once, in any order); row[x] is source pixel x,
    // read for firstColumn <= x <= lastColumn only.
    void addRow(int y, const uint32_t* row);

    // Writes the covered output pixels into image (Format_ARGB32_Premultiplied, of the output size):
    // a colour result is composited source-over onto what the image holds, a mask's grey replaces it.
    void finish(QImage& image) const;

private:
    // How one output index along an axis takes its source pixels: count source indices from first on,
    // the first weighted wFirst, the last wLast (when count > 1), those between wMid; the weights of
    // every output index sum to the axis denominator.
    struct Span
    {
        int first = 0;
        int count = 0;
        uint32_t wFirst = 0;
        uint32_t wMid = 0;
        uint32_t wLast = 0;
        uint32_t weightOf(int s) const
        {
            const int k = s - first;
            if (k == 0) return wFirst;
            return k == count - 1 ? wLast : wMid;
        }
    };
    struct Axis
    {
        int outFirst = 0;        // first covered output index
        std::vector<Span> spans; // one per covered output index
        uint64_t denominator = 1;
    };
    static Axis makeAxis(int source, int destStart, int destLength, int output);

    void reduceColourRow(const uint32_t* row);
    void reduceMonoRow(const uint32_t* row);

    Kind m_kind;
    Axis m_x;
    Axis m_y;
    int m_rowFirst = 0, m_rowLast = -1;
    int m_colFirst = 0, m_colLast = -1;
    int m_channels = 4;
    std::vector<uint64_t> m_rowSums; // one source row reduced across: spans x channels
    std::vector<uint64_t> m_sums;    // the output: covered rows x spans x channels
};

// The whole image fitted to size by AreaReducer: exact area averages along axes that shrink, linear
// interpolation along axes that grow; premultiplied ARGB32 over transparency. Any format (converted a
// row at a time, never through Qt's pooled whole-image conversion); any thread. Null for a null image,
// an empty size or a failed allocation.
QImage areaReduced(const QImage& image, QSize size);
