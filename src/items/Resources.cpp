/*
 * Runs Q_INIT_RESOURCE once, through a static whose initialiser calls initTree.
 */
#include "items/Resources.h"

#include <QtCore/qglobal.h>

static void initTree()
{
    Q_INIT_RESOURCE(morvanta);
}

void initMorvantaResources()
{
    static const bool done = (initTree(), true);
    (void)done;
}
