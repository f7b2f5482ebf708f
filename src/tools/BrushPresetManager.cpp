/*
 * Holds brush presets and the dab shapes they use, and reads and writes preset pages in the chunk
 * format. loadPresetData parses one page into a new page object, adding each stored dab to the
 * manager's dab list and each preset with its parameter map; the page is kept only when its end
 * tag is reached without a stream error. A preset applies its map to a BrushSettings through the
 * settings' meta-properties, checking each value's type first. The manager installs itself as the
 * global instance and as the dab lookup, and removes both on destruction if it still holds them.
 */
#include "tools/BrushPresetManager.h"

#include "imaging/ChunkStream.h"
#include "imaging/ImageSurface.h"
#include "imaging/ObjectModel.h"
#include "tools/BrushDabSurface.h"
#include "tools/BrushSettings.h"

#include <QBuffer>
#include <QColor>
#include <QDataStream>
#include <QFile>
#include <QImageReader>
#include <QMetaProperty>

#include <cmath>

namespace {

// Set by the most recently constructed manager and cleared only by that same manager's destructor.
BrushPresetManager* g_manager = nullptr;

// The lookup installed into BrushDabSurface; with no manager it returns null, and find then uses
// the default round dab.
BrushDabSurface* lookupDab(const QUuid& id)
{
    return g_manager ? g_manager->dab(id) : nullptr;
}

// Start and end tags of each element kind, followed by the field tags read inside them.
constexpr quint32 kPage = ChunkStream::startWord("PrP");
constexpr quint32 kPageEnd = ChunkStream::endWord("PrP");
constexpr quint32 kDab = ChunkStream::startWord("Dab");
constexpr quint32 kDabEnd = ChunkStream::endWord("Dab");
constexpr quint32 kPreset = ChunkStream::startWord("Pre");
constexpr quint32 kPresetEnd = ChunkStream::endWord("Pre");
constexpr quint32 kParameters = ChunkStream::startWord("Par");
constexpr quint32 kName = ChunkStream::tagWord("Name");
constexpr quint32 kDabId = ChunkStream::tagWord("DbId");
constexpr quint32 kData = ChunkStream::tagWord("Data");
constexpr quint32 kSize = ChunkStream::tagWord("Size");
constexpr quint32 kHard = ChunkStream::tagWord("Hard");

// Presets and dabs one page may bring; a page claiming more is treated as damaged.
constexpr int MaxPresetsPerPage = 1024;
constexpr int MaxDabsPerPage = 256;

// The parameters a preset never changes: they stay the user's.
bool isKeptParameter(const QString& name)
{
    return name == QLatin1String("blendMode") || name == QLatin1String("opacity") ||
           name == QLatin1String("baseCol");
}

bool isNumber(const QVariant& v)
{
    // Only these numeric and boolean types count; strings, even ones that would convert to
    // numbers, are refused.
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// The image of a stored dab: empty when there is none, it is refused (over the side limit or of
// unknown size) or it cannot be decoded.
QImage decodeDabImage(const QByteArray& png)
{
    if (png.isEmpty()) return QImage();
    QBuffer buffer;
    buffer.setData(png);
    if (!buffer.open(QIODevice::ReadOnly)) return QImage();
    QImageReader reader(&buffer, "png");
    // The header size is checked before decoding, so an oversized image is refused without
    // allocating its pixels.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() < 1 || size.height() < 1 ||
        size.width() > BrushPresetManager::MaxDabSide || size.height() > BrushPresetManager::MaxDabSide)
        return QImage();
    QImage image;
    if (!reader.read(&image)) return QImage();
    // Checked again after reading, since the decoded size need not match the header.
    if (image.width() > BrushPresetManager::MaxDabSide || image.height() > BrushPresetManager::MaxDabSide)
        return QImage();
    // Converted so that every decoded dab reaches ImageSurface in one pixel format.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Drops entries whose values are floats that are not finite.
QVariantMap finiteEntries(const QVariant& value)
{
    QVariantMap result;
    // Any value that is not a map gives an empty parameter set.
    if (value.typeId() != QMetaType::QVariantMap) return result;
    const QVariantMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QVariant& v = it.value();
        if ((v.typeId() == QMetaType::Float || v.typeId() == QMetaType::Double) && !std::isfinite(v.toDouble()))
            continue;
        result.insert(it.key(), v);
    }
    return result;
}

} // namespace

