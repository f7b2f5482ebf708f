#pragma once

#include "document/BrushSurface.h"
#include "tools/BrushStroke.h"

#include <QPixmap>
#include <QQuickPaintedItem>

class BrushSettings;
class Paint16Surface;

// Shows what a brush paints: runs the stroke engine with the brush's settings along a fixed sample
// path into a private 16-bit surface and draws it over a checkerboard. The rendering is kept until the
// brush changes (paramChanged), redraw() is called or the item is resized. Rendering seeds the brush's
// jitter with a fixed value and caps the size at 0.3 x height with the brush's signals off, so it
// never notifies and the same settings always give the same picture. GUI thread only.
class BrushPreviewItem : public QQuickPaintedItem
{
    Q_OBJECT
    Q_MOC_INCLUDE("tools/BrushSettings.h")
    Q_PROPERTY(BrushSettings* brush READ brush WRITE setBrush NOTIFY brushChanged)
public:
    static constexpr unsigned int JitterSeed = 2789581;

    explicit BrushPreviewItem(QQuickItem* parent = nullptr);
    ~BrushPreviewItem() override;

    BrushSettings* brush() const { return m_brush; }
    void setBrush(BrushSettings* brush);
    bool isValid() const { return m_valid; }
    // The rendered sample (high bytes), null before the first paint.
    const Paint16Surface* surface() const { return m_surface; }

    void paint(QPainter* painter) override;
    // Renders the sample into the surface when it is not valid (steps 1 to 8 of a paint); a width or
    // height below 1 renders nothing.
    void render();

    // The sample path for an item of w x h: eight points, the ends doubled.
    static QList<QPointF> samplePath(int w, int h);

public Q_SLOTS:
    void redraw();

Q_SIGNALS:
    void brushChanged();

private:
    // The engine's target: stamps every dab at once into the item's surface.
    class PreviewSurface : public BrushSurface
    {
    public:
        QColor sampleColour(const Vec2f& position, float radius, bool merged) override;
        void paintDab(PaintDab* dab) override;
        QRect bounds() const override;
        Paint16Surface* surface = nullptr;
    };

    BrushStroke m_stroke;
    BrushSettings* m_brush = nullptr;
    Paint16Surface* m_surface = nullptr;
    PreviewSurface m_target;
    bool m_valid = false;
    QPixmap m_checkerboard;
};
