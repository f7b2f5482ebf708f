#pragma once

#include <QByteArray>
#include <QColor>
#include <QObject>
#include <QPointer>

// The controller of the colour dialog: holds the colour being chosen and writes every change at once
// to the target object's property (a live preview). Lives for one dialog; the target is watched, so
// a target destroyed while the dialog is open is not written. GUI thread only.
class ColourController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString controls READ controls CONSTANT)
    Q_PROPERTY(QString buttonBarControls READ buttonBarControls CONSTANT)
    Q_PROPERTY(QColor colour READ colour WRITE setColour NOTIFY colourChanged)
public:
    ColourController(const QColor& colour, QObject* target, const QByteArray& property);
    ~ColourController() override;

    QString controls() const { return QStringLiteral("Dialogs/ColourDialog.qml"); }
    QString buttonBarControls() const { return QStringLiteral("Dialogs/OkCancelButtons.qml"); }
    QColor colour() const { return m_colour; }
    // An invalid colour is ignored.
    void setColour(const QColor& colour);

Q_SIGNALS:
    void colourChanged();

private:
    QColor m_colour;
    QPointer<QObject> m_target;
    QByteArray m_property;
};
