#pragma once

#include "imaging/SaveSettings.h"

#include <QObject>
#include <QString>

class ObjectModel;
class Project;

// The controller of the save dialog ("Dialogs/SaveProjectDialog.qml"): file name, folder, format and
// the options of that format. One per dialog; GUI thread only.
//
// The name's suffix and the format are one state: after every change made through the controller the
// suffix is the format's own (formatFromSuffix of it gives the format), so what the format list shows
// is what Save writes. A format no list entry names (Unknown) stands for the type of a suffix of its
// own (`otherSuffix`, never empty then), such as a .gif picked through Browse; the list shows it as an
// extra entry (`otherFormatName`) while it is chosen.
//
// While a name is being typed (`typedName`, the text of the name field with each edit), the list and
// the options show the format that taking that name will choose (`typedFormat`, `typedFormatName`),
// by the very rule of setFilename: what the dialog shows at Return or Save is what is written. A
// blank name is never taken: Save is refused (`canSave`) until the field holds a name again.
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
    Q_PROPERTY(QString otherFormatName READ otherFormatName NOTIFY formatChanged)
    Q_PROPERTY(QString typedName READ typedName WRITE setTypedName NOTIFY typedChoiceChanged)
    Q_PROPERTY(int typedFormat READ typedFormat NOTIFY typedChoiceChanged)
    Q_PROPERTY(QString typedFormatName READ typedFormatName NOTIFY typedChoiceChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY typedChoiceChanged)
    // The dialog frame refuses its Accept while this is false (Return in any control, a Save reached
    // some other way): the same as canSave.
    Q_PROPERTY(bool canAccept READ canSave NOTIFY typedChoiceChanged)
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
    // A name as the user types it: a suffix of one of the formats chooses that format, as does a suffix
    // the image library writes that no format names (Unknown); any other name keeps the format and
    // takes its suffix: an offered suffix is replaced, and the suffix is added to a name without one
    // or whose text after its last dot is part of the name ("Trip 2.5" as JPEG is "Trip 2.5.jpg").
    void setFilename(const QString& name);
    // The text of the name field as it is being typed; set to the name whenever the name is taken.
    QString typedName() const { return m_typed; }
    void setTypedName(const QString& text);
    // The format taking the typed name would give (Unknown for a type no list entry names), and the
    // list's extra entry then shown (empty for a listed format).
    int typedFormat() const { return choiceFor(m_typed).format; }
    QString typedFormatName() const;
    // False while the typed name is empty or blank: Save and Return do nothing then. Leaving the field
    // empty keeps it empty (nothing is taken), so Save stays off until a name is typed.
    bool canSave() const { return !m_typed.trimmed().isEmpty(); }
    // Whether a name's text after its last dot is a suffix of its own (one the format list offers or
    // the image library writes), not part of the name ("Trip 2.5").
    Q_INVOKABLE bool hasOwnSuffix(const QString& name) const;
    QString filepath() const { return m_filepath; }
    void setFilepath(const QString& path);
    ObjectModel* recentPaths() const { return m_recentPaths; }
    QObject* recentPathsObject() const;
    int format() const { return m_format; }
    // A format of the list (0 to 6), chosen again or not: the name takes its suffix. Unknown is taken
    // only when the name's suffix is one no format claims; any other value changes nothing.
    void setFormat(int format);
    // The suffix Unknown stands for; empty for the other formats.
    QString otherSuffix() const { return m_format == Unknown ? m_otherSuffix : QString(); }
    // The format list's extra entry while the format is Unknown ("GIF (*.gif)"), else empty.
    QString otherFormatName() const;
    int quality() const { return m_quality; }
    void setQuality(int quality);
    bool compressed() const { return m_compressed; }
    void setCompressed(bool on);
    bool storeAlpha() const { return m_storeAlpha; }
    void setStoreAlpha(bool on);
    bool showQualityControl() const { return showsQualityControl(m_format); }
    bool showCompressionControl() const { return showsCompressionControl(m_format); }
    bool showAlphaControl() const { return showsAlphaControl(m_format); }
    // The options of a format: the dialog shows those of the format its list shows, also while a
    // name being typed has the list show another format than the one taken so far.
    Q_INVOKABLE static bool showsQualityControl(int format) { return format == Jpg; }
    Q_INVOKABLE static bool showsCompressionControl(int format) { return format == Tga || format == Bmp; }
    Q_INVOKABLE static bool showsAlphaControl(int format) { return format == Png || format == Tga || format == Dds; }
    bool confirmOverwrite() const { return m_confirmOverwrite; }

    // The settings the dialog shows.
    SaveSettings settings() const;
    // The folder joined with the name, after the name's suffix is made to match the format.
    QString fullPath();
    // Name and folder of a path, the format from its suffix (Unknown for a suffix no format claims; a
    // name without one keeps the format and takes its suffix).
    void setFromPath(const QString& path);
    void addRecentPath(const QString& folder);
    // Gives the name the format's suffix when it has another: an offered suffix (see setFilename, and
    // `alsoOffered`, the extra entry's suffix just given up) is replaced, else the suffix is added.
    void matchSuffixToFormat(const QString& alsoOffered = QString());

    // The browse-dialog filters in format order, joined by ";;"; the filter of a format.
    // Whether a flat image loses something of the document: more than one layer, or a layer that is
    // not a bitmap (text, adjustment, camera raw, ...).
    static bool flatteningLoses(const Project* project);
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
    void typedChoiceChanged();

private:
    // What taking a name gives: the name with the format's suffix, the format, and for Unknown the
    // suffix it stands for. A blank name gives the present state.
    struct Choice
    {
        QString name;
        int format;
        QString otherSuffix;
    };
    Choice choiceFor(const QString& typed) const;
    // The name given the format's suffix (see matchSuffixToFormat); `alsoOffered` another suffix
    // that counts as offered.
    static QString nameWithSuffix(const QString& name, int format, const QString& otherSuffix,
                                  const QString& alsoOffered);

    // The name as it is, without looking at its suffix.
    void assignFilename(const QString& name);
    // The format as it is (and, for Unknown, the suffix it stands for), with formatChanged when it differs.
    void assignFormat(int format, const QString& otherSuffix = QString());

    Project* m_project;
    ObjectModel* m_recentPaths;
    QString m_filename;
    QString m_filepath;
    int m_format = Mvx;
    QString m_otherSuffix;
    QString m_typed;
    int m_quality = 80;
    bool m_compressed = true;
    bool m_storeAlpha = true;
    bool m_confirmOverwrite = true;
};
