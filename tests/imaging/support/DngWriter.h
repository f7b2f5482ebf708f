#pragma once

// A minimal linear DNG (uncompressed 16-bit RGB, "LinearRaw") for tests and benchmarks: the camera
// raw files the editor opens are made here, never taken from a camera or another program. The colour
// matrix is that of linear sRGB under D65 and the as-shot neutral is white, so a decoder keeps the
// colours close to the samples written. The shot data sits in an EXIF directory, where cameras put it.

#include <QByteArray>
#include <QtEndian>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <numeric>
#include <vector>

namespace dng {

struct ShotData
{
    double exposureTime = 1.0 / 250.0; // seconds
    double fNumber = 4.0;
    double focalLength = 35.0; // millimetres
    int iso = 400;
};

// Fills rgb[0..2] with the linear samples of pixel (x, y), row 0 at the top.
using PixelFunction = std::function<void(int x, int y, uint16_t* rgb)>;

namespace detail {

enum Type : uint16_t { Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, SRational = 10 };

struct Entry
{
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    QByteArray data;
};

inline QByteArray shorts(std::initializer_list<uint16_t> values)
{
    QByteArray b;
    for (uint16_t v : values) {
        char c[2];
        qToLittleEndian<uint16_t>(v, c);
        b.append(c, 2);
    }
    return b;
}

inline QByteArray longs(std::initializer_list<uint32_t> values)
{
    QByteArray b;
    for (uint32_t v : values) {
        char c[4];
        qToLittleEndian<uint32_t>(v, c);
        b.append(c, 4);
    }
    return b;
}

// v as a reduced fraction with a denominator of at most a million.
inline QByteArray rational(double v)
{
    uint64_t num = uint64_t(std::llround(v * 1e6)), den = 1000000;
    const uint64_t g = std::gcd(num, den);
    if (g > 1) num /= g, den /= g;
    return longs({uint32_t(num), uint32_t(den)});
}

inline QByteArray signedRationals(std::initializer_list<double> values)
{
    QByteArray b;
    for (double v : values) {
        char c[8];
        qToLittleEndian<int32_t>(int32_t(std::llround(v * 1e7)), c);
        qToLittleEndian<int32_t>(10000000, c + 4);
        b.append(c, 8);
    }
    return b;
}

inline QByteArray ascii(const char* s)
{
    return QByteArray(s, qsizetype(std::strlen(s)) + 1);
}

// Appends the directory's out-of-line values and then the directory itself; its offset.
inline uint32_t appendDirectory(QByteArray& file, std::vector<Entry> entries)
{
    for (Entry& e : entries) {
        if (e.data.size() > 4) {
            const uint32_t at = uint32_t(file.size());
            file.append(e.data);
            if (file.size() & 1) file.append('\0');
            e.data = longs({at});
        } else {
            e.data.append(QByteArray(4 - e.data.size(), '\0'));
        }
    }
    const uint32_t at = uint32_t(file.size());
    file.append(shorts({uint16_t(entries.size())}));
    for (const Entry& e : entries) {
        file.append(shorts({e.tag, e.type}));
        file.append(longs({e.count}));
        file.append(e.data);
    }
    file.append(longs({0}));
    return at;
}

} // namespace detail

// The whole file. Width and height of at least 1; the pixels follow the header in one strip.
inline QByteArray linearDng(int width, int height, const PixelFunction& pixel, const ShotData& shot = {})
{
    using namespace detail;
    QByteArray file("II*\0\0\0\0\0", 8);
    const qint64 pixelBytes = qint64(width) * height * 6;
    file.resize(8 + pixelBytes);
    char* out = file.data() + 8;
    uint16_t rgb[3];
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            pixel(x, y, rgb);
            for (uint16_t s : rgb) {
                qToLittleEndian<uint16_t>(s, out);
                out += 2;
            }
        }
    if (file.size() & 1) file.append('\0');

    const uint32_t exif = appendDirectory(file, {
                                                    {33434, Rational, 1, rational(shot.exposureTime)},
                                                    {33437, Rational, 1, rational(shot.fNumber)},
                                                    {34855, Short, 1, shorts({uint16_t(shot.iso)})},
                                                    {37386, Rational, 1, rational(shot.focalLength)},
                                                });
    // XYZ (D65) to linear sRGB, the "camera" of this file.
    const QByteArray colourMatrix = signedRationals({3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                                                     0.0415560, 0.0556434, -0.2040259, 1.0572252});
    const uint32_t ifd0 = appendDirectory(
        file, {
                  {254, Long, 1, longs({0})},                           // full-resolution image
                  {256, Long, 1, longs({uint32_t(width)})},
                  {257, Long, 1, longs({uint32_t(height)})},
                  {258, Short, 3, shorts({16, 16, 16})},
                  {259, Short, 1, shorts({1})},                         // uncompressed
                  {262, Short, 1, shorts({34892})},                     // LinearRaw
                  {271, Ascii, 9, ascii("Morvanta")},
                  {272, Ascii, 5, ascii("Test")},
                  {273, Long, 1, longs({8})},
                  {274, Short, 1, shorts({1})},
                  {277, Short, 1, shorts({3})},
                  {278, Long, 1, longs({uint32_t(height)})},
                  {279, Long, 1, longs({uint32_t(pixelBytes)})},
                  {284, Short, 1, shorts({1})},
                  {34665, Long, 1, longs({exif})},
                  {50706, Byte, 4, QByteArray("\1\4\0\0", 4)},          // DNG 1.4
                  {50707, Byte, 4, QByteArray("\1\1\0\0", 4)},
                  {50708, Ascii, 14, ascii("Morvanta Test")},
                  {50717, Long, 3, longs({65535, 65535, 65535})},       // white level
                  {50721, SRational, 9, colourMatrix},
                  {50728, Rational, 3, rational(1.0) + rational(1.0) + rational(1.0)}, // as-shot neutral
                  {50778, Short, 1, shorts({21})},                      // D65
              });
    qToLittleEndian<uint32_t>(ifd0, file.data() + 4);
    return file;
}

} // namespace dng
