/*
 * Qt Test cases for layer behaviour: the defaults of a bitmap layer, the order of its signals, the
 * rules for selecting and enabling a mask, blend modes, cloning, the LayerModel's order and roles,
 * resizing, moving, flipping, the size and asynchronous rendering of thumbnails, and group, vector
 * and adjustment layers. Each slot builds its own Project and layers, so no test depends on
 * another. The data-driven cases pair a _data slot, which adds the rows, with a slot that reads
 * them through QFETCH.
 */
#include "document/layers/AdjustmentLayer.h"
#include "document/layers/BitmapLayer.h"
#include "document/layers/GroupLayer.h"
#include "document/LayerModel.h"
#include "document/layers/LayerThumbnail.h"
#include "document/Project.h"
#include "document/layers/VectorLayer.h"
#include "filters/FilterProcess.h"
#include "filters/PointFilter.h"
#include "imaging/BlendOp.h"

#include <QSignalSpy>
#include <QtTest>

class TestLayers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaults();
    void opacitySignals();
    void maskSelectionRules();
    void disablingSelectedMask();
    void setNullMask();
    void blendModeOperators();
    void cloneCopiesProperties();
    void layerModel();
    void resizeImage_data();
    void resizeImage();
    void resizeCanvasMovesContent();
    void rotateFlip();
    void moveBy();
    void thumbnailSize_data();
    void thumbnailSize();
    void thumbnailFollowsSurface();
    void groupAndVector();
    void adjustmentLayer();
};

void TestLayers::defaults()
{
    Project p(40, 30);
    // A 0 x 0 surface: bounds are an empty rect, yet reading a pixel outside it still gives 0.
    BitmapLayer layer(&p, 0, 0);
    QCOMPARE(layer.layerType(), Layer::LayerType_Paint);
    QCOMPARE(layer.blendMode(), Layer::BlendMode_Normal);
    QCOMPARE(layer.opacity(), 1.0f);
    QVERIFY(layer.isVisible());
    QVERIFY(!layer.hasMask());
    QVERIFY(layer.isMaskLinked());
    QVERIFY(layer.isMaskEnabled());
    QVERIFY(!layer.isMaskSelected());
    // The default blend mode is Normal, and its operator equals the one createBlendOp builds for
    // mode 0.
    QCOMPARE(layer.blendOp(), createBlendOp(0));
    QCOMPARE(layer.paintSurface(), layer.pixels());
    QCOMPARE(layer.pixelSurface(), layer.pixels());
    QCOMPARE(layer.bounds(), QRect(0, 0, 0, 0));
    QCOMPARE(layer.pixels()->pixel(3, 3), 0u); // an empty surface reads transparent
    QCOMPARE(layer.property("layerType").value<Layer::LayerType>(), Layer::LayerType_Paint);
    // Checks that the enum is registered with the meta-object system, so its value 6 maps back to
    // its key by name.
    QCOMPARE(QString::fromLatin1(QMetaEnum::fromType<Layer::BlendMode>().valueToKey(6)),
             QStringLiteral("BlendMode_ColourBurn"));
}

void TestLayers::opacitySignals()
{
    Project p(4, 4);
    BitmapLayer layer(&p, 1, 1);
    QList<QByteArray> order;
    connect(&layer, &Layer::opacityChanged, this, [&] { order << "opacity"; });
    connect(&layer, &Layer::layerParamChanged, this, [&] { order << "param"; });
    // Setting the opacity it already has emits nothing; a real change emits opacityChanged first,
    // then layerParamChanged.
    layer.setOpacity(1.0f);
    QVERIFY(order.isEmpty());
    layer.setOpacity(0.5f);
    QCOMPARE(order, (QList<QByteArray>{"opacity", "param"}));
}

void TestLayers::maskSelectionRules()
{
    Project p(4, 4);
    BitmapLayer layer(&p, 4, 4);
    auto* mask = new ImageSurface(4, 4);
    // Adding a mask selects it at once, so paintSurface switches from the pixels to the mask.
    layer.setMask(mask);
    QVERIFY(layer.isMaskSelected());
    QCOMPARE(layer.paintSurface(), mask);
    // The mask is deselected before it is disabled, because the next step checks that selecting is
    // refused while the mask is disabled.
    layer.setIsMaskSelected(false);
    layer.setIsMaskEnabled(false);
    QSignalSpy sel(&layer, &Layer::isMaskSelectedChanged);
    layer.setIsMaskSelected(true); // refused while disabled
    QCOMPARE(sel.count(), 0);
    QVERIFY(!layer.isMaskSelected());
}

