/*
 * Holds what every filter shares: its name, the preview and mask flags, and parameters read and
 * written through the writable Qt properties. It also runs the passes and saves presets as XML.
 * run cuts each pass into work items whose outputs alternate between dst and scratch. It then
 * either hands the items to a future or runs the passes in order, each with a state from
 * beginPass. runTile lets items that come without a state take the latest one. A parameter change
 * made while the preview is off is remembered, and one parameterChanged is sent again when the
 * preview comes back on.
 */
#include "filters/Filter.h"

#include "filters/FilterFuture.h"
#include "filters/FilterProcess.h"
#include "imaging/WorkerPool.h"

#include "imaging/VariantXml.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QMutexLocker>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <cstring>

FilterPassState::~FilterPassState() = default;

Filter::Filter(const QString& name) : QObject(nullptr), m_name(name)
{
    // This connection lets the base class note changes made while the preview is hidden.
    connect(this, &Filter::parameterChanged, this, &Filter::onParamChanged);
}

Filter::~Filter() = default;

void Filter::setName(const QString& name)
{
    if (name == m_name) return;
    m_name = name;
    Q_EMIT nameChanged();
}

QString Filter::buttonBarControls() const
{
    return QStringLiteral("FilterDialogs/FilterDialogButtons.qml");
}

void Filter::setShowPreview(bool on)
{
    if (on == m_showPreview) return;
    m_showPreview = on;
    // m_showPreview is already true here, so the replayed signal does not mark the parameters
    // dirty again in onParamChanged.
    if (on && m_paramsDirty) {
        m_paramsDirty = false;
        Q_EMIT parameterChanged();
    }
    Q_EMIT showPreviewChanged();
}

void Filter::setShowSelectionMask(bool on)
{
    if (on == m_showSelectionMask) return;
    m_showSelectionMask = on;
    Q_EMIT showSelectionMaskChanged();
}

void Filter::onParamChanged()
{
    // Several changes collapse into a single replay in setShowPreview.
    if (!m_showPreview) m_paramsDirty = true;
}

int Filter::passCount(int)
{
    return 1;
}

QString Filter::controls() const
{
    return QString();
}

QString Filter::canvasControls() const
{
    return QString();
}

int Filter::cursor() const
{
    return 1;
}

bool Filter::isSelectionFilter() const
{
    return false;
}

bool Filter::isGenerator() const
{
    return false;
}

bool Filter::isAreaFilter() const
{
    return false;
}

bool Filter::supportsMonochrome() const
{
    return true;
}

void Filter::paintOverlay(QPainter*, ImageCanvas*) {}

bool Filter::keyPressed(ImageCanvas*, Project*, QKeyEvent*)
{
    return false;
}

bool Filter::keyReleased(ImageCanvas*, Project*, QKeyEvent*)
{
    return false;
}

void Filter::onMousePressed(ImageCanvas*, Project*, const float[2], float) {}

void Filter::onMouseMoved(ImageCanvas*, Project*, const float[2], float) {}

QVariant Filter::getParams()
{
    QVariantMap map;
    const QMetaObject* meta = metaObject();
    // Index 0 is QObject's objectName. isParamProperty also skips that name, as well as
    // isAdjustmentLayer.
    for (int i = 1; i < meta->propertyCount(); ++i) {
        const QMetaProperty prop = meta->property(i);
        if (!prop.isWritable() || !isParamProperty(prop.name())) continue;
        QVariant value = prop.read(this);
        // Qt 6 reads an enum property as the enum type; maps store it as the plain int it always was.
        if (prop.isEnumType()) value = QVariant(value.toInt());
        map.insert(QString::fromLatin1(prop.name()), value);
    }
    return QVariant(map);
}

void Filter::setParams(const QVariant& params)
{
    const QVariantMap map = params.toMap();
    const QMetaObject* meta = metaObject();
    // Unknown keys, excluded names and read-only properties are skipped without error. QVariantMap
    // walks keys in sorted order, which matters for setters that touch other properties: {blurX:
    // 2, blurY: 6} sets both to 2 and then blurY to 6.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QByteArray key = it.key().toLatin1();
        const int index = meta->indexOfProperty(key.constData());
        if (index < 0 || !isParamProperty(key.constData())) continue;
        const QMetaProperty prop = meta->property(index);
        if (!prop.isWritable()) continue;
        prop.write(this, it.value());
    }
}

void Filter::onTargetChanged(Project*, ImageSurface*) {}

FilterPassStatePtr Filter::preparePass(int)
{
    return nullptr;
}

int Filter::splitMode(int)
{
    return 0;
}

bool Filter::isParamProperty(const char* name)
{
    return std::strcmp(name, "isAdjustmentLayer") != 0 && std::strcmp(name, "objectName") != 0;
}

void Filter::setTarget(Project* project, ImageSurface* target)
{
    // A null target counts as not monochrome. The signal fires on every call, and only then does
    // the subclass hook run.
    m_isMonochromeSurface = target && target->isMono();
    Q_EMIT isMonochromeSurfaceChanged();
    onTargetChanged(project, target);
}

