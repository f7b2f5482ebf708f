#pragma once

#include "imaging/ImageSurface.h"

#include <QMutex>
#include <QObject>
#include <QRect>

#include <atomic>

// The project's selection: a mono mask of the canvas size at origin (0, 0) whose low byte is the
// coverage (0xffffffff selected, 0xff000000 not), with its cached bounds and clear flag.
// The mask's pixels are allocated the first time mask() is asked for (any thread); until then the
// selection is clear and costs no canvas of memory. When that allocation fails, mask() gives an
// empty surface (reads unselected, writes nothing) and hasMask() stays false.
class Selection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isClear READ isClear NOTIFY isClearChanged)
public:
    static constexpr unsigned int Unselected = 0xff000000u;
    static constexpr unsigned int Selected = 0xffffffffu;

    Selection();
    ~Selection() override;

    ImageSurface* mask() const;
    // True once the mask's pixels exist (after mask() succeeded).
    bool hasMask() const { return m_hasMask.load(std::memory_order_acquire); }
    // Allocates the mask if needed; false when that failed (the selection stays as it was).
    bool ensureMask() const;
    bool isClear() const { return m_isClear; }
    QRect bounds() const { return m_bounds; }

    // Resizes the mask to rect (kept pixels stay, new ones are unselected), origin (0, 0), and takes the
    // bounds again: by a scan of the whole mask, or with boundsExact (the bounds are those of the mask
    // as it is) only of the old bounds within rect, which gives the same bounds.
    void resize(const QRect& rect, bool boundsExact = false);
    void updateBounds();
    // updateBounds for a mask changed only inside changed since the bounds were last taken: only the
    // old bounds and changed are scanned, which gives the same bounds.
    void updateBoundsWithin(const QRect& changed);
    // updateBounds for a mask just filled with value.
    void updateBoundsFilled(unsigned int value);
    // Turns or flips the mask within its own rectangle (origin (0, 0)) and maps the bounds with it.
    void rotateFlip(int op);
    void selectAll();
    void clear();
    bool isFilledWith(unsigned int value) const;
    QRect scanBounds();

private:
    QRect scanBoundsIn(const QRect& area);
    void publishBounds(const QRect& bounds);

Q_SIGNALS:
    void selectionChanged();
    void isClearChanged();

private:
    ImageSurface* m_mask;
    QRect m_canvas;
    mutable std::atomic<bool> m_hasMask{false};
    mutable QMutex m_allocationLock;
    bool m_isClear = true;
    QRect m_bounds;
};
