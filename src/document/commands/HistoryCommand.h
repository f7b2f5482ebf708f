#pragma once

#include "document/commands/Command.h"

#include <QRect>

// A command kept in the project's undo history. run lands the strokes still queued (unless the command
// itself runs on the command thread), gathers what the command needs (prepare) and submits it to the
// project, which applies it once under the project lock and pushes it on the undo stack; from then on
// the stack owns it and undoes and redoes it.
//
// A command that finds nothing to do sets discarded while it is prepared or applied and is then neither
// kept nor (after prepare) executed; whoever made it deletes it. Commands that run on the command
// thread are owned by the queue once submitted and must not set discarded in apply.
class HistoryCommand : public Command
{
    Q_OBJECT
public:
    explicit HistoryCommand(const QString& name = QString());
    ~HistoryCommand() override;

    void run(Project* project) override;

    // Runs on the GUI thread before submission; may set discarded.
    virtual void prepare(Project* project);
    // The first execution, under the project lock: redo unless discarded.
    virtual void apply(Project* project);
    virtual void undo() = 0;
    virtual void redo() = 0;
    // Run on the GUI thread before an undo or redo of the command, outside the project lock: work the
    // step needs that may take long is made here, held off the GUI thread (document/commands/HeldWork.h).
    // undo and redo still work when it has not run.
    virtual void prepareUndo(Project*) {}
    virtual void prepareRedo(Project*) {}
    virtual bool runsOnCommandThread() const;
    // Takes over the change of newer (same non-zero merge id, newer pushed just after this one).
    virtual bool mergeWith(HistoryCommand* newer);
    // The canvas rectangle outside which applying, undoing and redoing the command leave the
    // composite as it was, read after it was applied; null (the default) when it may change anything.
    virtual QRect changedRect() const { return QRect(); }

    QObject* subObject() const { return m_subObject; }
    // Takes ownership; the previous sub-object is deleted.
    void setSubObject(QObject* object);
    // List index of the current layer when the command ran, -1 for none.
    int layerIndex() const { return m_layerIndex; }
    void setLayerIndex(int index) { m_layerIndex = index; }
    // Kind of command for merging; 0 never merges.
    int mergeId() const { return m_mergeId; }
    void setMergeId(int id) { m_mergeId = id; }
    bool isDiscarded() const { return m_discarded; }
    void setDiscarded(bool discarded) { m_discarded = discarded; }

    // The merge ids of the classes that merge.
    enum MergeIds
    {
        PropertyMergeId = 1,
        MoveLayerMergeId = 2
    };

private:
    QObject* m_subObject = nullptr;
    int m_layerIndex = 0;
    int m_mergeId = 0;
    bool m_discarded = false;
};
