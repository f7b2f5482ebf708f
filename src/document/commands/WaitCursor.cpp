/*
 * Shows the wait override cursor while an instance lives, only under a GUI application, and
 * restores it on destruction only if it was set.
 */
#include "document/commands/WaitCursor.h"

#include <QCursor>
#include <QGuiApplication>

WaitCursor::WaitCursor()
{
    // A plain QCoreApplication has no cursor, so nothing is set and nothing is restored later.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        m_set = true;
    }
}

WaitCursor::~WaitCursor()
{
    if (m_set) QGuiApplication::restoreOverrideCursor();
}
