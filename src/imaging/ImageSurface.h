#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPolygonF>
#include <QRect>
#include <QSize>

#include <array>
#include <cstddef>
#include <cstdint>

// Pixels are 0xAARRGGBB words (bytes B, G, R, A in memory), straight alpha, 8 bits per channel:
// the layout of QImage::Format_ARGB32. A mask is an ordinary surface whose low (blue) byte is the
// coverage.

// A region in canvas coordinates (inclusive corners) with a pixel step: only pixels whose
// coordinates are both multiples of step, and whose whole step x step cell lies inside the region,
// are visited.
struct StepRect
{
    QRect rect;
    int step = 1;

    StepRect() = default;
    StepRect(const QRect& r, int s = 1) : rect(r), step(s) {}

    int effectiveStep() const { return step < 1 ? 1 : step; }
    // The rectangle snapped inwards to the step grid (floor and ceiling taken mathematically).
    QRect alignToStep() const { return alignToStep(rect, effectiveStep()); }
    static QRect alignToStep(const QRect& r, int step);
};

// A quadrilateral: its corners in the order top-left, top-right, bottom-right, bottom-left of the image
// drawn into it. Used in single precision.
using Quad = std::array<QPointF, 4>;

// Quarter turns and mirrors shared by surfaces, layers and the canvas commands.
enum RotateFlipOp : int {
    RotateCW90 = 0,
    Rotate180 = 1,
    RotateCCW90 = 2,
    FlipHorizontal = 3,
    FlipVertical = 4,
};

class ImageSurfaceQObject : public QObject
{
    Q_OBJECT
public:
    ImageSurfaceQObject() : QObject(nullptr) {}
Q_SIGNALS:
    void dataChanged();
};

