#pragma once

#include "filters/AreaFilter.h"

#include <QColor>

#include <cstdint>
#include <memory>

struct PackedDabTip;

// Re-paints the layer as a scatter of stamped drops. The canvas is cut into square cells of the drop
// size; every cell throws dropsPerCell drops at random points, each taking the colour of the source under
// it and stamped as a randomly scaled and rotated drop image (a round dab without one). Cells are drawn
// in the order of a key drawn from their position, so every tile stamps the same drops in the same order
// and the picture does not depend on how the work is cut. The seed changes at every target change (each
// opening of the dialog); within one seed every run is the same. Not registered; the base of the drop
// filters and the brush strokes' two layers.
//
// Properties:
//   size           float   default 30    drop size and cell size (ceil) in pixels (controls 10..100)
//   sizeVariation  float   default 1     spread of drop sizes: 1.2 +- 0.8 x sizeVariation times size
//   rotVariation   float   default 1     spread of drop angles (1 = any angle)
//   bgCol          QColor  default (0, 0, 0, 0)  background when the source is not copied first
//   The setters store any value. The kernel reads size clamped to 1..1000, both variations clamped to
//   0..1 and NaN as the default.
// Signals: sizeChanged(), sizeVariationChanged(), rotVariationChanged(), bgColChanged()
// Controls: "FilterDialogs/PaintDropControls.qml"
// Passes: 1, in 512 x 512 tiles. inputRect: grown by int((1 + sizeVariation) x size) on every side.
class PaintDropFilter : public AreaFilter
{
    Q_OBJECT
    Q_PROPERTY(float size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(float sizeVariation READ sizeVariation WRITE setSizeVariation NOTIFY sizeVariationChanged)
    Q_PROPERTY(float rotVariation READ rotVariation WRITE setRotVariation NOTIFY rotVariationChanged)
    Q_PROPERTY(QColor bgCol READ bgCol WRITE setBgCol NOTIFY bgColChanged)

public:
    explicit PaintDropFilter(const QString& name);
    ~PaintDropFilter() override;

    float size() const { return m_size; }
    void setSize(float value);
    float sizeVariation() const { return m_sizeVariation; }
    void setSizeVariation(float value);
    float rotVariation() const { return m_rotVariation; }
    void setRotVariation(float value);
    QColor bgCol() const { return m_bgCol; }
    void setBgCol(const QColor& value);

    int seed() const { return m_seed; }
    void setSeed(int value) { m_seed = value; }
    int dropsPerCell() const { return m_dropsPerCell; }
    void setDropsPerCell(int value) { m_dropsPerCell = value; }
    bool copySource() const { return m_copySource; }
    void setCopySource(bool value) { m_copySource = value; }
    const ImageSurface* dropTexture() const { return m_dropTexture; }
    const ImageSurface* paperTexture() const { return m_paperTexture; }
    // Gives back the current drop image and takes the one at path from the texture cache (none when it
    // cannot be loaded: round dabs).
    void setDropTexture(const QString& path);
    void setPaperTexture(const QString& path);

    QRect inputRect(const QRect& rect) override;
    QString controls() const override;
    // Draws a new seed from the process-wide seed source.
    void onTargetChanged(Project* project, ImageSurface* target) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    // The parameters of one run.
    struct State : FilterPassState
    {
        float size = 30.0f;
        float sizeVariation = 1.0f;
        float rotVariation = 1.0f;
        quint32 background = 0;
        int seed = 0;
        int dropsPerCell = 4;
        bool copySource = true;
        const ImageSurface* dropTexture = nullptr;
        std::shared_ptr<const PackedDabTip> packedDrop; // dropTexture's packed form
        const ImageSurface* paperTexture = nullptr;
        float brightness = 0.5f;    // charcoal and chalk only
        float strokeDensity = 0.7f; // charcoal and chalk only
    };
    // The state of the current values.
    std::shared_ptr<State> makeState() const;
    // The kernel over the item's region with the given state (used by the brush strokes for its layers).
    void paint(ImageSurface* dst, const ImageSurface* src, FilterProcess* item, const State& state) const;

    // The colour a drop at (x, y) takes; alpha 0 draws no drop. The default reads the surface with its
    // edge rule.
    virtual quint32 sampleSource(const ImageSurface* surface, int x, int y, const State& state) const;

    // The cell size of a drop size: ceil of the clamped size.
    static int cellSize(float size);
    // The key that orders a cell: the first draw of a KissRandom seeded with cy x 1268723 + cx x 59817.
    static std::int32_t cellKey(int cx, int cy);

Q_SIGNALS:
    void sizeChanged();
    void sizeVariationChanged();
    void rotVariationChanged();
    void bgColChanged();

private:
    float m_size = 30.0f;
    float m_sizeVariation = 1.0f;
    float m_rotVariation = 1.0f;
    QColor m_bgCol = QColor(0, 0, 0, 0);
    int m_seed = 263871;
    int m_dropsPerCell = 4;
    bool m_copySource = true;
    ImageSurface* m_dropTexture = nullptr;
    std::shared_ptr<const PackedDabTip> m_packedDrop;
    ImageSurface* m_paperTexture = nullptr;
};
