#pragma once

#include "document/Tool.h"

#include <QPointF>

class SelectionToolCommand;

// The common base of the selection tools. It turns the pointer and the modifier keys into a combine
// mode (0 Replace, 1 Add, 2 Subtract), keeps one drawn but not yet committed shape (pending), moves
// the existing selection with a Ctrl-drag, commits a shape by running the command its subclass builds
// and chooses the pointer cursor. Subclasses draw, hit-test and build their own shapes through the
// shape operations. GUI thread only.
class SelectionToolBase : public Tool
{
    Q_OBJECT
    Q_PROPERTY(int featherSize READ featherSize WRITE setFeatherSize NOTIFY featherSizeChanged)
    Q_PROPERTY(int combineMode READ combineMode WRITE setCombineMode NOTIFY combineModeChanged)
    Q_PROPERTY(bool hasMadeSelection READ hasMadeSelection NOTIFY hasMadeSelectionChanged)
public:
    enum Mode : int
    {
        Replace = 0,
        Add = 1,
        Subtract = 2
    };
    enum DragState : int
    {
        Idle = 0,
        Drawing = 1,
        DraggingHandle = 2,
        MovingSelection = 3
    };
    // Entries of the application cursor table used by the selection tools.
    enum Cursor : int
    {
        SizeH = 5,
        SizeV = 6,
        SizeNeSw = 7,
        SizeNwSe = 8,
        CrossHair = 15,
        CrossHairAdd = 16,
        CrossHairSub = 17,
        LassoCursor = 18,
        LassoAddCursor = 19,
        LassoSubCursor = 20,
        MoveArrow = 21
    };

    explicit SelectionToolBase(QObject* parent = nullptr);
    ~SelectionToolBase() override;

    int featherSize() const { return m_featherSize; }
    void setFeatherSize(int size);
    int combineMode() const { return m_combineMode; }
    void setCombineMode(int mode);
    bool hasMadeSelection() const { return m_hasMadeSelection; }

    int effectiveMode() const { return m_effectiveMode; }
    int dragState() const { return m_dragState; }
    int hoveredHandle() const { return m_hoveredHandle; }

    // Commits the pending shape on the project the tool is active on; nothing when none is pending.
    Q_INVOKABLE void accept();
    // Drops the pending state; the selection and the shape data stay as they are.
    Q_INVOKABLE void cancel();

    bool editsSelection() const override { return true; }
    bool keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event) override;
    bool keyReleased(ImageCanvas* canvas, Project* project, QKeyEvent* event) override;
    void mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    void mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;

    // The combine mode the modifiers give: Replace with a clear selection, else Shift adds, Alt
    // subtracts, otherwise the chosen mode. moveHint is set for Ctrl with a selection.
    static int modeFor(bool selectionClear, Qt::KeyboardModifiers modifiers, int chosenMode, bool* moveHint);

Q_SIGNALS:
    void featherSizeChanged();
    void combineModeChanged();
    void hasMadeSelectionChanged();

protected:
    void activated(Project* project) override;
    void deactivated(Project* project) override;

    // Start a shape (drag state Drawing) or a handle drag (DraggingHandle).
    virtual void shapePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos,
                              Qt::KeyboardModifiers modifiers) = 0;
    // The pointer moved with the button down while drawing or dragging a handle.
    virtual void shapeDragged(ImageCanvas* canvas, Project* project, const Vec2f& pos,
                              Qt::KeyboardModifiers modifiers) = 0;
    // The release after a press.
    virtual void shapeReleased(ImageCanvas* canvas, Project* project, const Vec2f& pos,
                               Qt::KeyboardModifiers modifiers) = 0;
    // Moves without a button while not idle, after the release.
    virtual void shapeHovered(ImageCanvas*, Project*, const Vec2f&, Qt::KeyboardModifiers) {}
    // The command for the pending shape; the base fills in the combine mode and the feather.
    virtual SelectionToolCommand* commitShape(Project* project) = 0;
    virtual int handleAt(ImageCanvas*, const Vec2f&) const { return -1; }
    virtual bool hasHandles() const { return false; }
    // Called at the end of every commit, after the command ran.
    virtual void shapeCommitted() {}

    // Commits the pending shape or the selection move (see the class comment).
    void commit(Project* project);
    void setDragState(int state) { m_dragState = state; }
    void setHoveredHandle(int handle) { m_hoveredHandle = handle; }
    void setHasMadeSelection(bool value, bool notify);
    void setModeCursors(int replace, int add, int subtract);
    void chooseCursor(bool moveHint);
    void requestFullRepaint() { Q_EMIT repaintRequired(QRectF()); }
    // Shift, Control and Alt presses and releases while idle: the mode from the event's modifiers.
    bool modifierKey(Project* project, QKeyEvent* event);

private:
    void moveSelection(ImageCanvas* canvas, Project* project, const Vec2f& pos);

    int m_hoveredHandle = -1;
    bool m_hasMadeSelection = false;
    int m_combineMode = Replace;
    int m_effectiveMode = Replace;
    int m_savedMode = Replace;
    int m_dragState = Idle;
    QPointF m_moveOrigin;
    int m_featherSize = 0;
    bool m_justPressed = false;
    int m_replaceCursor = CrossHair;
    int m_addCursor = CrossHairAdd;
    int m_subtractCursor = CrossHairSub;
};
