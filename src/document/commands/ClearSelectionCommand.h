#pragma once

#include "document/commands/BitmapCommand.h"

#include <QColor>

// Clears the selected pixels of the current layer's paint surface to transparency (a colour with
// alpha 0) or fills them with the colour; without a selection the whole layer. Discarded without a
// current layer or paint surface.
class ClearSelectionCommand : public BitmapCommand
{
    Q_OBJECT
public:
    explicit ClearSelectionCommand(const QColor& colour = QColor(0, 0, 0, 0));

    QColor colour() const { return m_colour; }
    void setColour(const QColor& colour) { m_colour = colour; }

    void apply(Project* project) override;

private:
    QColor m_colour;
};
