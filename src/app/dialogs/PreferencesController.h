#pragma once

#include <QObject>
#include <QString>

class Morvanta;

// The controller of the Preferences dialog ("Dialogs/PreferencesDialog.qml", Ok and Cancel): the
// interface scale, applied at once. Built on the stack each time the dialog opens; GUI thread only.
class PreferencesController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString controls READ controls CONSTANT)
    Q_PROPERTY(QString buttonBarControls READ buttonBarControls CONSTANT)
    Q_PROPERTY(float uiScale READ uiScale WRITE setUiScale NOTIFY uiScaleChanged)
public:
    explicit PreferencesController(Morvanta* window, QObject* parent = nullptr);

    QString controls() const { return QStringLiteral("Dialogs/PreferencesDialog.qml"); }
    QString buttonBarControls() const { return QStringLiteral("Dialogs/OkCancelButtons.qml"); }
    float uiScale() const;
    // A new scale is applied to the window at once and the open dialog closes, to be built again at
    // that scale.
    void setUiScale(float scale);

Q_SIGNALS:
    void uiScaleChanged();

private:
    Morvanta* m_window;
};

// Runs the Preferences dialog over the window until it ends without a scale change; a dialog that
// ends other than by Ok restores the scale in force before it first opened. Returns the last result.
int showPreferencesDialog(Morvanta* window);
