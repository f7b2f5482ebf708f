#include "document/Tool.h"

Tool::Tool(QObject* parent) : QObject(parent) {}

Tool::~Tool() = default;

void Tool::activate(Project* project)
{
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
    m_project = nullptr;
}

ImageSurface* Tool::applyToLayer(ImageSurface* out, ImageSurface*, Paint16Surface*, ImageSurface*, const StepRect&)
{
    return out;
}

ImageSurface* Tool::applyToRawLayer(ImageSurface* out, Layer*, Paint16Surface*, const StepRect&)
{
    return out;
}

void Tool::paintOverlay(QPainter*, ImageCanvas*) {}

void Tool::activated(Project*) {}

void Tool::deactivated(Project*) {}
