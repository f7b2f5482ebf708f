/*
 * Edits the text of TextLayer documents. The tool holds one layer and a heap QTextCursor into its
 * document. Each undo command that document adds is turned into an EditTextCommand run by the main
 * window. A press inside the held layer's text places or extends the cursor, a press in the
 * 10-pixel band around its bounds starts a move, and a press elsewhere creates a new text layer.
 * The formatting setters merge a char format into the selection, or into the whole document when
 * not editing, and readBack copies the cursor's format back into the tool's properties. Point
 * sizes are stored scaled by the project resolution over the desktop DPI.
 */
#include "tools/TextTool.h"

#include "tools/FontFamilyNames.h"

#include "document/commands/EditTextCommand.h"
#include "document/layers/Layer.h"
#include "document/commands/MoveTextCommand.h"
#include "document/commands/NewLayerCommand.h"
#include "document/Project.h"
#include "document/layers/TextLayer.h"
#include "filters/ImageCanvas.h"
#include "filters/MainWindow.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMutexLocker>
#include <QPainter>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A value of 0, negative or non-finite means there is no override.
double g_dpiOverride = 0.0;

// NaN gives 0 and values clamp to ±1073741824, so the int conversion below is always in range.
// Anything else truncates toward zero.
int truncated(double v)
{
    if (!(v == v)) return 0;
    if (v >= 1073741824.0) return 1073741824;
    if (v <= -1073741824.0) return -1073741824;
    return int(v);
}

// Halves round upward.
int roundedHalfUp(double v)
{
    // 2.5 gives 3 and -2.5 gives -2.
    return truncated(std::floor(v + 0.5));
}

// One laid-out line of the text as the layer stacks them: its block's position and its top in the
// text's own frame (the layer position at 0, 0).
struct PlacedLine
{
    QTextLine line;
    int blockPosition;
    int top;
};

std::vector<PlacedLine> placedLines(QTextDocument* doc)
{
    std::vector<PlacedLine> lines;
    if (!doc) return lines;
    // The result is unused. The call forces the document to be laid out so that each block's
    // layout has its lines.
    doc->documentLayout()->documentSize();
    int y = 0;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        if (!layout) continue;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // Tops accumulate as truncated line heights: heights of 12.6 give tops 0, 12 and 24,
            // since 12 + 12.6 truncates to 24.
            lines.push_back({line, block.position(), y});
            y = truncated(double(y) + line.height());
        }
    }
    return lines;
}

// The index into lines of the line holding a document position, -1 for none.
int lineOfPosition(const std::vector<PlacedLine>& lines, QTextDocument* doc, int position)
{
    // A line is matched by its block's position plus its line number within the block.
    const QTextBlock block = doc->findBlock(position);
    if (!block.isValid() || !block.layout()) return -1;
    const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
    if (!line.isValid()) return -1;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].blockPosition == block.position() && lines[i].line.lineNumber() == line.lineNumber())
            return int(i);
    return -1;
}

// How deep frames (tables included) nest in a document; walked without recursion.
int frameDepth(QTextDocument* doc)
{
    int deepest = 0;
    std::vector<std::pair<QTextFrame*, int>> pending{{doc->rootFrame(), 0}};
    while (!pending.empty()) {
        const auto [frame, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        // The walk stops as soon as the limit is passed. Over-deep markup therefore returns a
        // value above MaxPasteFrameDepth without visiting the whole tree.
        if (deepest > TextTool::MaxPasteFrameDepth) break;
        for (QTextFrame* child : frame->childFrames()) pending.push_back({child, depth + 1});
    }
    return deepest;
}

QString withoutControlCharacters(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f) out.append(c);
    return out;
}

} // namespace

TextTool::TextTool(QObject* parent) : Tool(parent), m_textColour(Qt::black)
{
    // Arial, or the face the font system draws for it where Arial is not installed: the controls
    // then name the font the text really gets.
    m_fontFamily = installedFamilyFor(QFont::substitute(QStringLiteral("Arial")));
    setShortcut(QKeySequence(Qt::Key_T));
}

