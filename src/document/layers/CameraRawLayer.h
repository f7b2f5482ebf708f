#pragma once

#include "document/layers/Layer.h"
#include "document/layers/ToneEQLevels.h"
#include "imaging/pyramid/RawHalving.h"

#include <QByteArray>
#include <QPointF>
#include <QRect>
#include <QSize>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

struct FIBITMAP;
class IconProvider;

// The output-table index of a developed channel value c after recovery: clamp(trunc(4096 R(c)), 0, 4095)
// with R(c) = c + recovery ((1 - e^-c) - c) in double precision, rounded to single. For a recovery in
// (0, 1] R never falls and rises by less than 1/4096 over a cell of width 1/4096, so each cell of c holds
// at most one step of the index: the index at the cell's start and the first value of the step, found
// once per recovery value, replace three exponentials per pixel with the same results. Recovery 0 is
// the identity; other values (never set by the panel) take the formula per sample.
struct RawRecoveryIndex
{
    enum Mode { Identity, Cells, Direct };
    Mode mode = Identity;
    double recovery = 0.0;
    float limit = 0.0f; // from here on the index is 4095
    std::vector<unsigned short> base; // one more than the cells: padding for 32-bit loads
    std::vector<float> step;          // the first value of the cell with the next index; +inf when none

    // Rebuilds for a recovery value (nothing when the cells are already for it).
    void build(float recovery);
    // The index by the formula.
    static int direct(float c, double recovery)
    {
        const float r = float(double(c) + recovery * ((1.0 - std::exp(-double(c))) - double(c)));
        const float v = 4096.0f * r;
        if (!(v > 0.0f)) return 0;
        return v >= 4095.0f ? 4095 : int(v);
    }
    int index(float c) const
    {
        if (mode == Cells) {
            if (!(c > 0.0f)) return 0;
            if (c >= limit) return 4095;
            const auto cell = size_t(c * 4096.0f);
            return base[cell] + (c >= step[cell] ? 1 : 0);
        }
        if (mode == Identity) {
            const float v = 4096.0f * c;
            if (!(v > 0.0f)) return 0;
            return v >= 4095.0f ? 4095 : int(v);
        }
        return direct(c, recovery);
    }
};

// Settings and tables of a camera-raw development. The tables are derived from the settings by
// CameraRawLayer::prepareRender and read by the pixel development.
struct RawDevelopment
{
    float exposure = 0.0f;
    float blackLevel = 0.06f;
    float fillLight = 0.0f;
    float recovery = 0.0f;
    float temperatureAdjust = 0.0f;
    float referenceTemperature = 5200.0f;
    float vibrance = 0.0f;
    float contrast = 0.0f;
    float clarity = 0.0f;
    float crossProcess = 0.0f;

    float redGain = 1.0f;
    float greenGain = 1.0f;
    float blueGain = 1.0f;
    float blackPoint = 0.0f;
    std::vector<float> toneGain = std::vector<float>(4096, 1.0f);
    // 4096 entries each, and 4 bytes of padding for the vector kernel's 32-bit loads.
    std::array<std::vector<unsigned char>, 3> output{
        std::vector<unsigned char>(4100), std::vector<unsigned char>(4100), std::vector<unsigned char>(4100)};
    RawRecoveryIndex recoveryIndex;
    // For the vector kernel with recovery cells: per channel and cell, the output at the cell's index
    // (low byte) and at the next one (high byte); one padding entry.
    std::array<std::vector<unsigned short>, 3> cellOutput;
    // The first tone-gain index whose entry is not the plain gain 2^exposure (4096 when none).
    int toneRampStart = 4096;
    // The settings the tables were last built from (exposure, black level, fill light, recovery,
    // temperature, reference temperature, contrast, cross-process, then the four maps' bands), compared
    // bit for bit; tablesBuilt false until the first build.
    std::array<float, 24> tablesKey{};
    bool tablesBuilt = false;
};

// What automatic exposure derives from an image.
struct RawAutoExposure
{
    float exposure = 0.0f;
    float blackLevel = 0.0f;
    float recovery = 0.0f;
    float fillLight = 0.0f;
    float temperatureAdjust = 0.0f;
};

