#pragma once

#include "document/commands/BitmapCommand.h"

#include <QPoint>
#include <QPolygonF>
#include <QRect>
#include <QVariantList>

class Layer;
class Selection;

// The base of the commands that change the project's selection mask: a bitmap command on the mask
// whose undo and redo also rescan the selection's bounds (over the old bounds and the dirty region).
class SelectionCommand : public BitmapCommand
{
    Q_OBJECT
public:
    Selection* selection() const { return m_selection; }

    void undo() override;
    void redo() override;

protected:
    explicit SelectionCommand(const QString& name);

    Selection* m_selection = nullptr;
};

// Moves the selection by offset canvas pixels; what leaves the canvas is lost. The whole canvas is
// saved, whatever dirty region the creator set.
class MoveSelectionCommand : public SelectionCommand
{
    Q_OBJECT
    Q_PROPERTY(QPoint offset READ offset WRITE setOffset)
public:
    MoveSelectionCommand();

    QPoint offset() const { return m_offset; }
    void setOffset(const QPoint& offset) { m_offset = offset; }

    void apply(Project* project) override;

private:
    QPoint m_offset;
};

// A shape selected into the mask: combineMode 0 replaces the selection, 2 removes the shape from it,
// anything else adds it; featherSize > 0 blurs the shape's edge with the tent blur of that radius.
// The shape is drawn into the project's stroke buffer, blurred there, composited over the mask and
// cleared again, so the buffer is transparent afterwards.
class SelectionToolCommand : public SelectionCommand
{
    Q_OBJECT
    Q_PROPERTY(int combineMode READ combineMode WRITE setCombineMode)
    Q_PROPERTY(int featherSize READ featherSize WRITE setFeatherSize)
public:
    enum CombineMode
    {
        Replace = 0,
        Add = 1,
        Remove = 2
    };

    int combineMode() const { return m_combineMode; }
    void setCombineMode(int mode) { m_combineMode = mode; }
    int featherSize() const { return m_featherSize; }
    void setFeatherSize(int size) { m_featherSize = size; }
    // 0 when removing, else 255.
    int shapeGrey() const { return m_combineMode == Remove ? 0 : 255; }

    // Draws the shape into surface (canvas coordinates) and returns the rectangle it covers.
    virtual QRect rasteriseShape(ImageSurface* surface) = 0;
    // True when rasteriseShape fills exactly the pixels of the returned rectangle with opaque grey (an
    // unfeathered box then goes straight onto the mask, with the same result).
    virtual bool isPlainRectangle() const { return false; }

    void apply(Project* project) override;

protected:
    explicit SelectionToolCommand(const QString& name);

private:
    int m_combineMode = Replace;
    int m_featherSize = 0;
};

class SelectBoxCommand : public SelectionToolCommand
{
    Q_OBJECT
    Q_PROPERTY(QRect bound READ bound WRITE setBound)
public:
    SelectBoxCommand();

    QRect bound() const { return m_bound; }
    void setBound(const QRect& bound) { m_bound = bound; }

    QRect rasteriseShape(ImageSurface* surface) override;
    bool isPlainRectangle() const override { return true; }

protected:
    explicit SelectBoxCommand(const QString& name);

    QRect m_bound;
};

// The ellipse inscribed in bound, antialiased.
class SelectEllipseCommand : public SelectBoxCommand
{
    Q_OBJECT
public:
    SelectEllipseCommand();

    QRect rasteriseShape(ImageSurface* surface) override;
    bool isPlainRectangle() const override { return false; }
};

// A polygon filled with the odd-even rule. The bounding rectangle a creator passes is always united
// with the rectangle that covers every pixel the points can fill.
class SelectLassoCommand : public SelectionToolCommand
{
    Q_OBJECT
    Q_PROPERTY(QVariantList verts READ verts WRITE setVerts)
public:
    SelectLassoCommand();

    QVariantList verts() const;
    // Replaces the points; the bounding rectangle is kept.
    void setVerts(const QVariantList& verts);
    void setPoints(const QPolygonF& points, const QRect& bound);
    const QPolygonF& points() const { return m_points; }
    QRect pointBound() const { return m_pointBound; }

    QRect rasteriseShape(ImageSurface* surface) override;

private:
    QPolygonF m_points;
    QRect m_pointBound;
};

// Fills the whole mask with one value; discarded when the mask already holds it everywhere.
class SelectAllCommand : public SelectionCommand
{
    Q_OBJECT
public:
    SelectAllCommand();

    unsigned int fillValue() const { return m_fill; }

    void apply(Project* project) override;

protected:
    SelectAllCommand(const QString& name, unsigned int fill);

private:
    unsigned int m_fill;
};

class SelectNoneCommand : public SelectAllCommand
{
    Q_OBJECT
public:
    SelectNoneCommand();
};

// The selection from a layer: its mask (useMask) or its pixels' alpha. layerIdx is the index in the
// project's layer list (0 = top); discarded without such a layer or without the surface it asks for.
class LoadSelectionFromLayerCommand : public SelectionCommand
{
    Q_OBJECT
    Q_PROPERTY(int layerIdx READ layerIdx WRITE setLayerIdx)
    Q_PROPERTY(bool useMask READ useMask WRITE setUseMask)
public:
    LoadSelectionFromLayerCommand();
    LoadSelectionFromLayerCommand(int layerIdx, bool useMask);

    int layerIdx() const { return m_layerIdx; }
    void setLayerIdx(int index) { m_layerIdx = index; }
    bool useMask() const { return m_useMask; }
    void setUseMask(bool value) { m_useMask = value; }

    void prepare(Project* project) override;
    void apply(Project* project) override;

private:
    int m_layerIdx = 0;
    bool m_useMask = true;
    Layer* m_source = nullptr;
};
