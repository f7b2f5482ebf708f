/*
 * Exercises a text layer whose content is a QTextDocument: its defaults, the bounds and rendered
 * surface derived from the laid-out lines plus a margin, its name taken from the first line, how
 * position, rotation, flips, image resizing and canvas resizing move it, rasterising, and the
 * undoable edit and move commands. Each test builds its own Project and TextLayer. Expected
 * rectangles are computed from Qt's own line metrics after layout, not hard-coded, so the bounds
 * tests hold for whatever font the system actually resolves.
 */
#include "document/layers/BitmapLayer.h"
#include "document/commands/EditTextCommand.h"
#include "document/commands/MoveTextCommand.h"
#include "document/Project.h"
#include "document/layers/TextLayer.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

#include <memory>

namespace {

// Provides the cursor that EditTextCommand asks its host for. The test sets the pointer directly:
// null means no cursor, or it can point at a cursor on the layer's document or on an unrelated
// document.
class FakeTextTool : public TextCursorHost
{
public:
    QTextCursor* currentTextCursor() override { return cursor; }
    QTextCursor* cursor = nullptr;
};

// The first line of a document after layout.
QTextLine firstLine(QTextDocument* doc)
{
    // Called only for its side effect of laying the document out, so that the first block's layout
    // has lines before lineAt(0) is read.
    doc->documentLayout()->documentSize();
    return doc->firstBlock().layout()->lineAt(0);
}

// Selecting the whole document and inserting over it replaces any earlier text and formats. The
// family and pixel size are fixed so that the bounds tests measure lines in a known format.
void setText(TextLayer* layer, const QString& text, int pixelSize = 20)
{
    QTextCursor cursor(layer->document());
    cursor.select(QTextCursor::Document);
    QTextCharFormat f;
    f.setFont(QFont(QStringLiteral("DejaVu Sans")));
    f.setProperty(QTextFormat::FontPixelSize, pixelSize);
    cursor.insertText(text, f);
}

} // namespace

class TestTextLayer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaults();
    void emptyDocument();
    void boundsOfOneLine_data();
    void boundsOfOneLine();
    void multipleLinesStack();
    void renderDrawsText();
    void nameFollowsFirstLine();
    void setPositionWholePixels();
    void resizeImageScalesSizes();
    void rotate180();
    void rotateQuarterTable_data();
    void rotateQuarterTable();
    void resizeCanvasMovesText();
    void rasteriseCrops();
    void editTextCommand();
    void editTextCommandDocumentGone();
    void moveTextCommand();
};

void TestTextLayer::defaults()
{
    Project p(100, 80);
    TextLayer layer(&p);
    QCOMPARE(layer.layerType(), Layer::LayerType_Text);
    QCOMPARE(layer.name(), QString());
    QCOMPARE(layer.align(), int(TextLayer::CentreJustify));
    QCOMPARE(layer.position(), QPointF(0, 0));
    QVERIFY(layer.transform().isIdentity());
    QCOMPARE(layer.document()->defaultFont().pixelSize(), 20);
    QVERIFY(layer.document()->defaultFont().kerning());
    // Before any text or update there is no rendered or pixel surface, yet a layer thumbnail
    // already exists.
    QVERIFY(!layer.renderedSurface());
    QVERIFY(!layer.pixelSurface());
    QVERIFY(layer.layerThumbnail());
}

void TestTextLayer::emptyDocument()
{
    Project p(50, 50);
    TextLayer layer(&p);
    QVERIFY(layer.textBounds().isNull());
    QVERIFY(layer.bounds().isNull());
    // After update the rendered surface exists but is empty, and renderContent then returns null
    // rather than a surface.
    layer.update();
    QVERIFY(layer.renderedSurface()->isEmpty());
    ImageSurface scratch(50, 50), below(50, 50);
    QVERIFY(!layer.renderContent(&scratch, &below, StepRect(QRect(0, 0, 50, 50))));
    // The composite is unchanged by an empty text layer, whatever the pixels below.
    auto* under = new BitmapLayer(&p, 50, 50);
    under->pixels()->fill(0x80336699u);
    p.insertLayer(under, nullptr);
    auto* text = new TextLayer(&p);
    // Multiply is used so that an empty layer which still took part in blending would show in the
    // result; the pixel below must come through unchanged.
    text->setBlendMode(Layer::BlendMode_Multiply);
    p.insertLayer(text, nullptr);
    ImageSurface out(50, 50);
    p.renderVisibleLayers(&out, StepRect(QRect(0, 0, 50, 50)));
    QCOMPARE(out.pixel(10, 10), 0x80336699u);
}