// ---- BrushPreset ----

BrushPreset::BrushPreset(QObject* parent) : QObject(parent), m_settings(new BrushSettings(this)) {}

BrushPreset::~BrushPreset() = default;

// The preset's own settings follow the parameters immediately, so they are in step right after
// setup.
void BrushPreset::setup(const QString& name, const QVariantMap& parameters, const QUuid& dabId)
{
    m_name = name;
    m_parameters = parameters;
    m_dabId = dabId;
    applyTo(m_settings);
}

float BrushPreset::size() const
{
    const QVariant v = m_parameters.value(QStringLiteral("size"));
    // Missing, non-numeric or non-finite sizes read as 0.
    if (!isNumber(v)) return 0.0f;
    const double d = v.toDouble();
    return std::isfinite(d) ? float(d) : 0.0f;
}

QObject* BrushPreset::dabSurface() const
{
    BrushPresetManager* manager = BrushPresetManager::instance();
    // Searches the current manager only, without the default-dab fallback of
    // BrushDabSurface::find, so an unknown id gives null.
    return manager ? manager->dab(m_dabId) : nullptr;
}

bool BrushPreset::applyParameter(BrushSettings* target, const QString& name, const QVariant& value)
{
    if (!target) return false;
    const QMetaObject& meta = BrushSettings::staticMetaObject;
    // indexOfProperty gives -1 for unknown names, which is also below propertyOffset and so is
    // refused.
    const int index = meta.indexOfProperty(name.toLatin1().constData());
    // Only the settings' own writable parameters (not QObject's objectName).
    if (index < meta.propertyOffset()) return false;
    const QMetaProperty property = meta.property(index);
    if (!property.isWritable()) return false;
    switch (property.typeId()) {
    case QMetaType::Float: {
        if (!isNumber(value)) return false;
        const double d = value.toDouble();
        // Non-finite values are refused here as well as when a page is loaded.
        if (!std::isfinite(d)) return false;
        return property.write(target, QVariant::fromValue(float(d)));
    }
    case QMetaType::Int: {
        if (!isNumber(value)) return false;
        const double d = value.toDouble();
        // Out-of-range values become an index the setters map to their default.
        const int i = (std::isfinite(d) && d >= -2147483648.0 && d <= 2147483647.0) ? int(d) : -1;
        return property.write(target, QVariant::fromValue(i));
    }
    case QMetaType::Bool:
        // Accepts a bool or an int, and any non-zero int reads as true; floats and other numbers
        // are refused.
        if (value.typeId() != QMetaType::Bool && value.typeId() != QMetaType::Int) return false;
        return property.write(target, QVariant::fromValue(value.toInt() != 0));
    case QMetaType::QColor:
        // Only valid QColor values are accepted; nothing is converted from strings.
        if (value.typeId() != QMetaType::QColor || !value.value<QColor>().isValid()) return false;
        return property.write(target, value);
    default:
        return false;
    }
}

void BrushPreset::applyTo(BrushSettings* target) const
{
    if (!target) return;
    // The dab is set from the preset's dab id, independently of the parameter map.
    target->setBrush(m_dabId);
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it) {
        // Entries that fail a type check or name no writable settings property are skipped without
        // notice.
        if (isKeptParameter(it.key())) continue;
        applyParameter(target, it.key(), it.value());
    }
}

// ---- BrushPresetPage ----

BrushPresetPage::BrushPresetPage(QObject* parent) : QObject(parent), m_presets(new ObjectModel(this)) {}

BrushPresetPage::~BrushPresetPage()
{
    m_presets->deleteAll();
}

void BrushPresetPage::setName(const QString& name)
{
    if (name == m_name) return;
    m_name = name;
    Q_EMIT nameChanged();
}

QObject* BrushPresetPage::presetsObject() const
{
    return m_presets;
}

int BrushPresetPage::count() const
{
    return m_presets->count();
}

BrushPreset* BrushPresetPage::preset(int index) const
{
    return qobject_cast<BrushPreset*>(m_presets->get(index));
}

