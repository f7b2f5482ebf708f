#pragma once

#include <QObject>
#include <QVariant>

// One set of the four tone-equaliser bands, each a signed amount (the interface keeps it in -1..+1).
// A camera-raw layer owns four: the combined channels, red, green and blue.
class ToneEQLevels : public QObject
{
    Q_OBJECT
    Q_PROPERTY(float highlights READ highlights WRITE setHighlights NOTIFY valueChanged)
    Q_PROPERTY(float lights READ lights WRITE setLights NOTIFY valueChanged)
    Q_PROPERTY(float darks READ darks WRITE setDarks NOTIFY valueChanged)
    Q_PROPERTY(float shadows READ shadows WRITE setShadows NOTIFY valueChanged)
public:
    ToneEQLevels();
    ~ToneEQLevels() override;

    float highlights() const { return m_highlights; }
    float lights() const { return m_lights; }
    float darks() const { return m_darks; }
    float shadows() const { return m_shadows; }
    // A NaN never replaces a value; an unchanged value emits nothing.
    void setHighlights(float value);
    void setLights(float value);
    void setDarks(float value);
    void setShadows(float value);
    bool isZero() const
    {
        return m_highlights == 0.0f && m_lights == 0.0f && m_darks == 0.0f && m_shadows == 0.0f;
    }

    // A map of exactly "highlights", "lights", "darks" and "shadows" to float variants.
    QVariant toVariant() const;
    // Sets the four bands from such a map (0 for a missing key) without emitting valueChanged.
    void fromVariant(const QVariant& value);

Q_SIGNALS:
    void valueChanged();

private:
    bool store(float& field, float value);

    float m_highlights = 0.0f;
    float m_lights = 0.0f;
    float m_darks = 0.0f;
    float m_shadows = 0.0f;
};