void TestTextLayer::boundsOfOneLine_data()
{
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<int>("align");
    QTest::newRow("small centred") << 20 << int(TextLayer::CentreJustify);
    QTest::newRow("small left") << 20 << int(TextLayer::LeftJustify);
    QTest::newRow("small right") << 20 << int(TextLayer::RightJustify);
    QTest::newRow("tall centred") << 60 << int(TextLayer::CentreJustify);
}

void TestTextLayer::boundsOfOneLine()
{
    QFETCH(int, pixelSize);
    QFETCH(int, align);
    Project p(400, 300);
    TextLayer layer(&p);
    layer.setAlign(align);
    layer.setPositionDirect(100.0f, 50.0f);
    setText(&layer, QStringLiteral("Hello world"), pixelSize);
    const QTextLine line = firstLine(layer.document());
    // Bounds are in layer coordinates around the position. The width is the line's natural width,
    // the height is the line height, and the padding is max(10, h / 4). For example, w = 100, h =
    // 23, centred: x0 = -50, margin 10, so the bounds run from (-60, -10) to (59, 32).
    const int w = int(line.naturalTextWidth()), h = int(line.height());
    const int margin = std::max(10, h / 4);
    // The centred offset truncates -0.5 × the unrounded width toward zero. It is not computed as
    // -w / 2, so it matches alignmentOffset for odd and fractional widths.
    const int x0 = align == TextLayer::CentreJustify  ? int(line.naturalTextWidth() * -0.5)
                   : align == TextLayer::RightJustify ? -w
                                                      : 0;
    QCOMPARE(TextLayer::alignmentOffset(line, align), x0);
    const QRect expected(QPoint(x0 - margin, -margin), QPoint(x0 + w + margin - 1, h + margin - 1));
    QCOMPARE(layer.textBounds(), expected);
    // The rendered surface and the layer's bounds are the same rectangle, moved by the position
    // (100, 50).
    QCOMPARE(layer.renderedSurface()->rect(), expected.translated(100, 50));
    QCOMPARE(layer.bounds(), expected.translated(100, 50));
    // A 60-pixel line is taller than 40, so h / 4 wins over 10. This checks that the data actually
    // reaches the second branch of the margin.
    if (pixelSize == 60) QVERIFY(margin > 10);
}

void TestTextLayer::multipleLinesStack()
{
    Project p(400, 300);
    TextLayer layer(&p);
    layer.setAlign(TextLayer::LeftJustify);
    // The "\n" passed to insertText starts a second block, hence blockCount 2.
    setText(&layer, QStringLiteral("one\nsecond line"));
    QTextDocument* doc = layer.document();
    doc->documentLayout()->documentSize();
    int bottom = 0, right = 0, tallest = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (int i = 0; i < b.layout()->lineCount(); ++i) {
            const QTextLine l = b.layout()->lineAt(i);
            right = std::max(right, int(l.naturalTextWidth()));
            tallest = std::max(tallest, int(l.height()));
            // The bottom edge is the running sum of line heights, truncated at each step. The
            // right edge is the widest line, and the margin comes from the tallest line.
            bottom = int(bottom + l.height());
        }
    QCOMPARE(doc->blockCount(), 2);
    const int m = std::max(10, tallest / 4);
    QCOMPARE(layer.textBounds(), QRect(QPoint(-m, -m), QPoint(right + m - 1, bottom + m - 1)));
}

