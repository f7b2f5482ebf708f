#include "app/SaveProjectController.h"

#include "app/DialogHost.h"
#include "app/StringObject.h"
#include "document/Project.h"
#include "document/layers/Layer.h"
#include "filters/MainWindow.h"
#include "imaging/ImageFile.h"
#include "imaging/ObjectModel.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QWidget>
#include <QtQml>

#include <algorithm>

namespace {

void registerSaveTypes()
{
    static bool done = false;
    if (done) return;
    done = true;
    qmlRegisterUncreatableType<SaveProjectController>("Morvanta", 1, 0, "SaveProject", QString());
}

// The formats the list names (every one but Unknown).
bool isListFormat(int format)
{
    return format >= SaveProjectController::Mvx && format < SaveProjectController::NumFormats;
}

// The last suffix of a name, as QFileInfo finds it (only in the part after the last slash).
QString suffixOf(const QString& name)
{
    return QFileInfo(name).suffix();
}

// Whether text after a name's last dot is a suffix: one of a listed format, one the list offers as
// its extra entry (`extra`), or one of a type the image library writes (which the list then offers).
// Any other text after a dot ("Trip 2.5", "report.v2") is part of the name.
bool isOfferedSuffix(const QString& suffix, const QString& extra)
{
    if (suffix.isEmpty()) return false;
    if (formatFromSuffix(suffix) != SaveSettings::Unknown) return true;
    if (!extra.isEmpty() && suffix.compare(extra, Qt::CaseInsensitive) == 0) return true;
    return canWriteFormat(QStringLiteral("x.") + suffix);
}

} // namespace

SaveProjectController::SaveProjectController(Project* project, const SaveSettings& start, QObject* parent)
    : QObject(parent), m_project(project), m_recentPaths(new ObjectModel(this))
{
    registerSaveTypes();
    QStringList dirs = QSettings().value(QStringLiteral("RecentDirs")).toStringList();
    if (!dirs.contains(QDir::homePath())) dirs.append(QDir::homePath());
    const QString startFolder = dirs.first();
    for (const QString& d : dirs)
        m_recentPaths->append(new StringObject(d, m_recentPaths));

    if (project && !project->filename().isEmpty()) {
        setFromPath(project->filename());
        setFilepath(startFolder);
        addRecentPath(startFolder);
    } else {
        assignFilename(QStringLiteral("Untitled.mvx"));
        setFilepath(startFolder);
    }

    // A remembered format that no list entry names (the Unknown of a name chosen before, or a stray
    // value in the settings store) is not carried over: that type belonged to that name. The
    // dialog then proposes a project file, which flattens nothing.
    // A document that a flat image would flatten is always proposed as a project file.
    setFormat(isListFormat(start.format) && !flatteningLoses(project) ? start.format : int(Mvx));
    setCompressed(start.compress);
    setQuality(start.quality);
    setStoreAlpha(start.storeAlpha);
    m_confirmOverwrite = true;
}

bool SaveProjectController::flatteningLoses(const Project* project)
{
    if (!project) return false;
    const QList<Layer*>& layers = project->layers();
    return layers.size() > 1 || std::any_of(layers.begin(), layers.end(), [](const Layer* l) {
               return l->layerType() != Layer::LayerType_Paint;
           });
}

SaveProjectController::~SaveProjectController()
{
    m_recentPaths->deleteAll();
}

QObject* SaveProjectController::recentPathsObject() const
{
    return m_recentPaths;
}

SaveProjectController::Choice SaveProjectController::choiceFor(const QString& typed) const
{
    if (typed.trimmed().isEmpty()) return {m_filename, m_format, m_otherSuffix};
    const QString suffix = suffixOf(typed);
    const int format = formatFromSuffix(suffix);
    Choice c{typed, m_format, m_otherSuffix};
    if (format != Unknown)
        c = {typed, format, QString()};
    else if (!suffix.isEmpty() && canWriteFormat(QStringLiteral("x.") + suffix))
        c = {typed, Unknown, suffix};
    // The extra entry shown before (given up now or not) counts as offered: its suffix is replaced.
    c.name = nameWithSuffix(typed, c.format, c.otherSuffix, m_otherSuffix);
    return c;
}

