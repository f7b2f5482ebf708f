/*
 * Holds what every tool shares and the defaults subclasses override: activate and deactivate pair
 * around the activated and deactivated hooks, cursor and shortcut changes are signalled, tips go
 * to the main window when one exists, and the input modifiers are one process-wide value.
 */
#include "document/Tool.h"

#include "filters/MainWindow.h"

namespace {
Qt::KeyboardModifiers g_inputModifiers;
}

Tool::Tool(QObject* parent) : QObject(parent) {}

Tool::~Tool() = default;

void Tool::activate(Project* project)
{
    // Repeated calls are ignored; m_project is set before the hook so the hook sees it.
    if (m_active) return;
    m_active = true;
    m_project = project;
    activated(project);
    Q_EMIT cursorChanged();
}

void Tool::deactivate(Project* project)
{
    if (!m_active) return;
    m_active = false;
    deactivated(project);
    // Cleared only after the hook, which can still read it.
    m_project = nullptr;
}

void Tool::setCursorIndex(int index)
{
    m_cursorIndex = index;
    Q_EMIT cursorChanged();
}

void Tool::setShortcut(const QKeySequence& shortcut)
{
    if (shortcut == m_shortcut) return;
    m_shortcut = shortcut;
    Q_EMIT shortcutChanged();
}

void Tool::showStatusTip(const QString& text)
{
    if (mainWindow) mainWindow->showStatusTip(text, false);
}

void Tool::showErrorTip(const QString& text)
{
    if (mainWindow) mainWindow->showStatusTip(text, true);
}

Qt::KeyboardModifiers Tool::inputModifiers()
{
    return g_inputModifiers;
}

void Tool::setInputModifiers(Qt::KeyboardModifiers modifiers)
{
    g_inputModifiers = modifiers;
}

void Tool::onSelected(Project*) {}

ImageSurface* Tool::applyToLayer(ImageSurface* out, ImageSurface*, Paint16Surface*, ImageSurface*,
                                 const StepRect&)
{
    // By default the layer is left as it was: the output surface comes back untouched.
    return out;
}

ImageSurface* Tool::applyToRawLayer(ImageSurface* out, Layer*, Paint16Surface*, const StepRect&)
{
    return out;
}

void Tool::paintOverlay(QPainter*, ImageCanvas*) {}

void Tool::paintCursor(QPainter*, ImageCanvas*, const QPoint&) {}

void Tool::wheel(ImageCanvas*, Project*, int) {}

bool Tool::keyPressed(ImageCanvas*, Project*, QKeyEvent*)
{
    // False reports the key unhandled.
    return false;
}

bool Tool::keyReleased(ImageCanvas*, Project*, QKeyEvent*)
{
    return false;
}

void Tool::mousePressed(ImageCanvas*, Project*, const Vec2f&, float) {}

void Tool::mouseMoved(ImageCanvas*, Project*, const Vec2f&, float) {}

void Tool::activated(Project*) {}

void Tool::deactivated(Project*) {}