// A camera-raw image with its place on the canvas and its reduced copies, owned. A command makes one
// off the GUI thread for a coming change of a layer (`change` of the image `source`), and a layer hands
// one back with the image a change replaced; putting one in place is a pointer exchange.
struct RawImageState
{
    // change: a RotateFlipOp (0..4), or Resized (resampled to rect's size), or Copied.
    static constexpr int Resized = 5;
    static constexpr int Copied = 6;

    FIBITMAP* raw = nullptr;
    RawReducedCopies copies;
    QRect rect;
    const FIBITMAP* source = nullptr;
    int change = -1;

    RawImageState() = default;
    RawImageState(RawImageState&& other) noexcept;
    RawImageState& operator=(RawImageState&& other) noexcept;
    RawImageState(const RawImageState&) = delete;
    RawImageState& operator=(const RawImageState&) = delete;
    ~RawImageState();

    bool isNull() const { return raw == nullptr; }
    void reset();
};

// A layer that develops a 48-bit linear camera image (FreeImage FIT_RGB16, scan line 0 the top row)
// every time it is composited; the raw samples are never changed by the settings.
//
// Threading: prepareRender and renderContent run inside a composite pass (project lock held);
// renderContent on several pool threads at once, reading the tables and images only. Setters on the
// GUI thread only flag a recomposite; the tables are rebuilt at the start of the next pass.
class CameraRawLayer : public Layer
{
    Q_OBJECT
    Q_PROPERTY(float exposure READ exposure WRITE setExposure NOTIFY exposureChanged)
    Q_PROPERTY(float blackLevel READ blackLevel WRITE setBlackLevel NOTIFY blackLevelChanged)
    Q_PROPERTY(float fillLight READ fillLight WRITE setFillLight NOTIFY fillLightChanged)
    Q_PROPERTY(float recovery READ recovery WRITE setRecovery NOTIFY recoveryChanged)
    Q_PROPERTY(float temperatureAdjust READ temperatureAdjust WRITE setTemperatureAdjust NOTIFY
                   temperatureAdjustChanged)
    Q_PROPERTY(float vibrance READ vibrance WRITE setVibrance NOTIFY vibranceChanged)
    Q_PROPERTY(float contrast READ contrast WRITE setContrast NOTIFY contrastChanged)
    Q_PROPERTY(float clarity READ clarity WRITE setClarity NOTIFY clarityChanged)
    Q_PROPERTY(float crossProcess READ crossProcess WRITE setCrossProcess NOTIFY crossProcessChanged)
    Q_PROPERTY(float aperture READ aperture CONSTANT)
    Q_PROPERTY(float focalLength READ focalLength CONSTANT)
    Q_PROPERTY(float shutterSpeed READ shutterSpeed CONSTANT)
    Q_PROPERTY(float iso READ iso CONSTANT)
    Q_PROPERTY(ToneEQLevels* rgbLevels READ rgbLevels NOTIFY levelsChanged)
    Q_PROPERTY(ToneEQLevels* redLevels READ redLevels NOTIFY levelsChanged)
    Q_PROPERTY(ToneEQLevels* greenLevels READ greenLevels NOTIFY levelsChanged)
    Q_PROPERTY(ToneEQLevels* blueLevels READ blueLevels NOTIFY levelsChanged)
public:
    static constexpr int ReducedLevels = RawReducedCopies::Levels;

    // Takes the raw image (may be null while a project file is read) and makes its reduced copies on
    // the calling thread: never the GUI thread for a large image (a command's clone on the command
    // thread, tests). The shot data comes from the image's EXIF metadata when the decoder stored it,
    // else 0.
    CameraRawLayer(Project* project, FIBITMAP* raw, QObject* parent = nullptr);
    // The same with the image's reduced copies made beforehand (off the GUI thread, as an open makes
    // them): taken when they are the copies of an image of the raw image's size (the levels that
    // could be made), else none; no copy is ever made here. Reads fall back to the next larger level.
    CameraRawLayer(Project* project, FIBITMAP* raw, RawReducedCopies&& copies, QObject* parent = nullptr);
    ~CameraRawLayer() override;

