#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>

class Filter;
class FilterCompute;
class Morvanta;
#include <QDialog>

// The window's side of editing a filter live: a menu filter opens a modeless dialog with a live
// preview and a background computation, is applied as one history step on accept or has its saved
// parameters restored on cancel; an adjustment layer's filter is edited the same way and an accepted
// edit becomes a parameter-change step. One edit at a time; GUI thread only.
class FilterEditor : public QObject
{
    Q_OBJECT
public:
    explicit FilterEditor(Morvanta* window);
    ~FilterEditor() override;

    // The filter being edited, or null.
    Filter* activeFilter() const { return m_filter; }
    bool isEditing() const { return m_filter != nullptr; }
    FilterCompute* compute() const { return m_compute; }
    QDialog* dialog() const { return m_dialog; }
    QVariant savedParams() const { return m_savedParams; }

    void onFilterTriggered(Filter* filter);
    void onFilterAccepted();
    void completeFilter();
    void onAddAdjustmentLayer(const QString& filterName);
    void editAdjustmentLayer();
    void onCompleteEditingAdjustment(int result);
    void onShowFilterSelectionMaskChanged();
    // Ends an open edit as cancelled, at once (the window is closing).
    void cancelEdit();

Q_SIGNALS:
    // The filter being edited was set or cleared.
    void editingChanged();
    // The filter-locked actions are to be disabled (true) or enabled again and the normal enable
    // rules applied (false).
    void lockActions(bool locked);

private:
    void showDialog(QDialog* dialog);
    void storeDialogPosition();
    void endEdit();

    Morvanta* m_window;
    Filter* m_filter = nullptr;
    FilterCompute* m_compute = nullptr;
    QPointer<QDialog> m_dialog;
    QVariant m_savedParams;
    bool m_adjustment = false;
};