TextTool::~TextTool()
{
    // The tool owns m_cursor.
    delete m_cursor;
}

QString TextTool::toolName() const
{
    return QCoreApplication::translate("TextTool", "Text");
}

TextLayer* TextTool::layer() const
{
    return m_layer.data();
}

QTextCursor* TextTool::currentTextCursor()
{
    return m_cursor;
}

// Tried in order: the override, then the screen's physical DPI, then its logical DPI, then 96.
double TextTool::desktopDpi()
{
    if (g_dpiOverride > 0.0 && std::isfinite(g_dpiOverride)) return g_dpiOverride;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 96.0;
    const double physical = screen->physicalDotsPerInchY();
    if (physical > 0.0 && std::isfinite(physical)) return physical;
    const double logical = screen->logicalDotsPerInchY();
    if (logical > 0.0 && std::isfinite(logical)) return logical;
    return 96.0;
}

void TextTool::setDesktopDpiOverride(double dpi)
{
    g_dpiOverride = dpi;
}

double TextTool::storedPointSize() const
{
    // For example, 12 pt on a 300 DPI project with a 96 DPI desktop is stored as 12 * 300 / 96 =
    // 37.5.
    return double(m_pointSize) * double(m_resolution) / desktopDpi();
}

// ---- Holding a layer ----

bool TextTool::holdsLiveCursor() const
{
    // The cursor must point into the layer's current document; a cursor into any other document
    // counts as dead.
    return m_layer && m_cursor && !m_cursor->isNull() && m_cursor->document() == m_layer->document();
}

void TextTool::makeCursor(int position)
{
    // The old document is disconnected first, so only the held document's edits create
    // EditTextCommands.
    if (m_connected) disconnect(m_connected, nullptr, this, nullptr);
    m_connected = nullptr;
    delete m_cursor;
    m_cursor = nullptr;
    if (!m_layer || !m_layer->document()) return;
    m_cursor = new QTextCursor(m_layer->document());
    // The last valid position is characterCount() - 1, because the count includes the final
    // paragraph separator. An empty document gives position 0.
    m_cursor->setPosition(std::clamp(position, 0, std::max(0, m_layer->document()->characterCount() - 1)));
    m_connected = m_layer->document();
    connect(m_connected, &QTextDocument::undoCommandAdded, this, &TextTool::onDocumentEdited);
}

// Takes the layer and its alignment, but makes no cursor; makeCursor must follow before
// holdsLiveCursor is true.
void TextTool::hold(TextLayer* layer)
{
    m_layer = layer;
    if (layer && layer->align() != m_align) {
        m_align = layer->align();
        Q_EMIT alignChanged();
    }
}

void TextTool::drop()
{
    m_editing = false;
    m_dragMode = 0;
    if (m_connected) disconnect(m_connected, nullptr, this, nullptr);
    m_connected = nullptr;
    delete m_cursor;
    m_cursor = nullptr;
    m_layer = nullptr;
}

void TextTool::stopEditing()
{
    m_editing = false;
    m_dragMode = 0;
}

void TextTool::activated(Project* project)
{
    m_dragMode = 0;
    if (!project) return;
    // Projects with no DPI are treated as 96. m_resolution feeds every point-size conversion.
    m_resolution = project->dpi() > 0 ? project->dpi() : 96;
    QMutexLocker lock(&project->mutex());
    // The held layer survives only if it is still the current layer and its cursor is live.
    // Otherwise the current layer is taken up if it is a text layer, with the cursor at 0.
    if (!(m_layer && project->currentLayer() == m_layer.data() && holdsLiveCursor())) drop();
    if (!m_layer) {
        if (auto* text = qobject_cast<TextLayer*>(project->currentLayer())) {
            hold(text);
            makeCursor(0);
            readBack();
        }
    } else {
        readBack();
    }
}