    float exposure() const { return m_dev.exposure; }
    float blackLevel() const { return m_dev.blackLevel; }
    float fillLight() const { return m_dev.fillLight; }
    float recovery() const { return m_dev.recovery; }
    float temperatureAdjust() const { return m_dev.temperatureAdjust; }
    float vibrance() const { return m_dev.vibrance; }
    float contrast() const { return m_dev.contrast; }
    float clarity() const { return m_dev.clarity; }
    float crossProcess() const { return m_dev.crossProcess; }
    float aperture() const { return m_aperture; }
    float focalLength() const { return m_focalLength; }
    float shutterSpeed() const { return m_shutterSpeed; }
    float iso() const { return m_iso; }
    void setShotData(float aperture, float focalLength, float shutterSpeed, float iso);
    ToneEQLevels* rgbLevels() const { return m_levels[0]; }
    ToneEQLevels* redLevels() const { return m_levels[1]; }
    ToneEQLevels* greenLevels() const { return m_levels[2]; }
    ToneEQLevels* blueLevels() const { return m_levels[3]; }
    const RawDevelopment& development() const { return m_dev; }

    // Each stores a changed, non-NaN value, emits its signal and then layerParamChanged (no clamping).
    void setExposure(float v);
    void setBlackLevel(float v);
    void setFillLight(float v);
    void setRecovery(float v);
    void setTemperatureAdjust(float v);
    void setVibrance(float v);
    void setContrast(float v);
    void setClarity(float v);
    void setCrossProcess(float v);

    FIBITMAP* rawImage() const { return m_raw; }
    // Level 0 is the raw image, 1..4 the halved copies (null before they are built).
    FIBITMAP* reducedCopy(int level) const;
    bool hasReducedCopies() const { return m_reduced.level[0] != nullptr; }
    QPoint position() const { return QPoint(m_x, m_y); }
    void setPosition(const QPoint& p) { m_x = p.x(), m_y = p.y(); }

    // Takes the image over; size from it, position (0, 0).
    void attachRawImage(FIBITMAP* raw);
    // Makes the reduced copies from the raw image by the threaded halving (imaging/pyramid/RawHalving)
    // and puts them in place under the project lock. Never on the GUI thread for a large image: an
    // open makes them on its work thread, a command on the command thread. Never throws: levels memory
    // refuses (or a cancel stops) are left out, the larger ones kept.
    void buildReducedCopies(const std::atomic_bool* cancel = nullptr);
    void ensureThumbnail();
    // Renders the thumbnail again from the current image (after a turn, flip, resize or restore).
    void refreshThumbnail();
    FIBITMAP* rawImageCopy() const;

    // Commands make the image of a change before it is made, off the GUI thread (each reads the current
    // image only, and nothing replaces it meanwhile but the GUI thread's commands): the image turned or
    // flipped by op, resampled as resizeImage(oldRect, newRect) will, or copied, each with its reduced
    // copies, all on the worker pool. Null when memory runs out.
    RawImageState preparedTurn(int op) const;
    RawImageState preparedResize(const QRect& oldRect, const QRect& newRect) const;
    RawImageState preparedCopy() const;
    // The image turned by angle (radians, as a straighten turns it) about the layer's centre, placed
    // there.
    RawImageState preparedStraighten(float angle) const;
    // The size resizeImage(oldRect, newRect) resamples the image to.
    QSize resizedSize(const QRect& oldRect, const QRect& newRect) const;
    // Offers a prepared image to the next rotateFlip or resizeImage, which takes it when it was made of
    // the current image by that very change, and otherwise makes its own; either way the offer ends there.
    void offerPrepared(RawImageState&& state);
    // The image, place and copies that the last resizeImage which took an offered image replaced.
    RawImageState takeReplaced();
    // Under the project lock: the layer takes state's image, place and copies and gives its own back in
    // state (source: the image now in place; change: none).
    void exchangeImage(RawImageState& state);
    // A copy of the layer with the image and copies of preparedCopy (its settings, levels and place).
    Layer* cloneWith(RawImageState&& copy);
    QRect rawRect() const { return QRect(m_x, m_y, m_width, m_height); }

