/*
 * Stores two text-layer positions, each coordinate cut to float. Redo sets the new one and undo
 * the old one; once the layer is deleted, the QPointer makes both do nothing.
 */
#include "document/commands/MoveTextCommand.h"

#include "document/layers/TextLayer.h"

MoveTextCommand::MoveTextCommand(TextLayer* layer, const QPointF& oldPosition, const QPointF& newPosition)
    : HistoryCommand(tr("Move Text")), m_layer(layer), m_old(float(oldPosition.x()), float(oldPosition.y())),
      m_new(float(newPosition.x()), float(newPosition.y()))
{
}

MoveTextCommand::~MoveTextCommand() = default;

void MoveTextCommand::undo()
{
    if (m_layer) m_layer->setPosition(m_old);
}

void MoveTextCommand::redo()
{
    if (m_layer) m_layer->setPosition(m_new);
}
