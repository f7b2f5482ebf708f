#pragma once

// What window tests compare between two ways of doing the same thing to a photo: its history as the
// user reads it, and a digest of every layer's rectangle and pixels (or of the selection).

#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "document/commands/HistoryCommand.h"
#include "document/layers/Layer.h"
#include "imaging/ImageSurface.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QStringList>

namespace {

// A surface's rectangle and pixels into the hash; "-" for none.
inline void addSurfaceToDigest(QCryptographicHash& hash, const ImageSurface* s)
{
    if (!s) {
        hash.addData(QByteArrayView("-"));
        return;
    }
    const QRect r = s->rect();
    const int box[4] = {r.x(), r.y(), r.width(), r.height()};
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(box), sizeof box));
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const unsigned int p = s->pixel(x, y);
            hash.addData(QByteArrayView(reinterpret_cast<const char*>(&p), sizeof p));
        }
}

// Every layer's rectangle and pixels, bottom to top.
inline QByteArray layerPixelsDigest(Project* project)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (Layer* layer : project->layers()) addSurfaceToDigest(hash, layer->pixelSurface());
    return hash.result().toHex();
}

// The selection's mask, or "clear".
inline QByteArray selectionDigest(Project* project)
{
    Selection* selection = project->selection();
    if (!selection || selection->isClear()) return QByteArrayLiteral("clear");
    QCryptographicHash hash(QCryptographicHash::Sha1);
    addSurfaceToDigest(hash, selection->mask());
    return hash.result().toHex();
}

// The steps' names, then "@<index>".
inline QStringList historySteps(Project* project)
{
    QStringList steps;
    const UndoStack* stack = project->undoStack();
    for (int i = 0; i < stack->count(); ++i)
        steps << stack->command(i)->name();
    steps << QStringLiteral("@%1").arg(stack->index());
    return steps;
}

} // namespace
