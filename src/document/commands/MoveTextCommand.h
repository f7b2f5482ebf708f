#pragma once

#include "document/commands/HistoryCommand.h"

#include <QPointF>
#include <QPointer>

class TextLayer;

// One drag of a text layer: redo places it at the new position, undo at the old (whole-pixel steps).
class MoveTextCommand : public HistoryCommand
{
    Q_OBJECT
public:
    MoveTextCommand(TextLayer* layer, const QPointF& oldPosition, const QPointF& newPosition);
    ~MoveTextCommand() override;

    void undo() override;
    void redo() override;

private:
    QPointer<TextLayer> m_layer;
    QPointF m_old;
    QPointF m_new;
};