void TestTextLayer::renderDrawsText()
{
    Project p(300, 100);
    TextLayer layer(&p);
    layer.setPositionDirect(150.0f, 20.0f);
    QTextCursor cursor(layer.document());
    QTextCharFormat f;
    f.setForeground(QColor(255, 0, 0));
    // The text is inserted through a bare cursor rather than setText, so the document's default
    // font is what gets laid out.
    cursor.insertText(QStringLiteral("HHHH"), f);
    ImageSurface* s = layer.renderedSurface();
    QVERIFY(s && !s->isEmpty());
    int ink = 0;
    bool onlyRed = true;
    for (qsizetype i = 0; i < s->pixelCount(); ++i) {
        const unsigned px = s->bits()[i];
        if (px >> 24) {
            ++ink;
            // Any pixel with alpha must be near-pure red whatever its coverage. This shows the
            // colour channels are stored without premultiplying by alpha.
            if (((px >> 16) & 0xff) < 240 || ((px >> 8) & 0xff) > 15 || (px & 0xff) > 15) onlyRed = false;
        }
    }
    QVERIFY(ink > 20);
    QVERIFY(onlyRed); // straight-alpha red at every coverage (up to rounding)
    // Ink lies inside the padded margin, never on the surface's outer ring.
    for (int x = s->x; x < s->x + s->width(); ++x) {
        QCOMPARE(s->pixel(x, s->y) >> 24, 0u);
        QCOMPARE(s->pixel(x, s->y + s->height() - 1) >> 24, 0u);
    }
    // The rendered surface is the layer's content.
    ImageSurface scratch(300, 100);
    // renderContent hands back the layer's own rendered surface pointer, not a copy composited
    // into the scratch surfaces.
    QCOMPARE(layer.renderContent(&scratch, &scratch, StepRect(QRect(0, 0, 300, 100))), s);
}

void TestTextLayer::nameFollowsFirstLine()
{
    Project p(100, 100);
    TextLayer layer(&p);
    QTextCursor cursor(layer.document());
    cursor.insertText(QStringLiteral("Hi"));
    QCOMPARE(layer.name(), QStringLiteral("Hi"));
    cursor.insertText(QStringLiteral(" there"));
    QCOMPARE(layer.name(), QStringLiteral("Hi there"));
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("second"));
    // A second block does not change the name; only the first line counts.
    QCOMPARE(layer.name(), QStringLiteral("Hi there"));
    std::unique_ptr<Layer> copy(layer.clone());
    // The clone carries the text of both blocks and gets the "(Copy)" suffix. Editing the clone
    // afterwards leaves that name alone.
    QCOMPARE(copy->name(), QStringLiteral("Hi there(Copy)"));
    auto* textCopy = qobject_cast<TextLayer*>(copy.get());
    QCOMPARE(textCopy->document()->toPlainText(), QStringLiteral("Hi there\nsecond"));
    QTextCursor(textCopy->document()).insertText(QStringLiteral("X"));
    QCOMPARE(copy->name(), QStringLiteral("Hi there(Copy)"));
    layer.setName(QStringLiteral("Mine"));
    cursor.insertText(QStringLiteral("!"));
    // Once setName is called, later edits no longer rename the layer.
    QCOMPARE(layer.name(), QStringLiteral("Mine"));
}

void TestTextLayer::setPositionWholePixels()
{
    Project p(100, 100);
    TextLayer layer(&p);
    layer.setMask(new ImageSurface(QRect(0, 0, 4, 4)));
    layer.setPosition(QPointF(10.7, 5.2));
    // The position is truncated to whole pixels, and the mask, which started at (0, 0), moves with
    // it to (10, 5).
    QCOMPARE(layer.position(), QPointF(10, 5));
    QCOMPARE(layer.mask()->pos(), QPoint(10, 5));
    layer.setPositionDirect(0.5f, 0.25f);
    layer.setPosition(QPointF(3.0, 3.0));
    // The numbers fit a move by the whole-pixel part of the difference: 3 - 0.5 = 2.5 gives 2, so
    // x = 2.5; 3 - 0.25 = 2.75 gives 2, so y = 2.25.
    QCOMPARE(layer.position(), QPointF(2.5, 2.25)); // the fractional part stays
}

