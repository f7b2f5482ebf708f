#pragma once

#include <QObject>
#include <QString>

class QWidget;

// The controller of one modal message box shown through the dialog host ("Dialogs/MessageDialog.qml").
// Built on the caller's stack; GUI thread only, and only once the main window exists.
class MessageDialog : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString controls READ controls CONSTANT)
    Q_PROPERTY(QString buttonBarControls READ buttonBarControls CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(QString okText READ okText CONSTANT)
    Q_PROPERTY(QString cancelText READ cancelText CONSTANT)
    Q_PROPERTY(QString icon READ icon CONSTANT)
public:
    static const char* const InfoIcon;
    static const char* const WarningIcon;

    MessageDialog(const QString& title, const QString& text, const QString& buttonBar, const QString& okText,
                  const QString& cancelText, const QString& icon);

    QString controls() const { return QStringLiteral("Dialogs/MessageDialog.qml"); }
    QString buttonBarControls() const { return m_buttonBar; }
    QString title() const { return m_title; }
    QString text() const { return m_text; }
    QString okText() const { return m_okText; }
    QString cancelText() const { return m_cancelText; }
    QString icon() const { return m_icon; }

    // Shows the box modally over the parent (the main window when null) and returns the result: 1 ok,
    // 0 cancel.
    int exec(QWidget* parent = nullptr);

    static void showMessage(const QString& title, const QString& text);
    static void showWarning(const QString& title, const QString& text, bool warning, QWidget* parent = nullptr);
    static int askConfirm(const QString& title, const QString& text, const QString& okText,
                          const QString& cancelText, bool warning);

private:
    QString m_title;
    QString m_text;
    QString m_buttonBar;
    QString m_okText;
    QString m_cancelText;
    QString m_icon;
};
