#pragma once

#include "document/commands/BitmapCommand.h"

#include <QList>
#include <QRect>

#include <memory>

class Paint16Surface;
struct PaintDab;
class StrokeCompositor;
class Tool;

// The command a brush tool makes when a stroke ends (the tool sets its name and dirtyRegion). It is
// applied on the project's command thread: the layer's paint surface grows to take the stroke, is
// snapshotted, and the stroke buffer is composited into it in strips of 256 rows on the thread pool,
// each strip of the stroke buffer cleared after it, ready for the next stroke. The surface painted on
// is the one the stroke was made on, fixed when the command is run (the current layer's pixels or
// mask then): a layer or mask chosen before the thread applies it does not redirect the stroke.
class StrokeCommand : public BitmapCommand
{
    Q_OBJECT
public:
    static constexpr int StripRows = 256;

    // snapshot (owned) is the tool's stroke compositing captured now; the brush tools pass one. Without
    // it the tool's own applyToLayer is used when the stroke is committed.
    explicit StrokeCommand(Tool* tool, StrokeCompositor* snapshot = nullptr);
    ~StrokeCommand() override;

    Tool* tool() const { return m_tool; }
    const StrokeCompositor* snapshot() const { return m_snapshot.get(); }

    // Fixes the surface the stroke is applied to, and takes the stroke's dabs not yet stamped into the
    // stroke buffer (a stroke after it may start before it is applied; its dabs wait in the queue).
    void prepare(Project* project) override;
    void apply(Project* project) override;
    bool runsOnCommandThread() const override;
    // The stroke's rectangle: the pixels outside it are never touched, and the tiles the stroke's
    // preview drew on are inside it.
    QRect changedRect() const override { return dirtyRegion(); }

    // The strips of dirtyRegion, top to bottom.
    static QList<QRect> strips(const QRect& region);

private:
    Tool* m_tool;
    std::unique_ptr<StrokeCompositor> m_snapshot;
    // The surface fixed by prepare; until then the current layer's at apply.
    ImageSurface* m_paintTarget = nullptr;
    bool m_prepared = false;
    // Owned until stamped by apply.
    QList<PaintDab*> m_dabs;
};