void BrushPresetPage::addPreset(BrushPreset* preset)
{
    if (!preset) return;
    // Takes ownership by parenting; duplicates are not checked.
    preset->setParent(this);
    m_presets->append(preset);
    Q_EMIT presetsChanged();
}

// ---- BrushPresetManager ----

BrushPresetManager::BrushPresetManager(QObject* parent)
    : QObject(parent), m_pages(new ObjectModel(this)), m_dabs(new ObjectModel(this))
{
    // The null-id hard round dab comes first, so dab(QUuid()) finds a manager-owned dab; the five
    // softer round dabs get fresh ids.
    addDab(new BrushDabSurface(QUuid(), 20.0f, 1.0f));
    for (float hardness : {0.6f, 0.3f, 0.15f, 0.07f, 0.0f})
        addDab(new BrushDabSurface(QUuid::createUuid(), 20.0f, hardness));
    // Installed only after the built-in dabs exist.
    g_manager = this;
    BrushDabSurface::setLookup(&lookupDab);
}

BrushPresetManager::~BrushPresetManager()
{
    // Only the instance that currently holds the global clears it, so destroying an older manager
    // leaves a newer one installed.
    if (g_manager == this) {
        BrushDabSurface::setLookup(nullptr);
        g_manager = nullptr;
    }
    m_pages->deleteAll();
    m_dabs->deleteAll();
}

BrushPresetManager* BrushPresetManager::instance()
{
    return g_manager;
}

QObject* BrushPresetManager::pagesObject() const
{
    return m_pages;
}

QObject* BrushPresetManager::dabsObject() const
{
    return m_dabs;
}

int BrushPresetManager::pageCount() const
{
    return m_pages->count();
}

int BrushPresetManager::dabCount() const
{
    return m_dabs->count();
}

BrushPresetPage* BrushPresetManager::page(int index) const
{
    return qobject_cast<BrushPresetPage*>(m_pages->get(index));
}

BrushDabSurface* BrushPresetManager::dab(const QUuid& id) const
{
    // Linear search; the first dab with the id wins, and addDab keeps ids unique.
    for (QObject* o : m_dabs->objects()) {
        auto* d = static_cast<BrushDabSurface*>(o);
        if (d->id() == id) return d;
    }
    return nullptr;
}

void BrushPresetManager::addDab(BrushDabSurface* dab)
{
    if (!dab) return;
    // A dab whose id is already present is deleted, so the first dab loaded for an id stays and
    // the caller's pointer must not be used afterwards.
    if (this->dab(dab->id())) {
        delete dab;
        return;
    }
    dab->setParent(this);
    m_dabs->append(dab);
    Q_EMIT dabsChanged();
}

bool BrushPresetManager::loadPresetFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // Resource pages are small; a file is read whole only when it is of a plausible size.
    constexpr qint64 MaxPageBytes = 256 * 1024 * 1024;
    if (file.size() > MaxPageBytes) return false;
    return loadPresetData(file.readAll());
}

