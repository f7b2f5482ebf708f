#pragma once

// Window tests that open a modal dialog act on it from a timer while the dialog's own loop runs.

#include "app/DialogView.h"

#include <QApplication>
#include <QDialog>
#include <QObject>
#include <QTimer>

#include <functional>

namespace {

// The view a dialog of the editor shows its content in, or null.
inline DialogView* viewOf(QDialog* dialog)
{
    return dialog ? dialog->findChild<DialogView*>() : nullptr;
}

// Runs `step` on the next modal dialog once it is shown and its content is loaded.
inline void onNextModalDialog(std::function<void(QDialog*)> step)
{
    auto* timer = new QTimer;
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        DialogView* view = viewOf(dialog);
        if (!view || !view->rootObject() || !dialog->isVisible() || view->title().isEmpty()) return;
        timer->stop();
        timer->deleteLater();
        step(dialog);
    });
    timer->start();
}

} // namespace