void TestTextLayer::resizeImageScalesSizes()
{
    Project p(100, 50);
    TextLayer layer(&p);
    layer.setPositionDirect(30.0f, 20.0f);
    QTextCursor cursor(layer.document());
    QTextCharFormat sized;
    sized.setFontPointSize(12);
    cursor.insertText(QStringLiteral("big"), sized);
    cursor.insertText(QStringLiteral("plain"), QTextCharFormat());
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("x"), sized);
    layer.resizeImage(QRect(0, 0, 100, 50), QRect(0, 0, 200, 50));
    // Doubling the width doubles x (30 → 60). y stays at 20 because the height is unchanged.
    QCOMPARE(layer.position(), QPointF(60, 20));
    QTextBlock block = layer.document()->begin();
    auto it = block.begin();
    QCOMPARE(it.fragment().charFormat().fontPointSize(), 24.0);
    ++it;
    // Explicit point sizes double (12 → 24), while a fragment that had no point size still has
    // none. The text itself is untouched.
    QVERIFY(!it.fragment().charFormat().hasProperty(QTextFormat::FontPointSize));
    block = block.next();
    QCOMPARE(block.begin().fragment().charFormat().fontPointSize(), 24.0);
    QCOMPARE(layer.document()->toPlainText(), QStringLiteral("bigplain\nx"));
}

void TestTextLayer::rotate180()
{
    Project p(101, 61);
    TextLayer layer(&p);
    layer.setPositionDirect(20.5f, 10.25f);
    layer.rotateFlip(Rotate180);
    // From the integer parts (20, 10) on a 101 × 61 canvas, the new position is (100 - 20, 60 -
    // 10). The fractional parts are dropped.
    QCOMPARE(layer.position(), QPointF(80, 50));
    QCOMPARE(layer.transform(), QTransform().rotate(180));
}

void TestTextLayer::rotateQuarterTable_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QPointF>("expected");
    // W = 101, H = 61, hw = 50, hh = 30, position (20.5, 10.25): xi = 20, yi = 10.
    QTest::newRow("cw") << 0 << QPointF(50 + 30 - 10, 20 - 50 + 30);
    QTest::newRow("ccw") << 2 << QPointF(10 - 30 + 50, 50 - 20 + 30);
    QTest::newRow("flip h") << 3 << QPointF(80, 10.25);
    QTest::newRow("flip v") << 4 << QPointF(20.5, 50);
}

void TestTextLayer::rotateQuarterTable()
{
    QFETCH(int, op);
    QFETCH(QPointF, expected);
    Project p(101, 61);
    TextLayer layer(&p);
    layer.setPositionDirect(20.5f, 10.25f);
    layer.rotateFlip(op);
    QCOMPARE(layer.position(), expected);
    const QTransform t = op == 0   ? QTransform().rotate(90)
                         : op == 2 ? QTransform().rotate(270)
                         : op == 3 ? QTransform::fromScale(-1, 1)
                                   : QTransform::fromScale(1, -1);
    QCOMPARE(layer.transform(), t);
}

void TestTextLayer::resizeCanvasMovesText()
{
    Project p(100, 100);
    TextLayer layer(&p);
    layer.setMask(new ImageSurface(QRect(10, 10, 4, 4)));
    layer.setPositionDirect(50.5f, 40.0f);
    setText(&layer, QStringLiteral("abc"));
    const QRect before = layer.renderedSurface()->rect();
    layer.resizeCanvas(QRect(5, 7, 80, 80), false);
    // A canvas now starting at (5, 7) moves the position by (-5, -7). The mask goes from (10, 10)
    // to (5, 3) and the rendered surface shifts by the same offset.
    QCOMPARE(layer.position(), QPointF(45.5, 33));
    QCOMPARE(layer.mask()->pos(), QPoint(5, 3)); // moved once, with the canvas
    QCOMPARE(layer.renderedSurface()->rect(), before.translated(-5, -7));
}

