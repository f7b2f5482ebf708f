#pragma once

#include "imaging/ImageSurface.h"

#include <QObject>
#include <QRect>

// The project's selection: a mono mask of the canvas size at origin (0, 0) whose low byte is the
// coverage (0xffffffff selected, 0xff000000 not), with its cached bounds and clear flag.
class Selection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isClear READ isClear NOTIFY isClearChanged)
public:
    static constexpr unsigned int Unselected = 0xff000000u;
    static constexpr unsigned int Selected = 0xffffffffu;

    Selection();
    ~Selection() override;

    ImageSurface* mask() const { return m_mask; }
    bool isClear() const { return m_isClear; }
    QRect bounds() const { return m_bounds; }

    // Resizes the mask to rect (kept pixels stay, new ones are unselected), origin (0, 0).
    void resize(const QRect& rect);
    void updateBounds();
    void selectAll();
    void clear();
    bool isFilledWith(unsigned int value) const;
    QRect scanBounds();

Q_SIGNALS:
    void selectionChanged();
    void isClearChanged();

private:
    ImageSurface* m_mask;
    bool m_isClear = true;
    QRect m_bounds;
};
