#pragma once

#include "filters/GeneratorFilter.h"

#include <QColor>
#include <QList>
#include <QMutex>
#include <QPoint>
#include <QVariant>
#include <QPointF>

#include <memory>

class Gradient;
struct GradientStopValue;

// "Gradient Fill": fills the layer or selection with a linear, radial or angle gradient between two
// points dragged on the canvas. The ramp is an owned Gradient, loaded from gradient preset 0 when
// there is one. As an adjustment layer it follows canvas moves, resizes, turns and flips.
//
// Properties: wrap, reverse, keepAlpha (bool, false); startPos, endPos (QPoint, set to (W / 2, H / 3)
// and (W / 2, 2H / 3) by every target change); type (int, Gradient::GradientType, Linear);
// gradient (the ramp, constant). Parameter maps hold "Base" (the properties) and "Gradient" (stops).
// Controls: "FilterDialogs/GradientControls.qml". One pass, 512 x 512 tiles.
//
// Threads: preparePass copies the points, flags and a copy of the ramp into the pass state. The ramp is
// copied from a snapshot of its stops that the GUI thread refreshes whenever the ramp changes (under a
// mutex of its own), so a pass prepared on a render thread never reads stops being edited.
class GenerateGradient : public GeneratorFilter
{
    Q_OBJECT
    Q_PROPERTY(bool wrap READ wrap WRITE setWrap NOTIFY wrapChanged)
    Q_PROPERTY(bool reverse READ reverse WRITE setReverse NOTIFY reverseChanged)
    Q_PROPERTY(bool keepAlpha READ keepAlpha WRITE setKeepAlpha NOTIFY keepAlphaChanged)
    Q_PROPERTY(QPoint startPos READ startPos WRITE setStartPos NOTIFY startPosChanged)
    Q_PROPERTY(QPoint endPos READ endPos WRITE setEndPos NOTIFY endPosChanged)
    Q_PROPERTY(int type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(QObject* gradient READ gradientObject CONSTANT)

public:
    // One on-canvas handle: its centre in image coordinates, radius in view pixels, fill and outline
    // (no outline for stop handles).
    struct Handle
    {
        QPointF centre;
        int radius = 5;
        QColor fill;
        QColor outline;
        bool endHandle = false;
    };

    GenerateGradient();
    ~GenerateGradient() override;

    bool wrap() const { return m_wrap; }
    void setWrap(bool v);
    bool reverse() const { return m_reverse; }
    void setReverse(bool v);
    bool keepAlpha() const { return m_keepAlpha; }
    void setKeepAlpha(bool v);
    QPoint startPos() const { return m_startPos; }
    void setStartPos(const QPoint& p);
    QPoint endPos() const { return m_endPos; }
    void setEndPos(const QPoint& p);
    int type() const { return m_type; }
    void setType(int t);
    Gradient* gradient() const { return m_gradient; }
    QObject* gradientObject() const;
    int dragHandle() const { return m_dragHandle; }

    QString controls() const override;
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;
    void onMousePressed(ImageCanvas* canvas, Project* project, const float position[2], float pressure) override;
    void onMouseMoved(ImageCanvas* canvas, Project* project, const float position[2], float pressure) override;
    QVariant getParams() override;
    void setParams(const QVariant& params) override;
    void onTargetChanged(Project* project, ImageSurface* target) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;
    void translate(const QPoint& newPos, const QPoint& oldPos) override;
    void rescale(const QRect& oldRect, const QRect& newRect) override;
    void rotateFlip(const QRect& canvasRect, int op) override;

    // The handles of a ramp's stops (in list order) for a line from start to end.
    static QList<Handle> handles(const QList<GradientStopValue>& stops, const QPointF& start, const QPointF& end,
                                 bool reverse, int type);

Q_SIGNALS:
    void startPosChanged();
    void endPosChanged();
    void wrapChanged();
    void reverseChanged();
    void keepAlphaChanged();
    void typeChanged();

private:
    // Takes a new snapshot of the ramp's stops (GUI thread).
    void snapshotRamp();
    QPoint mapPoint(const QPoint& p, const QRect& canvasRect, int op) const;

    bool m_wrap = false;
    bool m_reverse = false;
    bool m_keepAlpha = false;
    QPoint m_startPos;
    QPoint m_endPos;
    int m_type = 0;
    int m_dragHandle = 0;
    Gradient* m_gradient = nullptr;
    QMutex m_rampMutex;
    QVariantList m_rampSnapshot;
};
