#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>

#include <array>

#include "document/Histogram.h"

// Draws the red, green, blue and luminance distributions of a histogram as additive bars with thin
// outlines over a grey grid. The tables are copied under the histogram's lock (render threads write
// them) and drawn from the copy. Declared to documents as "HistogramItem". GUI thread only.
class HistogramItem : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(ChannelsDisplay channelsDisplay READ channelsDisplay WRITE setChannelsDisplay NOTIFY
                   channelsDisplayChanged)
    Q_PROPERTY(Histogram* histogram READ histogram WRITE setHistogram NOTIFY histogramChanged)
public:
    enum ChannelsDisplay
    {
        Red = 1,
        Green = 2,
        Blue = 4,
        Luminance = 8,
        RGB = 7,
        All = 15
    };
    Q_ENUM(ChannelsDisplay)

    // A copy of what is drawn of a histogram.
    struct Tables
    {
        std::array<std::array<int, 256>, 4> counts{}; // red, green, blue, luminance
        std::array<int, 4> ceilings{};
    };

    explicit HistogramItem(QQuickItem* parent = nullptr);
    ~HistogramItem() override;

    ChannelsDisplay channelsDisplay() const { return ChannelsDisplay(m_channels); }
    void setChannelsDisplay(ChannelsDisplay channels);
    Histogram* histogram() const { return m_histogram; }
    void setHistogram(Histogram* histogram);

    static Tables copyTables(const Histogram* histogram);
    // The 256 bar tops (y in the 200-pixel-high picture) of table `channel` (0..3) for a channel set.
    static std::array<int, 256> barTops(const Tables& tables, int channel, int channels);
    // The 512 x 200 picture of the bars for a channel set.
    static QImage renderBars(const Tables& tables, int channels);
    const QImage& barImage() const { return m_bars; }

    void paint(QPainter* painter) override;

public Q_SLOTS:
    void redraw();

Q_SIGNALS:
    void channelsDisplayChanged();
    void histogramChanged();

private:
    QPointer<Histogram> m_histogram;
    int m_channels = RGB;
    QImage m_bars;
};
