#pragma once

#include "document/commands/BitmapCommand.h"
#include "imaging/Gradient.h"

#include <QPoint>
#include <QVariant>

class Paint16Surface;

// The fill of one gradient drag: the current layer's paint surface (or its selected mask) is filled
// with the ramp over the whole canvas, through the selection, in a blend mode at an opacity, as one
// undoable step. It runs on the GUI thread; the fill is cut into bands of 256 rows on the worker pool,
// each band with its own copy of the ramp and clearing its rows of the stroke buffer when done.
class GradientCommand : public BitmapCommand
{
    Q_OBJECT
    Q_PROPERTY(QVariant gradient READ gradient WRITE setGradient)
    Q_PROPERTY(QPoint start READ start WRITE setStart)
    Q_PROPERTY(QPoint end READ end WRITE setEnd)
    Q_PROPERTY(int blendMode READ blendMode WRITE setBlendMode)
    Q_PROPERTY(Gradient::GradientType gradientType READ gradientType WRITE setGradientType)
    Q_PROPERTY(float opacity READ opacity WRITE setOpacity)
    Q_PROPERTY(bool dither READ dither WRITE setDither)
    Q_PROPERTY(bool wrap READ wrap WRITE setWrap)
    Q_PROPERTY(bool reverse READ reverse WRITE setReverse)
public:
    static constexpr int BandRows = 256;

    GradientCommand();
    GradientCommand(const QVariant& stops, const QPoint& start, const QPoint& end, int blendMode, bool dither,
                    float opacity, bool wrap, bool reverse, Gradient::GradientType type);
    ~GradientCommand() override;

    QVariant gradient() const;
    void setGradient(const QVariant& stops);
    QPoint start() const { return m_start; }
    void setStart(const QPoint& p) { m_start = p; }
    QPoint end() const { return m_end; }
    void setEnd(const QPoint& p) { m_end = p; }
    int blendMode() const { return m_blendMode; }
    void setBlendMode(int mode) { m_blendMode = mode; }
    Gradient::GradientType gradientType() const { return m_type; }
    void setGradientType(Gradient::GradientType type) { m_type = type; }
    float opacity() const { return m_opacity; }
    void setOpacity(float opacity) { m_opacity = opacity; }
    bool dither() const { return m_dither; }
    void setDither(bool dither) { m_dither = dither; }
    bool wrap() const { return m_wrap; }
    void setWrap(bool wrap) { m_wrap = wrap; }
    bool reverse() const { return m_reverse; }
    void setReverse(bool reverse) { m_reverse = reverse; }

    void apply(Project* project) override;

    // The bands of a region, top to bottom, each the region's full width.
    static QList<QRect> bands(const QRect& region);

    // The fill shared by the tool's preview and the command: the ramp is rendered into the region of
    // the work surface, then composited over bottom into out through the mask (may be null) with the
    // blend mode and opacity. Returns out.
    static ImageSurface* fill(ImageSurface* out, const ImageSurface* bottom, ImageSurface* work,
                              const ImageSurface* mask, const StepRect& region, Gradient* ramp, float opacity,
                              const QPoint& start, const QPoint& end, int blendMode, bool dither, bool wrap,
                              bool reverse, int type);

private:
    Gradient m_ramp;
    QPoint m_start;
    QPoint m_end;
    int m_blendMode = 0;
    Gradient::GradientType m_type = Gradient::Linear;
    float m_opacity = 1.0f;
    bool m_dither = true;
    bool m_wrap = false;
    bool m_reverse = false;
};
