/*
 * Holds the values of the Resize Image and Resize Canvas dialogs until Ok. Every size setter
 * clamps through store to at least 1 and emits paramChanged only when a value really changed. A
 * null project gives a 1x1 original at 72 dpi. canvasRect turns the two alignments into the offset
 * of the new canvas. Both acceptError methods leave the size check to Project::canvasSizeError.
 */
#include "app/dialogs/ResizeControllers.h"

#include "document/Project.h"

#include <algorithm>

namespace {

// Writes a clamped value; true when the stored value changed.
bool store(int& field, int value)
{
    // 0 or -5 becomes 1; larger values pass unchanged.
    value = std::max(1, value);
    if (field == value) return false;
    field = value;
    return true;
}

} // namespace

ResizeImageController::ResizeImageController(Project* project, QObject* parent)
    : QObject(parent), m_originalWidth(project ? project->width() : 1),
      m_originalHeight(project ? project->height() : 1), m_width(m_originalWidth), m_height(m_originalHeight),
      m_dpi(std::max(1, project ? project->dpi() : 72))
{
}

void ResizeImageController::setProjectWidth(int width)
{
    // A field that writes back the value it already shows emits nothing.
    if (store(m_width, width)) Q_EMIT paramChanged();
}

void ResizeImageController::setProjectHeight(int height)
{
    if (store(m_height, height)) Q_EMIT paramChanged();
}

void ResizeImageController::setProjectDpi(int dpi)
{
    if (store(m_dpi, dpi)) Q_EMIT paramChanged();
}

QString ResizeImageController::acceptError() const
{
    return Project::canvasSizeError(m_width, m_height);
}

void ResizeImageController::setConstrainProportions(bool constrain)
{
    // Only stored and signalled: none of the size setters here reads this flag.
    if (m_constrain == constrain) return;
    m_constrain = constrain;
    Q_EMIT paramChanged();
}

ResizeCanvasController::ResizeCanvasController(Project* project, QObject* parent)
    : QObject(parent), m_originalWidth(project ? project->width() : 1),
      m_originalHeight(project ? project->height() : 1), m_width(m_originalWidth), m_height(m_originalHeight),
      m_dpi(std::max(1, project ? project->dpi() : 72))
{
}

void ResizeCanvasController::setProjectWidth(int width)
{
    if (store(m_width, width)) Q_EMIT paramChanged();
}

void ResizeCanvasController::setProjectHeight(int height)
{
    if (store(m_height, height)) Q_EMIT paramChanged();
}

void ResizeCanvasController::setAlignH(int align)
{
    // Out-of-range values snap to the nearest end, so -1 gives Left and 7 gives Right.
    align = std::clamp(align, int(Left), int(Right));
    if (m_alignH == align) return;
    m_alignH = align;
    Q_EMIT paramChanged();
}

void ResizeCanvasController::setAlignV(int align)
{
    align = std::clamp(align, int(Top), int(Bottom));
    if (m_alignV == align) return;
    m_alignV = align;
    Q_EMIT paramChanged();
}

QRect ResizeCanvasController::canvasRect() const
{
    // 64-bit differences: sizes up to the fields' limits never overflow; integer division truncates
    // toward zero (100 -> 201 centred gives -50).
    const qint64 dw = qint64(m_originalWidth) - m_width;
    const qint64 dh = qint64(m_originalHeight) - m_height;
    // Shrinking 200 to 100 gives x = 100 for Right and x = 50 for centred, which keep the right
    // half and the middle half.
    const qint64 x = m_alignH == Left ? 0 : (m_alignH == HCentre ? dw / 2 : dw);
    const qint64 y = m_alignV == Top ? 0 : (m_alignV == VCentre ? dh / 2 : dh);
    return QRect(int(x), int(y), m_width, m_height);
}

QString ResizeCanvasController::acceptError() const
{
    return Project::canvasSizeError(m_width, m_height);
}