void TextTool::deactivated(Project*)
{
    if (m_editing) repaintAll();
}

void TextTool::repaintAll()
{
    Q_EMIT repaintRequired(QRectF());
}

// ---- Formatting ----

QTextCharFormat TextTool::toolFormat() const
{
    QTextCharFormat format;
    format.setFontFamilies(QStringList{m_fontFamily});
    format.setFontPointSize(storedPointSize());
    format.setForeground(QBrush(m_textColour));
    format.setFontWeight(m_bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(m_italic);
    format.setUnderlineStyle(m_underline ? QTextCharFormat::SingleUnderline : QTextCharFormat::NoUnderline);
    format.setFontStrikeOut(m_strikeThrough);
    return format;
}

void TextTool::applyFormat(const QTextCharFormat& format)
{
    if (!holdsLiveCursor()) return;
    // Outside editing, the whole document becomes the selection, so a property change restyles all
    // of the text.
    if (!m_editing) m_cursor->select(QTextCursor::Document);
    m_cursor->mergeCharFormat(format);
    repaintAll();
}

void TextTool::setAlign(int align)
{
    if (align == m_align) return;
    m_align = align;
    // A held layer takes the new alignment as well.
    if (m_layer) m_layer->setAlign(align);
    Q_EMIT alignChanged();
}

void TextTool::setTextColour(const QColor& colour)
{
    if (colour == m_textColour) return;
    m_textColour = colour;
    QTextCharFormat format;
    format.setForeground(QBrush(colour));
    applyFormat(format);
    Q_EMIT textColourChanged();
}

void TextTool::setPointSize(float size)
{
    // Sizes that are non-finite, zero or negative are ignored.
    if (size == m_pointSize || !std::isfinite(size) || size <= 0.0f) return;
    m_pointSize = size;
    QTextCharFormat format;
    format.setFontPointSize(storedPointSize());
    applyFormat(format);
    Q_EMIT pointSizeChanged();
}

void TextTool::setFontFamily(const QString& family)
{
    if (family == m_fontFamily) return;
    m_fontFamily = family;
    QTextCharFormat format;
    format.setFontFamilies(QStringList{family});
    applyFormat(format);
    Q_EMIT fontFamilyChanged();
}

void TextTool::setBold(bool bold)
{
    if (bold == m_bold) return;
    m_bold = bold;
    QTextCharFormat format;
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    applyFormat(format);
    Q_EMIT boldChanged();
}

void TextTool::setItalic(bool italic)
{
    if (italic == m_italic) return;
    m_italic = italic;
    QTextCharFormat format;
    format.setFontItalic(italic);
    applyFormat(format);
    Q_EMIT italicChanged();
}

void TextTool::setUnderline(bool underline)
{
    if (underline == m_underline) return;
    m_underline = underline;
    QTextCharFormat format;
    format.setUnderlineStyle(underline ? QTextCharFormat::SingleUnderline : QTextCharFormat::NoUnderline);
    applyFormat(format);
    Q_EMIT underlineChanged();
}

void TextTool::setStrikeThrough(bool strikeThrough)
{
    if (strikeThrough == m_strikeThrough) return;
    m_strikeThrough = strikeThrough;
    QTextCharFormat format;
    format.setFontStrikeOut(strikeThrough);
    applyFormat(format);
    Q_EMIT strikeThroughChanged();
}

void TextTool::readBack()
{
    if (!holdsLiveCursor()) return;
    const QTextCharFormat format = m_cursor->charFormat();
    if (format.hasProperty(QTextFormat::FontPointSize) && format.fontPointSize() > 0.0) {
        // This is the inverse of storedPointSize: 37.5 * 96 / 300 = 12.
        const float size = float(format.fontPointSize() * desktopDpi() / double(m_resolution));
        if (std::isfinite(size) && size != m_pointSize) {
            m_pointSize = size;
            Q_EMIT pointSizeChanged();
        }
    }
    if (format.hasProperty(QTextFormat::ForegroundBrush)) {
        const QColor colour = format.foreground().color();
        if (colour != m_textColour) {
            m_textColour = colour;
            Q_EMIT textColourChanged();
        }
    }
    // Only the first family is compared, and an empty list leaves the family unchanged.
    const QString family = format.fontFamilies().toStringList().value(0);
    if (!family.isEmpty() && family != m_fontFamily) {
        m_fontFamily = family;
        Q_EMIT fontFamilyChanged();
    }
    // Any weight above Normal counts as bold.
    const bool bold = format.fontWeight() > QFont::Normal;
    if (bold != m_bold) {
        m_bold = bold;
        Q_EMIT boldChanged();
    }
    if (format.fontItalic() != m_italic) {
        m_italic = format.fontItalic();
        Q_EMIT italicChanged();
    }
    const bool underline = format.fontUnderline();
    if (underline != m_underline) {
        m_underline = underline;
        Q_EMIT underlineChanged();
    }
    if (format.fontStrikeOut() != m_strikeThrough) {
        m_strikeThrough = format.fontStrikeOut();
        Q_EMIT strikeThroughChanged();
    }
}

void TextTool::onDocumentEdited()
{
    if (!m_layer || !m_layer->document()) return;
    // Without a main window the command is deleted.
    auto* command = new EditTextCommand(this, m_layer->document());
    if (mainWindow)
        mainWindow->runCommand(command, this);
    else
        delete command;
}

// ---- Geometry ----

QPointF TextTool::toTextSpace(const QPointF& imagePos) const
{
    // Points are mapped through the inverse of the layer's transform, taken about the truncated
    // layer position. A non-invertible transform leaves them unmapped.
    const QPointF origin(truncated(m_layer->position().x()), truncated(m_layer->position().y()));
    bool invertible = false;
    const QTransform inverse = m_layer->transform().inverted(&invertible);
    if (!invertible) return imagePos;
    return inverse.map(imagePos - origin) + origin;
}

QRect TextTool::placedTextBounds() const
{
    const QPoint origin(truncated(m_layer->position().x()), truncated(m_layer->position().y()));
    return m_layer->textBounds().translated(origin);
}

int TextTool::hitTest(const QPointF& imagePos, bool dragging) const
{
    if (!m_layer || !m_layer->document()) return -1;
    const int lx = truncated(m_layer->position().x()), ly = truncated(m_layer->position().y());
    const QPointF p = toTextSpace(imagePos);
    const QRect b = placedTextBounds();
    const std::vector<PlacedLine> lines = placedLines(m_layer->document());
    for (size_t i = 0; i < lines.size(); ++i) {
        const PlacedLine& l = lines[i];
        const bool first = i == 0, last = i + 1 == lines.size();
        // The first line reaches up to the bounds' top and the last line down to their bottom, so
        // padding around the text still hits a line.
        const double top = first ? double(b.top()) : double(ly + l.top);
        const double bottom = last ? double(b.bottom()) : double(ly + l.top) + l.line.height();
        // While dragging, points above the first line or below the last still hit that line, and x
        // need not lie inside the bounds. A drag outside the text therefore still moves the
        // selection end.
        if (!(dragging && first) && p.y() < top) continue;
        if (!(dragging && last) && p.y() > bottom) continue;
        if (!dragging && (p.x() < b.left() || p.x() > b.right())) continue;
        const double x = p.x() - lx - TextLayer::alignmentOffset(l.line, m_layer->align());
        // The result is a document position: the block position plus the position within the line.
        return l.blockPosition + l.line.xToCursor(x);
    }
    return -1;
}

// ---- Pointer ----

void TextTool::mousePressed(ImageCanvas*, Project* project, const Vec2f& pos, float)
{
    if (!project) return;
    const QPointF p(pos.x, pos.y);
    const bool shift = inputModifiers() & Qt::ShiftModifier;
    // A layer that is no longer the current one (an undo took it away) is edited no more.
    if (m_editing && (!holdsLiveCursor() || project->currentLayer() != m_layer.data())) drop();
    bool done = false;
    if (m_editing) {
        const QPointF t = toTextSpace(p);
        const QPoint tp(roundedHalfUp(t.x()), roundedHalfUp(t.y()));
        const QRect b = placedTextBounds();
        // Text space is rounded to whole pixels and compared with the bounds grown and shrunk by
        // 10. Outside the outer rectangle editing stops. Inside the inner rectangle the press
        // places the caret, or extends the selection with Shift. In the band between them the
        // press starts a move. In every one of these cases done is set, so no new layer is made.
        const QRect outer = b.adjusted(-10, -10, 10, 10), inner = b.adjusted(10, 10, -10, -10);
        if (!outer.contains(tp)) {
            stopEditing();
        } else if (inner.contains(tp)) {
            const int at = hitTest(p, false);
            if (at >= 0) m_cursor->setPosition(at, shift ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
            m_dragMode = 1;
            readBack();
        } else {
            m_dragMode = 2;
            m_moveStart = m_layer->position();
            m_moveOffset = m_layer->position() - p;
        }
        done = true;
    }
    if (!done) {
        if (auto* text = qobject_cast<TextLayer*>(project->currentLayer())) {
            // m_layer is swapped only for the hit test, since hitTest reads the held layer.
            TextLayer* previous = m_layer;
            m_layer = text;
            const int at = hitTest(p, false);
            m_layer = previous;
            if (at >= 0) {
                // A different layer, or a dead cursor, makes the tool take the layer afresh with a
                // cursor at the hit.
                if (m_layer != text || !holdsLiveCursor()) {
                    drop();
                    hold(text);
                    makeCursor(at);
                } else {
                    m_cursor->setPosition(at);
                }
                m_editing = true;
                m_dragMode = 1;
                readBack();
                done = true;
            }
        }
    }
    if (!done) {
        auto* command = new NewLayerCommand;
        command->setLayerType(Layer::LayerType_Text);
        if (mainWindow)
            mainWindow->runCommand(command, this);
        else
            delete command;
        // The layer that is current after the command ran is the one taken up.
        auto* text = qobject_cast<TextLayer*>(project->currentLayer());
        drop();
        if (text && text->document()) {
            {
                QMutexLocker lock(&project->mutex());
                text->setPosition(p);
            }
            text->setAlign(m_align);
            // The formatting setup runs before makeCursor connects undoCommandAdded. The stacks
            // are cleared afterwards, so the setup leaves no undo step and no EditTextCommand.
            hold(text);
            QTextCursor setup(text->document());
            const QTextCharFormat format = toolFormat();
            setup.mergeBlockCharFormat(format);
            setup.mergeCharFormat(format);
            setup.insertText(QStringLiteral("a"));
            setup.deletePreviousChar();
            text->document()->clearUndoRedoStacks();
            makeCursor(0);
            m_editing = true;
        }
    }
    // -1 means no column is remembered for up and down moves.
    m_rememberedX = -1;
    repaintAll();
}

void TextTool::mouseMoved(ImageCanvas*, Project* project, const Vec2f& pos, float pressure)
{
    const QPointF p(pos.x, pos.y);
    // A non-zero pressure is a drag: mode 1 extends the selection and mode 2 moves the layer.
    if (pressure != 0.0f) {
        if (m_dragMode == 0) return;
        if (!holdsLiveCursor()) {
            m_dragMode = 0;
            return;
        }
        if (m_dragMode == 1) {
            const int at = hitTest(p, true);
            if (at >= 0) m_cursor->setPosition(at, QTextCursor::KeepAnchor);
            readBack();
        } else if (m_dragMode == 2) {
            QPointF to = p + m_moveOffset;
            // Shift keeps the larger axis of the move. An offset of (30, -10) from the start keeps
            // x and resets y to the start.
            if (inputModifiers() & Qt::ShiftModifier) {
                const QPointF d = to - m_moveStart;
                if (std::fabs(d.x()) >= std::fabs(d.y()))
                    to.setY(m_moveStart.y());
                else
                    to.setX(m_moveStart.x());
            }
            {
                QMutexLocker lock(project ? &project->mutex() : nullptr);
                m_layer->setPosition(to);
            }
            if (project) project->recomposite();
        }
        repaintAll();
        return;
    }
    // The release commits a single move from the press position to the current one, even when the
    // layer did not move.
    if (m_dragMode == 2 && m_layer) {
        auto* command = new MoveTextCommand(m_layer, m_moveStart, m_layer->position());
        if (mainWindow)
            mainWindow->runCommand(command, this);
        else
            delete command;
    }
    m_dragMode = 0;
    int index = IBeamCursor;
    bool overFrame = false;
    if (m_layer && m_editing) {
        const QPointF t = toTextSpace(p);
        const QPoint tp(roundedHalfUp(t.x()), roundedHalfUp(t.y()));
        const QRect b = placedTextBounds();
        const QRect outer = b.adjusted(-10, -10, 10, 10), inner = b.adjusted(10, 10, -10, -10);
        if (!outer.contains(tp)) {
            index = Arrow;
        } else if (!inner.contains(tp)) {
            index = MoveArrowCursor;
            overFrame = true;
        }
    } else if (m_layer) {
        // A held layer that is not being edited shows an I-beam only over its text bounds.
        index = placedTextBounds().contains(toTextSpace(p).toPoint()) ? int(IBeamCursor) : int(Arrow);
    }
    if (overFrame != m_overFrame) {
        m_overFrame = overFrame;
        repaintAll();
    }
    if (index != cursorIndex()) setCursorIndex(index);
}

// ---- Keys ----

bool TextTool::takesRepeatedKeys() const
{
    return m_editing && !m_keyboardBlocked && holdsLiveCursor() && project() &&
           project()->currentLayer() == m_layer.data();
}

void TextTool::moveLines(int n, bool keepAnchor)
{
    QTextDocument* doc = m_layer->document();
    const std::vector<PlacedLine> lines = placedLines(doc);
    const int current = lineOfPosition(lines, doc, m_cursor->position());
    if (current < 0 || lines.empty()) return;
    const int align = m_layer->align();
    const PlacedLine& here = lines[size_t(current)];
    // The column is remembered in view x, alignment offset included. Repeated up and down moves
    // then keep the same x across lines with different offsets, until another key resets it.
    if (m_rememberedX == -1)
        m_rememberedX = truncated(here.line.cursorToX(m_cursor->position() - here.blockPosition)) +
                        TextLayer::alignmentOffset(here.line, align);
    // The target line is clamped, so moving past either end lands on the first or last line.
    const int target = std::clamp(current + n, 0, int(lines.size()) - 1);
    const PlacedLine& there = lines[size_t(target)];
    const int at = there.blockPosition +
                   there.line.xToCursor(double(m_rememberedX - TextLayer::alignmentOffset(there.line, align)));
    m_cursor->setPosition(at, keepAnchor ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
}

bool TextTool::keyPressed(ImageCanvas*, Project* project, QKeyEvent* event)
{
    if (!event || !m_editing || m_keyboardBlocked || !holdsLiveCursor()) return false;
    if (!project || project->currentLayer() != m_layer.data()) return false;
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Keys with Alt are left to others.
    if (mods & Qt::AltModifier) return false;
    const bool shift = mods & Qt::ShiftModifier;
    const QTextCursor::MoveMode mode = shift ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    const int key = event->key();
    bool keepX = false;
    if (mods & Qt::ControlModifier) {
        switch (key) {
        case Qt::Key_A:
            m_cursor->select(QTextCursor::Document);
            break;
        case Qt::Key_C:
        case Qt::Key_Insert:
            copy();
            break;
        case Qt::Key_V:
            paste();
            break;
        case Qt::Key_X:
            copy();
            // Without a selection this deletes the character after the caret. The same holds for
            // Shift+Delete below, which copies first.
            m_cursor->deleteChar();
            break;
        case Qt::Key_Home:
            m_cursor->movePosition(QTextCursor::Start, mode);
            break;
        case Qt::Key_End:
            m_cursor->movePosition(QTextCursor::End, mode);
            break;
        case Qt::Key_Left:
            m_cursor->movePosition(QTextCursor::PreviousWord, mode);
            break;
        case Qt::Key_Right:
            m_cursor->movePosition(QTextCursor::NextWord, mode);
            break;
        default:
            return false;
        }
    } else {
        switch (key) {
        case Qt::Key_Escape:
            stopEditing();
            break;
        case Qt::Key_Backspace:
            m_cursor->deletePreviousChar();
            break;
        case Qt::Key_Insert:
            if (shift) paste();
            break;
        case Qt::Key_Delete:
            if (shift) copy();
            m_cursor->deleteChar();
            break;
        case Qt::Key_Home:
            m_cursor->movePosition(QTextCursor::StartOfLine, mode);
            break;
        case Qt::Key_End:
            m_cursor->movePosition(QTextCursor::EndOfLine, mode);
            break;
        case Qt::Key_Left:
            m_cursor->movePosition(QTextCursor::Left, mode);
            break;
        case Qt::Key_Right:
            m_cursor->movePosition(QTextCursor::Right, mode);
            break;
        case Qt::Key_Up:
            moveLines(-1, shift);
            keepX = true;
            break;
        case Qt::Key_Down:
            moveLines(1, shift);
            keepX = true;
            break;
        case Qt::Key_PageUp:
            moveLines(-10, shift);
            keepX = true;
            break;
        case Qt::Key_PageDown:
            moveLines(10, shift);
            keepX = true;
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            m_cursor->insertBlock();
            break;
        default: {
            // Any other key inserts its text without control characters. The key is consumed even
            // when nothing is inserted.
            const QString text = withoutControlCharacters(event->text());
            if (!text.isEmpty()) m_cursor->insertText(text);
            break;
        }
        }
    }
    // Only vertical moves keep the remembered column.
    if (!keepX) m_rememberedX = -1;
    readBack();
    repaintAll();
    return true;
}

// ---- Clipboard ----

QMimeData* TextTool::selectionMimeData() const
{
    // Null when nothing is selected. Otherwise the caller owns the data until it is handed to the
    // clipboard.
    if (!m_cursor || !m_cursor->hasSelection()) return nullptr;
    const QTextDocumentFragment fragment = m_cursor->selection();
    auto* data = new QMimeData;
    data->setHtml(fragment.toHtml());
    data->setText(fragment.toPlainText());
    return data;
}

void TextTool::copy()
{
    QMimeData* data = selectionMimeData();
    if (!data) return;
    // The clipboard takes the data; it is deleted here only when there is no clipboard.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setMimeData(data);
    else
        delete data;
}

void TextTool::paste()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard) insertMimeData(clipboard->mimeData());
}

bool TextTool::insertMimeData(const QMimeData* data)
{
    if (!data || !holdsLiveCursor()) return false;
    if (data->hasHtml()) {
        const QString html = data->html();
        // Over-long pastes are refused with a tip and change nothing.
        if (html.size() > MaxPasteLength) {
            showErrorTip(QCoreApplication::translate("TextTool", "The pasted text is too long"));
            return false;
        }
        // Parsed into a document of its own that loads nothing the markup names (a file named by an
        // image or a style sheet may be endless or huge); the layer's document loads nothing either.
        ResourceFreeTextDocument scratch;
        scratch.setResourceProvider([](const QUrl&) { return QVariant(QByteArray()); });
        scratch.setHtml(html);
        // Markup nested deeper than MaxPasteFrameDepth is inserted as plain text instead. Newlines
        // become spaces and control characters are removed, so it lands on the caret's line.
        if (frameDepth(&scratch) > MaxPasteFrameDepth)
            m_cursor->insertText(withoutControlCharacters(scratch.toPlainText().replace(QChar('\n'), QChar(' '))));
        else
            m_cursor->insertFragment(QTextDocumentFragment(&scratch));
        return true;
    }
    if (data->hasText()) {
        const QString text = data->text();
        if (text.size() > MaxPasteLength) {
            showErrorTip(QCoreApplication::translate("TextTool", "The pasted text is too long"));
            return false;
        }
        // Plain text is inserted as it is, with only the length check.
        m_cursor->insertText(text);
        return true;
    }
    return false;
}

// ---- Overlay ----

void TextTool::paintOverlay(QPainter* painter, ImageCanvas* canvas)
{
    if (!painter || !canvas || !m_editing || !holdsLiveCursor()) return;
    if (project() && project()->currentLayer() != m_layer.data()) return;
    const QPointF position = m_layer->position();
    const int lx = truncated(position.x()), ly = truncated(position.y());
    const QPointF viewOrigin = canvas->imageToView(float(lx), float(ly));
    const float zoom = canvas->zoom();
    painter->save();
    // The painter works in the layer's text space. It is translated to the view position of the
    // truncated layer origin, scaled by the zoom, and then given the layer's transform. Difference
    // mode makes the white selection, caret and frame invert whatever lies beneath them.
    painter->translate(viewOrigin);
    painter->scale(zoom, zoom);
    painter->setTransform(m_layer->transform(), true);
    painter->setCompositionMode(QPainter::CompositionMode_Difference);
    const int align = m_layer->align();
    const int selStart = m_cursor->selectionStart(), selEnd = m_cursor->selectionEnd();
    const int caret = m_cursor->position();
    QTextDocument* doc = m_layer->document();
    const std::vector<PlacedLine> lines = placedLines(doc);
    const int caretLine = lineOfPosition(lines, doc, caret);
    for (size_t i = 0; i < lines.size(); ++i) {
        const PlacedLine& l = lines[i];
        const int offset = TextLayer::alignmentOffset(l.line, align);
        const int lineStart = l.blockPosition + l.line.textStart();
        const int lineEnd = lineStart + l.line.textLength();
        const double h = l.line.height();
        // The selection is clipped to each line's text range. A line is filled only where [a, b)
        // is non-empty.
        const int a = std::max(selStart, lineStart), b = std::min(selEnd, lineEnd);
        if (a < b) {
            const double x0 = l.line.cursorToX(a - l.blockPosition) + offset;
            const double x1 = l.line.cursorToX(b - l.blockPosition) + offset;
            painter->fillRect(QRectF(x0, l.top, x1 - x0, h), Qt::white);
        }
        if (int(i) == caretLine) {
            const double x = l.line.cursorToX(caret - l.blockPosition) + offset;
            painter->setPen(QPen(Qt::white, 0));
            painter->drawLine(QPointF(x, l.top), QPointF(x, l.top + h));
        }
    }
    const QRect bounds = m_layer->textBounds();
    if (!bounds.isNull()) {
        // While the pointer is over the move band, the frame is drawn with a wide yellowish pen.
        // Otherwise a cosmetic white pen is used.
        painter->setPen(m_overFrame ? QPen(QColor(220, 220, 20, 150), 10) : QPen(Qt::white, 0));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(bounds);
    }
    painter->restore();
}