    static int levelForScale(int step);
    // The developed pixel of the source sample under canvas (x, y) at a level; tables prepared.
    unsigned int developPixel(int x, int y, int level) const;
    // The development of one sample with the current tables.
    unsigned int developSample(unsigned r, unsigned g, unsigned b) const;
    // The same for n samples given as red, green, blue triples (a raw image's row): eight at a time in
    // AVX2 where the processor has it, with the same results.
    void developSamples(const unsigned short* rgb, int n, unsigned int* out) const;
    // A new surface with the developed image at full resolution over bounds(), developed in bands on the
    // worker pool; the caller owns it.
    ImageSurface* rasterise();
    // The same over area (transparent outside the layer); null when memory runs out. Takes the project
    // lock: any thread but one holding it while it waits for this one.
    ImageSurface* rasterise(const QRect& area);

    // Channel 0 red, 1 green, 2 blue of a w x h block at (x, y) of the raw image: big-endian signed
    // 16-bit samples with bits 0 and 2 cleared, 2 x w x h bytes; empty when the block is outside.
    QByteArray rawTileData(int x, int y, int w, int h, int channel) const;
    // The reverse, storing the samples as they are; false (nothing written) when the block is not
    // inside the image or the data is not exactly 2 x w x h bytes.
    bool setRawTileData(int x, int y, int w, int h, int channel, const QByteArray& data);

    // The automatic exposure of an image (the level-4 copy): see autoExpose.
    static RawAutoExposure computeAutoExposure(FIBITMAP* image);
    // Sets exposure, black level, recovery, fill light and white balance from the image as one undo step.
    Q_INVOKABLE void autoExpose();

    ImageProvider* layerThumbnail() override;
    QRect bounds() const override;
    void moveBy(const QPoint& delta) override;
    void resizeCanvas(const QRect& rect, bool clip) override;
    void resizeImage(const QRect& oldRect, const QRect& newRect) override;
    void rotateFlip(int op) override;
    Layer* clone() override;
    void prepareRender() override;
    ImageSurface* renderContent(ImageSurface* scratch, ImageSurface* below, const StepRect& region) override;
    bool rendersOpaqueInPlace() const override { return true; }

    // The camera-raw layer factory that projects use for 48-bit images: takes the copies given, if any,
    // and makes none (the copies constructor).
    static Layer* createForBitmap(Project* project, FIBITMAP* bitmap, RawReducedCopies* copies = nullptr);

Q_SIGNALS:
    void exposureChanged();
    void blackLevelChanged();
    void fillLightChanged();
    void recoveryChanged();
    void temperatureAdjustChanged();
    void vibranceChanged();
    void contrastChanged();
    void clarityChanged();
    void crossProcessChanged();
    void levelsChanged();

private:
    friend void drawRawLayerTransformed(ImageSurface*, CameraRawLayer*, const Quad&, const StepRect&, qint64*);

    bool storeSetting(float& field, float value);
    // The copies made for the current raw image put in place (the old ones released), under the
    // project lock when lock is set.
    void replaceReducedCopies(RawReducedCopies&& copies, bool lock);
    void readShotData(FIBITMAP* raw);
    // Source image and shift of a level (0..4, larger levels read level 4).
    FIBITMAP* levelImage(int level, int* shift) const;

    // Puts turned or resampled in place of the image (under the caller's project lock), with copies
    // when they fit it, else made here; the old image and copies are handed back in replaced when given.
    void replaceImage(FIBITMAP* image, RawReducedCopies&& copies, RawImageState* replaced);

    FIBITMAP* m_raw = nullptr;
    RawReducedCopies m_reduced;
    RawImageState m_offered;
    RawImageState m_replaced;
    int m_x = 0;
    int m_y = 0;
    int m_width = 0;
    int m_height = 0;
    IconProvider* m_thumbnail = nullptr;
    float m_aperture = 0.0f;
    float m_focalLength = 0.0f;
    float m_shutterSpeed = 0.0f;
    float m_iso = 0.0f;
    RawDevelopment m_dev;
    std::array<ToneEQLevels*, 4> m_levels{};
};

// Draws the developed layer mapped onto the quadrilateral over dest within the region: the projective
// bilinear drawing of ImageSurfaceBase::drawTransformed with the layer's bounds as the source, each
// source pixel developPixel(x, y, levelForScale(step)). Only the pixels the region samples are developed
// (the level samples under the box of the sampled points), each once; their count goes to
// developedSamples when given. The tables must have been prepared.
void drawRawLayerTransformed(ImageSurface* dest, CameraRawLayer* layer, const Quad& quad, const StepRect& region,
                             qint64* developedSamples = nullptr);
