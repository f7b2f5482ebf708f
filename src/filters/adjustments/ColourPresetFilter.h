#pragma once

#include "filters/adjustments/CurvesFilter.h"

#include <QStringList>

class FilterPreviewProvider;
class ObjectModel;

// A one-click look chooser over the curves filter: a list of curve preset files, each shown as a
// thumbnail (rendered when the thumbnails are first asked for or the filter is first attached, not
// when the window's menus make the filter), a blend with the unfiltered image and a vignette.
//
// Properties: presetIdx int (-1 until a preset is loaded; writing clamps to the list and loads the
// preset's curves and saturation), blendAmount float 1 (1 = the curves result, 0 = the source),
// vignette float 0.5, presets (the thumbnails, an ObjectModel of FilterPreviewProvider, constant).
// Controls: "FilterDialogs/ColourPresetControls.qml". Attaching to a target resets the curves and
// selects the first preset.
class ColourPresetFilter : public CurvesFilter
{
    Q_OBJECT
    Q_PROPERTY(int presetIdx READ presetIdx WRITE setPresetIdx NOTIFY presetIdxChanged)
    Q_PROPERTY(float blendAmount READ blendAmount WRITE setBlendAmount NOTIFY blendAmountChanged)
    Q_PROPERTY(float vignette READ vignette WRITE setVignette NOTIFY vignetteChanged)
    Q_PROPERTY(QObject* presets READ presets CONSTANT)
    Q_PROPERTY(QStringList presetNames READ presetNames CONSTANT)

public:
    ColourPresetFilter();
    ~ColourPresetFilter() override;

    int presetIdx() const { return m_presetIdx; }
    void setPresetIdx(int idx);
    float blendAmount() const { return m_blendAmount; }
    void setBlendAmount(float v);
    float vignette() const { return m_vignette; }
    void setVignette(float v);
    QObject* presets() const;
    const QStringList& presetFiles() const { return m_presetFiles; }
    // The looks' names (the files' base names), for the controls.
    QStringList presetNames() const;

    QString controls() const override;
    bool supportsMonochrome() const override;
    void onTargetChanged(Project* project, ImageSurface* target) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

Q_SIGNALS:
    void presetIdxChanged();
    void blendAmountChanged();
    void vignetteChanged();

protected:
    // Stores the preset list and the preview image (a resource path) of the thumbnails: one per preset
    // over the preview image, each rendered with a fresh filter of default blend and vignette.
    void buildPresets(const QString& preview, const QStringList& files);

private:
    QStringList m_presetFiles;
    int m_presetIdx = -1;
    float m_blendAmount = 1.0f;
    float m_vignette = 0.5f;
    // Renders the thumbnails on first use.
    void renderThumbnails() const;

    ObjectModel* m_presets;
    QString m_previewImage;
    mutable ImageSurface* m_previewSource = nullptr;
    mutable QList<FilterPreviewProvider*> m_previews;
};

// "Quick Color": 27 colour looks.
class QuickColourFilter : public ColourPresetFilter
{
    Q_OBJECT
public:
    QuickColourFilter();
    static QStringList lookNames();
};

// "Monochrome": nine black-and-white looks.
class MonochromeFilter : public ColourPresetFilter
{
    Q_OBJECT
public:
    MonochromeFilter();
};

// What a colour-preset pass reads beyond the curves.
class ColourPresetPassState : public CurvesPassState
{
public:
    float blendAmount = 1.0f;
    float vignette = 0.0f;
};

// The blend-and-vignette step over count pixels step apart of row y: d holds the curves result and
// is overwritten; centre (cx, cy) is half the canvas.
void blendVignetteRow(float blendAmount, float vignette, int cx, int cy, const quint32* source, quint32* d,
                      int count, int step, int x0, int y);
