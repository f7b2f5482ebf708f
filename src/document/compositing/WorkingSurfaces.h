#pragma once

#include "imaging/ImageSurface.h"

#include <QMutex>

#include <atomic>

class Paint16Surface;
class Project;

// A project's working surfaces of the canvas size: the two-plane stroke buffer (with the filter
// preview surface, a view on its base plane), the layer scratch and the block surface. Each is
// allocated the first time it is asked for while the surfaces are valid (the project active) and all
// go when they are invalidated. The asking accessors return null while invalid or when the allocation
// failed; the allocated...() ones never allocate. Any thread.
class WorkingSurfaces
{
public:
    // The canvas size is the project's at the time of each allocation.
    explicit WorkingSurfaces(const Project* project) : m_project(project) {}
    ~WorkingSurfaces() { invalidate(); }
    WorkingSurfaces(const WorkingSurfaces&) = delete;
    WorkingSurfaces& operator=(const WorkingSurfaces&) = delete;

    ImageSurface* blockSurface() const;
    ImageSurface* layerScratch() const;
    // A view on the stroke buffer's base plane (asking for it allocates the stroke buffer).
    ImageSurface* filterPreviewSurface() const;
    Paint16Surface* strokeBuffer() const;

    Paint16Surface* allocatedStrokeBuffer() const { return m_strokeBuffer.load(); }
    ImageSurface* allocatedLayerScratch() const { return m_layerScratch.load(); }
    ImageSurface* allocatedFilterPreviewSurface() const { return m_filterPreviewSurface.load(); }
    // True when a working surface exists now (none is allocated before it is needed).
    bool hasAllocated() const;

    // Surfaces may be allocated from now on. Nothing of the canvas size is allocated here.
    void validate() { m_valid = true; }
    // Frees every surface; none is allocated until validate().
    void invalidate();
    bool isValid() const { return m_valid.load(); }

    // True when the caller is to show "Out Of Memory": once, then not again until an allocation
    // succeeds.
    bool takeOutOfMemoryReport() const { return !m_outOfMemoryShown.exchange(true); }

private:
    const Project* m_project;
    mutable std::atomic<ImageSurface*> m_blockSurface{nullptr};
    mutable std::atomic<ImageSurface*> m_layerScratch{nullptr};
    mutable std::atomic<ImageSurface*> m_filterPreviewSurface{nullptr};
    mutable std::atomic<Paint16Surface*> m_strokeBuffer{nullptr};
    mutable QMutex m_mutex; // leaf: allocation of the working surfaces
    mutable std::atomic<bool> m_outOfMemoryShown{false};
    std::atomic<bool> m_valid{false};
};
