/*
 * Decodes a DDS texture held wholly in memory into a new 32-bit FreeImage bitmap, reading only its
 * first image. decode checks the fixed header and the size limits, then readLayout turns the
 * pixel-format flags or the DX10 extension into a Layout, which names either a block-compression
 * decoder or the channel masks of an uncompressed pixel, and gives the offset where pixel data
 * starts. maskShape turns each mask into a shift and width, and the byte count the layout needs is
 * checked against what the buffer holds before the bitmap is allocated. Pixels are unpacked by
 * masks or by the block_compression decoders, and premultiplied formats are divided back by alpha
 * at the end.
 */
#include "imaging/codecs/DdsCodec.h"

#include "imaging/CheckedSize.h"
#include "imaging/ImageFile.h"
#include "imaging/codecs/BlockCompression.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// The fixed header (magic included) and the DX10 extension that follows it when the four-character
// code is DX10; pixel data starts after whichever of these is present.
constexpr qint64 kHeaderBytes = 128, kDx10HeaderBytes = 20;
constexpr quint32 kMagic = 0x20534444; // "DDS "
constexpr quint32 DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PIXELFORMAT = 0x1000;
constexpr quint32 DDPF_ALPHAPIXELS = 0x1, DDPF_ALPHA = 0x2, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40,
                  DDPF_YUV = 0x200, DDPF_LUMINANCE = 0x20000;
constexpr quint32 DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000;

