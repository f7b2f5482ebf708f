#pragma once

#include <QPoint>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTimer>

class QDialog;

// The declarative view inside every dialog window. It shows "Qml/DialogView.qml" (or a document of
// its own), which loads the controller's content and button bar and ends the dialog through close.
// Made by createDialog only; GUI thread only.
class DialogView : public QQuickWidget
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
public:
    enum DialogResult
    {
        Reject = 0,
        Accept = 1,
        Discard = 2
    };
    Q_ENUM(DialogResult)

    explicit DialogView(QDialog* dialog);
    ~DialogView() override;

    QDialog* dialog() const { return m_dialog; }
    QString title() const { return m_title; }
    void setTitle(const QString& title);

    Q_INVOKABLE QQuickItem* toolTipItem() const { return m_toolTipItem; }
    Q_INVOKABLE void startDrag();
    Q_INVOKABLE void drag();
    Q_INVOKABLE void endDrag() {}
    // Ends the dialog with the result (QDialog::done).
    Q_INVOKABLE void close(int result);
    Q_INVOKABLE void accept() { close(Accept); }
    Q_INVOKABLE void cancel() { close(Reject); }
    // Asked by the frame before it closes with Accept: true when the controller takes the values it
    // holds. A controller whose property canAccept is false is refused without a word (its Accept
    // button is greyed out). A controller that can refuse them has an invokable acceptError()
    // returning its reason; a reason is shown in a message over the dialog, and false keeps the dialog
    // open with its values.
    Q_INVOKABLE bool mayAccept();

public Q_SLOTS:
    void showToolTip();
    void hideToolTip();
    void onToolTipItemDestroyed();

Q_SIGNALS:
    void titleChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QQuickItem* itemAt(const QPointF& pos) const;
    void forgetToolTipItem();
    void followRootSize();

    QDialog* m_dialog;
    QString m_title;
    QPoint m_dragOffset;
    bool m_userMoved = false; // dragged by the user, or placed by its owner: not kept centred
    bool m_centred = false;   // centred when shown
    QPoint m_lastMousePos;
    QPointer<QQuickItem> m_toolTipItem;
    QTimer m_toolTipTimer;
};
