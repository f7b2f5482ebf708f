/*
 * Checks the colour lookup tables and the conversions built on them: the byte-to-float and
 * ten-bit-to-byte tables, the QColor to RgbaF round trip, clamping back to bytes, and kelvin to
 * RGB. The tables must exist before any slot reads them. initTestCase builds them once and
 * cleanupTestCase frees them after the last slot. Each data-driven slot reads the rows of its
 * _data method through QFETCH.
 */
#include "imaging/ColourTables.h"

#include <QTest>

#include <cmath>

class TestColourTables : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { initColourTables(); }
    void cleanupTestCase() { freeColourTables(); }
    void byteToFloat_data();
    void byteToFloat();
    void byteToFloatMatchesFormula();
    void tenBitToByte_data();
    void tenBitToByte();
    void colourRoundTrip();
    void rgbaFClamps_data();
    void rgbaFClamps();
    void kelvin_data();
    void kelvin();
};

void TestColourTables::byteToFloat_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<float>("expected");
    QTest::newRow("0") << 0 << 0.0f;
    // 128 / 255 is about 0.50196, so the middle entry sits just above one half.
    QTest::newRow("128") << 128 << 0.5019608f;
    QTest::newRow("255") << 255 << 1.0f;
}

void TestColourTables::byteToFloat()
{
    QFETCH(int, index);
    QFETCH(float, expected);
    QCOMPARE(byteToFloatTable[index], expected);
}

void TestColourTables::byteToFloatMatchesFormula()
{
    // Bit for bit float(i) x k, with k the float nearest 1/255, evaluated at run time.
    volatile float k = 0.003921568859368563f;
    for (int i = 0; i < 256; ++i) {
        volatile float want = float(i) * k;
        QCOMPARE(byteToFloatTable[i], float(want));
    }
    // 255 times the float nearest 1/255 must land on 1.0, so full intensity maps to exactly one.
    QCOMPARE(byteToFloatTable[255], 1.0f);
}

void TestColourTables::tenBitToByte_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("expected");
    QTest::newRow("0") << 0 << 0;
    // 2 × 255 / 1023 is about 0.499, which rounds to 0, while 3 gives about 0.748 and rounds to 1.
    QTest::newRow("2 is below one half") << 2 << 0;
    QTest::newRow("3") << 3 << 1;
    QTest::newRow("511") << 511 << 127;
    // 512 × 255 / 1023 is about 127.62, so it rounds up to 128; 511 gives about 127.38 and rounds
    // to 127.
    QTest::newRow("512") << 512 << 128;
    QTest::newRow("1023") << 1023 << 255;
}

void TestColourTables::tenBitToByte()
{
    QFETCH(int, index);
    QFETCH(int, expected);
    QCOMPARE(int(tenBitToByteTable[index]), expected);
    // Rounding of j x 255 / 1023 everywhere.
    for (int j = 0; j < 1024; ++j)
        QCOMPARE(int(tenBitToByteTable[j]), int(std::floor(j * 255.0 / 1023.0 + 0.5)));
}

void TestColourTables::colourRoundTrip()
{
    for (int v = 0; v < 256; ++v) {
        // Red and green take every byte value. Blue and alpha also take all 256 values, because
        // multiplying by an odd number modulo 256 hits each byte once.
        const QColor c(v, 255 - v, (v * 7) & 0xff, (v * 13) & 0xff);
        const QColor back = rgbaFToColour(colourToRgbaF(c));
        QCOMPARE(back.rgba(), c.rgba());
    }
}

void TestColourTables::rgbaFClamps_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("below 0") << -0.5f << 0;
    QTest::newRow("above 1") << 1.7f << 255;
    QTest::newRow("NaN") << std::nanf("") << 0;
    QTest::newRow("infinity") << INFINITY << 255;
    // 0.5 × 255 = 127.5 must round up to 128.
    QTest::newRow("half") << 0.5f << 128;
}

void TestColourTables::rgbaFClamps()
{
    QFETCH(float, value);
    QFETCH(int, expected);
    const QColor c = rgbaFToColour(RgbaF{value, value, value, value});
    QCOMPARE(c.red(), expected);
    QCOMPARE(c.green(), expected);
    QCOMPARE(c.blue(), expected);
    QCOMPARE(c.alpha(), expected);
}

void TestColourTables::kelvin_data()
{
    QTest::addColumn<float>("kelvin");
    QTest::addColumn<float>("red");
    QTest::addColumn<float>("green");
    QTest::addColumn<float>("blue");
    QTest::newRow("1500") << 1500.0f << 1.0f << 0.0635f << 0.0001f;
    QTest::newRow("2000") << 2000.0f << 1.0f << 0.2343f << 0.0001f;
    QTest::newRow("5000") << 5000.0f << 1.0f << 0.7782f << 0.6018f;
    QTest::newRow("6500") << 6500.0f << 1.0f << 0.9340f << 0.9847f;
    // At 6599 K blue already clamps to 1 while green still rises to 6600 K.
    QTest::newRow("6599 blue clamped") << 6599.0f << 1.0f << 0.9430f << 1.0f;
    QTest::newRow("6600") << 6600.0f << 1.0f << 0.9522f << 1.0f;
    // Above 6600 K red drops below 1 and blue stays at 1.
    QTest::newRow("7000") << 7000.0f << 0.9111f << 0.8925f << 1.0f;
    QTest::newRow("10000") << 10000.0f << 0.6372f << 0.7178f << 1.0f;
    QTest::newRow("0") << 0.0f << 1.0f << 0.0001f << 0.0001f;
    // NaN and infinity both give the blue end, unlike 0 K, which gives the red end.
    QTest::newRow("NaN") << std::nanf("") << 0.0001f << 0.0001f << 1.0f;
    QTest::newRow("infinity") << INFINITY << 0.0001f << 0.0001f << 1.0f;
}

void TestColourTables::kelvin()
{
    QFETCH(float, kelvin);
    QFETCH(float, red);
    QFETCH(float, green);
    QFETCH(float, blue);
    // Outputs start at -1, so a channel that kelvinToRgb leaves unwritten fails the range check
    // below.
    float r = -1, g = -1, b = -1;
    kelvinToRgb(kelvin, r, g, b);
    QVERIFY2(std::fabs(r - red) < 1.5e-4f, qPrintable(QString::number(r)));
    QVERIFY2(std::fabs(g - green) < 1.5e-4f, qPrintable(QString::number(g)));
    QVERIFY2(std::fabs(b - blue) < 1.5e-4f, qPrintable(QString::number(b)));
    // Every row, NaN and infinity included, must keep each channel within [0.0001, 1].
    for (float v : {r, g, b})
        QVERIFY(v >= 0.0001f && v <= 1.0f);
}

QTEST_GUILESS_MAIN(TestColourTables)
#include "tst_colourtables.moc"
