#pragma once

#include "document/commands/BitmapCommand.h"
#include "document/commands/SelectionCommands.h"

#include <QColor>
#include <QPoint>

// "Flood Fill": paints the region around a seed (the pixels within a colour tolerance of the seed's
// colour, connected to it or anywhere, optionally with soft edges) with a colour in a blend mode at an
// opacity into a layer surface, through the selection, as one undoable step. The region is decided
// from a sample surface: the target itself or a copy of the merged image, which the command then owns.
// Made without surfaces (the command registry), it fills and samples the current layer's paint
// surface. The region is computed on the GUI thread under the project lock; the composite runs in
// 256-row strips on the worker pool, through the project's stroke buffer, cleared again per strip.
class FloodFillCommand : public BitmapCommand
{
    Q_OBJECT
    Q_PROPERTY(QPoint pos READ pos WRITE setPos)
    Q_PROPERTY(float tolerance READ tolerance WRITE setTolerance)
    Q_PROPERTY(bool antialias READ antialias WRITE setAntialias)
    Q_PROPERTY(bool contiguous READ contiguous WRITE setContiguous)
    Q_PROPERTY(bool lumaOnly READ lumaOnly WRITE setLumaOnly)
    Q_PROPERTY(QColor colour READ colour WRITE setColour)
    Q_PROPERTY(float opacity READ opacity WRITE setOpacity)
    Q_PROPERTY(int blendMode READ blendMode WRITE setBlendMode)
public:
    static constexpr int StripRows = 256;

    FloodFillCommand();
    // target receives the fill; sample decides the region (the command takes it over when it is not
    // the target; null samples the target).
    FloodFillCommand(ImageSurface* target, ImageSurface* sample, const QPoint& seed);
    ~FloodFillCommand() override;

    QPoint pos() const { return m_pos; }
    void setPos(const QPoint& p) { m_pos = p; }
    float tolerance() const { return m_tolerance; }
    void setTolerance(float t) { m_tolerance = t; }
    bool antialias() const { return m_antialias; }
    void setAntialias(bool v) { m_antialias = v; }
    bool contiguous() const { return m_contiguous; }
    void setContiguous(bool v) { m_contiguous = v; }
    bool lumaOnly() const { return m_lumaOnly; }
    void setLumaOnly(bool v) { m_lumaOnly = v; }
    QColor colour() const { return m_colour; }
    void setColour(const QColor& c) { m_colour = c; }
    float opacity() const { return m_opacity; }
    void setOpacity(float o) { m_opacity = o; }
    int blendMode() const { return m_blendMode; }
    void setBlendMode(int mode) { m_blendMode = mode; }

    void apply(Project* project) override;

private:
    void releaseSample();

    QPoint m_pos;
    float m_tolerance = 0.0f;
    bool m_antialias = true;
    bool m_contiguous = true;
    bool m_lumaOnly = false;
    QColor m_colour;
    float m_opacity = 1.0f;
    int m_blendMode = 0;
    ImageSurface* m_fillTarget = nullptr;
    ImageSurface* m_sample = nullptr;
};

// "Magic Wand": the region around a seed as a selection shape, white with the coverage as alpha
// (black when removing), combined and feathered by the selection command. The sample is not owned and
// must live until the command has been applied; without one the current layer's pixels are sampled.
class FloodFillSelectionCommand : public SelectionToolCommand
{
    Q_OBJECT
    Q_PROPERTY(QPoint pos READ pos WRITE setPos)
    Q_PROPERTY(float tolerance READ tolerance WRITE setTolerance)
    Q_PROPERTY(bool antialias READ antialias WRITE setAntialias)
    Q_PROPERTY(bool contiguous READ contiguous WRITE setContiguous)
    Q_PROPERTY(bool lumaOnly READ lumaOnly WRITE setLumaOnly)
public:
    FloodFillSelectionCommand();
    FloodFillSelectionCommand(const ImageSurface* sample, const QPoint& seed);

    QPoint pos() const { return m_pos; }
    void setPos(const QPoint& p) { m_pos = p; }
    float tolerance() const { return m_tolerance; }
    void setTolerance(float t) { m_tolerance = t; }
    bool antialias() const { return m_antialias; }
    void setAntialias(bool v) { m_antialias = v; }
    bool contiguous() const { return m_contiguous; }
    void setContiguous(bool v) { m_contiguous = v; }
    bool lumaOnly() const { return m_lumaOnly; }
    void setLumaOnly(bool v) { m_lumaOnly = v; }

    void apply(Project* project) override;
    QRect rasteriseShape(ImageSurface* surface) override;

private:
    const ImageSurface* m_sample = nullptr;
    const ImageSurface* m_applySample = nullptr;
    QPoint m_pos;
    float m_tolerance = 0.1f;
    bool m_antialias = true;
    bool m_contiguous = true;
    bool m_lumaOnly = false;
};

// Shows "Out Of Memory" on the GUI thread (queued), for an operation that found no working surface.
void reportFillOutOfMemory();
