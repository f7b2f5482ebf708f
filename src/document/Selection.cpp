#include "document/Selection.h"

#include "filters/MainWindow.h"

#include <QCoreApplication>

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

void Selection::resize(const QRect& rect)
{
    {
        QMutexLocker lock(&m_allocationLock);
        m_canvas = QRect(QPoint(0, 0), rect.size());
    }
    if (!hasMask()) {
        updateBounds();
        return;
    }
    m_mask->setResizable(true);
    m_mask->resizeTo(rect);
    m_mask->setPos(0, 0);
    m_mask->setResizable(false);
    updateBounds();
}

void Selection::updateBounds()
{
    m_bounds = scanBounds();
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
    const int w = m_mask->width(), h = m_mask->height();
    int minX = w, minY = h, maxX = -1, maxY = -1;
    for (int y = 0; y < h; ++y) {
        const unsigned int* row = m_mask->constBits() + qsizetype(y) * w;
        int first = -1, last = -1;
        for (int x = 0; x < w; ++x)
            if (row[x] & 0xff) {
                first = x;
                break;
            }
        if (first < 0) continue;
        for (int x = w - 1; x >= first; --x)
            if (row[x] & 0xff) {
                last = x;
                break;
            }
        minX = qMin(minX, first);
        maxX = qMax(maxX, last);
        minY = qMin(minY, y);
        maxY = y;
    }
    if (maxY < 0) return QRect();
    m_isClear = false;
    return QRect(QPoint(minX + m_mask->x, minY + m_mask->y), QPoint(maxX + m_mask->x, maxY + m_mask->y));
}
