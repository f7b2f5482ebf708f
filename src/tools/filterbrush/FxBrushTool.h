#pragma once

#include "tools/filterbrush/FilterBrushTool.h"

#include <QColor>

#include <array>
#include <memory>

// "Fx Brush" (P): paints one of nine effects chosen by mode. All nine filters stay configured; mode
// only chooses the one the next tiles use, so tiles made before a change keep their effect.
class FxBrushTool : public FilterBrushTool
{
    Q_OBJECT
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(float amount READ amount WRITE setAmount NOTIFY amountChanged)
    Q_PROPERTY(float radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(QColor colour READ colour WRITE setColour NOTIFY colourChanged)
public:
    enum FilterType : int {
        Saturate = 0,
        Desaturate = 1,
        Colourise = 2,
        Blur = 3,
        Sharpen = 4,
        SurfaceBlur = 5,
        BoostDetail = 6,
        Clarity = 7,
        SmoothSkin = 8
    };
    Q_ENUM(FilterType)
    static constexpr int FilterCount = 9;

    explicit FxBrushTool(QObject* parent = nullptr);
    ~FxBrushTool() override;

    int mode() const { return m_mode; }
    void setMode(int v);
    float amount() const { return m_amount; }
    void setAmount(float v);
    float radius() const { return m_radius; }
    void setRadius(float v);
    QColor colour() const { return m_colour; }
    void setColour(const QColor& c);

    // The filter of a mode; null outside 0..8.
    Filter* filter(int mode) const;
    Filter* currentFilter() override { return filter(m_mode); }
    QString toolName() const override;
    QString basicControls() const override { return QStringLiteral("ToolControls/FxBrush.qml"); }
    QString icon() const override { return QStringLiteral("Images/Icons/FxBrush"); }

Q_SIGNALS:
    void modeChanged();
    void amountChanged();
    void radiusChanged();
    void colourChanged();

private:
    int m_mode = Saturate;
    float m_amount = -1.0f;
    float m_radius = -1.0f;
    QColor m_colour;
    std::array<std::unique_ptr<Filter>, FilterCount> m_filters;
};