FilterPassStatePtr Filter::beginPass(int pass)
{
    // The lock makes preparing the state and publishing it one step for threads that call
    // latestPassState.
    QMutexLocker lock(&m_mutex);
    FilterPassStatePtr state = preparePass(pass);
    m_latestPassState = state;
    return state;
}

FilterPassStatePtr Filter::latestPassState() const
{
    QMutexLocker lock(&m_mutex);
    return m_latestPassState;
}

void Filter::runTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    // An item that was run without a prepared pass takes the newest state, which is null before
    // any beginPass, so processTile must handle null.
    if (!item->passState) item->passState = latestPassState();
    processTile(dst, src, item);
}

void Filter::run(Project* project, ImageSurface* dst, ImageSurface* scratch, const ImageSurface* src,
                 const StepRect& work, int runMode, FilterFuture* future, const QRect& writable)
{
    const int n = passCount(runMode);
    std::vector<std::vector<FilterProcess>> passes;
    passes.reserve(n > 0 ? size_t(n) : 0);
    const ImageSurface* input = src;
    for (int k = 0; k < n; ++k) {
        // The last pass always writes dst.
        ImageSurface* output = ((n - 1 - k) % 2 == 0) ? dst : scratch;
        passes.push_back(splitWork(project, this, src, input, output, work, splitMode(k), runMode, k));
        for (FilterProcess& item : passes.back())
            item.writable = writable;
        input = output;
    }
    // With a future, run returns without preparing any pass state or running any item.
    if (future) {
        future->setUp(this, std::move(passes));
        return;
    }
    for (int k = 0; k < n; ++k) {
        std::vector<FilterProcess>& items = passes[size_t(k)];
        // blockingMap returns only after every item has finished, so pass k + 1 always sees the
        // complete output of pass k.
        const FilterPassStatePtr state = beginPass(k);
        for (FilterProcess& item : items)
            item.passState = state;
        // A single item runs on the calling thread, with no dispatch to the pool.
        if (items.size() == 1) {
            runFilterProcess(items.front());
        } else if (!items.empty()) {
            QtConcurrent::blockingMap(workerPool(), items, runFilterProcess);
        }
    }
}

namespace {
// This chooser is shared by all filters. While it is null, the parameterless loadPreset and
// savePreset do nothing.
Filter::PresetFileChooser presetFileChooser = nullptr;
} // namespace

void Filter::setPresetFileChooser(PresetFileChooser chooser)
{
    presetFileChooser = chooser;
}

bool Filter::loadPreset(const QString& fileName)
{
    if (fileName.isEmpty()) return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return false;
    if (file.size() > maxPresetSize) return false;
    // One byte past the size it has now: a read of the largest allowed size would allocate all of it
    // for every preset of every filter the window makes at start.
    const QByteArray data = file.read(file.size() + 1);
    // A file that grew after the size check returns more bytes than expected, and this second
    // check catches it.
    if (data.size() > maxPresetSize) return false;
    return loadPresetData(data);
}

bool Filter::loadPresetData(const QByteArray& data)
{
    if (data.size() > maxPresetSize) return false;
    QXmlStreamReader reader(data);
    // The root must be FilterPreset, and its first child is parsed as the parameters. The Filter
    // and Name attributes are not read, so only property names decide what applies.
    if (!reader.readNextStartElement() || reader.name() != u"FilterPreset") return false;
    if (!reader.readNextStartElement()) return false;
    const QVariant params = readVariantXml(reader);
    if (reader.hasError()) return false;
    // The rest of the document must be well formed too: a damaged file applies nothing.
    while (!reader.atEnd())
        reader.readNext();
    if (reader.error() != QXmlStreamReader::NoError) return false;
    // Parameters are applied only after the whole document has parsed without error.
    setParams(params);
    return true;
}

// The document is FilterPreset with Filter and Name attributes, around a Params element holding
// the getParams map. loadPresetData reads this same structure.
QByteArray Filter::presetData(const QString& presetName)
{
    QByteArray data;
    QXmlStreamWriter writer(&data);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("FilterPreset"));
    writer.writeAttribute(QStringLiteral("Filter"), name());
    writer.writeAttribute(QStringLiteral("Name"), presetName);
    writer.writeStartElement(QStringLiteral("Params"));
    writeVariantXml(getParams(), writer);
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return data;
}

bool Filter::savePreset(const QString& fileName)
{
    if (fileName.isEmpty()) return false;
    // The preset is named after the file's base name, without its directory or suffix.
    const QByteArray data = presetData(QFileInfo(fileName).baseName());
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(data) != data.size()) {
        // QSaveFile writes to a temporary file. Cancelling a short write leaves any existing
        // preset as it was, and only commit replaces it.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void Filter::loadPreset()
{
    // The chooser is called with false to open and true to save. An empty returned name makes the
    // load or save return false.
    if (presetFileChooser) loadPreset(presetFileChooser(false));
}

void Filter::savePreset()
{
    if (presetFileChooser) savePreset(presetFileChooser(true));
}
