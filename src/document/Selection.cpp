#include "document/Selection.h"

#include "filters/MainWindow.h"
#include "imaging/blocks/RegionPasses.h"

#include <QCoreApplication>

#include <emmintrin.h>

namespace {

// The first and the last pixel of row[0, w) with a coverage (low byte) above 0, or -1.
int firstCovered(const unsigned int* row, int w)
{
    const __m128i low = _mm_set1_epi32(0xff), zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m128i* p = reinterpret_cast<const __m128i*>(row + x);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                         _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, low), zero)) != 0xffff) break;
    }
    for (; x < w; ++x)
        if (row[x] & 0xff) return x;
    return -1;
}

int lastCovered(const unsigned int* row, int w, int from)
{
    const __m128i low = _mm_set1_epi32(0xff), zero = _mm_setzero_si128();
    int x = w;
    for (; x - 16 >= from; x -= 16) {
        const __m128i* p = reinterpret_cast<const __m128i*>(row + x - 16);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                         _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, low), zero)) != 0xffff) break;
    }
    for (--x; x >= from; --x)
        if (row[x] & 0xff) return x;
    return -1;
}

} // namespace

Selection::Selection() : m_mask(new ImageSurface(0, 0))
{
    m_mask->setMono(true);
    m_mask->setOutsideColour(Unselected);
    m_mask->setResizable(false);
}

Selection::~Selection()
{
    delete m_mask;
}

bool Selection::ensureMask() const
{
    if (m_hasMask.load(std::memory_order_acquire)) return true;
    QMutexLocker lock(&m_allocationLock);
    if (m_hasMask.load(std::memory_order_relaxed)) return true;
    if (m_canvas.isEmpty()) return false;
    m_mask->setResizable(true);
    m_mask->resizeTo(m_canvas);
    m_mask->setPos(0, 0);
    m_mask->setResizable(false);
    if (m_mask->size() != m_canvas.size()) {
        // The selection stays clear; the edit that asked is refused. Shown on the GUI thread.
        if (QCoreApplication::instance())
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [] {
                    if (mainWindow)
                        mainWindow->showMessage(QCoreApplication::translate("Project", "Out Of Memory"),
                                                QCoreApplication::translate("Project", "Error: Out of memory"));
                },
                Qt::QueuedConnection);
        return false;
    }
    m_hasMask.store(true, std::memory_order_release);
    return true;
}

ImageSurface* Selection::mask() const
{
    ensureMask();
    return m_mask;
}

void Selection::resize(const QRect& rect, bool boundsExact)
{
    {
        QMutexLocker lock(&m_allocationLock);
        m_canvas = QRect(QPoint(0, 0), rect.size());
    }
    if (!hasMask()) {
        updateBounds();
        return;
    }
    // With exact bounds every pixel outside them is unselected, and so is every pixel the new rectangle
    // adds: the new bounds lie within the old ones moved with the mask to the new origin.
    const QRect kept = (m_bounds & rect).translated(-rect.topLeft());
    // The kept pixels move inside the mask's own buffer where they can (a large one grows by its pages
    // moving, so only the added part is new memory); else the kept pixels and the new unselected ones
    // are written once each into a new buffer, in bands on the pool.
    if (rect != m_mask->rect() && !m_mask->resizeInPlace(rect)) {
        ImageSurface old(0, 0);
        // Without memory for the new rectangle the mask keeps its old pixels at the origin.
        const bool replaced = m_mask->replaceHandingOver(rect, old);
        boundsExact = boundsExact && replaced;
        if (replaced) {
            const QRect keep = old.rect() & rect;
            for (const QRect& part : {QRect(QPoint(rect.left(), rect.top()), QPoint(rect.right(), keep.top() - 1)),
                                      QRect(QPoint(rect.left(), keep.bottom() + 1), QPoint(rect.right(), rect.bottom())),
                                      QRect(QPoint(rect.left(), keep.top()), QPoint(keep.left() - 1, keep.bottom())),
                                      QRect(QPoint(keep.right() + 1, keep.top()), QPoint(rect.right(), keep.bottom()))})
                if (!keep.isEmpty()) fillRegion(m_mask, m_mask->outsideColour(), part, true);
            if (keep.isEmpty())
                fillRegion(m_mask, m_mask->outsideColour(), rect, true);
            else
                copyRegion(m_mask, &old, keep, true);
        }
    }
    m_mask->setPos(0, 0);
    if (boundsExact)
        publishBounds(scanBoundsIn(kept));
    else
        updateBounds();
}

void Selection::updateBounds()
{
    publishBounds(scanBounds());
}

void Selection::updateBoundsWithin(const QRect& changed)
{
    // Outside the old bounds and the changed area every pixel was and stays unselected.
    publishBounds(scanBoundsIn(m_bounds | changed));
}

