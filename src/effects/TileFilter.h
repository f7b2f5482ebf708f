#pragma once

#include "filters/AreaFilter.h"

// "Tile": repeats the source surface across the work area, shifted by (xOffset, yOffset) with
// wrap-around. A generator: it covers the whole canvas (or the selection bounds), not only the layer's
// content.
//
// Properties: xOffset, yOffset  int  default 0  shift in pixels. The controls offer -10000..10000; the
//   setters store any value and the kernel uses them clamped to that range.
// Signals: xOffsetChanged(), yOffsetChanged()
// Controls: "FilterDialogs/TileControls.qml"
// Passes: 1, in 512 x 512 tiles. inputRect: unchanged.
class TileFilter : public AreaFilter
{
    Q_OBJECT
    Q_PROPERTY(int xOffset READ xOffset WRITE setXOffset NOTIFY xOffsetChanged)
    Q_PROPERTY(int yOffset READ yOffset WRITE setYOffset NOTIFY yOffsetChanged)

public:
    TileFilter();

    int xOffset() const { return m_xOffset; }
    void setXOffset(int value);
    int yOffset() const { return m_yOffset; }
    void setYOffset(int value);

    QRect inputRect(const QRect& rect) override;
    QString controls() const override;
    bool isGenerator() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

Q_SIGNALS:
    void xOffsetChanged();
    void yOffsetChanged();

private:
    int m_xOffset = 0;
    int m_yOffset = 0;
};