void SaveProjectController::setFilename(const QString& name)
{
    // An empty or blank name is never taken, and the field keeps what it holds: Save stays off until a
    // name is typed, rather than coming back on with the old name under a pointer about to release.
    if (name.trimmed().isEmpty()) {
        setTypedName(name);
        return;
    }
    const Choice c = choiceFor(name);
    // A name typed asks before replacing, also where it comes back to the name picked through Browse.
    if (name != m_filename) m_confirmOverwrite = true;
    assignFilename(c.name);
    assignFormat(c.format, c.otherSuffix);
    setTypedName(m_filename);
}

bool SaveProjectController::hasOwnSuffix(const QString& name) const
{
    return isOfferedSuffix(suffixOf(name), m_otherSuffix);
}

void SaveProjectController::setTypedName(const QString& text)
{
    if (text == m_typed) return;
    m_typed = text;
    Q_EMIT typedChoiceChanged();
}

QString SaveProjectController::typedFormatName() const
{
    const Choice c = choiceFor(m_typed);
    if (c.format != Unknown) return QString();
    return tr("%1 (*.%2)").arg(c.otherSuffix.toUpper(), c.otherSuffix);
}

void SaveProjectController::assignFilename(const QString& name)
{
    if (name == m_filename) return;
    m_filename = name;
    m_confirmOverwrite = true;
    Q_EMIT filenameChanged();
    setTypedName(name);
}

void SaveProjectController::assignFormat(int format, const QString& otherSuffix)
{
    const QString other = format == Unknown ? otherSuffix : QString();
    if (format == m_format && other == m_otherSuffix) return;
    m_format = format;
    m_otherSuffix = other;
    Q_EMIT formatChanged();
    Q_EMIT typedChoiceChanged();
}

QString SaveProjectController::otherFormatName() const
{
    if (m_format != Unknown) return QString();
    return tr("%1 (*.%2)").arg(m_otherSuffix.toUpper(), m_otherSuffix);
}

void SaveProjectController::setFilepath(const QString& path)
{
    if (path == m_filepath) return;
    m_filepath = path;
    m_confirmOverwrite = true;
    Q_EMIT filepathChanged();
}

void SaveProjectController::setFormat(int format)
{
    if (format == Unknown) {
        // Only the name's own suffix, one no format claims, can be the type Unknown stands for.
        const QString suffix = suffixOf(m_filename);
        if (!suffix.isEmpty() && formatFromSuffix(suffix) == Unknown) assignFormat(Unknown, suffix);
        return;
    }
    if (!isListFormat(format)) return;
    // Chosen again or not, the name takes the format's suffix (in place of the extra entry's too). A
    // field left empty stays empty: choosing a format gives no name back.
    const QString shownOther = m_otherSuffix;
    const QString typed = m_typed;
    assignFormat(format);
    matchSuffixToFormat(shownOther);
    if (typed.trimmed().isEmpty()) setTypedName(typed);
}

void SaveProjectController::setQuality(int quality)
{
    if (quality == m_quality) return;
    m_quality = quality;
    Q_EMIT qualityChanged();
}

void SaveProjectController::setCompressed(bool on)
{
    if (on == m_compressed) return;
    m_compressed = on;
    Q_EMIT compressedChanged();
}

void SaveProjectController::setStoreAlpha(bool on)
{
    if (on == m_storeAlpha) return;
    m_storeAlpha = on;
    Q_EMIT storeAlphaChanged();
}

SaveSettings SaveProjectController::settings() const
{
    SaveSettings s;
    s.format = m_format;
    s.quality = m_quality;
    s.compress = m_compressed;
    s.storeAlpha = m_storeAlpha;
    return s;
}

