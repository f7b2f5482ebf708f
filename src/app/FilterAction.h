#pragma once

#include <QAction>

class Filter;
class QKeySequence;

// A menu entry holding one filter instance, made by class name through the filter registry. The
// entry's text gains "..." when the filter has controls (or, while the registry has no such filter,
// when the entry's row says it will). Triggering hands the same instance to the main window every
// time. The filter belongs to the registry's live list, not to the action.
class FilterAction : public QAction
{
    Q_OBJECT
public:
    FilterAction(QObject* window, const QString& text, const QString& className, const QKeySequence& shortcut,
                 bool dotsWithoutFilter = true);

    Filter* filter() const { return m_filter; }
    QString className() const { return m_className; }

Q_SIGNALS:
    void filterTriggered(Filter* filter);

private Q_SLOTS:
    void onTriggered();

private:
    Filter* m_filter = nullptr;
    QString m_className;
};

// A New Adjustment Layer entry: carries the filter class name, not an instance.
class AdjustmentLayerAction : public QAction
{
    Q_OBJECT
public:
    AdjustmentLayerAction(QObject* window, const QString& text, const QString& className);

    QString className() const { return m_className; }
    // True when the filter registry knows the class.
    bool isAvailable() const { return m_available; }

Q_SIGNALS:
    void newAdjustmentLayerTriggered(const QString& className);

private Q_SLOTS:
    void onTriggered();

private:
    QString m_className;
    bool m_available = false;
};
