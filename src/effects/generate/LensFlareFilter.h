#pragma once

#include "filters/GeneratorFilter.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QStringList>

#include <array>
#include <memory>
#include <vector>

struct PackedDabTip;
class FilterPreviewProvider;
class ObjectModel;
struct KissRandom;
struct PaintDab;

// "Light Effects": a lens flare around a light position set by clicking or dragging on the canvas: a
// soft glow, an angular sparkle and a horizontal streak, plus a chain of iris elements (soft discs)
// strung along the line from the light through the canvas centre. Nine built-in looks
// (":/Presets/LensFlare/*.mlf") are shown as thumbnails; writing presetIdx loads one.
//
// Two passes: pass 0 stamps the iris elements on black, pass 1 adds glow, sparkle and streak (with a
// per-tile dither) to the run's source and screens pass 0's layer over it. Sizes are fractions of the
// canvas width seen at the last target change.
//
// Threads: preparePass copies every parameter and the angular sparkle table into the pass state; the
// kernels read only that state.
class LensFlareFilter : public GeneratorFilter
{
    Q_OBJECT
    Q_PROPERTY(QPoint lightPos READ lightPos WRITE setLightPos NOTIFY lightPosChanged)
    Q_PROPERTY(float glowStrength READ glowStrength WRITE setGlowStrength NOTIFY glowStrengthChanged)
    Q_PROPERTY(float glowSize READ glowSize WRITE setGlowSize NOTIFY glowSizeChanged)
    Q_PROPERTY(QColor glowCol READ glowCol WRITE setGlowCol NOTIFY glowColChanged)
    Q_PROPERTY(float sparkleStrength READ sparkleStrength WRITE setSparkleStrength NOTIFY sparkleStrengthChanged)
    Q_PROPERTY(float sparkleSize READ sparkleSize WRITE setSparkleSize NOTIFY sparkleSizeChanged)
    Q_PROPERTY(float sparkleDensity READ sparkleDensity WRITE setSparkleDensity NOTIFY sparkleDensityChanged)
    Q_PROPERTY(QColor sparkleCol READ sparkleCol WRITE setSparkleCol NOTIFY sparkleColChanged)
    Q_PROPERTY(float streakStrength READ streakStrength WRITE setStreakStrength NOTIFY streakStrengthChanged)
    Q_PROPERTY(float streakSize READ streakSize WRITE setStreakSize NOTIFY streakSizeChanged)
    Q_PROPERTY(float streakHeight READ streakHeight WRITE setStreakHeight NOTIFY streakHeightChanged)
    Q_PROPERTY(QColor streakCol READ streakCol WRITE setStreakCol NOTIFY streakColChanged)
    Q_PROPERTY(float irisStrength READ irisStrength WRITE setIrisStrength NOTIFY irisStrengthChanged)
    Q_PROPERTY(float irisSize READ irisSize WRITE setIrisSize NOTIFY irisSizeChanged)
    Q_PROPERTY(float irisDensity READ irisDensity WRITE setIrisDensity NOTIFY irisDensityChanged)
    Q_PROPERTY(float irisSizeVariation READ irisSizeVariation WRITE setIrisSizeVariation NOTIFY
                   irisSizeVariationChanged)
    Q_PROPERTY(float irisColVariation READ irisColVariation WRITE setIrisColVariation NOTIFY
                   irisColVariationChanged)
    Q_PROPERTY(QColor irisCol READ irisCol WRITE setIrisCol NOTIFY irisColChanged)
    Q_PROPERTY(int irisSeed READ irisSeed WRITE setIrisSeed NOTIFY irisSeedChanged)
    Q_PROPERTY(float globalOpacity READ globalOpacity WRITE setGlobalOpacity NOTIFY globalOpacityChanged)
    Q_PROPERTY(int presetIdx READ presetIdx WRITE setPresetIdx NOTIFY presetIdxChanged)
    Q_PROPERTY(QObject* presets READ presets CONSTANT)

public:
    // Everything one pass reads, copied when the pass begins.
    class FlareState : public FilterPassState
    {
    public:
        QPoint lightPos;
        int canvasWidth = 0;
        bool hasGlow = true, hasSparkle = true, hasStreak = true, hasIris = true;
        float glowStrength = 0, glowSize = 0, sparkleStrength = 0, sparkleSize = 0;
        float streakStrength = 0, streakSize = 0, streakHeight = 0;
        float irisStrength = 0, irisSize = 0, irisDensity = 0, irisSizeVariation = 0;
        float globalOpacity = 0;
        QColor glowCol, sparkleCol, streakCol, irisCol;
        int irisSeed = 0;
        std::array<float, 1024> sparkleTable{};
    };