template <typename T> class ImageSurfaceBase : public ImageSurfaceQObject
{
public:
    ImageSurfaceBase(int width, int height);
    explicit ImageSurfaceBase(const QRect& r);
    // A surface over r whose pixels are left as the allocator gives them: for work surfaces whose
    // every read pixel is written first. Large buffers come straight from the kernel (on 2 MiB
    // pages), so pages never written cost no memory, or are one of the same size given back a moment
    // ago (see ImageSurface.cpp), whose pages are all there already.
    struct Uninitialised {};
    ImageSurfaceBase(Uninitialised, const QRect& r);
    // Uninitialised, for a pass that writes only some of its rows (every n-th): a large buffer is
    // then kept on small pages, so that the rows never written cost no memory.
    struct SparseUninitialised {};
    ImageSurfaceBase(SparseUninitialised, const QRect& r);
    explicit ImageSurfaceBase(const QImage& image);
    ~ImageSurfaceBase() override;

    ImageSurfaceBase(const ImageSurfaceBase&) = delete;
    ImageSurfaceBase& operator=(const ImageSurfaceBase&) = delete;

    int width() const { return w; }
    int height() const { return h; }
    QPoint pos() const { return QPoint(x, y); }
    QSize size() const { return QSize(w, h); }
    QRect rect() const { return QRect(x, y, w, h); }
    bool isEmpty() const { return w <= 0 || h <= 0; }
    void setPos(const QPoint& p) { x = p.x(), y = p.y(); }
    void setPos(int px, int py) { x = px, y = py; }
    bool isResizable() const { return resizable; }
    void setResizable(bool r) { resizable = r; }
    bool isMono() const { return mono; }
    void setMono(bool m) { mono = m; }
    bool ownsBuffer() const { return ownsData; }
    // Pixels the owned buffer holds: at least pixelCount() (a surface cropped in place keeps its
    // buffer).
    qsizetype capacity() const { return qsizetype(capW) * capH; }
    int wrapMode() const { return wrap; }
    void setWrap(int wr) { wrap = wr; }
    T outsideColour() const { return outside; }
    void setOutsideColour(T c) { outside = c; }
    bool isPngValid() const { return pngValid; }
    void invalidatePng() { pngValid = false; }
    const QByteArray& pngBytes() const { return pngCache; }
    qsizetype pixelCount() const { return qsizetype(w) * qsizetype(h); }

    T* bits() { return data; }
    const T* constBits() const { return data; }
    // Address of canvas pixel (px, py); no bounds check.
    T* pixelAddress(int px, int py) { return data + qsizetype(py - y) * w + (px - x); }
    const T* pixelAddress(int px, int py) const { return data + qsizetype(py - y) * w + (px - x); }
    T* scanLine(int py) { return data + qsizetype(py - y) * w; }
    const T* scanLine(int py) const { return data + qsizetype(py - y) * w; }

    // Read with the edge rule: wrapped when wrap is set, else the outside colour beyond the edges.
    // An empty surface always reads the outside colour.
    T pixel(int px, int py) const
    {
        int lx = px - x, ly = py - y;
        if (wrap) {
            if (w <= 0 || h <= 0) return outside;
            lx %= w;
            ly %= h;
            if (lx < 0) lx += w;
            if (ly < 0) ly += h;
            return data[qsizetype(ly) * w + lx];
        }
        if (unsigned(lx) < unsigned(w) && unsigned(ly) < unsigned(h)) return data[qsizetype(ly) * w + lx];
        return outside;
    }
    // Edge pixels repeat outwards; an empty surface reads the outside colour.
    T clampedPixel(int px, int py) const
    {
        if (w <= 0 || h <= 0) return outside;
        int lx = qBound(0, px - x, w - 1), ly = qBound(0, py - y, h - 1);
        return data[qsizetype(ly) * w + lx];
    }
    void setPixel(int px, int py, T v)
    {
        int lx = px - x, ly = py - y;
        if (unsigned(lx) < unsigned(w) && unsigned(ly) < unsigned(h)) data[qsizetype(ly) * w + lx] = v;
    }

    // A QImage sharing this surface's buffer (no copy); valid while the surface lives unchanged.
    QImage wrapImage() const;
    // A deep copy of the pixels as an ARGB32 image.
    QImage toImage() const;

    // Region operations (none emits dataChanged; the caller calls markChanged when done).
    virtual void fill(T colour);
    virtual void fillRect(T colour, const StepRect& region);
    virtual void fillMasked(T colour, const ImageSurfaceBase* mask, const StepRect& region);
    virtual void setAlpha(int alpha, const StepRect& region);
    virtual void setAlphaMasked(int alpha, const ImageSurfaceBase* mask, const StepRect& region);
    virtual void clear();
    virtual void clearRect(const StepRect& region);
    virtual void resizeTo(const QRect& target);
    // resizeTo (whatever the resizable flag) handing the old pixels over to old instead of freeing
    // them: old gets this surface's buffer, rectangle and outside colour. False, with nothing changed,
    // when the memory cannot be had or this surface does not own its buffer.
    bool resizeHandingOver(const QRect& target, ImageSurfaceBase& old);
    // The same with a new buffer whose pixels are undefined (the caller writes every one).
    bool replaceHandingOver(const QRect& target, ImageSurfaceBase& old);
    // resizeTo (whatever the resizable flag) inside the surface's own buffer: the kept rows move in
    // place, the new pixels become the outside colour. A large buffer (mapped from the kernel) too
    // small for target first grows by moving its pages to the front of a larger mapping, so only the
    // added part is new memory. False, with nothing changed, when nothing is kept, when the rows
    // cannot move in one pass (the rectangle moves back while its width grows, or forward while it
    // shrinks), when a shrink would leave over half of the buffer unused, or when the buffer is not
    // the surface's own or cannot grow.
    bool resizeInPlace(const QRect& target);
    // Takes over other's buffer and rectangle (freeing its own); other is left empty at (0, 0).
    void adoptPixels(ImageSurfaceBase& other);
    virtual void cropToContent();
    // Resamples the whole surface into the target rectangle (see Resample.cpp).
    virtual void rescale(const QRect& target, int filter);
    // Draws src mapped onto the quadrilateral over this surface within the region (projective mapping,
    // bilinear alpha-weighted sampling; see QuadTransform.cpp).
    void drawTransformed(const ImageSurfaceBase* src, const Quad& quad, const StepRect& region);
    // Puts floating pixels mapped onto corners into this surface over the region (see
    // transform/CompositeTransformed.cpp). Whole layer: this surface is cleared over the region and the
    // source drawn onto the corners over it. Otherwise this surface is base with the alpha the lift
    // mask selects taken out, the drawn source goes over it, and selectionMask (when given) becomes the
    // drawn pixels' alpha over the region. work is scratch (cleared and drawn over the region); a whole
    // layer whose outside colour is transparent is drawn straight into this surface (the same pixels:
    // Normal over a clear pixel gives the drawn pixel) and needs none. Touches only the region, so
    // disjoint regions may run at the same time.
    void compositeTransformed(const ImageSurfaceBase* base, const ImageSurfaceBase* source, ImageSurfaceBase* work,
                              ImageSurfaceBase* selectionMask, const ImageSurfaceBase* liftMask, const Quad& corners,
                              bool wholeLayer, const StepRect& region);
    // The outer corners of r (top-left, top-right, bottom-right, bottom-left) turned by angle radians
    // about r's centre, clockwise on the canvas for positive angles.
    static void rotateRectCorners(const QRect& r, Quad& corners, float angle);

    // Mask painting on this surface's own buffer, addressed in canvas coordinates and clipped to the
    // surface: the shape is filled with the opaque grey (v, v, v, 255), v clamped to 0..255, no pen.
    // The rectangle is filled exactly; the ellipse inscribed in the rectangle is antialiased; the
    // polygon is filled with the odd-even rule, not antialiased. Nothing is emitted.
    void paintMaskRect(const QRect& rect, int grey);
    // threaded: drawn in bands of rows on the worker pool (the same pixels: each band clips the one
    // drawing to its rows).
    void paintMaskEllipse(const QRect& rect, int grey, bool threaded = false);
    void paintMaskPolygon(const QPolygonF& points, int grey);

    void markChanged();
    void copyFrom(const ImageSurfaceBase* src);
    void copyRegionFrom(const ImageSurfaceBase* src, const StepRect& region);
    void copyDownsampledFrom(const ImageSurfaceBase* src, const StepRect& region);
    void mixThroughMask(const ImageSurfaceBase* a, const ImageSurfaceBase* b, const ImageSurfaceBase* mask,
                        const StepRect& region);
    void copyGreyOnWhite(const ImageSurfaceBase* src);
    QByteArray extractChannel(int bx, int by, int bw, int bh, int channel) const;
    void insertChannel(int bx, int by, int bw, int bh, int channel, const QByteArray& bytes);
    QRect contentBounds() const;
    void rotateFlip(int op, const QRect& canvas);
    QByteArray toPng();
    void loadPng(const QByteArray& bytes);

    // Allocates a counted, 16-byte aligned buffer of width x height pixels; null on failure or a
    // negative or overflowing size. Frees with freeBuffer.
    static T* allocBuffer(int width, int height);
    static void freeBuffer(T* p, int width, int height);
    // Takes over a buffer from allocBuffer holding the pixels of r, freeing the old one.
    void adoptBuffer(T* buffer, const QRect& r) { replaceBuffer(buffer, r, true); }

protected:
    // For subclasses that manage the buffer by hand (views on another surface's pixels).
    struct ViewTag {};
    ImageSurfaceBase(ViewTag, T* buffer, const QRect& r);
    // capacity: the size buffer was allocated with (freed with); r's size when not given.
    void replaceBuffer(T* buffer, const QRect& r, bool owns, const QSize& capacity = QSize());
    void makeEmpty();

public:
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool resizable = true;
    bool mono = false;
    bool ownsData = true;
    int wrap = 0;
    T outside = 0;
    T* data = nullptr;
    QByteArray pngCache;
    bool pngValid = false;

private:
    void allocate(int width, int height, bool zero = true, bool hugePages = true);
    // Takes nd, a fresh owned buffer of target's size, as the pixels of target.
    void takeNewBuffer(T* nd, const QRect& target);
    // resizeInPlace's larger buffer of width x height holding the pixels of the old one at its front;
    // false when the buffer is not a large one of the surface's own or the memory cannot be had.
    bool growBuffer(int width, int height);
    // resizeHandingOver's and replaceHandingOver's common end: old gets this surface's buffer, this
    // one takes nd.
    void handOver(T* nd, const QRect& target, ImageSurfaceBase& old);

    // The size the owned buffer was allocated with: at least w x h pixels (a surface cropped in place
    // keeps its buffer), and what it is freed with.
    int capW = 0;
    int capH = 0;
};