bool BrushPresetManager::loadPresetData(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) return false;
    QDataStream stream(&buffer);
    ChunkStream in(&stream);
    // The data must open with a page start tag; anything else fails at once, before a page is
    // created.
    if (in.readTag() != kPage || in.hasError()) return false;

    // The page has no parent until it is accepted, so the failing path at the end deletes it.
    auto* page = new BrushPresetPage();
    int dabsRead = 0;
    bool ended = false;
    // Each top-level tag is a page name, a dab element, a preset element, the page end, or an
    // unknown element that is skipped.
    while (!in.hasError()) {
        const quint32 word = in.readTag();
        if (in.hasError()) break;
        if (word == kPageEnd) {
            ended = true;
            break;
        }
        if (word == kName) {
            page->setName(in.readString());
        } else if (word == kDab) {
            QUuid id;
            // Defaults for fields the dab element omits; values that are read are clamped, and
            // non-finite ones are ignored.
            float hardness = 1.0f, size = 32.0f;
            QByteArray png;
            while (!in.hasError()) {
                const quint32 item = in.readTag();
                if (in.hasError() || item == kDabEnd) break;
                if (item == kData) {
                    png = in.readBytes();
                } else if (item == kDabId) {
                    id = QUuid::fromString(in.readString());
                } else if (item == kHard) {
                    const float v = in.readFloat();
                    if (std::isfinite(v)) hardness = qBound(0.0f, v, 1.0f);
                } else if (item == kSize) {
                    const float v = in.readFloat();
                    if (std::isfinite(v)) size = qBound(1.0f, v, BrushSettings::MaxSize);
                } else {
                    in.skipElement(item);
                }
            }
            if (in.hasError()) break;
            // Counted after the element has been read, so the 257th dab fails the whole page.
            if (++dabsRead > MaxDabsPerPage) {
                in.setError();
                break;
            }
            const QImage image = decodeDabImage(png);
            BrushDabSurface* dab;
            // A missing or refused image gives a round dab with the size and hardness that were
            // read; otherwise the image dab ignores both and takes its size from the image and
            // hardness 1.
            if (image.width() < 1) {
                dab = new BrushDabSurface(id, size, hardness);
            } else {
                const ImageSurface surface(image);
                dab = new BrushDabSurface(&surface);
                // The stored id replaces the fresh one the constructor made; without an id field
                // the id stays null, matching the built-in default dab, so addDab drops it.
                dab->setId(id);
            }
            // Dabs join the manager as soon as they are read, so they remain even if the page
            // later fails.
            addDab(dab);
        } else if (word == kPreset) {
            QString name;
            QUuid id;
            QVariantMap parameters;
            while (!in.hasError()) {
                const quint32 item = in.readTag();
                if (in.hasError() || item == kPresetEnd) break;
                if (item == kDabId) {
                    id = QUuid::fromString(in.readString());
                } else if (item == kName) {
                    name = in.readString();
                } else if (item == kParameters) {
                    // The parameter map is read as a variant and filtered to drop non-finite
                    // floats; a value that is not a map gives no parameters.
                    parameters = finiteEntries(in.readVariant("Par", nullptr));
                } else {
                    in.skipElement(item);
                }
            }
            if (in.hasError()) break;
            // Checked before adding, so up to 1024 presets are accepted and the next one fails the
            // page.
            if (page->count() >= MaxPresetsPerPage) {
                in.setError();
                break;
            }
            auto* preset = new BrushPreset();
            // setup applies the parameters to the preset's own settings straight away.
            preset->setup(name, parameters, id);
            page->addPreset(preset);
        } else {
            in.skipElement(word);
        }
    }
    // Without the page end tag, or after any read error, the page and its presets are discarded
    // and nothing is announced.
    if (!ended || in.hasError()) {
        delete page;
        return false;
    }
    page->setParent(this);
    m_pages->append(page);
    Q_EMIT pagesChanged();
    return true;
}

QByteArray BrushPresetManager::writePage(const QString& name, const QList<DabRecord>& dabs,
                                         const QList<PresetRecord>& presets)
{
    // Writes the layout that loadPresetData reads: name, preset and dab counts, dab elements, then
    // presets; the reader has no case for the two count tags and passes them to skipElement.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream stream(&buffer);
    ChunkStream out(&stream);
    out.beginElement("PrP");
    out.writeString("Name", name);
    out.writeInt("PreC", int(presets.size()));
    out.writeInt("DabC", int(dabs.size()));
    for (const DabRecord& d : dabs) {
        out.beginElement("Dab");
        out.writeString("DbId", d.id.toString(QUuid::WithBraces));
        // An image dab stores only its PNG bytes; size and hardness are written only for round
        // dabs, and on reading an image dab takes its size from the image.
        if (!d.png.isEmpty()) {
            out.writeBytes("Data", d.png);
        } else {
            out.writeFloat("Size", d.size);
            out.writeFloat("Hard", d.hardness);
        }
        out.endElement("Dab");
    }
    for (const PresetRecord& p : presets) {
        out.beginElement("Pre");
        out.writeString("Name", p.name);
        out.writeString("DbId", p.dabId.toString(QUuid::WithBraces));
        // Parameters are written as one variant, which the reader filters through finiteEntries.
        out.writeVariant("Par", p.parameters);
        out.endElement("Pre");
    }
    out.endElement("PrP");
    buffer.close();
    return bytes;
}