void TestLayers::disablingSelectedMask()
{
    Project p(4, 4);
    BitmapLayer layer(&p, 4, 4);
    layer.setMask(new ImageSurface(4, 4));
    QList<QByteArray> order;
    connect(&layer, &Layer::isMaskSelectedChanged, this, [&] { order << "selected"; });
    connect(&layer, &Layer::isMaskEnabledChanged, this, [&] { order << "enabled"; });
    // Disabling a mask that is selected first deselects it, so the two signals arrive as selected,
    // then enabled.
    layer.setIsMaskEnabled(false);
    QCOMPARE(order, (QList<QByteArray>{"selected", "enabled"}));
}

void TestLayers::setNullMask()
{
    Project p(4, 4);
    BitmapLayer layer(&p, 4, 4);
    auto* mask = new ImageSurface(4, 4);
    layer.setMask(mask);
    layer.setIsMaskEnabled(false);
    QSignalSpy has(&layer, &Layer::hasMaskChanged);
    // Removing the mask emits hasMaskChanged once, clears the selection and re-enables masking for
    // the next mask; the layer then holds no pointer to the surface, which the test deletes
    // itself.
    layer.setMask(nullptr);
    QCOMPARE(has.count(), 1);
    QVERIFY(!layer.isMaskSelected());
    QVERIFY(layer.isMaskEnabled());
    QVERIFY(!layer.maskThumbnail()->surface()); // lets go of the surface the caller now owns
    delete mask;
}

void TestLayers::blendModeOperators()
{
    Project p(4, 4);
    BitmapLayer layer(&p, 1, 1);
    QSignalSpy spy(&layer, &Layer::blendModeChanged);
    // Mode 0 is already the current mode, so 20 calls give 19 changes.
    for (int mode = 0; mode < 20; ++mode) {
        layer.setBlendMode(mode);
        QCOMPARE(layer.blendOp(), createBlendOp(mode));
        QCOMPARE(int(layer.blendMode()), mode);
    }
    QCOMPARE(spy.count(), 19);
}

void TestLayers::cloneCopiesProperties()
{
    Project p(20, 20);
    BitmapLayer layer(&p, 5, 6);
    layer.pixels()->setPos(3, 4);
    layer.pixels()->fill(0xff112233u);
    // A mono mask offset to (1, 1) with a white outside colour, so the clone must copy its
    // position, flags and outside colour, not just its pixels.
    auto* mask = new ImageSurface(QRect(1, 1, 4, 4));
    mask->setMono(true);
    mask->setOutsideColour(0xffffffffu);
    mask->fill(0xff808080u);
    layer.setMask(mask);
    layer.setName(QStringLiteral("Paint"));
    layer.setOpacity(0.3f);
    layer.setIsVisible(false);
    layer.setIsMaskLinked(false);
    layer.setBlendMode(Layer::BlendMode_Screen);
    std::unique_ptr<Layer> copy(layer.clone());
    auto* c = qobject_cast<BitmapLayer*>(copy.get());
    QVERIFY(c);
    // The clone appends "(Copy)" to the name and gets its own mask, whose position, pixels and
    // settings match the original's.
    QCOMPARE(c->name(), QStringLiteral("Paint(Copy)"));
    QCOMPARE(c->opacity(), 0.3f);
    QVERIFY(!c->isVisible());
    QVERIFY(!c->isMaskLinked());
    QVERIFY(c->isMaskSelected());
    QCOMPARE(c->blendMode(), Layer::BlendMode_Screen);
    // The surface keeps the 5 x 6 size and the (3, 4) position set before cloning.
    QCOMPARE(c->pixels()->rect(), QRect(3, 4, 5, 6));
    QCOMPARE(c->pixels()->pixel(4, 5), 0xff112233u);
    QVERIFY(c->mask() != mask);
    QCOMPARE(c->mask()->rect(), mask->rect());
    QCOMPARE(c->mask()->pixel(2, 2), 0xff808080u);
    QCOMPARE(c->mask()->outsideColour(), 0xffffffffu);
    QVERIFY(c->mask()->isMono());
}