void Selection::updateBoundsFilled(unsigned int value)
{
    publishBounds(hasMask() && (value & 0xffu) ? m_mask->rect() : QRect());
}

void Selection::rotateFlip(int op)
{
    if (!hasMask()) return;
    const QRect frame = m_mask->rect();
    const QRect b = m_bounds;
    m_mask->rotateFlip(op, frame);
    m_mask->setPos(0, 0);
    m_mask->markChanged();
    if (b.isEmpty() || op < 0 || op > 4) {
        publishBounds(b.isEmpty() ? QRect() : scanBounds());
        return;
    }
    // Pixel (x, y) of a W x H mask goes to (H-1-y, x) turning clockwise, (y, W-1-x) counter-clockwise,
    // (W-1-x, H-1-y) by a half turn, and mirrors to (W-1-x, y) or (x, H-1-y).
    const int W = frame.width(), H = frame.height();
    const int l = b.left() - frame.left(), t = b.top() - frame.top(), r = b.right() - frame.left(),
              btm = b.bottom() - frame.top();
    QRect mapped;
    switch (op) {
    case RotateCW90: mapped = QRect(QPoint(H - 1 - btm, l), QPoint(H - 1 - t, r)); break;
    case Rotate180: mapped = QRect(QPoint(W - 1 - r, H - 1 - btm), QPoint(W - 1 - l, H - 1 - t)); break;
    case RotateCCW90: mapped = QRect(QPoint(t, W - 1 - r), QPoint(btm, W - 1 - l)); break;
    case FlipHorizontal: mapped = QRect(QPoint(W - 1 - r, t), QPoint(W - 1 - l, btm)); break;
    case FlipVertical: mapped = QRect(QPoint(l, H - 1 - btm), QPoint(r, H - 1 - t)); break;
    }
    publishBounds(mapped);
}

void Selection::publishBounds(const QRect& bounds)
{
    m_bounds = bounds;
    m_isClear = m_bounds.isEmpty();
    Q_EMIT selectionChanged();
    Q_EMIT isClearChanged();
}

void Selection::selectAll()
{
    if (!ensureMask()) return;
    m_mask->fill(Selected);
    m_isClear = false;
    m_bounds = m_mask->rect();
    Q_EMIT selectionChanged();
    Q_EMIT isClearChanged();
}

void Selection::clear()
{
    if (hasMask()) m_mask->fill(Unselected);
    m_isClear = true;
    m_bounds = QRect();
    Q_EMIT selectionChanged();
    Q_EMIT isClearChanged();
}

bool Selection::isFilledWith(unsigned int value) const
{
    if (!hasMask()) return value == Unselected;
    if (m_mask->isEmpty()) return value == m_mask->outsideColour();
    const unsigned int* p = m_mask->constBits();
    const qsizetype n = m_mask->pixelCount();
    for (qsizetype i = 0; i < n; ++i)
        if (p[i] != value) return false;
    return true;
}

QRect Selection::scanBounds()
{
    m_isClear = true;
    if (!hasMask()) return QRect();
    const QRect r = scanBoundsIn(m_mask->rect());
    m_isClear = r.isEmpty();
    return r;
}

// The bounds of the selected pixels inside area (canvas coordinates).
QRect Selection::scanBoundsIn(const QRect& area)
{
    if (!hasMask()) return QRect();
    const QRect a = area & m_mask->rect();
    if (a.isEmpty()) return QRect();
    const int x0 = a.left() - m_mask->x, y0 = a.top() - m_mask->y;
    const int w = a.width(), h = a.height();
    // Rows in bands on the pool, each band's bounds united after.
    QMutex lock;
    int minX = w, minY = h, maxX = -1, maxY = -1;
    forEachPiece(h, 64, qint64(w) * h, true, [&](int b, int e) {
        int bMinX = w, bMinY = h, bMaxX = -1, bMaxY = -1;
        for (int y = b; y < e; ++y) {
            const unsigned int* row = m_mask->constBits() + qsizetype(y0 + y) * m_mask->width() + x0;
            const int first = firstCovered(row, w);
            if (first < 0) continue;
            const int last = lastCovered(row, w, first);
            bMinX = qMin(bMinX, first);
            bMaxX = qMax(bMaxX, last);
            bMinY = qMin(bMinY, y);
            bMaxY = y;
        }
        if (bMaxY < 0) return;
        QMutexLocker locker(&lock);
        minX = qMin(minX, bMinX);
        maxX = qMax(maxX, bMaxX);
        minY = qMin(minY, bMinY);
        maxY = qMax(maxY, bMaxY);
    });
    if (maxY < 0) return QRect();
    return QRect(QPoint(minX + a.left(), minY + a.top()), QPoint(maxX + a.left(), maxY + a.top()));
}
