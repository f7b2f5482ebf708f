#pragma once

#include "imaging/ImageSurface.h"

#include <QObject>
#include <QRectF>

class ImageCanvas;
class Layer;
class Paint16Surface;
class Project;
class QPainter;

// The part of the tool base that projects and the compositor call. The tools library derives the
// concrete tools from it and adds the input, cursor and controls operations.
//
// applyToLayer and applyToRawLayer run on pool threads, several at once on disjoint regions: they
// may only read tool settings and the surfaces passed, and write inside the region of out.
class Tool : public QObject
{
    Q_OBJECT
public:
    explicit Tool(QObject* parent = nullptr);
    ~Tool() override;

    // Nothing when already active; else flags active, remembers the project, calls activated and
    // emits cursorChanged.
    void activate(Project* project);
    // Nothing when inactive; else clears the flag, calls deactivated and forgets the project.
    void deactivate(Project* project);
    bool isActive() const { return m_active; }
    Project* project() const { return m_project; }

    virtual bool hasLayerPreview() const { return false; }
    virtual bool supportsRawLayer() const { return false; }
    // Writes over region the layer pixels with the pending edit applied and returns the surface
    // holding the result; out may be layerPixels itself. The default returns out untouched.
    virtual ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                                       ImageSurface* selectionMask, const StepRect& region);
    virtual ImageSurface* applyToRawLayer(ImageSurface* out, Layer* layer, Paint16Surface* strokeBuffer,
                                          const StepRect& region);
    virtual void paintOverlay(QPainter* painter, ImageCanvas* canvas);
    virtual bool editsSelection() const { return false; }

protected:
    virtual void activated(Project* project);
    virtual void deactivated(Project* project);

Q_SIGNALS:
    void repaintRequired(const QRectF& imageBound);
    void cursorChanged();

private:
    bool m_active = false;
    Project* m_project = nullptr;
};