    // Most iris elements one run stamps (every tile stamps every element).
    static constexpr int maxIrisElements = 1001;
    // The seed of pass 1's dither.
    static constexpr int ditherSeed = 13373;

    LensFlareFilter();
    ~LensFlareFilter() override;

    QPoint lightPos() const { return m_lightPos; }
    void setLightPos(const QPoint& p);
    float glowStrength() const { return m_glowStrength; }
    void setGlowStrength(float v);
    float glowSize() const { return m_glowSize; }
    void setGlowSize(float v);
    QColor glowCol() const { return m_glowCol; }
    void setGlowCol(const QColor& c);
    float sparkleStrength() const { return m_sparkleStrength; }
    void setSparkleStrength(float v);
    float sparkleSize() const { return m_sparkleSize; }
    void setSparkleSize(float v);
    float sparkleDensity() const { return m_sparkleDensity; }
    void setSparkleDensity(float v);
    QColor sparkleCol() const { return m_sparkleCol; }
    void setSparkleCol(const QColor& c);
    float streakStrength() const { return m_streakStrength; }
    void setStreakStrength(float v);
    float streakSize() const { return m_streakSize; }
    void setStreakSize(float v);
    float streakHeight() const { return m_streakHeight; }
    void setStreakHeight(float v);
    QColor streakCol() const { return m_streakCol; }
    void setStreakCol(const QColor& c);
    float irisStrength() const { return m_irisStrength; }
    void setIrisStrength(float v);
    float irisSize() const { return m_irisSize; }
    void setIrisSize(float v);
    float irisDensity() const { return m_irisDensity; }
    void setIrisDensity(float v);
    float irisSizeVariation() const { return m_irisSizeVariation; }
    void setIrisSizeVariation(float v);
    float irisColVariation() const { return m_irisColVariation; }
    void setIrisColVariation(float v);
    QColor irisCol() const { return m_irisCol; }
    void setIrisCol(const QColor& c);
    int irisSeed() const { return m_irisSeed; }
    void setIrisSeed(int v);
    float globalOpacity() const { return m_globalOpacity; }
    void setGlobalOpacity(float v);
    int presetIdx() const { return m_presetIdx; }
    // Loads the look at idx (nothing outside 0..count - 1); the same value again does nothing.
    void setPresetIdx(int idx);
    QObject* presets() const;

    int passCount(int runMode) override;
    QString controls() const override;
    void onMousePressed(ImageCanvas* canvas, Project* project, const float position[2], float pressure) override;
    void onMouseMoved(ImageCanvas* canvas, Project* project, const float position[2], float pressure) override;
    void onTargetChanged(Project* project, ImageSurface* target) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;
    bool isParamProperty(const char* name) override;

    // The canvas width the sizes scale with (0 until the first target change).
    int canvasWidth() const { return m_canvasWidth; }
    void setCanvasWidth(int w) { m_canvasWidth = w; }
    bool hasGlow() const { return m_hasGlow; }
    bool hasSparkle() const { return m_hasSparkle; }
    bool hasStreak() const { return m_hasStreak; }
    bool hasIris() const { return m_hasIris; }
    const QStringList& presetFiles() const { return m_presetFiles; }
    const std::array<float, 256>& noiseTable() const { return m_noiseTable; }
    // How many times a look file was applied (tests).
    int presetLoads() const { return m_presetLoads; }

    // The angular table of a sparkle density from the fixed noise table.
    static std::array<float, 1024> sparkleTable(const std::array<float, 256>& noise, float density);
    // The fixed noise table: 256 uniform draws of the generator started at z = jsr = 0xb610de45,
    // w = jcong = 0xf4cd7653.
    static std::array<float, 256> makeNoiseTable();
    // The number of iris elements of a density (1 .. maxIrisElements).
    static int irisCount(float density);
    // Iris element i's dab (centre, size, angle, colour) drawn from the generator; canvas is the canvas
    // bounds of the work item. Returns false when the element is not drawn (no iris at this width).
    static bool irisDab(const FlareState& state, const QRect& canvas, int i, int count, KissRandom& random,
                        PaintDab& dab);

