#include "app/SaveProjectController.h"

#include "app/DialogHost.h"
#include "app/StringObject.h"
#include "document/Project.h"
#include "filters/MainWindow.h"
#include "imaging/ImageFile.h"
#include "imaging/ObjectModel.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QWidget>
#include <QtQml>

namespace {

void registerSaveTypes()
{
    static bool done = false;
    if (done) return;
    done = true;
    qmlRegisterUncreatableType<SaveProjectController>("Morvanta", 1, 0, "SaveProject", QString());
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
        setFilename(QStringLiteral("Untitled.mvx"));
        setFilepath(startFolder);
    }

    setFormat(start.format);
    matchSuffixToFormat();
    setCompressed(start.compress);
    setQuality(start.quality);
    setStoreAlpha(start.storeAlpha);
    m_confirmOverwrite = true;
}

SaveProjectController::~SaveProjectController()
{
    m_recentPaths->deleteAll();
}

QObject* SaveProjectController::recentPathsObject() const
{
    return m_recentPaths;
}

void SaveProjectController::setFilename(const QString& name)
{
    if (name == m_filename) return;
    m_filename = name;
    m_confirmOverwrite = true;
    Q_EMIT filenameChanged();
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
    if (format == m_format) return;
    m_format = format;
    matchSuffixToFormat();
    Q_EMIT formatChanged();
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
    setFilename(info.fileName());
    setFilepath(info.absolutePath());
    const int format = formatFromSuffix(info.suffix());
    if (format != m_format) {
        m_format = format;
        matchSuffixToFormat();
        Q_EMIT formatChanged();
    }
    addRecentPath(info.absolutePath());
}

void SaveProjectController::matchSuffixToFormat()
{
    // A format without a suffix of its own (a name no format claims) keeps the name as it is.
    if (formatFromSuffix(QFileInfo(m_filename).suffix()) == m_format || m_format == Unknown) return;
    setFilename(QFileInfo(m_filename).completeBaseName() + QLatin1Char('.') + suffixFromFormat(m_format));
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
    // The file dialog has already asked before replacing the file.
    m_confirmOverwrite = false;
}
