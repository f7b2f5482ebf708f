#pragma once

#include "imaging/SaveSettings.h"

#include <QObject>
#include <QString>

class ObjectModel;
class Project;

// The controller of the save dialog ("Dialogs/SaveProjectDialog.qml"): file name, folder, format and
// the options of that format. One per dialog; GUI thread only.
class SaveProjectController : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("document/Project.h")
    Q_PROPERTY(QString controls READ controls CONSTANT)
    Q_PROPERTY(QString buttonBarControls READ buttonBarControls CONSTANT)
    Q_PROPERTY(Project* project READ project CONSTANT)
    Q_PROPERTY(QString filename READ filename WRITE setFilename NOTIFY filenameChanged)
    Q_PROPERTY(QString filepath READ filepath WRITE setFilepath NOTIFY filepathChanged)
    Q_PROPERTY(QObject* recentPaths READ recentPathsObject NOTIFY recentPathsChanged)
    Q_PROPERTY(int format READ format WRITE setFormat NOTIFY formatChanged)
    Q_PROPERTY(int quality READ quality WRITE setQuality NOTIFY qualityChanged)
    Q_PROPERTY(bool compressed READ compressed WRITE setCompressed NOTIFY compressedChanged)
    Q_PROPERTY(bool storeAlpha READ storeAlpha WRITE setStoreAlpha NOTIFY storeAlphaChanged)
    Q_PROPERTY(bool showQualityControl READ showQualityControl NOTIFY formatChanged)
    Q_PROPERTY(bool showCompressionControl READ showCompressionControl NOTIFY formatChanged)
    Q_PROPERTY(bool showAlphaControl READ showAlphaControl NOTIFY formatChanged)
public:
    enum FileFormat
    {
        Mvx = SaveSettings::Mvx,
        Jpg = SaveSettings::Jpg,
        Png = SaveSettings::Png,
        Tiff = SaveSettings::Tiff,
        Tga = SaveSettings::Tga,
        Bmp = SaveSettings::Bmp,
        Dds = SaveSettings::Dds,
        Unknown = SaveSettings::Unknown,
        NumFormats = SaveSettings::NumFormats
    };
    Q_ENUM(FileFormat)

    // At most this many folders are offered.
    static constexpr int MaxRecentPaths = 8;

    SaveProjectController(Project* project, const SaveSettings& start, QObject* parent = nullptr);
    ~SaveProjectController() override;

    QString controls() const { return QStringLiteral("Dialogs/SaveProjectDialog.qml"); }
    QString buttonBarControls() const { return QStringLiteral("Dialogs/SaveCancelButtons.qml"); }
    Project* project() const { return m_project; }
    QString filename() const { return m_filename; }
    void setFilename(const QString& name);
    QString filepath() const { return m_filepath; }
    void setFilepath(const QString& path);
    ObjectModel* recentPaths() const { return m_recentPaths; }
    QObject* recentPathsObject() const;
    int format() const { return m_format; }
    void setFormat(int format);
    int quality() const { return m_quality; }
    void setQuality(int quality);
    bool compressed() const { return m_compressed; }
    void setCompressed(bool on);
    bool storeAlpha() const { return m_storeAlpha; }
    void setStoreAlpha(bool on);
    bool showQualityControl() const { return m_format == Jpg; }
    bool showCompressionControl() const { return m_format == Tga || m_format == Bmp; }
    bool showAlphaControl() const { return m_format == Png || m_format == Tga || m_format == Dds; }
    bool confirmOverwrite() const { return m_confirmOverwrite; }

    // The settings the dialog shows.
    SaveSettings settings() const;
    // The folder joined with the name, after the name's suffix is made to match the format.
    QString fullPath();
    void setFromPath(const QString& path);
    void addRecentPath(const QString& folder);
    void matchSuffixToFormat();

    // The browse-dialog filters in format order, joined by ";;"; the filter of a format.
    static QString browseFilters();
    static QString browseFilter(int format);

    Q_INVOKABLE void browseFilename();

Q_SIGNALS:
    void filenameChanged();
    void filepathChanged();
    void recentPathsChanged();
    void formatChanged();
    void qualityChanged();
    void compressedChanged();
    void storeAlphaChanged();

private:
    Project* m_project;
    ObjectModel* m_recentPaths;
    QString m_filename;
    QString m_filepath;
    int m_format = Mvx;
    int m_quality = 80;
    bool m_compressed = true;
    bool m_storeAlpha = true;
    bool m_confirmOverwrite = true;
};
