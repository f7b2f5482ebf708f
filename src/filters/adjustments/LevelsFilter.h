#pragma once

#include "filters/PointFilter.h"
#include "filters/adjustments/CurvesFilter.h"
#include "imaging/KissRandom.h"

// One channel's levels: input black and white points, output black and white points and a midpoint
// bias (-1..1 exclusive, 0 linear). Setters store any changed value and emit valueChanged; the
// transfer makes stored values safe (midpoint clamped to -0.99..0.99, outputs to a byte).
class LevelInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int blackIn READ blackIn WRITE setBlackIn NOTIFY valueChanged)
    Q_PROPERTY(int whiteIn READ whiteIn WRITE setWhiteIn NOTIFY valueChanged)
    Q_PROPERTY(int blackOut READ blackOut WRITE setBlackOut NOTIFY valueChanged)
    Q_PROPERTY(int whiteOut READ whiteOut WRITE setWhiteOut NOTIFY valueChanged)
    Q_PROPERTY(float midpoint READ midpoint WRITE setMidpoint NOTIFY valueChanged)

public:
    struct Values
    {
        int blackIn = 0;
        int whiteIn = 255;
        int blackOut = 0;
        int whiteOut = 255;
        float midpoint = 0.0f;
    };

    int blackIn() const { return v.blackIn; }
    void setBlackIn(int x);
    int whiteIn() const { return v.whiteIn; }
    void setWhiteIn(int x);
    int blackOut() const { return v.blackOut; }
    void setBlackOut(int x);
    int whiteOut() const { return v.whiteOut; }
    void setWhiteOut(int x);
    float midpoint() const { return v.midpoint; }
    void setMidpoint(float x);

    // Direct access without signals.
    Values v;

    QVariantMap toMap() const;
    // Each value from the map (missing keys give 0), without signals.
    void fromMap(const QVariantMap& map);

Q_SIGNALS:
    void valueChanged();
};

// "Levels": per channel and combined input/output points and midpoint, applied through a 1024-byte
// table with a random dither between neighbouring entries so stretched tones do not band. Three
// eyedropper modes set the black, white or grey point from the composite colour under a click.
//
// Properties: rgbLevels, redLevels, greenLevels, blueLevels (LevelInfo, notify levelsChanged);
// mouseMode MouseMode (None at start); updateUI bool (toggled when the controls must re-read).
// Parameter map: "Base" (showPreview, showSelectionMask, mouseMode) and "RGBLevels", "RLevels",
// "GLevels", "BLevels" (maps of the five values).
// Controls: "FilterDialogs/LevelsControls.qml". Cursor: the colour dropper while a mode is set.
class LevelsFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(QObject* rgbLevels READ rgbLevels NOTIFY levelsChanged)
    Q_PROPERTY(QObject* redLevels READ redLevels NOTIFY levelsChanged)
    Q_PROPERTY(QObject* greenLevels READ greenLevels NOTIFY levelsChanged)
    Q_PROPERTY(QObject* blueLevels READ blueLevels NOTIFY levelsChanged)
    Q_PROPERTY(MouseMode mouseMode READ mouseMode WRITE setMouseMode NOTIFY mouseModeChanged)
    Q_PROPERTY(bool updateUI READ updateUI NOTIFY updateUIChanged)

public:
    enum MouseMode : int { None = 0, SetBlackPoint = 1, SetWhitePoint = 2, SetMidpoint = 3 };
    Q_ENUM(MouseMode)

    LevelsFilter();
    ~LevelsFilter() override;

    LevelInfo* levels(int channel) const { return m_levels[channel]; }
    QObject* rgbLevels() const { return m_levels[0]; }
    QObject* redLevels() const { return m_levels[1]; }
    QObject* greenLevels() const { return m_levels[2]; }
    QObject* blueLevels() const { return m_levels[3]; }
    MouseMode mouseMode() const { return m_mouseMode; }
    void setMouseMode(MouseMode mode);
    bool updateUI() const { return m_updateUI; }

    // An eyedropper pick with the composite colour c, by the current mode.
    void pickColour(const QColor& c);

    QString controls() const override;
    int cursor() const override;
    bool supportsMonochrome() const override;
    void onMousePressed(ImageCanvas* canvas, Project* project, const float position[2], float pressure) override;
    QVariant getParams() override;
    // Applies the map, then emits levelsChanged and parameterChanged once and toggles updateUI.
    void setParams(const QVariant& params) override;
    void onTargetChanged(Project* project, ImageSurface* target) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

Q_SIGNALS:
    void levelsChanged();
    void mouseModeChanged();
    void updateUIChanged();

private:
    void toggleUpdateUI();

    LevelInfo* m_levels[4];
    MouseMode m_mouseMode = None;
    bool m_updateUI = false;
};

// The transfer of one value through a channel's levels (0..255).
int levelsTransfer(const LevelInfo::Values& l, int v);
// The tables: each channel's levels first, the combined levels on the result; alpha the identity.
ChannelTables levelsTables(const LevelInfo::Values& rgb, const LevelInfo::Values& r, const LevelInfo::Values& g,
                           const LevelInfo::Values& b);
// The dithered lookup over the visited pixels of a region; the noise restarts from the region's
// top-left corner (regionX, regionY).
void levelsRow(const ChannelTables& t, KissRandom& random, const quint32* in, quint32* out, int count,
               int step);
// The noise seed of a region's top-left corner.
quint32 levelsSeed(int x0, int y0);
// The grey-point midpoint that maps channel value c onto luma l, within -0.9..0.9.
float levelsMidpointFor(int c, int l);