void TestLayers::layerModel()
{
    Project p(4, 4);
    LayerModel* model = p.layerModel();
    auto* a = new BitmapLayer(&p, 0, 0);
    auto* b = new BitmapLayer(&p, 0, 0);
    auto* c = new BitmapLayer(&p, 0, 0);
    QSignalSpy count(model, &LayerModel::countChanged);
    // Inserting with nullptr puts the layer on top, at row 0; c is passed as its own reference
    // while not yet in the model and ends up at the bottom, giving b, a, c.
    model->insert(a, nullptr);
    model->insert(b, nullptr); // on top
    model->insert(c, c);       // appended at the bottom
    QCOMPARE(p.layers(), (QList<Layer*>{b, a, c}));
    QCOMPARE(count.count(), 3);
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(model->get(0).value<QObject*>(), b);
    // Rows outside 0..count-1 give an invalid QVariant rather than failing.
    QVERIFY(!model->get(-1).isValid());
    QVERIFY(!model->get(3).isValid());
    QCOMPARE(model->data(model->index(1), LayerModel::LayerRole).value<QObject*>(), a);
    QVERIFY(!model->data(model->index(1), Qt::DisplayRole).isValid());
    // Qt::UserRole + 1 is exposed by the name "layer"; DisplayRole carries no data.
    QCOMPARE(model->roleNames().value(Qt::UserRole + 1), QByteArray("layer"));
    BitmapLayer stranger(&p, 0, 0);
    // Removing a layer that is not in the model changes nothing and emits no countChanged.
    model->remove(&stranger);
    QCOMPARE(count.count(), 3);
    // remove only takes a out of the list; the test still owns it and deletes it.
    model->remove(a);
    QCOMPARE(model->count(), 2);
    delete a;
}

void TestLayers::resizeImage_data()
{
    QTest::addColumn<QSize>("mask");
    QTest::addColumn<QSize>("expected");
    // The mask scales by the same factor as the canvas, 5/3: 3 becomes 5, and 2 × 5/3 ≈ 3.3
    // becomes 3.
    QTest::newRow("3 x 3 mask") << QSize(3, 3) << QSize(5, 5);
    QTest::newRow("2 x 2 mask") << QSize(2, 2) << QSize(3, 3);
}

void TestLayers::resizeImage()
{
    QFETCH(QSize, mask);
    QFETCH(QSize, expected);
    Project p(3, 3);
    BitmapLayer layer(&p, 3, 3);
    layer.setMask(new ImageSurface(mask.width(), mask.height()));
    QSignalSpy thumb(&layer, &Layer::thumbnailChanged);
    layer.resizeImage(QRect(0, 0, 3, 3), QRect(0, 0, 5, 5));
    QCOMPARE(layer.pixels()->size(), QSize(5, 5));
    QCOMPARE(layer.mask()->size(), expected);
    QVERIFY(thumb.count() >= 1);
}

void TestLayers::resizeCanvasMovesContent()
{
    Project p(20, 20);
    BitmapLayer layer(&p, 20, 20);
    layer.setMask(new ImageSurface(20, 20));
    // The surfaces shift by the negated origin of the new rect: a 10 x 10 window at (5, 5) leaves
    // 10 x 10 surfaces at (0, 0), and the later origin (-4, -4) moves the pixels to (4, 4) without
    // growing them.
    layer.resizeCanvas(QRect(5, 5, 10, 10), true);
    QCOMPARE(layer.pixels()->rect(), QRect(0, 0, 10, 10));
    QCOMPARE(layer.mask()->rect(), QRect(0, 0, 10, 10));
    layer.resizeCanvas(QRect(-4, -4, 30, 30), false);
    QCOMPARE(layer.pixels()->rect(), QRect(4, 4, 10, 10));
}

void TestLayers::rotateFlip()
{
    Project p(10, 4);
    BitmapLayer layer(&p, 10, 4);
    layer.pixels()->setPixel(0, 0, 0xffff0000u);
    // A horizontal flip of a 10-wide surface sends x = 0 to x = 9 on the same row.
    layer.rotateFlip(FlipHorizontal);
    QCOMPARE(layer.pixels()->pixel(9, 0), 0xffff0000u);
}

void TestLayers::moveBy()
{
    Project p(10, 10);
    BitmapLayer layer(&p, 4, 4);
    layer.setMask(new ImageSurface(4, 4));
    // While the mask is linked it moves together with the pixels.
    layer.moveBy(QPoint(2, 3));
    QCOMPARE(layer.pixels()->pos(), QPoint(2, 3));
    QCOMPARE(layer.mask()->pos(), QPoint(2, 3));
    layer.setIsMaskLinked(false);
    layer.moveBy(QPoint(1, 1)); // the mask is selected: only the paint surface moves
    QCOMPARE(layer.mask()->pos(), QPoint(3, 4));
    QCOMPARE(layer.pixels()->pos(), QPoint(2, 3));
}

