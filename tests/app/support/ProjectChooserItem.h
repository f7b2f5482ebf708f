#pragma once

// The project chooser of an editor window's main view, as window tests find and read it.

#include "app/MainView.h"
#include "app/Morvanta.h"

#include <QQuickItem>

namespace {

inline QQuickItem* chooser(Morvanta& window)
{
    QQuickItem* root = window.mainView()->rootObject();
    return root ? root->findChild<QQuickItem*>(QStringLiteral("projectChooser")) : nullptr;
}

inline bool isShown(QQuickItem* item)
{
    return item && item->property("state").toString() == QLatin1String("visible");
}

} // namespace
