/*
 * Lays a gradient along a dragged line. A press sets start and end to the press point and raises
 * the drag flag. Moves with pressure update the end and recomposite, so applyToLayer renders the
 * ramp for the preview. A zero-pressure move ends the drag and runs a GradientCommand if the line
 * has length. Activation and deactivation end any drag and clear the stroke buffer under the
 * project mutex. The overlay draws the line and the handles from the static handles function.
 */
#include "tools/GradientTool.h"

#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/commands/GradientCommand.h"
#include "filters/ImageCanvas.h"
#include "filters/MainWindow.h"
#include "imaging/Paint16Surface.h"
#include "imaging/blocks/ThreadBlocks.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QPainter>

#include <climits>
#include <cmath>

GradientTool::GradientTool(QObject* parent) : Tool(parent)
{
    m_gradient.loadFromPreset(0);
    setShortcut(QKeySequence(Qt::Key_G));
}

GradientTool::~GradientTool() = default;

QString GradientTool::toolName() const
{
    return QCoreApplication::translate("GradientTool", "Gradient Fill");
}

void GradientTool::setOpacity(float opacity)
{
    // exchange returns the old value, so the signal fires only on a real change; the setters below
    // work the same way.
    if (m_opacity.exchange(opacity) != opacity) Q_EMIT opacityChanged();
}

void GradientTool::setBlendMode(int mode)
{
    if (m_blendMode.exchange(mode) != mode) Q_EMIT blendModeChanged();
}

void GradientTool::setDither(bool dither)
{
    if (m_dither.exchange(dither) != dither) Q_EMIT ditherChanged();
}

void GradientTool::setWrap(bool wrap)
{
    if (m_wrap.exchange(wrap) != wrap) Q_EMIT wrapChanged();
}

void GradientTool::setReverse(bool reverse)
{
    if (m_reverse.exchange(reverse) != reverse) Q_EMIT reverseChanged();
}

void GradientTool::setType(int type)
{
    if (m_type.exchange(type) != type) Q_EMIT typeChanged();
}

QPoint GradientTool::truncated(const Vec2f& p)
{
    auto t = [](float v) {
        if (!std::isfinite(v)) return 0;
        const float c = std::trunc(v);
        // 2147483520 is the largest float below 2^31, so int(c) stays in range: 3e9 gives INT_MAX,
        // -7.9 gives -7, and NaN gives 0.
        if (c >= 2147483520.0f) return INT_MAX;
        if (c <= -2147483520.0f) return INT_MIN;
        return int(c);
    };
    return QPoint(t(p.x), t(p.y));
}

bool GradientTool::hasLayerPreview() const
{
    // A press alone leaves start equal to end, so there is no preview and no command until the end
    // point moves off the start.
    return m_dragging.load() && (m_startX.load() != m_endX.load() || m_startY.load() != m_endY.load());
}

ImageSurface* GradientTool::applyToLayer(ImageSurface* out, ImageSurface* layerPixels,
                                         Paint16Surface* strokeBuffer, ImageSurface* selectionMask,
                                         const StepRect& region)
{
    if (!hasLayerPreview()) return out;
    ImageSurface* work = strokeBuffer;
    // The view's samples: the ramp and the blend go through blocks of this thread rather than the
    // canvas-size surfaces.
    if (region.effectiveStep() > 1) {
        ImageSurface* ramp = threadBlock(region.rect, ToolPreviewBlock);
        ImageSurface* result = threadBlock(region.rect, ToolResultBlock);
        // If either block is unavailable, the fill falls back to the stroke buffer and the
        // caller's out surface.
        if (ramp && result) {
            work = ramp;
            out = result;
        }
    }
    // The preview truncates the endpoints the same way as the command built on release, so both
    // fill from the same integer points.
    return GradientCommand::fill(out, layerPixels, work, selectionMask, region, &m_gradient,
                                 opacity(), truncated(startPoint()), truncated(endPoint()), blendMode(),
                                 dither(), wrap(), reverse(), type());
}

void GradientTool::mousePressed(ImageCanvas*, Project* project, const Vec2f& pos, float)
{
    Layer* layer = project ? project->currentLayer() : nullptr;
    // Only a layer with a paint surface takes a gradient; otherwise a tip is shown and no drag
    // starts.
    if (!layer || !layer->paintSurface()) {
        showErrorTip(QCoreApplication::translate("GradientTool", "Please select a Bitmap Layer to paint on"));
        return;
    }
    m_startX = pos.x;
    m_startY = pos.y;
    m_endX = pos.x;
    m_endY = pos.y;
    // The points are stored before the flag, and the atomics are sequentially consistent, so a
    // preview thread that sees the drag also sees this press's points.
    m_dragging = true;
    project->recomposite();
    Q_EMIT repaintRequired(QRectF());
}

void GradientTool::mouseMoved(ImageCanvas*, Project* project, const Vec2f& pos, float pressure)
{
    if (!m_dragging.load()) return;
    // Zero pressure is the release; its position is not stored, so the line ends at the last
    // pressed position.
    if (pressure != 0.0f) {
        m_endX = pos.x;
        m_endY = pos.y;
        if (project) project->recomposite();
        Q_EMIT repaintRequired(QRectF());
        return;
    }
    // Read before the flag is cleared, because hasLayerPreview is false once dragging is false.
    const bool moved = hasLayerPreview();
    m_dragging = false;
    if (moved) {
        auto* command = new GradientCommand(m_gradient.toVariant(), truncated(startPoint()),
                                            truncated(endPoint()), blendMode(), dither(), opacity(), wrap(),
                                            reverse(), Gradient::GradientType(type()));
        // Without a main window the command is deleted and nothing is committed.
        if (mainWindow)
            mainWindow->runCommand(command, this);
        else
            delete command;
    }
    Q_EMIT repaintRequired(QRectF());
}