void TestLayers::thumbnailSize_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QSize>("thumb");
    // The longer side becomes 160 and the other keeps the aspect ratio: 400 x 300 gives 160 x 120,
    // while 1000 x 10 gives 160 x 1.6, which lands on 1.
    QTest::newRow("1000 x 10") << QSize(1000, 10) << QSize(160, 1);
    QTest::newRow("10 x 1000") << QSize(10, 1000) << QSize(1, 160);
    QTest::newRow("400 x 300") << QSize(400, 300) << QSize(160, 120);
    QTest::newRow("300 x 400") << QSize(300, 400) << QSize(120, 160);
}

void TestLayers::thumbnailSize()
{
    QFETCH(QSize, canvas);
    QFETCH(QSize, thumb);
    LayerThumbnail t(canvas.width(), canvas.height());
    QCOMPARE(t.image().size(), thumb);
    QCOMPARE(t.image().format(), QImage::Format_ARGB32_Premultiplied);
}

void TestLayers::thumbnailFollowsSurface()
{
    Project p(160, 160);
    BitmapLayer layer(&p, 160, 160);
    layer.pixels()->fill(0xff0000ffu);
    // layerThumbnail returns the base type, so it is cast to reach the thumbnail's image and
    // signal.
    auto* thumb = qobject_cast<LayerThumbnail*>(layer.layerThumbnail());
    QVERIFY(thumb);
    QSignalSpy changed(thumb, &ImageProvider::imageChanged);
    layer.notifySurfacesChanged();
    // Rendered on the worker pool: the image follows once it is done.
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1 && thumb->image().pixel(80, 80) == 0xff0000ffu, 10000);
    auto* mask = new ImageSurface(160, 160);
    mask->setMono(true);
    mask->fill(0xff000040u);
    layer.setMask(mask);
    // A mono mask keeps its grey level in the low byte; the thumbnail shows 0x40 there as opaque
    // grey, 0xff404040.
    QTRY_COMPARE_WITH_TIMEOUT(layer.maskThumbnail()->image().pixel(10, 10), 0xff404040u, 10000);
}

void TestLayers::groupAndVector()
{
    Project p(4, 4);
    GroupLayer g(&p);
    VectorLayer v(&p);
    QCOMPARE(g.layerType(), Layer::LayerType_Group);
    QCOMPARE(v.layerType(), Layer::LayerType_Vector);
    // A group has no thumbnail or surfaces and takes the canvas rect as its bounds; a vector layer
    // has no pixel surface and its clone returns null.
    QVERIFY(!g.layerThumbnail());
    QVERIFY(!v.clone());
    QVERIFY(!g.paintSurface());
    QVERIFY(!v.pixelSurface());
    QCOMPARE(g.bounds(), QRect(0, 0, 4, 4));
}

namespace {
// A filter that only counts its preparePass calls, returns no pass state and leaves every tile as
// it is.
class NoOpFilter : public PointFilter
{
public:
    NoOpFilter() : PointFilter(QStringLiteral("No-op")) {}
    int prepared = 0;
    FilterPassStatePtr preparePass(int) override
    {
        ++prepared;
        return nullptr;
    }
    void processTile(ImageSurface*, const ImageSurface*, FilterProcess*) override {}
};
} // namespace

void TestLayers::adjustmentLayer()
{
    Project p(8, 8);
    auto* filter = new NoOpFilter;
    // The layer keeps the same filter pointer it was given, and it has a thumbnail but no paint
    // surface.
    auto* layer = new AdjustmentLayer(&p, filter);
    QCOMPARE(layer->layerType(), Layer::LayerType_Adjustment);
    QCOMPARE(layer->filter(), filter);
    QVERIFY(layer->layerThumbnail()); // the icon
    QVERIFY(!layer->paintSurface());
    // The layer goes on top of the stack, as nullptr does in the model, so the render below passes
    // through it.
    p.insertLayer(layer, nullptr);
    p.setIsActive(true);
    ImageSurface out(8, 8);
    p.renderVisibleLayers(&out, StepRect(QRect(0, 0, 8, 8), 1));
    QVERIFY(filter->prepared >= 1); // prepared before flattening
}

QTEST_MAIN(TestLayers)
#include "tst_layers.moc"