// Reads a little-endian 32-bit value at offset at, whatever the host byte order. It does no bounds
// check: decode confirms kHeaderBytes before any header read, and readLayout confirms the
// extension's length before reading it.
quint32 le32(const QByteArray& b, qint64 at)
{
    const auto* p = reinterpret_cast<const uchar*>(b.constData()) + at;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// Packs four characters in file order into the same value le32 reads for them, so the case labels
// compare directly with the stored code; being constexpr lets it serve as a case label.
constexpr quint32 fourCC(const char (&s)[5])
{
    return quint32(uchar(s[0])) | quint32(uchar(s[1])) << 8 | quint32(uchar(s[2])) << 16 |
           quint32(uchar(s[3])) << 24;
}

// Bc1 to Bc7 each select a block_compression decoder; Masks means uncompressed pixels unpacked
// through Layout::masks.
enum class Kind
{
    Bc1,
    Bc2,
    Bc3,
    Bc4,
    Bc5,
    Bc7,
    Masks, // uncompressed, channel masks
};

// Filled by readLayout and read by decode; the defaults mean a format only has to set the fields
// it uses.
struct Layout
{
    Kind kind = Kind::Masks;
    bool isSigned = false;
    // Set only for DXT2 and DXT4; decode divides their colours by alpha after unpacking.
    bool premultiplied = false;
    // Uncompressed: bits a pixel, the red (or luminance), green, blue and alpha masks.
    int bits = 0;
    quint32 masks[4] = {0, 0, 0, 0};
    // When set, only masks[0] and masks[3] are used, and the one value fills red, green and blue.
    bool luminance = false;
};

// The name of a DX10 format we do not read.
QByteArray dxgiName(quint32 format)
{
    switch (format) {
    case 94:
    case 95:
    case 96:
        return "BC6H";
    case 1:
    case 2:
        return "R32G32B32A32_FLOAT";
    case 6:
        return "R32G32B32_FLOAT";
    case 10:
        return "R16G16B16A16_FLOAT";
    case 11:
        return "R16G16B16A16_UNORM";
    case 13:
        return "R16G16B16A16_SNORM";
    case 24:
        return "R10G10B10A2_UNORM";
    case 26:
        return "R11G11B10_FLOAT";
    case 31:
        return "R8G8B8A8_SNORM";
    case 34:
        return "R16G16_FLOAT";
    case 41:
        return "R32_FLOAT";
    case 49:
        return "R8G8_UNORM";
    case 54:
        return "R16_FLOAT";
    case 56:
        return "R16_UNORM";
    case 61:
        return "R8_UNORM";
    case 65:
        return "A8_UNORM";
    case 67:
        return "R9G9B9E5_SHAREDEXP";
    case 85:
        return "B5G6R5_UNORM";
    case 86:
        return "B5G5R5A1_UNORM";
    case 115:
        return "B4G4R4A4_UNORM";
    default:
        return "DXGI " + QByteArray::number(format);
    }
}

// Reads the layout from the header; Decoded when we read it, else why not (with the name).
dds_codec::Status readLayout(const QByteArray& bytes, Layout* l, qint64* dataAt, QByteArray* name)
{
    using dds_codec::Status;
    // The flags alone choose the branch: a four-character code first, then the uncompressed flags,
    // otherwise Damaged.
    const quint32 pfFlags = le32(bytes, 80), code = le32(bytes, 84);
    *dataAt = kHeaderBytes;
    if (pfFlags & DDPF_FOURCC) {
        // DXT2 and DXT4 mark premultiplied and fall through, so DXT4 ends as Bc3 with
        // premultiplied set.
        switch (code) {
        case fourCC("DXT1"):
            l->kind = Kind::Bc1;
            return Status::Decoded;
        case fourCC("DXT2"):
            l->premultiplied = true;
            [[fallthrough]];
        case fourCC("DXT3"):
            l->kind = Kind::Bc2;
            return Status::Decoded;
        case fourCC("DXT4"):
            l->premultiplied = true;
            [[fallthrough]];
        case fourCC("DXT5"):
            l->kind = Kind::Bc3;
            return Status::Decoded;
        case fourCC("ATI1"):
        case fourCC("BC4U"):
            l->kind = Kind::Bc4;
            return Status::Decoded;
        case fourCC("BC4S"):
            l->kind = Kind::Bc4;
            l->isSigned = true;
            return Status::Decoded;
        case fourCC("ATI2"):
        case fourCC("BC5U"):
            l->kind = Kind::Bc5;
            return Status::Decoded;
        case fourCC("BC5S"):
            l->kind = Kind::Bc5;
            l->isSigned = true;
            return Status::Decoded;
        case fourCC("DX10"):
            break;
        default: {
            // Direct3D 9 format numbers (16-bit and floating-point channels) or another code.
            if (code < 256) {
                *name = "DDS format code " + QByteArray::number(code);
                return Status::Unsupported;
            }
            // Builds a readable name for an unknown code from its four bytes, low byte first,
            // keeping printable ASCII and showing anything else as '?'.
            QByteArray text(4, '?');
            for (int i = 0; i < 4; ++i) {
                const char c = char(code >> (8 * i) & 0xFF);
                if (c >= 0x20 && c <= 0x7E) text[i] = c;
            }
            *name = "DDS format " + text;
            return Status::Unsupported;
        }
        }
        // The extension sits right after the header; a buffer too short for it is Damaged rather
        // than read past its end.
        if (bytes.size() < kHeaderBytes + kDx10HeaderBytes) return Status::Damaged;
        *dataAt = kHeaderBytes + kDx10HeaderBytes;
        const quint32 format = le32(bytes, kHeaderBytes), dimension = le32(bytes, kHeaderBytes + 4),
                      arraySize = le32(bytes, kHeaderBytes + 12);
        // One to three dimensions; an array of at least one element.
        if (dimension < 2 || dimension > 4 || arraySize == 0) return Status::Damaged;
        // Each group of three neighbouring formats maps to one decoder; in the Bc4 and Bc5 groups
        // only the last value (81, 84) is signed.
        switch (format) {
        case 70:
        case 71:
        case 72:
            l->kind = Kind::Bc1;
            return Status::Decoded;
        case 73:
        case 74:
        case 75:
            l->kind = Kind::Bc2;
            return Status::Decoded;
        case 76:
        case 77:
        case 78:
            l->kind = Kind::Bc3;
            return Status::Decoded;
        case 79:
        case 80:
        case 81:
            l->kind = Kind::Bc4;
            l->isSigned = format == 81;
            return Status::Decoded;
        case 82:
        case 83:
        case 84:
            l->kind = Kind::Bc5;
            l->isSigned = format == 84;
            return Status::Decoded;
        case 97:
        case 98:
        case 99:
            l->kind = Kind::Bc7;
            return Status::Decoded;
        // Red sits in the lowest byte here, so the masks rise from red to alpha.
        case 27:
        case 28:
        case 29: // R8G8B8A8
            l->bits = 32;
            l->masks[0] = 0xFF;
            l->masks[1] = 0xFF00;
            l->masks[2] = 0xFF0000;
            l->masks[3] = 0xFF000000u;
            return Status::Decoded;
        case 87:
        case 90:
        case 91: // B8G8R8A8
        case 88:
        case 92:
        case 93: // B8G8R8X8
            l->bits = 32;
            l->masks[0] = 0xFF0000;
            l->masks[1] = 0xFF00;
            l->masks[2] = 0xFF;
            // The X variants get an alpha mask of 0, which channel later turns into alpha 255.
            l->masks[3] = format == 88 || format == 92 || format == 93 ? 0 : 0xFF000000u;
            return Status::Decoded;
        default:
            *name = "DDS format " + dxgiName(format);
            return Status::Unsupported;
        }
    }
    // The bit count is read before the flag checks so that the unsupported-depth name below can
    // include it.
    if (pfFlags & (DDPF_RGB | DDPF_LUMINANCE | DDPF_YUV | DDPF_ALPHA)) {
        l->bits = int(le32(bytes, 88));
        if (pfFlags & DDPF_YUV) {
            *name = "DDS YUV layout";
            return Status::Unsupported;
        }
        if (!(pfFlags & (DDPF_RGB | DDPF_LUMINANCE))) {
            *name = "DDS alpha-only layout";
            return Status::Unsupported;
        }
        // Only whole-byte depths up to 32 are unpacked; 0 or anything above 128 is damage, while
        // other depths such as 48 or 64 are reported as unsupported.
        if (l->bits != 8 && l->bits != 16 && l->bits != 24 && l->bits != 32) {
            if (l->bits <= 0 || l->bits > 128) return Status::Damaged;
            *name = "DDS " + QByteArray::number(l->bits) + "-bit uncompressed layout";
            return Status::Unsupported;
        }
        // Luminance wins over an RGB flag beside it, as other readers take it.
        l->luminance = (pfFlags & DDPF_LUMINANCE) != 0;
        const bool alpha = (pfFlags & DDPF_ALPHAPIXELS) != 0;
        for (int i = 0; i < 3; ++i)
            l->masks[i] = le32(bytes, 92 + 4 * i);
        l->masks[3] = alpha ? le32(bytes, 104) : 0;
        // For luminance the green and blue masks are cleared. With no masks given, 16 bits with
        // alpha gives 0xFF luminance and 0xFF00 alpha, 16 bits without alpha gives 0xFFFF, and 8
        // bits gives 0xFF.
        if (l->luminance) {
            l->masks[1] = l->masks[2] = 0;
            // Writers that leave the masks zero mean the plain layouts: L8, L8A8 or L16.
            if (l->masks[0] == 0 && l->masks[3] == 0) {
                l->masks[0] = l->bits == 16 && !alpha ? 0xFFFF : 0xFF;
                if (alpha && l->bits == 16) l->masks[3] = 0xFF00;
            }
        } else if (l->masks[0] == 0 && l->masks[1] == 0 && l->masks[2] == 0 && l->masks[3] == 0 &&
                   (l->bits == 24 || l->bits == 32)) {
            // No masks at all: blue, green, red (and alpha when the flags say so) in byte order.
            l->masks[0] = 0xFF0000;
            l->masks[1] = 0xFF00;
            l->masks[2] = 0xFF;
            l->masks[3] = alpha && l->bits == 32 ? 0xFF000000u : 0;
        }
        return Status::Decoded;
    }
    return Status::Damaged; // no pixel format
}

// A channel mask's shift and width; false when its bits are not contiguous or pass the pixel.
bool maskShape(quint32 mask, int bits, int* shift, int* width)
{
    *shift = *width = 0;
    // A zero mask is a valid absent channel with shift and width 0; returning here also keeps the
    // shift loop below from running forever.
    if (mask == 0) return true;
    // Bits above the pixel depth are refused; the test is skipped at 32 because shifting a 32-bit
    // value by 32 is undefined.
    if (bits < 32 && (mask >> bits) != 0) return false;
    while (!(mask >> *shift & 1))
        ++*shift;
    const quint32 run = mask >> *shift;
    // After the shift a contiguous mask is all low ones, so adding one clears every set bit. For
    // 0x07E0 the shift is 5, run is 0x3F, 0x3F & 0x40 = 0 and the width is 6; 0x05 gives 5 & 6 = 4
    // and is refused.
    if ((run & (run + 1)) != 0) return false;
    while (run >> *width & 1)
        ++*width;
    return true;
}

} // namespace

