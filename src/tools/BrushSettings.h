#pragma once

#include "imaging/ImageSurface.h"
#include "imaging/KissRandom.h"

#include <QColor>
#include <QObject>
#include <QUuid>

#include <array>
#include <atomic>
#include <vector>

class BrushDabSurface;

// The parameter set of a dab brush: size, spacing, opacity, colour, hardness, flow, angle, blend mode,
// jitter of position, size, angle and colour, smudge, paper texture, dab shape (with the chain of
// reduced copies of an image dab), the pen controllers and seven jitter generators. Brush parameters
// have no undo history.
//
// Writes happen on the GUI thread. opacity and blendMode are also read by brush tools' layer previews
// on pool threads; they are atomics so that such a read sees either the old or the new value.
class BrushSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(float size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(float opacity READ opacity WRITE setOpacity NOTIFY opacityChanged)
    Q_PROPERTY(QColor baseCol READ baseCol WRITE setBaseCol NOTIFY baseColChanged)
    Q_PROPERTY(float hardness READ hardness WRITE setHardness NOTIFY hardnessChanged)
    Q_PROPERTY(float spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
    Q_PROPERTY(float angle READ angle WRITE setAngle NOTIFY angleChanged)
    Q_PROPERTY(float flow READ flow WRITE setFlow NOTIFY flowChanged)
    Q_PROPERTY(int blendMode READ blendMode WRITE setBlendMode NOTIFY blendModeChanged)
    Q_PROPERTY(float posScatter READ posScatter WRITE setPosScatter NOTIFY posScatterChanged)
    Q_PROPERTY(float angleScatter READ angleScatter WRITE setAngleScatter NOTIFY angleScatterChanged)
    Q_PROPERTY(float sizeScatter READ sizeScatter WRITE setSizeScatter NOTIFY sizeScatterChanged)
    Q_PROPERTY(float colScatter READ colScatter WRITE setColScatter NOTIFY colScatterChanged)
    Q_PROPERTY(float smudge READ smudge WRITE setSmudge NOTIFY smudgeChanged)
    Q_PROPERTY(float surfaceHeight READ surfaceHeight WRITE setSurfaceHeight NOTIFY surfaceHeightChanged)
    Q_PROPERTY(
        bool orientAlongPath READ orientAlongPath WRITE setOrientAlongPath NOTIFY orientAlongPathChanged)
    Q_PROPERTY(bool wrapEdges READ wrapEdges WRITE setWrapEdges NOTIFY wrapEdgesChanged)
    Q_PROPERTY(QObject* brushDab READ brushDabObject NOTIFY brushDabChanged)
    Q_PROPERTY(QObject* surfaceTexture READ surfaceTextureObject NOTIFY surfaceTextureChanged)
    Q_PROPERTY(int surfaceType READ surfaceType WRITE setSurfaceType NOTIFY surfaceTypeChanged)
    Q_PROPERTY(int sizeControl READ sizeControl WRITE setSizeControl NOTIFY controllerChanged)
    Q_PROPERTY(int hardnessControl READ hardnessControl WRITE setHardnessControl NOTIFY controllerChanged)
    Q_PROPERTY(int flowControl READ flowControl WRITE setFlowControl NOTIFY controllerChanged)
    Q_PROPERTY(
        int posScatterControl READ posScatterControl WRITE setPosScatterControl NOTIFY controllerChanged)
    Q_PROPERTY(int angleScatterControl READ angleScatterControl WRITE setAngleScatterControl NOTIFY
                   controllerChanged)
    Q_PROPERTY(
        int sizeScatterControl READ sizeScatterControl WRITE setSizeScatterControl NOTIFY controllerChanged)
    Q_PROPERTY(
        int colScatterControl READ colScatterControl WRITE setColScatterControl NOTIFY controllerChanged)
    Q_PROPERTY(int smudgeControl READ smudgeControl WRITE setSmudgeControl NOTIFY controllerChanged)
public:
    // What a parameter is multiplied by per dab. The engine has no speed or tilt input: those give 0.
    enum Controller
    {
        Constant = 0,
        Pressure = 1,
        Speed = 2,
        XTilt = 3,
        YTilt = 4
    };
    Q_ENUM(Controller)
    enum SurfaceType
    {
        NoTexture = 0,
        Paper = 1,
        RoughPaper = 2,
        Canvas = 3
    };
    Q_ENUM(SurfaceType)
    // The jittered groups, one generator each.
    enum Generator
    {
        PositionRandom = 0,
        HardnessRandom,
        FlowRandom,
        AngleRandom,
        SizeRandom,
        ColourRandom,
        SmudgeRandom,
        GeneratorCount
    };

    static constexpr float MaxSize = 500.0f;

    explicit BrushSettings(QObject* parent = nullptr);
    ~BrushSettings() override;

    float size() const { return m_size; }
    // The largest size the size write accepts (MaxSize unless a tool sets a smaller one).
    float maximumSize() const { return m_maxSize; }
    void setMaximumSize(float maximum);
    float opacity() const { return m_opacity.load(std::memory_order_relaxed); }
    QColor baseCol() const { return m_baseCol; }
    float hardness() const { return m_hardness; }
    float spacing() const { return m_spacing; }
    float angle() const { return m_angle; }
    float flow() const { return m_flow; }
    int blendMode() const { return m_blendMode.load(std::memory_order_relaxed); }
    float posScatter() const { return m_posScatter; }
    float angleScatter() const { return m_angleScatter; }
    float sizeScatter() const { return m_sizeScatter; }
    float colScatter() const { return m_colScatter; }
    float smudge() const { return m_smudge; }
    float surfaceHeight() const { return m_surfaceHeight; }
    bool orientAlongPath() const { return m_orientAlongPath; }
    bool wrapEdges() const { return m_wrapEdges; }
    BrushDabSurface* brushDab() const { return m_brushDab; }
    QObject* brushDabObject() const;
    const ImageSurface* surfaceTexture() const { return m_texture; }
    QObject* surfaceTextureObject() const;
    int surfaceType() const { return m_surfaceType; }
    int sizeControl() const { return m_controls[0]; }
    int hardnessControl() const { return m_controls[1]; }
    int flowControl() const { return m_controls[2]; }
    int posScatterControl() const { return m_controls[3]; }
    int angleScatterControl() const { return m_controls[4]; }
    int sizeScatterControl() const { return m_controls[5]; }
    int colScatterControl() const { return m_controls[6]; }
    int smudgeControl() const { return m_controls[7]; }

    void setSize(float v);
    void setOpacity(float v);
    void setBaseCol(const QColor& c);
    void setHardness(float v);
    void setSpacing(float v);
    void setAngle(float v);
    void setFlow(float v);
    void setBlendMode(int v);
    void setPosScatter(float v);
    void setAngleScatter(float v);
    void setSizeScatter(float v);
    void setColScatter(float v);
    void setSmudge(float v);
    void setSurfaceHeight(float v);
    void setOrientAlongPath(bool v);
    void setWrapEdges(bool v);
    void setSurfaceType(int type);
    void setSizeControl(int c);
    void setHardnessControl(int c);
    void setFlowControl(int c);
    void setPosScatterControl(int c);
    void setAngleScatterControl(int c);
    void setSizeScatterControl(int c);
    void setColScatterControl(int c);
    void setSmudgeControl(int c);

    // While false, writes store silently (except orientAlongPath, wrapEdges and colScatterControl).
    bool notificationsEnabled() const { return m_notify; }
    void setNotificationsEnabled(bool enabled) { m_notify = enabled; }

    // Makes the dab with this id current; unknown ids give the default round dab.
    Q_INVOKABLE void setBrush(const QString& idStr);
    void setBrush(const QUuid& id);
    // The reduced copies of an image dab, sides s, s/2, s/4, ...; empty for the round dab.
    const std::vector<ImageSurface*>& levels() const { return m_levels; }

    // Reseeds all seven generators with the same state.
    void seedJitter(unsigned int seed);
    // Advances one generator: a float in [0, 1].
    float draw(Generator generator) { return m_random[generator].uniformF(); }
    const KissRandom& generator(Generator g) const { return m_random[g]; }
    // The factor of a controller for a dab of this pen pressure.
    static float controllerValue(int controller, float pressure);

Q_SIGNALS:
    void paramChanged();
    void sizeChanged();
    void opacityChanged();
    void baseColChanged();
    void hardnessChanged();
    void spacingChanged();
    void angleChanged();
    void flowChanged();
    void blendModeChanged();
    void posScatterChanged();
    void angleScatterChanged();
    void sizeScatterChanged();
    void colScatterChanged();
    void smudgeChanged();
    void surfaceHeightChanged();
    void orientAlongPathChanged();
    void wrapEdgesChanged();
    void brushDabChanged();
    void surfaceTextureChanged();
    void surfaceTypeChanged();
    void controllerChanged();

private:
    using Signal = void (BrushSettings::*)();
    void writeFloat(float& field, float value, Signal signal);
    void writeControl(int index, int value, bool alwaysNotify);
    void clearLevels();
    void buildLevels(const ImageSurface* image);
    void releaseTexture();

    float m_size = 16.0f;
    float m_maxSize = MaxSize;
    std::atomic<float> m_opacity{1.0f};
    QColor m_baseCol = QColor(0, 0, 0, 255);
    float m_hardness = 1.0f;
    float m_spacing = 0.15f;
    float m_angle = 0.0f;
    float m_flow = 1.0f;
    std::atomic<int> m_blendMode{0};
    float m_posScatter = 0.0f;
    float m_angleScatter = 0.0f;
    float m_sizeScatter = 0.0f;
    float m_colScatter = 0.0f;
    float m_smudge = 0.0f;
    float m_surfaceHeight = 1.0f;
    bool m_orientAlongPath = false;
    bool m_wrapEdges = false;
    int m_surfaceType = NoTexture;
    std::array<int, 8> m_controls{};
    bool m_notify = true;
    BrushDabSurface* m_brushDab = nullptr;
    std::vector<ImageSurface*> m_levels;
    ImageSurface* m_texture = nullptr;
    std::array<KissRandom, GeneratorCount> m_random;
};
