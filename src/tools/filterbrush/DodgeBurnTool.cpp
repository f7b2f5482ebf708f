/*
 * Implements two filter brushes on top of FilterBrushTool. Dodge/burn combines its mode, amount
 * and range into one brightness filter, and red-eye reduction passes its amount straight to its
 * filter. Each setter returns early on an unchanged value, so the filter is reconfigured and the
 * signal emitted only on a real change.
 */
#include "tools/filterbrush/DodgeBurnTool.h"

#include <QCoreApplication>
#include <QKeyEvent>

DodgeBurnTool::DodgeBurnTool(QObject* parent) : FilterBrushTool(parent)
{
    setShortcut(QKeySequence(Qt::Key_D));
    updateFilter();
}

// The filter is a member: the jobs that read it must end before it goes.
DodgeBurnTool::~DodgeBurnTool()
{
    waitForTiles();
}

QString DodgeBurnTool::toolName() const
{
    return QCoreApplication::translate("FilterBrushTool", "Dodge/Burn");
}

void DodgeBurnTool::setAmount(float v)
{
    if (v == m_amount) return;
    m_amount = v;
    updateFilter();
    Q_EMIT amountChanged();
}

void DodgeBurnTool::setIsDodgeMode(bool v)
{
    if (v == m_dodge) return;
    m_dodge = v;
    updateFilter();
    Q_EMIT isDodgeModeChanged();
}

void DodgeBurnTool::setRange(int v)
{
    // Any value outside 0..2 falls back to midtones before the equality check, so setRange(7)
    // while already on midtones changes nothing and emits nothing.
    if (v < Range_Highlights || v > Range_Shadows) v = Range_Midtones;
    if (v == m_range) return;
    m_range = v;
    updateFilter();
    Q_EMIT rangeChanged();
}

void DodgeBurnTool::updateFilter()
{
    m_filter.setRange(BrightnessContrastFilter::Range(m_range));
    // The amount is a magnitude and the mode picks its sign: amount 0.5 gives brightness +0.5 when
    // dodging and -0.5 when burning.
    m_filter.setBrightness(m_dodge ? m_amount : -m_amount);
    m_filter.beginPass(0);
}

bool DodgeBurnTool::keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event)
{
    // Only a bare Z is taken here, toggling the mode; Z with any modifier, such as Ctrl+Z, goes on
    // to the base tool.
    if (event->key() == Qt::Key_Z && event->modifiers() == Qt::NoModifier) {
        setIsDodgeMode(!m_dodge);
        return true;
    }
    return FilterBrushTool::keyPressed(canvas, project, event);
}

RedEyeReduceTool::RedEyeReduceTool(QObject* parent) : FilterBrushTool(parent)
{
    setShortcut(QKeySequence(Qt::Key_R));
    setAmount(0.8f);
}

RedEyeReduceTool::~RedEyeReduceTool()
{
    waitForTiles();
}

QString RedEyeReduceTool::toolName() const
{
    return QCoreApplication::translate("FilterBrushTool", "Reduce Red-Eye");
}

void RedEyeReduceTool::setAmount(float v)
{
    if (v == m_amount) return;
    m_amount = v;
    m_filter.setAmount(v);
    m_filter.beginPass(0);
    Q_EMIT amountChanged();
}