void GradientTool::endDrag(Project* project)
{
    const bool wasPreviewing = hasLayerPreview();
    m_dragging = false;
    // A drag that never moved wrote nothing into the buffer, so no lock is taken.
    if (!wasPreviewing || !project) return;
    // The preview rendered the ramp into the stroke buffer; the next user of the buffer expects it
    // clear. Composite passes hold the project lock, so none writes the buffer while it is cleared.
    {
        QMutexLocker lock(&project->mutex());
        if (Paint16Surface* buffer = project->strokeBuffer()) buffer->clearRect(StepRect(buffer->rect(), 1));
    }
    project->recomposite();
}

void GradientTool::activated(Project* project)
{
    endDrag(project);
}

void GradientTool::deactivated(Project* project)
{
    endDrag(project);
}

QList<GradientTool::Handle> GradientTool::handles(const QList<GradientStopValue>& stops, const QPointF& s,
                                                  const QPointF& e, bool reverse, int type)
{
    QList<Handle> result;
    const int n = int(stops.size());
    // With reverse the ramp runs from end to start: a stop at 0.25 sits at 0.75 along s to e.
    const float pStart = reverse ? 1.0f : 0.0f;
    const float pEnd = reverse ? 0.0f : 1.0f;
    auto at = [&](float p) { return s + (e - s) * double(p); };
    auto contrast = [](const QColor& c) {
        // Integer luma with weights 77, 150 and 29 summing to 256, rounded by +128. Pure red gives
        // 77, which is 128 or less, so its contrast is white; white gives 255, so its contrast is
        // black.
        const int l = (77 * c.red() + 150 * c.green() + 29 * c.blue() + 128) >> 8;
        return l <= 128 ? QColor(Qt::white) : QColor(Qt::black);
    };
    for (int i = 0; i < n; ++i) {
        const bool endHandle = i == 0 || i == n - 1;
        // Angle ramps show only the first and last stops.
        if (!endHandle && type == Gradient::Angle) continue;
        const float p = reverse ? 1.0f - stops[i].pos : stops[i].pos;
        int r = 3;
        // A first or last stop lying exactly on its end of the line gets radius 8; all others get
        // 3.
        if ((i == 0 && p == pStart) || (i == n - 1 && p == pEnd)) r = 8;
        const QColor c = stops[i].col;
        // End stops are filled with their own colour and outlined in the contrast colour; inner
        // stops are filled with the contrast colour and have no outline.
        if (endHandle)
            result.append({at(p), r, true, c, contrast(c)});
        else
            result.append({at(p), r, false, contrast(c), QColor()});
    }
    // If the first stop is not at the start, or the last not at the end, a radius-8 marker is
    // added there in the colours of the last stop's handle. Stop 0 always adds a handle, so result
    // is not empty here.
    if (n > 0) {
        const float first = reverse ? 1.0f - stops[0].pos : stops[0].pos;
        const float last = reverse ? 1.0f - stops[n - 1].pos : stops[n - 1].pos;
        const Handle& h = result.last();
        if (first != pStart) result.append({at(pStart), 8, true, h.fill, h.outline});
        if (n > 1 && last != pEnd) result.append({at(pEnd), 8, true, h.fill, h.outline});
    }
    return result;
}

void GradientTool::paintOverlay(QPainter* painter, ImageCanvas* canvas)
{
    if (!m_dragging.load() || !painter || !canvas) return;
    const Vec2f s = startPoint();
    const Vec2f e = endPoint();
    const QPointF vs = canvas->imageToView(s.x, s.y);
    const QPointF ve = canvas->imageToView(e.x, e.y);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    QPen pen(Qt::white, 1);
    pen.setCapStyle(Qt::FlatCap);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // Difference mode keeps the white line visible over light and dark pixels alike.
    painter->setCompositionMode(QPainter::CompositionMode_Difference);
    painter->drawLine(vs, ve);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);

    QList<GradientStopValue> stops;
    for (int i = 0; i < m_gradient.numStops(); ++i)
        if (GradientStop* stop = m_gradient.getStop(i))
            stops.append({stop->pos(), stop->alpha(), stop->col()});
    // The handles are placed along the line in image space, then mapped to the view.
    for (const Handle& h : handles(stops, QPointF(s.x, s.y), QPointF(e.x, e.y), reverse(), type())) {
        const QPointF c = canvas->imageToView(float(h.centre.x()), float(h.centre.y()));
        painter->setBrush(h.fill);
        if (h.endHandle) {
            QPen outline(h.outline, 1);
            outline.setCapStyle(Qt::FlatCap);
            painter->setPen(outline);
        } else {
            painter->setPen(Qt::NoPen);
        }
        // Centres are truncated to whole view pixels, and the rect spans 2*radius pixels: radius 8
        // at (100,50) gives corners (92,42) and (107,57).
        const QPoint ci(int(c.x()), int(c.y()));
        painter->drawEllipse(QRect(QPoint(ci.x() - h.radius, ci.y() - h.radius),
                                   QPoint(ci.x() + h.radius - 1, ci.y() + h.radius - 1)));
    }
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->restore();
}