// Early null returns keep the status from the Result{} reset unless set below; width and height
// are stored once read, so refused files still report their size.
FIBITMAP* dds_codec::decode(const QByteArray& bytes, Result* result)
{
    *result = Result{};
    const qint64 length = bytes.size();
    // The magic and two fixed header fields must hold exactly these values, or the bytes are not
    // taken as DDS.
    if (length < kHeaderBytes || le32(bytes, 0) != kMagic || le32(bytes, 4) != 124 || le32(bytes, 76) != 32)
        return nullptr;
    const quint32 required = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    const quint32 caps = le32(bytes, 108), mipCount = le32(bytes, 28);
    if ((le32(bytes, 8) & required) != required || !(caps & DDSCAPS_TEXTURE)) return nullptr;
    if ((caps & DDSCAPS_MIPMAP) && mipCount > 32) return nullptr;
    const qint64 height = le32(bytes, 12), width = le32(bytes, 16);
    result->width = width;
    result->height = height;
    // Zero sides are refused before the limits; the pixel count goes through checked_size, so an
    // overflowing product cannot slip under kMaxImagePixels.
    if (width < 1 || height < 1) return nullptr;
    if (width > kMaxImageSide || height > kMaxImageSide ||
        !checked_size::atMost(checked_size::product(width, height), kMaxImagePixels)) {
        result->status = Status::TooLarge;
        return nullptr;
    }
    Layout l;
    qint64 dataAt = 0;
    // An unsupported format's name is written straight into result->layout.
    const Status layoutStatus = readLayout(bytes, &l, &dataAt, &result->layout);
    if (layoutStatus != Status::Decoded) {
        result->status = layoutStatus;
        return nullptr;
    }
    int shift[4] = {}, widthOf[4] = {};
    if (l.kind == Kind::Masks) {
        for (int i = 0; i < 4; ++i)
            if (!maskShape(l.masks[i], l.bits, &shift[i], &widthOf[i])) return nullptr;
        // At least one colour mask must be set, so a layout with only an alpha mask is refused.
        if (l.masks[0] == 0 && l.masks[1] == 0 && l.masks[2] == 0) return nullptr;
    }
    // Only the first image's bytes must be there (later levels, faces or slices are not read).
    const qint64 blocksAcross = (width + 3) / 4, blocksDown = (height + 3) / 4;
    const qint64 blockBytes = l.kind == Kind::Bc1 || l.kind == Kind::Bc4 ? 8 : 16;
    const std::optional<qint64> rowBytes = checked_size::bytesOfBits(checked_size::product<qint64>(width, l.bits));
    const std::optional<qint64> needed =
        l.kind == Kind::Masks ? (rowBytes ? checked_size::product(*rowBytes, height) : std::nullopt)
                              : checked_size::product(blocksAcross, blocksDown, blockBytes);
    // The bitmap is allocated only once the first image's byte count fits in what follows dataAt.
    if (!checked_size::atMost(needed, length - dataAt)) return nullptr;
    // For block kinds bits is 0, and pitch is not used.
    const qint64 pitch = rowBytes.value_or(0);

    // A failed allocation is reported as TooLarge.
    FIBITMAP* dib = FreeImage_AllocateT(FIT_BITMAP, int(width), int(height), 32, FI_RGBA_RED_MASK,
                                        FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    if (!dib) {
        result->status = Status::TooLarge;
        return nullptr;
    }
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData()) + dataAt;
    // Scan line 0 holds the top row.
    const auto row = [&](qint64 y) { return reinterpret_cast<quint32*>(FreeImage_GetScanLine(dib, int(y))); };
    if (l.kind == Kind::Masks) {
        const int bytesPerPixel = l.bits / 8;
        // Scales a field to 0..255 with rounding: a 5-bit field holding 16 gives (16*255 + 15) /
        // 31 = 132. An absent colour channel gives 0 and an absent alpha gives 255, opaque.
        const auto channel = [&](quint32 p, int i) -> quint32 {
            if (widthOf[i] == 0) return i == 3 ? 255 : 0;
            // A 32-bit-wide field cannot use 1u << 32, so its maximum is written out; the quint64
            // keeps v * 255 from overflowing.
            const quint32 max = widthOf[i] >= 32 ? 0xFFFFFFFFu : (1u << widthOf[i]) - 1;
            const quint64 v = (p >> shift[i]) & max;
            return quint32((v * 255 + max / 2) / max);
        };
        for (qint64 y = 0; y < height; ++y) {
            const uchar* in = data + y * pitch;
            quint32* out = row(y);
            for (qint64 x = 0; x < width; ++x, in += bytesPerPixel) {
                quint32 p = 0;
                // Bytes are gathered from the last down, so p holds the pixel as a little-endian
                // value in the same form as the masks.
                for (int b = bytesPerPixel - 1; b >= 0; --b)
                    p = p << 8 | in[b];
                const quint32 r = channel(p, 0);
                const quint32 g = l.luminance ? r : channel(p, 1), b = l.luminance ? r : channel(p, 2);
                // Packs alpha, red, green and blue from the high byte to the low byte of each
                // 32-bit pixel.
                out[x] = channel(p, 3) << 24 | r << 16 | g << 8 | b;
            }
        }
    } else {
        quint32 texels[16];
        for (qint64 by = 0; by < blocksDown; ++by)
            for (qint64 bx = 0; bx < blocksAcross; ++bx) {
                // Blocks are stored row of blocks after row of blocks, blockBytes each.
                const uchar* block = data + (by * blocksAcross + bx) * blockBytes;
                switch (l.kind) {
                case Kind::Bc1:
                    block_compression::decodeBc1(block, texels);
                    break;
                case Kind::Bc2:
                    block_compression::decodeBc2(block, texels);
                    break;
                case Kind::Bc3:
                    block_compression::decodeBc3(block, texels);
                    break;
                case Kind::Bc4:
                    block_compression::decodeBc4(block, l.isSigned, texels);
                    break;
                case Kind::Bc5:
                    block_compression::decodeBc5(block, l.isSigned, texels);
                    break;
                default:
                    block_compression::decodeBc7(block, texels);
                    break;
                }
                // The texels inside the image (the last blocks may reach past its edges).
                for (int ty = 0; ty < 4 && by * 4 + ty < height; ++ty) {
                    quint32* out = row(by * 4 + ty) + bx * 4;
                    for (int tx = 0; tx < 4 && bx * 4 + tx < width; ++tx)
                        out[tx] = texels[ty * 4 + tx];
                }
            }
    }
    // Undoes premultiplication as colour * 255 / alpha, rounded and capped at 255: alpha 128 and a
    // stored 64 give (64*255 + 64) / 128 = 128. Opaque pixels are skipped, and fully transparent
    // ones get black colour.
    if (l.premultiplied) {
        for (qint64 y = 0; y < height; ++y) {
            quint32* out = row(y);
            for (qint64 x = 0; x < width; ++x) {
                const quint32 p = out[x], a = p >> 24;
                if (a == 255) continue;
                const auto c = [&](int s) {
                    return a == 0 ? 0u : std::min(255u, ((p >> s & 0xFF) * 255 + a / 2) / a);
                };
                out[x] = a << 24 | c(16) << 16 | c(8) << 8 | c(0);
            }
        }
    }
    result->status = Status::Decoded;
    return dib;
}
