#pragma once

#include "filters/PointFilter.h"

#include <QReadWriteLock>

#include <array>

class Spline1D;

// The 1024-byte lookup of the curves and levels filters: red, green, blue and alpha, 256 each.
struct ChannelTables
{
    std::array<quint8, 256> red, green, blue, alpha;
};

// "Curves Adjustment": a combined curve and one curve per colour channel (Spline1D, each (0, 0)-(1, 1)
// at start) and a pre-saturation, turned into a lookup table by preparePass. Per pixel the colour is
// first re-saturated in integer luma/colour-difference arithmetic, then each channel passes its own
// curve and then the combined one.
//
// Properties: rgbCurve, rCurve, gCurve, bCurve (read only, notify curveChanged); saturation float 0
// (controls -1..1; the kernel clamps to -1..1). Parameter map: "Base" (the writable properties) and
// "RGBCurve", "RCurve", "GCurve", "BCurve" (each a list of points). A missing or empty curve entry
// gives the identity curve.
// Controls: "FilterDialogs/CurveControls.qml".
//
// Threads: the curves are changed on the GUI thread under the write lock (setParams, the reset on
// attaching; the curve editor takes each curve's ownerLock, which is this lock) and read under the read
// lock by preparePass and getParams. The lock is not recursive.
class CurvesFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(QObject* rgbCurve READ rgbCurveObject NOTIFY curveChanged)
    Q_PROPERTY(QObject* rCurve READ rCurveObject NOTIFY curveChanged)
    Q_PROPERTY(QObject* gCurve READ gCurveObject NOTIFY curveChanged)
    Q_PROPERTY(QObject* bCurve READ bCurveObject NOTIFY curveChanged)
    Q_PROPERTY(float saturation READ saturation WRITE setSaturation NOTIFY saturationChanged)

public:
    enum ChannelCurves { Rgb = 0, Red = 1, Green = 2, Blue = 3, NumChannelTypes = 4 };
    Q_ENUM(ChannelCurves)

    // Largest number of points a curve keeps from a parameter map.
    static constexpr int maxCurvePoints = 256;

    CurvesFilter();
    ~CurvesFilter() override;

    float saturation() const { return m_saturation; }
    void setSaturation(float v);
    // The curve of a ChannelCurves index, null outside 0..3.
    Q_INVOKABLE Spline1D* getCurve(int curve) const;
    QReadWriteLock* curveLock() { return &m_lock; }

    QString controls() const override;
    bool supportsMonochrome() const override;
    QVariant getParams() override;
    void setParams(const QVariant& params) override;
    void onTargetChanged(Project* project, ImageSurface* target) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

Q_SIGNALS:
    void curveChanged();
    void saturationChanged();

protected:
    // Saturation 0 and identity curves, emitting no saturationChanged.
    void resetCurves();

private:
    QObject* rgbCurveObject() const;
    QObject* rCurveObject() const;
    QObject* gCurveObject() const;
    QObject* bCurveObject() const;

    QReadWriteLock m_lock;
    Spline1D* m_curves[NumChannelTypes];
    float m_saturation = 0.0f;
};

// What a curves pass reads.
class CurvesPassState : public FilterPassState
{
public:
    ChannelTables tables;
    // The gain (16 fraction bits) for each colour spread m = max(|R - G|, |R - B|); empty = no
    // re-saturation.
    std::array<int, 256> gain;
    bool saturate = false;
};

// The tables of four curves: each channel curve first, the combined one on its result, x 255
// truncated into a byte; alpha the identity.
ChannelTables curveTables(const Spline1D& rgb, const Spline1D& r, const Spline1D& g, const Spline1D& b);
// Fills gain and saturate for a saturation (non-finite counts as 0, clamped to -1..1).
void curvesSaturationGain(CurvesPassState& state, float saturation);
// The per-pixel curves step for count pixels step apart.
void curvesRow(const CurvesPassState& state, const quint32* in, quint32* out, int count, int step);

// curvesRow for the rows of one tile: the vector rows where the processor has them, the tables
// widened for them once.
class CurvesRows
{
public:
    explicit CurvesRows(const CurvesPassState& state);
    void operator()(const quint32* in, quint32* out, int count, int step) const;

private:
    const CurvesPassState& m_state;
    void (*m_vectorRow)(const CurvesPassState&, const qint32*, const quint32*, quint32*, int, int);
    qint32 m_tables[1024]; // alpha, red, green, blue
};
