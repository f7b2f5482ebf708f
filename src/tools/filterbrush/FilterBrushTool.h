#pragma once

#include "tools/BrushTool.h"

#include <QFuture>
#include <QList>
#include <QReadWriteLock>
#include <QRect>

#include <memory>

class Filter;

// Base of the brushes that paint a filter onto the current layer. While a stroke moves, the filter is
// computed on the worker pool for every 128 x 128 cell of the canvas grid around the brush, from the
// layer as it was when the stroke began; the preview and the committed stroke mix those filtered tiles
// into the layer through the stroke buffer's alpha.
//
// Tiles live from the move that first touches their cell until the next press. The stroke command is
// made only after every job of the stroke has finished and shares ownership of the stroke's tiles, so
// the next press never takes them from a queued commit. The destructor waits for running jobs.
class FilterBrushTool : public BrushTool
{
    Q_OBJECT
    Q_PROPERTY(float hardness READ hardness WRITE setHardness NOTIFY hardnessChanged)
    Q_PROPERTY(float opacity READ opacity WRITE setOpacity NOTIFY opacityChanged)
public:
    static constexpr int CellSize = 128;

    // One cell of the canvas grid: its filtered pixels, computed once by its job.
    struct FilterTile
    {
        int key = 0; // column << 16 | row
        QRect rect;
        std::unique_ptr<ImageSurface> filtered;
        QFuture<void> job;
        bool isFinished() const { return job.isFinished(); }
    };
    using FilterTilePtr = std::shared_ptr<FilterTile>;
    using TileList = QList<FilterTilePtr>;

    explicit FilterBrushTool(QObject* parent = nullptr);
    ~FilterBrushTool() override;

    float hardness() const { return m_hardness; }
    void setHardness(float v);
    float opacity() const { return m_opacity; }
    void setOpacity(float v);

    // The filter to paint with; null when none is selected (then no tiles are made).
    virtual Filter* currentFilter() = 0;

    bool hasLayerPreview() const override;
    // Its jobs filter the layer's pixels under the brush as it paints.
    bool readsLayers() const override { return true; }
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface* selectionMask, const StepRect& region) override;
    QString toolName() const override;
    void mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    void mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    QString basicControls() const override { return QStringLiteral("ToolControls/Brush.qml"); }
    StrokeCompositor* createStrokeCompositor() const override;

    // A snapshot of the tile list (for tests and the commit).
    TileList tiles() const;
    // Waits until every tile's job has finished.
    void waitForTiles() const;

    // Pixels the tile area grows by on every side for a brush size and hardness.
    static int areaGrowth(float size, float hardness);
    // The mixing weight of a pixel: maskByte the selection mask's low byte, or -1 without a mask;
    // strokeAlpha the stroke buffer's alpha (0..255).
    static int pixelWeight(int maskByte, int strokeAlpha, float opacity);
    // The keys (column << 16 | row) of the cells an area touches, column by column within each row.
    static QList<int> cellKeys(const QRect& area);
    // The layer pixels with the finished tiles mixed in through the stroke buffer over region.
    static ImageSurface* mixTiles(const TileList& tiles, float opacity, ImageSurface* out,
                                  ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                                  ImageSurface* selectionMask, const StepRect& region);

Q_SIGNALS:
    void hardnessChanged();
    void opacityChanged();

protected:
    // Starts the jobs of the cells of area not yet in the list.
    void addTiles(Project* project, ImageSurface* source, const QRect& area);

private:
    // Waits for every job, then empties the list.
    void clearTiles();

    float m_hardness = 0.0f;
    float m_opacity = 1.0f;
    mutable QReadWriteLock m_tileLock;
    TileList m_tiles;
    Vec2f m_pointer;
    bool m_hasPointer = false;
};
