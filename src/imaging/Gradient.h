#pragma once

#include "imaging/ImageSurface.h"

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QPoint>
#include <QReadWriteLock>
#include <QVariant>

#include <array>

class ObjectModel;

// One stop of a gradient: colour (its alpha unused), opacity and position. Setters clamp alpha and pos
// to 0..1 (non-finite values count as 0) and emit somethingChanged when the value changes.
class GradientStop : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QColor col READ col WRITE setCol NOTIFY somethingChanged)
    Q_PROPERTY(float alpha READ alpha WRITE setAlpha NOTIFY somethingChanged)
    Q_PROPERTY(float pos READ pos WRITE setPos NOTIFY somethingChanged)

public:
    explicit GradientStop(QObject* parent = nullptr) : QObject(parent) {}

    QColor col() const { return m_col; }
    void setCol(const QColor& c);
    float alpha() const { return m_alpha; }
    void setAlpha(float a);
    float pos() const { return m_pos; }
    void setPos(float p);

    // Direct stores for the gradient (no clamping beyond non-finite -> 0, no signal).
    void init(const QColor& c, float a, float p);

Q_SIGNALS:
    void somethingChanged();

private:
    QColor m_col;
    float m_alpha = 1.0f;
    float m_pos = 0.0f;
};

// A colour ramp: stops kept sorted by position by the editing operations, evaluated at 0..1 and
// rendered into a surface as a linear, radial or angle gradient with optional repeat, reverse and
// dither. A list model of its stops (role 33 "item").
//
// Threads: the stop list changes on the GUI thread under the (recursive) write lock; render and
// evaluate take the read lock and may run on pool threads. fromVariant takes no lock: it is for
// gradients no worker renders yet. The stop setters take none either (GUI thread).
class Gradient : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int numStops READ numStops NOTIFY numStopsChanged)
    Q_PROPERTY(QObject* selectedStop READ selectedStop WRITE setSelectedStop NOTIFY selectedStopChanged)
    Q_PROPERTY(int selectedStopIdx READ selectedStopIdx WRITE setSelectedStopIdx NOTIFY selectedStopChanged)
    Q_PROPERTY(QObject* presets READ presets CONSTANT)

public:
    enum GradientType { Linear = 0, Radial = 1, Angle = 2 };
    Q_ENUM(GradientType)
    static constexpr int ItemRole = 33;
    static constexpr int tableSize = 1024;

    explicit Gradient(QObject* parent = nullptr);
    ~Gradient() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int numStops() const;
    QObject* selectedStop() const { return m_selectedStop; }
    void setSelectedStop(QObject* stop);
    int selectedStopIdx() const;
    void setSelectedStopIdx(int idx);
    QObject* presets() const;

    // The stop at idx, null out of range.
    Q_INVOKABLE GradientStop* getStop(int idx) const;
    Q_INVOKABLE void addStop(const QColor& col, float alpha, float pos);
    // Removes a stop of this gradient when it has at least three.
    Q_INVOKABLE void removeStop(GradientStop* stop);
    Q_INVOKABLE void sortStops();
    Q_INVOKABLE QColor evaluateCol(float pos);
    Q_INVOKABLE float evaluateAlpha(float pos);
    Q_INVOKABLE void saveAsPreset();
    Q_INVOKABLE void loadFromPreset(int presetIdx);
    Q_INVOKABLE void removePreset(int presetIdx);

    // The colour with alpha at pos, under the read lock.
    QColor evaluate(float pos);
    // One map per stop: "Col" (colour), "Alpha", "Pos" (floats).
    QVariantList toVariant() const;
    // Replaces the stops from a list of such maps (an empty list changes nothing); no lock, no model
    // notification. A map that is not a map gives a stop of invalid colour at 0.
    void fromVariant(const QVariant& v);

    // Overwrites every step-th pixel of region (clipped to the surface) with the gradient from start to
    // end. dither adds up to one unit of noise to each colour channel; the noise restarts from the
    // region's top-left pixel. type is a GradientType; any other renders entry 0.
    void render(ImageSurface* surface, const QPoint& start, const QPoint& end, bool dither, bool repeat,
                bool reverse, int type, const StepRect& region);

Q_SIGNALS:
    void numStopsChanged();
    void selectedStopChanged();
    void gradientChanged();

private:
    QList<GradientStop*> m_stops;
    QObject* m_selectedStop = nullptr;
    mutable QReadWriteLock m_lock{QReadWriteLock::Recursive};
};

// Colour components (alpha, blue, green, red) in 0..1.
using GradientColour = std::array<float, 4>;
// The evaluation of stops (pos, alpha, colour) at x on a copy sorted by position.
struct GradientStopValue
{
    float pos;
    float alpha;
    QColor col;
};
GradientColour evaluateGradientStops(QList<GradientStopValue> stops, float x);
// The 0xAARRGGBB pixel of a colour (x 255, clamped, rounded half to even).
quint32 gradientPixel(const GradientColour& c);

// The process-wide preset gradients: read once from the presets document (root "GradientPresets",
// one "Gradient" element per preset, each a variant-XML list of stop maps); a missing or foreign
// document leaves the model empty. Reading again replaces the model.
void loadGradientPresets(const QString& fileName);
// The same from a document in memory.
void loadGradientPresetsData(const QByteArray& data);
// The preset model (created empty on first use); GUI thread only.
ObjectModel* gradientPresets();
// Deletes the model and its gradients (at exit).
void freeGradientPresets();
