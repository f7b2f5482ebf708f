#pragma once

#include "document/commands/EditTextCommand.h"
#include "document/Tool.h"

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTextCharFormat>

class QMimeData;
class QTextCursor;
class QTextDocument;
class TextLayer;

// The "Text" tool (T): a click on empty canvas makes a text layer there and starts editing it, a
// click into the current text layer places the caret, typing and the clipboard and cursor keys edit
// the text through the tool's own cursor, and a drag of the band around the text moves the layer
// (one "Move Text" step). Every edit of the document becomes one undo step of the project.
//
// The character formatting (family, size, colour, flags) lives in the tool: a write applies to the
// selection while editing, else to the whole text; it is read back from the character at the caret.
// Sizes are points at the project's resolution, stored in the document in points of the desktop.
//
// GUI thread only.
class TextTool : public Tool, public TextCursorHost
{
    Q_OBJECT
    Q_PROPERTY(int align READ align WRITE setAlign NOTIFY alignChanged)
    Q_PROPERTY(QColor textColour READ textColour WRITE setTextColour NOTIFY textColourChanged)
    Q_PROPERTY(float pointSize READ pointSize WRITE setPointSize NOTIFY pointSizeChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily WRITE setFontFamily NOTIFY fontFamilyChanged)
    Q_PROPERTY(bool bold READ bold WRITE setBold NOTIFY boldChanged)
    Q_PROPERTY(bool italic READ italic WRITE setItalic NOTIFY italicChanged)
    Q_PROPERTY(bool underline READ underline WRITE setUnderline NOTIFY underlineChanged)
    Q_PROPERTY(bool strikeThrough READ strikeThrough WRITE setStrikeThrough NOTIFY strikeThroughChanged)
public:
    // Cursor table entries the tool shows besides the arrow.
    enum : int
    {
        IBeamCursor = 12,
        MoveArrowCursor = 21
    };
    // Pasted markup or text longer than this (in characters) is refused.
    static constexpr int MaxPasteLength = 1 << 20;
    // Pasted markup nesting frames or tables deeper than this is pasted as plain text.
    static constexpr int MaxPasteFrameDepth = 16;

    explicit TextTool(QObject* parent = nullptr);
    ~TextTool() override;

    int align() const { return m_align; }
    void setAlign(int align);
    QColor textColour() const { return m_textColour; }
    void setTextColour(const QColor& colour);
    float pointSize() const { return m_pointSize; }
    void setPointSize(float size);
    QString fontFamily() const { return m_fontFamily; }
    void setFontFamily(const QString& family);
    bool bold() const { return m_bold; }
    void setBold(bool bold);
    bool italic() const { return m_italic; }
    void setItalic(bool italic);
    bool underline() const { return m_underline; }
    void setUnderline(bool underline);
    bool strikeThrough() const { return m_strikeThrough; }
    void setStrikeThrough(bool strikeThrough);

    Q_INVOKABLE void blockKeyboardInput(bool block) { m_keyboardBlocked = block; }
    bool isKeyboardBlocked() const { return m_keyboardBlocked; }

    bool isEditing() const { return m_editing; }
    TextLayer* layer() const;
    QTextCursor* currentTextCursor() override;
    int dragMode() const { return m_dragMode; }
    bool isOverFrame() const { return m_overFrame; }

    // Dots per inch of the desktop the text is set for: the screen's physical vertical resolution, its
    // logical one when that is not a positive finite number, 96 without a screen. A positive override
    // (for tests) replaces the screen's figures; 0 removes it.
    static double desktopDpi();
    static void setDesktopDpiOverride(double dpi);

    // The document position at an image point, -1 for none. Dragging lifts the limits of the first
    // and last lines and the horizontal limit.
    int hitTest(const QPointF& imagePos, bool dragging) const;

    // The clipboard data of the current selection (markup and plain text); null without a selection.
    QMimeData* selectionMimeData() const;
    // Inserts clipboard data at the cursor: markup without loading anything it names, else text.
    // False when nothing was inserted.
    bool insertMimeData(const QMimeData* data);

    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;
    QString toolName() const override;
    bool keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event) override;
    bool takesRepeatedKeys() const override;
    void mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    void mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    QString basicControls() const override { return QStringLiteral("ToolControls/Text.qml"); }
    QString icon() const override { return QStringLiteral("Images/Icons/Text"); }

public Q_SLOTS:
    void onDocumentEdited();

Q_SIGNALS:
    void alignChanged();
    void textColourChanged();
    void pointSizeChanged();
    void fontFamilyChanged();
    void boldChanged();
    void italicChanged();
    void underlineChanged();
    void strikeThroughChanged();

protected:
    void activated(Project* project) override;
    void deactivated(Project* project) override;

private:
    // A layer is held and the tool's cursor is on its current document.
    bool holdsLiveCursor() const;
    void hold(TextLayer* layer);
    // Editing off, no layer, no cursor.
    void drop();
    void makeCursor(int position);
    void stopEditing();
    // Applies one property to the selection (the whole text when not editing).
    void applyFormat(const QTextCharFormat& format);
    QTextCharFormat toolFormat() const;
    double storedPointSize() const;
    void readBack();
    // The point mapped into the text's own frame (the inverse layer transform about its position).
    QPointF toTextSpace(const QPointF& imagePos) const;
    QRect placedTextBounds() const;
    // Moves the caret n lines (keeping the anchor when asked) at the remembered x.
    void moveLines(int n, bool keepAnchor);
    void copy();
    void paste();
    void repaintAll();

    bool m_editing = false;
    bool m_keyboardBlocked = false;
    QTextCursor* m_cursor = nullptr;
    QPointer<TextLayer> m_layer;
    QPointer<QTextDocument> m_connected;
    int m_dragMode = 0;
    int m_rememberedX = -1;
    int m_resolution = 96;
    QColor m_textColour;
    float m_pointSize = 24.0f;
    QString m_fontFamily;
    bool m_bold = false;
    bool m_italic = false;
    bool m_underline = false;
    bool m_strikeThrough = false;
    int m_align = 0;
    QPointF m_moveStart;
    QPointF m_moveOffset;
    bool m_overFrame = false;
};