void TestTextLayer::rasteriseCrops()
{
    Project p(200, 100);
    TextLayer layer(&p);
    layer.setPositionDirect(100.0f, 30.0f);
    setText(&layer, QStringLiteral("Wide text"));
    // The caller owns the rasterised surface. It lies inside the rendered surface, and
    // contentBounds equal to its rect shows it is cropped tight to the ink.
    std::unique_ptr<ImageSurface> r(layer.rasterise());
    QVERIFY(!r->isEmpty());
    QVERIFY(layer.renderedSurface()->rect().contains(r->rect()));
    QVERIFY(r->rect() != layer.renderedSurface()->rect()); // the margin is cropped
    QCOMPARE(r->contentBounds(), r->rect());
}

void TestTextLayer::editTextCommand()
{
    Project p(100, 100);
    TextLayer layer(&p);
    QTextDocument* doc = layer.document();
    QTextCursor edit(doc);
    edit.insertText(QStringLiteral("one"));
    edit.insertText(QStringLiteral(" two"));
    FakeTextTool tool;
    EditTextCommand cmd(&tool, doc);
    QCOMPARE(cmd.name(), QStringLiteral("Edit Text"));
    // The command is created after the edits, so its first apply leaves the text as it is.
    cmd.apply(&p);
    QCOMPARE(doc->toPlainText(), QStringLiteral("one two")); // nothing to do on the first run
    // The tool has left the layer: undo without a cursor.
    cmd.undo();
    QVERIFY(doc->toPlainText() != QStringLiteral("one two"));
    cmd.redo();
    QCOMPARE(doc->toPlainText(), QStringLiteral("one two"));
    // With the tool's cursor on the document the cursor follows the change.
    QTextCursor toolCursor(doc);
    tool.cursor = &toolCursor;
    cmd.undo();
    QVERIFY(doc->toPlainText() != QStringLiteral("one two"));
    // After undo the tool's cursor sits at the document's last position (characterCount() - 1).
    QCOMPARE(toolCursor.position(), doc->characterCount() - 1);
    cmd.redo();
    QCOMPARE(doc->toPlainText(), QStringLiteral("one two"));
    // A cursor on another document is not used.
    QTextDocument other;
    QTextCursor otherCursor(&other);
    tool.cursor = &otherCursor;
    cmd.undo();
    // A host cursor on a different document is ignored: that document stays empty and redo still
    // restores the layer's text.
    QVERIFY(other.isEmpty());
    cmd.redo();
    QCOMPARE(doc->toPlainText(), QStringLiteral("one two"));
}

void TestTextLayer::editTextCommandDocumentGone()
{
    Project p(100, 100);
    TextLayer layer(&p);
    QTextCursor(layer.document()).insertText(QStringLiteral("abc"));
    FakeTextTool tool;
    EditTextCommand cmd(&tool, layer.document());
    // Resizing the image replaces the document.
    layer.resizeImage(QRect(0, 0, 100, 100), QRect(0, 0, 50, 50));
    // After resizeImage the command's document() is null, and undo/redo leave the new document's
    // "abc" in place.
    QVERIFY(!cmd.document());
    cmd.undo();
    cmd.redo();
    QCOMPARE(layer.document()->toPlainText(), QStringLiteral("abc"));
}

void TestTextLayer::moveTextCommand()
{
    Project p(100, 100);
    auto* layer = new TextLayer(&p);
    p.insertLayer(layer, nullptr);
    auto* cmd = new MoveTextCommand(layer, QPointF(0, 0), QPointF(12.8, 4.4));
    QCOMPARE(cmd->name(), QStringLiteral("Move Text"));
    cmd->run(&p);
    // flushCommands is what lands the run command on the undo stack, giving a count of 1. The
    // target position is truncated to (12, 4), like setPosition.
    p.flushCommands();
    QCOMPARE(layer->position(), QPointF(12, 4));
    QCOMPARE(p.undoStack()->count(), 1);
    p.undo();
    QCOMPARE(layer->position(), QPointF(0, 0));
    p.redo();
    QCOMPARE(layer->position(), QPointF(12, 4));
}

QTEST_MAIN(TestTextLayer)
#include "tst_textlayer.moc"