    // The look files in their display order.
    static QStringList builtInPresets();

Q_SIGNALS:
    void lightPosChanged();
    void glowStrengthChanged();
    void glowSizeChanged();
    void glowColChanged();
    void sparkleStrengthChanged();
    void sparkleSizeChanged();
    void sparkleDensityChanged();
    void sparkleColChanged();
    void streakStrengthChanged();
    void streakSizeChanged();
    void streakHeightChanged();
    void streakColChanged();
    void irisStrengthChanged();
    void irisSizeChanged();
    void irisDensityChanged();
    void irisSizeVariationChanged();
    void irisColVariationChanged();
    void irisColChanged();
    void irisSeedChanged();
    void globalOpacityChanged();
    void presetIdxChanged();

protected:
    // The light-position step of a target change: a new canvas width moves the light to the quarter
    // point (no signal).
    void adoptCanvas(Project* project, ImageSurface* target);

    bool m_hasGlow = true;
    bool m_hasSparkle = true;
    bool m_hasStreak = true;
    bool m_hasIris = true;

private:
    void buildPresets();
    void processIris(ImageSurface* dst, const FlareState& state, FilterProcess* item);
    // The iris elements of a work item of the light pass, in stamping order.
    std::vector<PaintDab> irisDabs(const FlareState& state, FilterProcess* item) const;
    // The pixels of within that dab may paint (a bound a little beyond them).
    static QRect dabReach(const PaintDab& dab, const QRect& within);
    // The elements over opaque black at the samples of r in target (which covers r); false on a stop.
    bool stampIris(ImageSurface* target, const std::vector<PaintDab>& dabs, FilterProcess* item, const QRect& r,
                   int step) const;
    void processLight(ImageSurface* dst, const ImageSurface* src, const FlareState& state, FilterProcess* item);

    QPoint m_lightPos;
    float m_glowStrength = 0.2f;
    float m_glowSize = 0.5f;
    QColor m_glowCol = QColor(250, 240, 210, 255);
    float m_sparkleStrength = 0.3f;
    float m_sparkleSize = 0.2f;
    float m_sparkleDensity = 0.25f;
    QColor m_sparkleCol = QColor(250, 240, 210, 255);
    float m_streakStrength = 0.5f;
    float m_streakSize = 0.75f;
    float m_streakHeight = 0.3f;
    QColor m_streakCol = QColor(200, 200, 250, 255);
    float m_irisStrength = 0.7f;
    float m_irisSize = 0.3f;
    float m_irisDensity = 0.6f;
    float m_irisSizeVariation = 0.4f;
    float m_irisColVariation = 0.4f;
    QColor m_irisCol = QColor(160, 160, 160, 255);
    int m_irisSeed = 246781;
    float m_globalOpacity = 1.0f;
    int m_presetIdx = -1;
    int m_presetLoads = 0;

    int m_canvasWidth = 0;
    bool m_presetsBuilt = false;
    std::array<float, 256> m_noiseTable{};
    QList<ImageSurface*> m_elementTextures;
    std::shared_ptr<const PackedDabTip> m_packedCircle; // the first element texture packed for the stamper
    QStringList m_presetFiles;
    ObjectModel* m_presets = nullptr;
    ImageSurface* m_thumbnailSource = nullptr;
    QList<FilterPreviewProvider*> m_previews;
};

// "Light Glow": the flare's glow and sparkle only, one colour, no looks.
// Properties: lightCol (QColor; reads the glow colour, writes glow and sparkle colours).
// Controls: "FilterDialogs/LightGlowControls.qml".
class LightGlowFilter : public LensFlareFilter
{
    Q_OBJECT
    Q_PROPERTY(QColor lightCol READ lightCol WRITE setLightCol NOTIFY lightColChanged)

public:
    LightGlowFilter();

    QColor lightCol() const { return glowCol(); }
    void setLightCol(const QColor& c);

    QString controls() const override;
    void onTargetChanged(Project* project, ImageSurface* target) override;

Q_SIGNALS:
    void lightColChanged();
};
