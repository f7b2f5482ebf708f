#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantMap>

class BrushSettings;

class BrushDabSurface;
class ObjectModel;

// One named parameter set for the dab brushes: a dab id and a map of BrushSettings property names to
// values. Its own settings hold the preset applied to fresh defaults (the preset grid draws its sample
// stroke from them).
class BrushPreset : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("tools/BrushSettings.h")
    Q_PROPERTY(BrushSettings* settings READ settings CONSTANT)
    Q_PROPERTY(float size READ size CONSTANT)
    Q_PROPERTY(QObject* dabSurface READ dabSurface CONSTANT)
public:
    explicit BrushPreset(QObject* parent = nullptr);
    ~BrushPreset() override;

    // Stores the preset and applies it to its own settings.
    void setup(const QString& name, const QVariantMap& parameters, const QUuid& dabId);
    // Selects the preset's dab in target, then writes every parameter except the blend mode, the
    // opacity and the colour, which stay the user's. Values are checked and converted here and then
    // go through the settings' setters, which keep them in range; names that are no writable
    // parameter of the settings and values of the wrong kind are ignored.
    Q_INVOKABLE void applyTo(BrushSettings* target) const;

    QString name() const { return m_name; }
    QUuid dabId() const { return m_dabId; }
    const QVariantMap& parameters() const { return m_parameters; }
    BrushSettings* settings() const { return m_settings; }
    float size() const;
    QObject* dabSurface() const;

    // Writes one parameter value to the settings' property of that name when it is a writable
    // parameter and the value fits its kind; false otherwise.
    static bool applyParameter(BrushSettings* target, const QString& name, const QVariant& value);

private:
    QString m_name;
    QUuid m_dabId;
    QVariantMap m_parameters;
    BrushSettings* m_settings;
};

// A page of presets, shown as one grid of the presets panel. Owns its presets.
class BrushPresetPage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QObject* presets READ presetsObject NOTIFY presetsChanged)
public:
    explicit BrushPresetPage(QObject* parent = nullptr);
    ~BrushPresetPage() override;

    QString name() const { return m_name; }
    void setName(const QString& name);
    ObjectModel* presets() const { return m_presets; }
    QObject* presetsObject() const;
    int count() const;
    BrushPreset* preset(int index) const;
    // Appends the preset (taking ownership); null is ignored.
    void addPreset(BrushPreset* preset);

Q_SIGNALS:
    void nameChanged();
    void presetsChanged();

private:
    QString m_name;
    ObjectModel* m_presets;
};

// The process-wide holder of the preset pages and of the dab table that dab ids are looked up in.
// Created at start-up before the main window, deleted at exit. GUI thread only.
class BrushPresetManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject* pages READ pagesObject NOTIFY pagesChanged)
    Q_PROPERTY(QObject* dabs READ dabsObject NOTIFY dabsChanged)
public:
    // Limits for pages read from files: a dab image larger than this on a side is refused before it
    // is decoded.
    static constexpr int MaxDabSide = 4096;

    // Adds the six round dabs of size 20 (hardness 1 with the null id, then 0.6, 0.3, 0.15, 0.07, 0)
    // and becomes the table BrushDabSurface looks ids up in.
    explicit BrushPresetManager(QObject* parent = nullptr);
    ~BrushPresetManager() override;

    // The live manager, or null.
    static BrushPresetManager* instance();

    QObject* pagesObject() const;
    QObject* dabsObject() const;
    ObjectModel* pagesModel() const { return m_pages; }
    ObjectModel* dabsModel() const { return m_dabs; }
    int pageCount() const;
    int dabCount() const;

    Q_INVOKABLE BrushPresetPage* page(int index) const;
    BrushDabSurface* dab(const QUuid& id) const;
    // Appends the dab (taking ownership) unless one with its id is known; then the new one is deleted.
    void addDab(BrushDabSurface* dab);

    // Reads a preset-page file and appends its page. A missing or foreign file adds nothing; a
    // damaged one drops its page, keeping the dabs read before the damage. True when a page was added.
    bool loadPresetFile(const QString& path);
    // The same for the bytes of a page.
    bool loadPresetData(const QByteArray& data);

    // Writing pages (the resource generator and the tests).
    struct DabRecord
    {
        QUuid id;
        QByteArray png; // empty for a round dab
        float size = 32.0f;
        float hardness = 1.0f;
    };
    struct PresetRecord
    {
        QString name; // may be null
        QUuid dabId;
        QVariantMap parameters;
    };
    static QByteArray writePage(const QString& name, const QList<DabRecord>& dabs,
                                const QList<PresetRecord>& presets);

Q_SIGNALS:
    void pagesChanged();
    void dabsChanged();

private:
    ObjectModel* m_pages;
    ObjectModel* m_dabs;
};
