#pragma once

#include "imaging/ImageSurface.h"

#include <QMutex>
#include <QObject>
#include <QRect>
#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>

class FilterFuture;
class FilterProcess;
class ImageCanvas;
class Project;
class QKeyEvent;
class QPainter;

// The immutable per-pass state of one run: the parameters a kernel reads and the tables built from
// them. A filter derives its own state from this, builds it in preparePass and never changes it
// afterwards, so a live-preview run and a background run of the same filter each keep their own.
class FilterPassState
{
public:
    virtual ~FilterPassState();
};
using FilterPassStatePtr = std::shared_ptr<const FilterPassState>;

// Base of every image filter, colour adjustment, generator and selection filter. Writable Qt
// properties are the filter's parameters; each setter stores only a changed value, then emits the
// property's own change signal and then parameterChanged().
//
// Threads: properties are written on the GUI thread only. processTile runs on pool threads (and on a
// project render thread for the live preview) and reads only its work item, the surfaces and the
// item's pass state (FilterProcess::state<T>()), never the parameter fields: preparePass copies the
// parameters it needs into the pass state, under the filter's mutex, so a live-preview run and a
// background run of the same filter each read their own snapshot. Parameters that cannot be copied
// torn (curves, gradients) are guarded by the filter's own lock while preparePass copies them.
class Filter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString controls READ controls CONSTANT)
    Q_PROPERTY(QString canvasControls READ canvasControls CONSTANT)
    Q_PROPERTY(QString buttonBarControls READ buttonBarControls CONSTANT)
    Q_PROPERTY(bool showPreview READ showPreview WRITE setShowPreview NOTIFY showPreviewChanged)
    Q_PROPERTY(bool showSelectionMask READ showSelectionMask WRITE setShowSelectionMask NOTIFY
                   showSelectionMaskChanged)
    Q_PROPERTY(bool isSelectionFilter READ isSelectionFilter CONSTANT)
    Q_PROPERTY(bool supportsMonochrome READ supportsMonochrome CONSTANT)
    Q_PROPERTY(bool isMonochromeSurface READ isMonochromeSurface NOTIFY isMonochromeSurfaceChanged)

public:
    explicit Filter(const QString& name);
    ~Filter() override;

    QString name() const { return m_name; }
    void setName(const QString& name);
    QString buttonBarControls() const;
    bool showPreview() const { return m_showPreview; }
    void setShowPreview(bool on);
    bool showSelectionMask() const { return m_showSelectionMask; }
    void setShowSelectionMask(bool on);
    bool isMonochromeSurface() const { return m_isMonochromeSurface; }
    bool paramsDirty() const { return m_paramsDirty; }

    // The filter's footprint: rect grown by its reach on each side.
    virtual QRect inputRect(const QRect& rect) = 0;
    // Passes of a run; runMode 0 = live preview and thumbnails, 1 = background computation.
    virtual int passCount(int runMode);
    // Controls document path relative to "Qml/"; empty = no dialog, applied at once.
    virtual QString controls() const;
    virtual QString canvasControls() const;
    // Index into the application cursor table (AppCursor in MainWindow.h).
    virtual int cursor() const;
    virtual bool isSelectionFilter() const;
    virtual bool isGenerator() const;
    virtual bool isAreaFilter() const;
    virtual bool supportsMonochrome() const;
    virtual void paintOverlay(QPainter* painter, ImageCanvas* canvas);
    virtual bool keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event);
    virtual bool keyReleased(ImageCanvas* canvas, Project* project, QKeyEvent* event);
    virtual void onMousePressed(ImageCanvas* canvas, Project* project, const float position[2],
                                float pressure);
    virtual void onMouseMoved(ImageCanvas* canvas, Project* project, const float position[2], float pressure);
    // Every writable property from index 1 that isParamProperty accepts, enum values as plain ints.
    virtual QVariant getParams();
    // Writes each key that names a writable property accepted by isParamProperty through its setter.
    virtual void setParams(const QVariant& params);
    virtual void onTargetChanged(Project* project, ImageSurface* target);
    // Builds the immutable state of pass `pass` from the current parameters; called only through
    // beginPass, under the mutex. The default has no state (null).
    virtual FilterPassStatePtr preparePass(int pass);
    // Computes item->region of dst from src; follows the row-loop contract (FilterProcess::beginRows
    // and FilterProcess::nextRow). Called concurrently for different items.
    virtual void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) = 0;
    // 0 = 512 x 512 tiles, 1 = strips of 128 rows, 2 = strips of 128 columns, other = no work items.
    virtual int splitMode(int pass);
    // False for "isAdjustmentLayer" and "objectName".
    virtual bool isParamProperty(const char* name);

    // Presets: an XML document (root "FilterPreset" with the attributes "Filter", the display name, and
    // "Name", the file's base name; one child "Params" holding getParams() as variant XML). Loading
    // reads the whole document first and applies it through setParams only when it is well formed and
    // its root is "FilterPreset"; the "Filter" attribute is not compared. Returns whether it applied.
    Q_INVOKABLE bool loadPreset(const QString& fileName);
    // Writes the current parameters through a QSaveFile; false when nothing was written.
    Q_INVOKABLE bool savePreset(const QString& fileName);
    // The same with a file chosen by the installed chooser (nothing without one or when cancelled).
    Q_INVOKABLE void loadPreset();
    Q_INVOKABLE void savePreset();
    // loadPreset from a document in memory.
    bool loadPresetData(const QByteArray& data);
    // The document savePreset writes, with presetName as its "Name".
    QByteArray presetData(const QString& presetName);
    // The file chooser of loadPreset() and savePreset(): forSaving selects the save dialog; an empty
    // result means cancelled. The shell installs one; without it the two do nothing.
    using PresetFileChooser = QString (*)(bool forSaving);
    static void setPresetFileChooser(PresetFileChooser chooser);
    // Largest preset document read (presets are a few kilobytes).
    static constexpr qint64 maxPresetSize = 16 << 20;

    // Sets isMonochromeSurface from the target (false without one), always emits its signal, then
    // calls onTargetChanged.
    void setTarget(Project* project, ImageSurface* target);
    // preparePass under the mutex; the returned state is also kept as the latest state.
    FilterPassStatePtr beginPass(int pass);
    // The state returned by the latest beginPass (null before the first).
    FilterPassStatePtr latestPassState() const;
    // One processTile call on the calling thread. An item without pass state takes the latest state.
    void runTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item);
    // Cuts the run into passes and work items and runs them on the global thread pool: synchronously
    // when future is null, else hands them to future and returns at once. scratch must have dst's
    // rectangle when passCount(runMode) >= 2. writable (null: none) is where a pass may also write, beyond
    // the work area, what a later pass reads there (a live preview's canvas-size surfaces).
    void run(Project* project, ImageSurface* dst, ImageSurface* scratch, const ImageSurface* src,
             const StepRect& work, int runMode, FilterFuture* future, const QRect& writable = QRect());

    // Stop requests polled by the work items once per row. cancelled stops only runs of mode 1;
    // aborted stops every run.
    std::atomic<bool> cancelled{false};
    std::atomic<bool> aborted{false};

Q_SIGNALS:
    void parameterChanged();
    void nameChanged();
    void showPreviewChanged();
    void showSelectionMaskChanged();
    void isMonochromeSurfaceChanged();

private Q_SLOTS:
    void onParamChanged();

private:
    QString m_name;
    bool m_showPreview = true;
    bool m_showSelectionMask = false;
    bool m_paramsDirty = false;
    bool m_isMonochromeSurface = false;
    mutable QMutex m_mutex;
    FilterPassStatePtr m_latestPassState;
};