template <> void ImageSurfaceBase<unsigned int>::rescale(const QRect& target, int filter);
template <>
void ImageSurfaceBase<unsigned int>::drawTransformed(const ImageSurfaceBase* src, const Quad& quad,
                                                     const StepRect& region);
template <>
void ImageSurfaceBase<unsigned int>::compositeTransformed(const ImageSurfaceBase* base, const ImageSurfaceBase* source,
                                                          ImageSurfaceBase* work, ImageSurfaceBase* selectionMask,
                                                          const ImageSurfaceBase* liftMask, const Quad& corners,
                                                          bool wholeLayer, const StepRect& region);
template <> void ImageSurfaceBase<unsigned int>::rotateRectCorners(const QRect& r, Quad& corners, float angle);
template <> void ImageSurfaceBase<unsigned int>::paintMaskRect(const QRect& rect, int grey);
template <> void ImageSurfaceBase<unsigned int>::paintMaskEllipse(const QRect& rect, int grey, bool threaded);
template <> void ImageSurfaceBase<unsigned int>::paintMaskPolygon(const QPolygonF& points, int grey);
extern template class ImageSurfaceBase<unsigned int>;
using ImageSurface = ImageSurfaceBase<unsigned int>;

// At least n bytes mapped straight from the kernel on a 2 MiB boundary and advised for huge pages, as
// large surface buffers are: cleared, outside the C library's heaps; null when refused. Given back by
// unmapLargeMemory with the same n.
void* mapLargeMemory(size_t n);
void unmapLargeMemory(void* p, size_t n);

// Bytes of large buffers given back and kept for reuse (see ImageSurface.cpp), and giving them all
// back to the kernel now.
qint64 recycledImageMemory();
void releaseRecycledImageMemory();

// Image-memory statistics: bytes of the live surface buffers, bytes ever allocated, the peak.
void acquireImageMemory(int width, int height);
void releaseImageMemory(int width, int height);
qint64 currentImageMemory();
qint64 totalImageMemory();
qint64 peakImageMemory();
// Starts the peak afresh from the current bytes (benchmarks measure one operation's peak).
void resetPeakImageMemory();
int liveImageBufferCount();
// Refuses any new surface buffer that would take the live image memory past bytes (negative: no
// limit, the default). For tests of the out-of-memory paths.
void setImageMemoryLimit(qint64 bytes);
