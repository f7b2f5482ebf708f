#pragma once

#include "filters/GeneratorFilter.h"

#include <QColor>

// "Color Fill": fills with the red, green and blue of one colour (its alpha is ignored); alpha is the
// source's when keepAlpha is on, else opaque.
//
// Properties: colour QColor white; keepAlpha bool false. Controls: "FilterDialogs/FillControls.qml".
class GenerateFill : public GeneratorFilter
{
    Q_OBJECT
    Q_PROPERTY(QColor colour READ colour WRITE setColour NOTIFY colourChanged)
    Q_PROPERTY(bool keepAlpha READ keepAlpha WRITE setKeepAlpha NOTIFY keepAlphaChanged)

public:
    GenerateFill();

    QColor colour() const { return m_colour; }
    void setColour(const QColor& c);
    bool keepAlpha() const { return m_keepAlpha; }
    void setKeepAlpha(bool on);

    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    struct Params
    {
        quint32 rgb = 0x00ffffffu;
        bool keepAlpha = false;
    };

Q_SIGNALS:
    void colourChanged();
    void keepAlphaChanged();

private:
    Params params() const;

    QColor m_colour = QColor(255, 255, 255, 255);
    bool m_keepAlpha = false;
};
