/*
 * Keeps the colour being chosen and, on each valid change, writes it to the target's named
 * property before announcing the change.
 */
#include "app/ColourController.h"

#include <QVariant>

ColourController::ColourController(const QColor& colour, QObject* target, const QByteArray& property)
    : QObject(nullptr), m_colour(colour), m_target(target), m_property(property)
{
}

ColourController::~ColourController() = default;

void ColourController::setColour(const QColor& colour)
{
    if (!colour.isValid() || colour == m_colour) return;
    m_colour = colour;
    // A destroyed target reads as null through the QPointer, so nothing is written.
    if (m_target) m_target->setProperty(m_property.constData(), colour);
    Q_EMIT colourChanged();
}
