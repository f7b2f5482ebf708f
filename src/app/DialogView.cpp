#include "app/DialogView.h"

#include "app/DialogHost.h"
#include "app/MainView.h"
#include "app/MessageDialog.h"

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlContext>
#include <QQuickWindow>

DialogView::DialogView(QDialog* dialog) : QQuickWidget(dialog), m_dialog(dialog)
{
    setResizeMode(QQuickWidget::SizeViewToRootObject);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    if (m_dialog) m_dialog->installEventFilter(this);
    m_toolTipTimer.setSingleShot(true);
    m_toolTipTimer.setInterval(600);
    connect(&m_toolTipTimer, &QTimer::timeout, this, &DialogView::showToolTip);
    connect(this, &QQuickWidget::statusChanged, this, [this](QQuickWidget::Status status) {
        if (status != QQuickWidget::Ready || !rootObject()) return;
        connect(rootObject(), &QQuickItem::widthChanged, this, &DialogView::followRootSize);
        connect(rootObject(), &QQuickItem::heightChanged, this, &DialogView::followRootSize);
        // A document shown without the shared frame may end the dialog through signals of its root.
        const QMetaObject* meta = rootObject()->metaObject();
        if (m_dialog && meta->indexOfSignal("accepted()") >= 0)
            connect(rootObject(), SIGNAL(accepted()), m_dialog, SLOT(accept()));
        if (m_dialog && meta->indexOfSignal("rejected()") >= 0)
            connect(rootObject(), SIGNAL(rejected()), m_dialog, SLOT(reject()));
        followRootSize();
    });
}

DialogView::~DialogView()
{
    forgetToolTipItem();
}

void DialogView::followRootSize()
{
    // The dialog has a fixed size: the view follows its root item and the dialog its view.
    const QQuickItem* root = rootObject();
    if (!root) return;
    const QSize size(qMax(1, qRound(root->width())), qMax(1, qRound(root->height())));
    setFixedSize(size);
    if (!m_dialog) return;
    m_dialog->setFixedSize(size);
    if (!m_userMoved && m_centred) centreOverParent(m_dialog);
}

bool DialogView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_dialog && event->type() == QEvent::Show && !m_userMoved && !m_centred) {
        // A dialog its owner placed before showing it (a filter dialog at its remembered place) stays
        // there; any other is centred, and kept centred while its content resizes it.
        if (m_dialog->testAttribute(Qt::WA_Moved)) {
            m_userMoved = true;
        } else {
            centreOverParent(m_dialog);
            m_centred = true;
        }
    }
    return QQuickWidget::eventFilter(watched, event);
}

void DialogView::setTitle(const QString& title)
{
    if (title == m_title) return;
    m_title = title;
    if (m_dialog) m_dialog->setWindowTitle(title);
    Q_EMIT titleChanged();
}

void DialogView::startDrag()
{
    m_userMoved = true;
    if (m_dialog) m_dragOffset = m_dialog->pos() - QCursor::pos();
}

void DialogView::drag()
{
    if (m_dialog) m_dialog->move(QCursor::pos() + m_dragOffset);
}

void DialogView::close(int result)
{
    if (m_dialog) m_dialog->done(result);
}

bool DialogView::mayAccept()
{
    QObject* controller = rootContext()->contextProperty(QStringLiteral("controller")).value<QObject*>();
    if (!controller) return true;
    // A controller whose Accept is off (its button greyed out) is not accepted however it is reached.
    if (controller->metaObject()->indexOfProperty("canAccept") >= 0 && !controller->property("canAccept").toBool())
        return false;
    if (controller->metaObject()->indexOfMethod("acceptError()") < 0) return true;
    QString error;
    if (!QMetaObject::invokeMethod(controller, "acceptError", Q_RETURN_ARG(QString, error)) || error.isEmpty())
        return true;
    MessageDialog::showWarning(m_title, error, true, m_dialog);
    return false;
}

QQuickItem* DialogView::itemAt(const QPointF& pos) const
{
    QQuickItem* item = rootObject();
    if (!item) return nullptr;
    // Walk down to the topmost visible child under the position.
    for (;;) {
        QQuickItem* hit = nullptr;
        const QList<QQuickItem*> children = item->childItems();
        for (auto it = children.crbegin(); it != children.crend(); ++it) {
            QQuickItem* child = *it;
            if (!child->isVisible() || child->opacity() <= 0.0) continue;
            if (child->contains(child->mapFromScene(pos))) {
                hit = child;
                break;
            }
        }
        if (!hit) return item;
        item = hit;
    }
}

void DialogView::showToolTip()
{
    QQuickItem* candidate = MainView::toolTipCandidate(itemAt(m_lastMousePos));
    if (candidate != m_toolTipItem) {
        forgetToolTipItem();
        hideToolTip();
    }
    if (!candidate || candidate->property("tooltip").toString().isEmpty()) {
        forgetToolTipItem();
        hideToolTip();
        return;
    }
    if (candidate != m_toolTipItem) {
        m_toolTipItem = candidate;
        connect(candidate, &QObject::destroyed, this, &DialogView::onToolTipItemDestroyed);
    }
    if (QQuickItem* root = rootObject()) QMetaObject::invokeMethod(root, "showToolTip");
}

void DialogView::hideToolTip()
{
    if (QQuickItem* root = rootObject()) QMetaObject::invokeMethod(root, "hideToolTip");
}

void DialogView::onToolTipItemDestroyed()
{
    m_toolTipItem = nullptr;
}

void DialogView::forgetToolTipItem()
{
    if (m_toolTipItem)
        disconnect(m_toolTipItem, &QObject::destroyed, this, &DialogView::onToolTipItemDestroyed);
    m_toolTipItem = nullptr;
}

void DialogView::keyPressEvent(QKeyEvent* event)
{
    QQuickWidget::keyPressEvent(event);
    // Escape ends the dialog at the first press, whichever control has the keyboard: a control that
    // takes Escape (a number editor dropping what was typed) has it first, then the frame closes.
    if (event->key() != Qt::Key_Escape) return;
    QQuickItem* root = rootObject();
    if (root && root->metaObject()->indexOfMethod("closeWith(QVariant)") >= 0)
        QMetaObject::invokeMethod(root, "closeWith", Q_ARG(QVariant, QVariant(int(Reject))));
    event->accept();
}

void DialogView::mousePressEvent(QMouseEvent* event)
{
    if (QQuickItem* item = itemAt(event->position())) item->forceActiveFocus(Qt::OtherFocusReason);
    if (m_toolTipItem) hideToolTip();
    forgetToolTipItem();
    QQuickWidget::mousePressEvent(event);
}

void DialogView::mouseMoveEvent(QMouseEvent* event)
{
    m_toolTipTimer.start();
    m_lastMousePos = event->position().toPoint();
    QQuickWidget::mouseMoveEvent(event);
}
