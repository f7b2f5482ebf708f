/*
 * Builds the menu actions for filters and new adjustment layers. Each constructor wires the
 * action's triggered signal to its own slot, and that slot re-emits either the filter made at
 * construction or the stored class name. When a window is given, that signal is connected by name
 * to the window's slot.
 */
#include "app/FilterAction.h"

#include "filters/Filter.h"
#include "filters/FilterRegistry.h"

#include <QKeySequence>

FilterAction::FilterAction(QObject* window, const QString& text, const QString& className,
                           const QKeySequence& shortcut, bool dotsWithoutFilter)
    : QAction(text, window), m_className(className)
{
    m_filter = createFilter(className);
    setShortcut(shortcut);
    // Without a filter from createFilter, the caller's flag decides whether "..." is added (true
    // by default).
    const bool dots = m_filter ? !m_filter->controls().isEmpty() : dotsWithoutFilter;
    if (dots) setText(text + QStringLiteral("..."));
    connect(this, &QAction::triggered, this, &FilterAction::onTriggered);
    if (window) connect(this, SIGNAL(filterTriggered(Filter*)), window, SLOT(onFilterTriggered(Filter*)));
}

void FilterAction::onTriggered()
{
    // When the class gave no filter, the entry does nothing on trigger.
    if (m_filter) Q_EMIT filterTriggered(m_filter);
}

AdjustmentLayerAction::AdjustmentLayerAction(QObject* window, const QString& text, const QString& className)
    : QAction(text, window), m_className(className)
{
    // The registry either knows the class or the entry waits for it; no filter is made to find out.
    m_available = canCreateFilter(className);
    connect(this, &QAction::triggered, this, &AdjustmentLayerAction::onTriggered);
    if (window)
        connect(this, SIGNAL(newAdjustmentLayerTriggered(QString)), window, SLOT(onAddAdjustmentLayer(QString)));
}

void AdjustmentLayerAction::onTriggered()
{
    if (m_available) Q_EMIT newAdjustmentLayerTriggered(m_className);
}
