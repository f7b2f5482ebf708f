/*
 * Holds four tone bands as floats; each setter emits valueChanged only when it actually changes a
 * band. toVariant and fromVariant convert the bands to and from a string-keyed map.
 */
#include "document/layers/ToneEQLevels.h"

#include <QVariantMap>

#include <cmath>

ToneEQLevels::ToneEQLevels() : QObject(nullptr) {}

ToneEQLevels::~ToneEQLevels() = default;

bool ToneEQLevels::store(float& field, float value)
{
    // Returns whether the field was written: a NaN or an equal value leaves it, and since -0.0
    // equals 0.0, setting -0 over 0 emits nothing.
    if (std::isnan(value) || value == field) return false;
    field = value;
    return true;
}

void ToneEQLevels::setHighlights(float value)
{
    if (store(m_highlights, value)) Q_EMIT valueChanged();
}

void ToneEQLevels::setLights(float value)
{
    if (store(m_lights, value)) Q_EMIT valueChanged();
}

void ToneEQLevels::setDarks(float value)
{
    if (store(m_darks, value)) Q_EMIT valueChanged();
}

void ToneEQLevels::setShadows(float value)
{
    if (store(m_shadows, value)) Q_EMIT valueChanged();
}

QVariant ToneEQLevels::toVariant() const
{
    QVariantMap map;
    map.insert(QStringLiteral("highlights"), QVariant::fromValue(m_highlights));
    map.insert(QStringLiteral("lights"), QVariant::fromValue(m_lights));
    map.insert(QStringLiteral("darks"), QVariant::fromValue(m_darks));
    map.insert(QStringLiteral("shadows"), QVariant::fromValue(m_shadows));
    return map;
}

void ToneEQLevels::fromVariant(const QVariant& value)
{
    const QVariantMap map = value.toMap();
    // A missing key, or a value toFloat cannot convert, gives 0; unlike the setters, this path
    // stores a NaN from the map.
    m_highlights = map.value(QStringLiteral("highlights"), 0.0f).toFloat();
    m_lights = map.value(QStringLiteral("lights"), 0.0f).toFloat();
    m_darks = map.value(QStringLiteral("darks"), 0.0f).toFloat();
    m_shadows = map.value(QStringLiteral("shadows"), 0.0f).toFloat();
}
