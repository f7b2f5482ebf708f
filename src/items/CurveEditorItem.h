#pragma once

#include <QPointer>
#include <QQuickPaintedItem>

#include "imaging/Spline1D.h"

// Shows up to four tone curves (RGB, red, green, blue) on a 256 x 256 grid centred in the item and
// lets the user add, drag and remove the points of the active one. Edits go straight into the curve
// (under its owner's lock, through the curve's own mutators); the item repaints on the curves'
// shapeChanged. A curve with fewer than two points is drawn but not edited. Documents call
// onMouseMoved right after onMousePressed so a new point follows the pointer at once. Declared to
// documents as "CurveEditor". GUI thread only.
class CurveEditorItem : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(Spline1D* rgbCurve READ rgbCurve WRITE setRgbCurve NOTIFY curveChanged)
    Q_PROPERTY(Spline1D* rCurve READ rCurve WRITE setRCurve NOTIFY curveChanged)
    Q_PROPERTY(Spline1D* gCurve READ gCurve WRITE setGCurve NOTIFY curveChanged)
    Q_PROPERTY(Spline1D* bCurve READ bCurve WRITE setBCurve NOTIFY curveChanged)
    Q_PROPERTY(int activeCurve READ activeCurve WRITE setActiveCurve NOTIFY activeCurveChanged)
public:
    explicit CurveEditorItem(QQuickItem* parent = nullptr);
    ~CurveEditorItem() override;

    Spline1D* rgbCurve() const { return m_curves[0]; }
    Spline1D* rCurve() const { return m_curves[1]; }
    Spline1D* gCurve() const { return m_curves[2]; }
    Spline1D* bCurve() const { return m_curves[3]; }
    void setRgbCurve(Spline1D* c) { setCurve(0, c); }
    void setRCurve(Spline1D* c) { setCurve(1, c); }
    void setGCurve(Spline1D* c) { setCurve(2, c); }
    void setBCurve(Spline1D* c) { setCurve(3, c); }
    int activeCurve() const { return m_activeCurve; }
    void setActiveCurve(int index);

    bool isDragging() const { return m_dragging; }
    bool isRemoved() const { return m_removed; }
    int selected() const { return m_selected; }
    // The grid's top-left corner in the item.
    QPoint gridOrigin() const;

    void paint(QPainter* painter) override;

public Q_SLOTS:
    void onMousePressed(int x, int y, int button);
    void onMouseMoved(int x, int y, int buttons);
    void onMouseReleased(int x, int y, int button);

Q_SIGNALS:
    void curveChanged();
    void activeCurveChanged();

private:
    void setCurve(int index, Spline1D* curve);
    Spline1D* active() const;
    void drawCurve(QPainter* painter, Spline1D* curve, const QColor& colour, int penWidth, bool points);

    QPointer<Spline1D> m_curves[4];
    int m_activeCurve = 0;
    bool m_dragging = false;
    bool m_removed = false;
    int m_selected = -1;
    float m_leftBound = 0.0f;
    float m_rightBound = 0.0f;
};
