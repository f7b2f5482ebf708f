/*
 * Unpacks single compressed texture blocks into 16 ARGB words. BC1, BC2 and BC3 share colourBlock
 * for the 5:6:5 endpoint palette and its 2-bit indices: BC2 then lays 4-bit alpha over it, and BC3
 * takes its alpha from channelBlock, which also serves BC4 and both 8-byte halves of BC5. BC7
 * reads its 128 bits through one BitReader in the order the mode's row of kModes fixes: mode,
 * partition, rotation, index selection, endpoints, p-bits, then indices.
 */
#include "imaging/codecs/BlockCompression.h"

#include <algorithm>
#include <cstring>

namespace {

inline quint32 argb(quint32 a, quint32 r, quint32 g, quint32 b)
{
    // Each part must already lie in 0..255; nothing is masked, so a larger value would spill into
    // the next byte.
    return a << 24 | r << 16 | g << 8 | b;
}

inline quint32 le16(const uchar* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8;
}

inline quint64 le64(const uchar* p)
{
    // Built from the last byte down, so p[0] ends up as the lowest byte.
    quint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// The colour half of a BC1, BC2 or BC3 block; `threeColour` allows BC1's three-colour form.
void colourBlock(const uchar* block, bool threeColour, quint32* texels)
{
    const quint32 c0 = le16(block), c1 = le16(block + 2);
    const auto widen = [](quint32 c, int* rgb) {
        const quint32 r = c >> 11 & 31, g = c >> 5 & 63, b = c & 31;
        // Bit replication: 5-bit 31 becomes 31<<3 | 31>>2 = 255, and 16 becomes 128 | 4 = 132.
        rgb[0] = int(r << 3 | r >> 2);
        rgb[1] = int(g << 2 | g >> 4);
        rgb[2] = int(b << 3 | b >> 2);
    };
    int e0[3], e1[3];
    widen(c0, e0);
    widen(c1, e1);
    quint32 palette[4];
    palette[0] = argb(255, quint32(e0[0]), quint32(e0[1]), quint32(e0[2]));
    palette[1] = argb(255, quint32(e1[0]), quint32(e1[1]), quint32(e1[2]));
    // The comparison is of the packed 16-bit endpoints, not the widened ones; four colours unless
    // c0 <= c1 and the three-colour form is allowed.
    if (c0 > c1 || !threeColour) {
        int p2[3], p3[3];
        for (int i = 0; i < 3; ++i) {
            // Rounded thirds: endpoints 0 and 255 give (0 + 255 + 1) / 3 = 85 and (0 + 510 + 1) /
            // 3 = 170.
            p2[i] = (2 * e0[i] + e1[i] + 1) / 3;
            p3[i] = (e0[i] + 2 * e1[i] + 1) / 3;
        }
        palette[2] = argb(255, quint32(p2[0]), quint32(p2[1]), quint32(p2[2]));
        palette[3] = argb(255, quint32(p3[0]), quint32(p3[1]), quint32(p3[2]));
    } else {
        palette[2] = argb(255, quint32((e0[0] + e1[0] + 1) / 2), quint32((e0[1] + e1[1] + 1) / 2),
                          quint32((e0[2] + e1[2] + 1) / 2));
        palette[3] = 0; // transparent black
    }
    // Sixteen 2-bit indices with texel 0 in the lowest two bits, hence the shift by 2 per texel.
    quint32 indices =
        quint32(block[4]) | quint32(block[5]) << 8 | quint32(block[6]) << 16 | quint32(block[7]) << 24;
    for (int i = 0; i < 16; ++i, indices >>= 2)
        texels[i] = palette[indices & 3];
}

// A BC4 channel block (also BC3's alpha and BC5's halves) as 16 values of 0..255.
void channelBlock(const uchar* block, bool isSigned, int* values)
{
    int e0 = block[0], e1 = block[1];
    if (isSigned) {
        // -128 is read as -127 so the signed range stays symmetric about zero.
        e0 = std::max(-127, int(qint8(block[0])));
        e1 = std::max(-127, int(qint8(block[1])));
    }
    int palette[8];
    palette[0] = e0;
    palette[1] = e1;
    // Rounded to nearest, halves away from zero (signed values keep their symmetry).
    const auto mix = [](int a, int b, int wa, int wb, int d) {
        const int n = a * wa + b * wb;
        // For n = -18 and d = 7 this gives -((18 + 3) / 7) = -3, where truncating (-18 + 3) / 7
        // would give -2.
        return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
    };
    // e0 > e1 gives six in-between values at sevenths; otherwise four at fifths plus the two
    // extremes of the range.
    if (e0 > e1) {
        for (int i = 1; i <= 6; ++i)
            palette[i + 1] = mix(e0, e1, 7 - i, i, 7);
    } else {
        for (int i = 1; i <= 4; ++i)
            palette[i + 1] = mix(e0, e1, 5 - i, i, 5);
        palette[6] = isSigned ? -127 : 0;
        palette[7] = isSigned ? 127 : 255;
    }
    // The first 16 bits are the two endpoints; the remaining 48 are sixteen 3-bit indices, texel 0
    // lowest.
    const quint64 bits = le64(block) >> 16;
    for (int i = 0; i < 16; ++i) {
        const int v = palette[(bits >> (3 * i)) & 7];
        // Signed values map -127..127 onto 0..255: -127 gives 0, 0 gives (127 * 255 + 127) / 254 =
        // 128, and 127 gives 255.
        values[i] = isSigned ? ((v + 127) * 255 + 127) / 254 : v;
    }
}

} // namespace

void block_compression::decodeBc1(const uchar* block, quint32* texels)
{
    colourBlock(block, true, texels);
}

void block_compression::decodeBc2(const uchar* block, quint32* texels)
{
    // BC2 and BC3 hold alpha in the first 8 bytes and colour in the second, always read in the
    // four-colour form.
    colourBlock(block + 8, false, texels);
    const quint64 alpha = le64(block);
    for (int i = 0; i < 16; ++i)
        texels[i] = (texels[i] & 0x00FFFFFFu) | quint32((alpha >> (4 * i)) & 15) * 17 << 24;
}

void block_compression::decodeBc3(const uchar* block, quint32* texels)
{
    colourBlock(block + 8, false, texels);
    int alpha[16];
    channelBlock(block, false, alpha);
    for (int i = 0; i < 16; ++i)
        texels[i] = (texels[i] & 0x00FFFFFFu) | quint32(alpha[i]) << 24;
}

void block_compression::decodeBc4(const uchar* block, bool isSigned, quint32* texels)
{
    int v[16];
    channelBlock(block, isSigned, v);
    for (int i = 0; i < 16; ++i)
        texels[i] = argb(255, quint32(v[i]), quint32(v[i]), quint32(v[i]));
}

void block_compression::decodeBc5(const uchar* block, bool isSigned, quint32* texels)
{
    int r[16], g[16];
    channelBlock(block, isSigned, r);
    channelBlock(block + 8, isSigned, g);
    for (int i = 0; i < 16; ++i)
        texels[i] = argb(255, quint32(r[i]), quint32(g[i]), 0);
}

// ---- BC7 ----

namespace {

#include "imaging/codecs/Bc7Tables.inc"

struct Bc7Mode
{
    int subsets, partitionBits, rotationBits, indexSelectionBits, colourBits, alphaBits;
    int endpointPBits, sharedPBits, indexBits, secondaryIndexBits;
};

// Per mode: subsets, partition, rotation and index-selection bits, colour and alpha endpoint bits,
// a p-bit per endpoint or per subset, and the primary and secondary index widths.
constexpr Bc7Mode kModes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

constexpr int kWeights2[4] = {0, 21, 43, 64};
constexpr int kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr int kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// The block's 128 bits read from the lowest bit up.
class BitReader
{
public:
    explicit BitReader(const uchar* block) : m_low(le64(block)), m_high(le64(block + 8)) {}
    int take(int n)
    {
        int v = 0;
        for (int i = 0; i < n; ++i, ++m_at) {
            const quint64 word = m_at < 64 ? m_low : m_high;
            // Bit m_at of the 128, counted from bit 0 of the first byte; m_at keeps advancing, so
            // each take continues where the previous one stopped.
            v |= int((word >> (m_at & 63)) & 1) << i;
        }
        return v;
    }

private:
    quint64 m_low, m_high;
    int m_at = 0;
};

inline int weight(int bits, int index)
{
    return bits == 2 ? kWeights2[index] : bits == 3 ? kWeights3[index] : kWeights4[index];
}

inline int interpolate(int e0, int e1, int w)
{
    // Weights are out of 64 and rounded: e0 = 0, e1 = 255 and w = 21 give (21 * 255 + 32) >> 6 =
    // 84.
    return ((64 - w) * e0 + w * e1 + 32) >> 6;
}

// A quantized endpoint value of n bits widened to 8 by replicating its top bits.
inline int widen(int v, int n)
{
    // Replication of the top bits: the 5-bit value 22 becomes 176 | 176 >> 5 = 181.
    v <<= 8 - n;
    return v | v >> n;
}

} // namespace

void block_compression::decodeBc7(const uchar* block, quint32* texels)
{
    int mode = 0;
    // The mode is the count of zero bits below the lowest set bit of the first byte: 0x04 gives
    // mode 2, and a zero byte gives 8.
    while (mode < 8 && !(block[0] >> mode & 1))
        ++mode;
    if (mode == 8) {
        std::fill(texels, texels + 16, 0u); // reserved: transparent black
        return;
    }
    const Bc7Mode& m = kModes[mode];
    BitReader bits(block);
    // Skips the mode+1 bits of the prefix already counted, so the reader stands at the partition
    // field.
    bits.take(mode + 1);
    const int partition = bits.take(m.partitionBits);
    const int rotation = bits.take(m.rotationBits);
    const int indexSelection = bits.take(m.indexSelectionBits);

    // Endpoints: subset s, end e, channel c (R, G, B, A); every red value first, then green, ...
    int ends[3][2][4] = {};
    // Channel-major order: with two subsets, the reds of s0e0, s0e1, s1e0 and s1e1 all come before
    // any green.
    for (int c = 0; c < 3; ++c)
        for (int s = 0; s < m.subsets; ++s)
            for (int e = 0; e < 2; ++e)
                ends[s][e][c] = bits.take(m.colourBits);
    for (int s = 0; s < m.subsets; ++s)
        for (int e = 0; e < 2; ++e)
            ends[s][e][3] = m.alphaBits ? bits.take(m.alphaBits) : 255;
    int colourBits = m.colourBits, alphaBits = m.alphaBits;
    if (m.endpointPBits || m.sharedPBits) {
        for (int s = 0; s < m.subsets; ++s) {
            int p[2];
            if (m.endpointPBits) {
                p[0] = bits.take(1);
                p[1] = bits.take(1);
            } else {
                p[0] = p[1] = bits.take(1);
            }
            for (int e = 0; e < 2; ++e)
                for (int c = 0; c < 4; ++c)
                    if (c < 3 || m.alphaBits) ends[s][e][c] = ends[s][e][c] << 1 | p[e];
        }
        ++colourBits;
        if (alphaBits) ++alphaBits;
    }
    for (int s = 0; s < m.subsets; ++s)
        for (int e = 0; e < 2; ++e) {
            for (int c = 0; c < 3; ++c)
                ends[s][e][c] = widen(ends[s][e][c], colourBits);
            if (alphaBits) ends[s][e][3] = widen(ends[s][e][3], alphaBits);
        }

    // Which subset each texel belongs to, and the anchors whose index has one bit less.
    int subsetOf[16] = {};
    bool anchor[16] = {};
    anchor[0] = true;
    // Subset 0's anchor is texel 0; kPartitions2 packs one subset bit per texel and kPartitions3
    // two.
    if (m.subsets == 2) {
        for (int i = 0; i < 16; ++i)
            subsetOf[i] = kPartitions2[partition] >> i & 1;
        anchor[kAnchor2[partition]] = true;
    } else if (m.subsets == 3) {
        for (int i = 0; i < 16; ++i)
            subsetOf[i] = int(kPartitions3[partition] >> (2 * i) & 3);
        anchor[kAnchor3a[partition]] = true;
        anchor[kAnchor3b[partition]] = true;
    }
    int primary[16], secondary[16] = {};
    for (int i = 0; i < 16; ++i)
        primary[i] = bits.take(m.indexBits - (anchor[i] ? 1 : 0));
    if (m.secondaryIndexBits)
        for (int i = 0; i < 16; ++i)
            secondary[i] = bits.take(m.secondaryIndexBits - (i == 0 ? 1 : 0));

    for (int i = 0; i < 16; ++i) {
        const int(*e)[4] = ends[subsetOf[i]];
        int colourIndexBits = m.indexBits, alphaIndexBits = m.indexBits;
        int colourIndex = primary[i], alphaIndex = primary[i];
        if (m.secondaryIndexBits) {
            // Modes 4 and 5: colour from the primary indices and alpha from the secondary, or the
            // other way round when the index selection bit is set.
            alphaIndex = secondary[i];
            alphaIndexBits = m.secondaryIndexBits;
            if (indexSelection) {
                std::swap(colourIndex, alphaIndex);
                std::swap(colourIndexBits, alphaIndexBits);
            }
        }
        int out[4];
        for (int c = 0; c < 3; ++c)
            out[c] = interpolate(e[0][c], e[1][c], weight(colourIndexBits, colourIndex));
        out[3] = m.alphaBits ? interpolate(e[0][3], e[1][3], weight(alphaIndexBits, alphaIndex)) : 255;
        // Rotation 1, 2 or 3 swaps the interpolated alpha with red, green or blue.
        if (rotation) std::swap(out[3], out[rotation - 1]);
        texels[i] = argb(quint32(out[3]), quint32(out[0]), quint32(out[1]), quint32(out[2]));
    }
}
