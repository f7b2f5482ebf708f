/*
 * Declares the dodge/burn and red-eye brushes. Each exposes its settings as Qt properties with
 * change signals and gives FilterBrushTool its own filter member through currentFilter, which the
 * base class paints with. Dodge/burn keeps amount, mode and range as plain fields and rebuilds the
 * filter from all three whenever one changes.
 */
#pragma once

#include "filters/adjustments/BrightnessContrastFilter.h"
#include "filters/adjustments/RedEyeReduceFilter.h"
#include "tools/filterbrush/FilterBrushTool.h"

// "Dodge/Burn" (D): lightens (dodge) or darkens (burn) the highlights, midtones or shadows by amount
// through a brightness curve; Z swaps dodge and burn.
class DodgeBurnTool : public FilterBrushTool
{
    Q_OBJECT
    Q_PROPERTY(float amount READ amount WRITE setAmount NOTIFY amountChanged)
    Q_PROPERTY(bool isDodgeMode READ isDodgeMode WRITE setIsDodgeMode NOTIFY isDodgeModeChanged)
    Q_PROPERTY(int range READ range WRITE setRange NOTIFY rangeChanged)
public:
    // The values are cast straight to BrightnessContrastFilter::Range in updateFilter, so their
    // order must match that enum's.
    enum Range : int { Range_Highlights = 0, Range_Midtones = 1, Range_Shadows = 2 };
    Q_ENUM(Range)

    explicit DodgeBurnTool(QObject* parent = nullptr);
    ~DodgeBurnTool() override;

    float amount() const { return m_amount; }
    void setAmount(float v);
    bool isDodgeMode() const { return m_dodge; }
    void setIsDodgeMode(bool v);
    int range() const { return m_range; }
    void setRange(int v);

    Filter* currentFilter() override { return &m_filter; }
    const BrightnessContrastFilter& filter() const { return m_filter; }
    QString toolName() const override;
    QString basicControls() const override { return QStringLiteral("ToolControls/DodgeBurn.qml"); }
    QString icon() const override { return QStringLiteral("Images/Icons/Dodge"); }
    bool keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event) override;

Q_SIGNALS:
    void amountChanged();
    void isDodgeModeChanged();
    void rangeChanged();

private:
    void updateFilter();

    // m_dodge and m_amount together make the filter's signed brightness; setRange keeps m_range in
    // 0..2.
    bool m_dodge = true;
    float m_amount = 0.5f;
    int m_range = Range_Midtones;
    BrightnessContrastFilter m_filter;
};

// "Reduce Red-Eye" (R): paints the red-eye filter; no controls.
class RedEyeReduceTool : public FilterBrushTool
{
    Q_OBJECT
    Q_PROPERTY(float amount READ amount WRITE setAmount NOTIFY amountChanged)
public:
    explicit RedEyeReduceTool(QObject* parent = nullptr);
    ~RedEyeReduceTool() override;

    float amount() const { return m_amount; }
    void setAmount(float v);

    Filter* currentFilter() override { return &m_filter; }
    QString toolName() const override;
    QString basicControls() const override { return QString(); }
    QString icon() const override { return QStringLiteral("Images/Icons/RedEyeReduce"); }

Q_SIGNALS:
    void amountChanged();

private:
    // Starts at -1 so that the constructor's setAmount(0.8f) passes the equality check and reaches
    // the filter.
    float m_amount = -1.0f;
    RedEyeReduceFilter m_filter;
};
