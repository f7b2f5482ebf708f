#pragma once

#include "filters/PointFilter.h"

#include <QColor>

// "Select By Color": selects the pixels of the visible composite near a target colour, fully within
// the tolerance and fading out linearly (in the squared distance) over the softness. The target is
// picked by clicking on the canvas while the dialog is open.
// Properties: targetCol QColor opaque black; tolerance float 0.25; softness float 0.25.
// Controls: "FilterDialogs/SelectColourControls.qml". A selection filter; colour-dropper cursor.
class SelectColourFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(QColor targetCol READ targetCol WRITE setTargetCol NOTIFY targetColChanged)
    Q_PROPERTY(float tolerance READ tolerance WRITE setTolerance NOTIFY toleranceChanged)
    Q_PROPERTY(float softness READ softness WRITE setSoftness NOTIFY softnessChanged)

public:
    SelectColourFilter();

    QColor targetCol() const { return m_params.target; }
    void setTargetCol(const QColor& c);
    float tolerance() const { return m_params.tolerance; }
    void setTolerance(float v);
    float softness() const { return m_params.softness; }
    void setSoftness(float v);

    QString controls() const override;
    int cursor() const override;
    bool isSelectionFilter() const override;
    void onTargetChanged(Project* project, ImageSurface* target) override;
    void onMousePressed(ImageCanvas* canvas, Project* project, const float position[2], float pressure) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    struct Params
    {
        QColor target = QColor(0, 0, 0);
        float tolerance = 0.25f;
        float softness = 0.25f;
        // The composite the pass reads (null: read src).
        std::shared_ptr<const ImageSurface> composite;
    };

Q_SIGNALS:
    void targetColChanged();
    void toleranceChanged();
    void softnessChanged();

private:
    Params m_params;
    Project* m_project = nullptr;
};

// The coverage of one colour distance d.
int selectColourCoverage(int d, qint64 t2, float k);
// Writes mono coverage pixels to dst from the colours of `colours` at the same positions.
void selectColourKernel(ImageSurface* dst, const ImageSurface* colours, const StepRect& region,
                        const SelectColourFilter::Params& params, FilterProcess* item = nullptr);
