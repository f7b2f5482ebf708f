#pragma once

#include "imaging/SaveSettings.h"

#include <QObject>
#include <QString>

class Morvanta;
class Project;
class QMimeData;

// Writes a document to a file: a project file for format 0, else the flattened composite through the
// image exporter. Every failure is reported in a message box; false then. Neither writer replaces an
// existing file before the new one is complete.
bool saveDocument(Project* project, const QString& fileName, const SaveSettings& settings);

// The window's file operations: opening documents and images, saving and save-as, the remembered
// save settings and the recent folders. GUI thread only; every read and write is synchronous under
// a wait cursor.
class DocumentFiles : public QObject
{
    Q_OBJECT
public:
    // At most this many folders are remembered under "RecentDirs".
    static constexpr int MaxRecentDirs = 5;

    explicit DocumentFiles(Morvanta* window);

    // Opens a file as a new current document, or makes the document already open under that
    // absolute name current. Null on failure (reported in a warning box).
    Project* openProject(const QString& fileName);
    // The Open dialog; every chosen file goes through openProject.
    void onOpenProject();
    // Adds an image file as a new layer of the current document.
    void openImageOntoLayer(const QString& fileName);
    void onOpenImageOntoLayer();
    // Opens dropped image data as an untitled document, or else dropped local files.
    void openDropped(const QMimeData* data);

    bool saveProject(Project* project);
    bool saveProjectAs(Project* project);

    SaveSettings saveSettings() const { return m_saveSettings; }
    void setSaveSettings(const SaveSettings& settings) { m_saveSettings = settings; }
    // Read and write the settings group "SaveSettings".
    void loadSaveSettings();
    void storeSaveSettings() const;

    // Puts a folder (canonicalised) at the head of "RecentDirs".
    static void addRecentDir(const QString& folder);
    static QString openProjectFilters();
    static QString openImageFilters();

private:
    Morvanta* m_window;
    SaveSettings m_saveSettings;
};