QString SaveProjectController::fullPath()
{
    matchSuffixToFormat();
    return QDir(m_filepath).absoluteFilePath(m_filename);
}

void SaveProjectController::setFromPath(const QString& path)
{
    const QFileInfo info(path);
    assignFilename(info.fileName());
    setFilepath(info.absolutePath());
    const QString suffix = info.suffix();
    const int format = formatFromSuffix(suffix);
    if (format != Unknown)
        assignFormat(format);
    else if (!suffix.isEmpty())
        assignFormat(Unknown, suffix);
    // A name without a suffix keeps the format and takes its suffix.
    matchSuffixToFormat();
    // The field shows the name picked, also where it was the name already taken.
    setTypedName(m_filename);
    addRecentPath(info.absolutePath());
}

void SaveProjectController::matchSuffixToFormat(const QString& alsoOffered)
{
    assignFilename(nameWithSuffix(m_filename, m_format, m_otherSuffix, alsoOffered));
}

QString SaveProjectController::nameWithSuffix(const QString& name, int format, const QString& otherSuffix,
                                              const QString& alsoOffered)
{
    const QString wanted = format == Unknown ? otherSuffix : suffixFromFormat(format);
    if (wanted.isEmpty()) return name;
    const QString suffix = suffixOf(name);
    const bool matches = format == Unknown ? suffix.compare(wanted, Qt::CaseInsensitive) == 0
                                           : formatFromSuffix(suffix) == format;
    if (matches) return name;
    // An offered suffix is replaced (only in the part after the last slash: a typed "sub/x" keeps its
    // folder); a name without one, or whose text after its last dot is its own ("Trip 2.5"), gets the
    // format's added.
    QString base = name;
    if (isOfferedSuffix(suffix, alsoOffered.isEmpty() ? otherSuffix : alsoOffered))
        base.chop(suffix.size() + 1);
    return base + QLatin1Char('.') + wanted;
}

void SaveProjectController::addRecentPath(const QString& folder)
{
    for (QObject* o : m_recentPaths->objects()) {
        if (static_cast<StringObject*>(o)->name() == folder) {
            m_recentPaths->remove(o);
            delete o;
            break;
        }
    }
    m_recentPaths->prepend(new StringObject(folder, m_recentPaths));
    while (m_recentPaths->count() > MaxRecentPaths) {
        QObject* last = m_recentPaths->objects().last();
        m_recentPaths->remove(last);
        delete last;
    }
    Q_EMIT recentPathsChanged();
}

QString SaveProjectController::browseFilter(int format)
{
    switch (format) {
    case Mvx:
        return tr("Morvanta Project (*.mvx)");
    case Jpg:
        return tr("JPEG (*.jpg *.jpeg *.jpe)");
    case Png:
        return tr("PNG (*.png)");
    case Tiff:
        return tr("TIFF (*.tif *.tiff)");
    case Tga:
        return tr("Targa (*.tga)");
    case Bmp:
        return tr("BMP (*.bmp)");
    case Dds:
        return tr("DDS (*.dds)");
    default:
        return QString();
    }
}

QString SaveProjectController::browseFilters()
{
    QStringList filters;
    for (int f = Mvx; f < NumFormats; ++f)
        filters << browseFilter(f);
    return filters.join(QStringLiteral(";;"));
}

void SaveProjectController::browseFilename()
{
    const QString chosen = getSaveFileName(dynamic_cast<QWidget*>(mainWindow), tr("Save Project"), fullPath(),
                                           browseFilters(), browseFilter(m_format));
    if (chosen.isEmpty()) return;
    const QFileInfo info(chosen);
    if (info.exists() && !info.isWritable()) return;
    setFromPath(chosen);
    // The file dialog has already asked before replacing that file (not one whose name then took the
    // format's suffix).
    if (QDir(m_filepath).absoluteFilePath(m_filename) == info.absoluteFilePath()) m_confirmOverwrite = false;
}
