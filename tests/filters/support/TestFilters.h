#pragma once

#include "filters/AreaFilter.h"
#include "filters/FilterProcess.h"
#include "filters/PointFilter.h"

#include <QColor>
#include <QMutex>
#include <QSemaphore>

#include <atomic>
#include <vector>

// Filters for exercising the framework; not registered.

// Adds `offset` to red, green and blue (wrapping), plus the pass index in later passes, so every pass
// leaves a trace. Parameters of the common kinds, one of them an enum.
class TestOffsetFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(int offset READ offset WRITE setOffset NOTIFY offsetChanged)
    Q_PROPERTY(float amount READ amount WRITE setAmount NOTIFY amountChanged)
    Q_PROPERTY(QColor colour READ colour WRITE setColour NOTIFY colourChanged)
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(int readOnlyValue READ readOnlyValue CONSTANT)

public:
    enum Mode
    {
        Mode_First = 0,
        Mode_Second = 1,
        Mode_Third = 2
    };
    Q_ENUM(Mode)

    struct State : FilterPassState
    {
        unsigned int add = 0;
    };

    TestOffsetFilter() : PointFilter(QStringLiteral("Test Offset")) {}

    int offset() const { return m_offset; }
    void setOffset(int v);
    float amount() const { return m_amount; }
    void setAmount(float v);
    QColor colour() const { return m_colour; }
    void setColour(const QColor& c);
    Mode mode() const { return m_mode; }
    void setMode(Mode m);
    int readOnlyValue() const { return 7; }

    int passCount(int) override { return passes; }
    int splitMode(int pass) override { return split; }
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    int passes = 1;
    int split = 0;

    // (pass, input, output) of every processTile call.
    struct Call
    {
        int pass;
        const ImageSurface* input;
        const ImageSurface* output;
    };
    std::vector<Call> calls() const;
    std::vector<int> preparedPasses;

Q_SIGNALS:
    void offsetChanged();
    void amountChanged();
    void colourChanged();
    void modeChanged();

private:
    int m_offset = 1;
    float m_amount = 0.5f;
    QColor m_colour = QColor(10, 20, 30, 40);
    Mode m_mode = Mode_Second;
    mutable QMutex m_callsLock;
    std::vector<Call> m_calls;
};

// Mean of the 3 x 3 neighbourhood (at the item's step) read through samplePixel.
class TestBoxFilter : public AreaFilter
{
    Q_OBJECT

public:
    TestBoxFilter() : AreaFilter(QStringLiteral("Test Box")) {}

    QRect inputRect(const QRect& rect) override { return rect.adjusted(-1, -1, 1, 1); }
    int splitMode(int) override { return split; }
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    int split = 0;
};

// Counts rows without end until it is stopped; optionally waits at a gate after `rowsBeforeGate` rows.
class TestGateFilter : public PointFilter
{
    Q_OBJECT

public:
    TestGateFilter() : PointFilter(QStringLiteral("Test Gate")) {}

    int passCount(int) override { return passes; }
    int splitMode(int) override { return 1; }
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    int passes = 2;
    // Rows each item counts; 0 = count until stopped.
    int rows = 0;
    int rowsBeforeGate = -1;
    QSemaphore arrived;
    QSemaphore gate;
    std::atomic<int> prepared{0};
    std::atomic<int> itemsReturned{0};
};
