/*
 * Decodes two-component (grey and alpha) JPEG 2000 images from an in-memory byte array with
 * OpenJPEG. The three stream callbacks share a Source cursor. decode reads the header, rejects bad
 * sizes and component counts, and leaves every other layout as NotHandled. It then decodes the
 * image and packs both components into a 32-bit FreeImage bitmap. finish releases the image,
 * stream and codec on every return path.
 */
#include "imaging/codecs/Jpeg2000GreyAlpha.h"

#include "imaging/CheckedSize.h"
#include "imaging/ImageFile.h"

#include <FreeImage.h>
#include <openjpeg.h>

#include <algorithm>
#include <cstring>

namespace {

// Cursor handed to OpenJPEG as stream user data; bytes must outlive the stream.
struct Source
{
    const QByteArray* bytes = nullptr;
    qint64 at = 0;
};

OPJ_SIZE_T readSource(void* buffer, OPJ_SIZE_T n, void* data)
{
    auto* s = static_cast<Source*>(data);
    const qint64 left = s->bytes->size() - s->at;
    // OpenJPEG takes (OPJ_SIZE_T)-1 as the end of the stream.
    if (left <= 0) return OPJ_SIZE_T(-1);
    const qint64 take = std::min<qint64>(left, qint64(n));
    std::memcpy(buffer, s->bytes->constData() + s->at, size_t(take));
    s->at += take;
    return OPJ_SIZE_T(take);
}

OPJ_OFF_T skipSource(OPJ_OFF_T n, void* data)
{
    auto* s = static_cast<Source*>(data);
    // Returns the distance actually moved: at 10, size 20, n 15 gives to = 20 and returns 10.
    const qint64 to = std::clamp<qint64>(s->at + n, 0, s->bytes->size());
    const qint64 moved = to - s->at;
    s->at = to;
    return OPJ_OFF_T(moved);
}

OPJ_BOOL seekSource(OPJ_OFF_T n, void* data)
{
    auto* s = static_cast<Source*>(data);
    // Absolute seek; offsets beyond the data are refused.
    if (n < 0 || n > s->bytes->size()) return OPJ_FALSE;
    s->at = n;
    return OPJ_TRUE;
}

void dropMessage(const char*, void*) {}

} // namespace

FIBITMAP* jpeg2000_grey_alpha::decode(const QByteArray& bytes, bool codestream, Status* status, qint64* width,
                                      qint64* height, QByteArray* layout, int* precision)
{
    *status = Status::NotHandled;
    opj_codec_t* codec = opj_create_decompress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    if (!codec) return nullptr;
    opj_set_info_handler(codec, dropMessage, nullptr);
    opj_set_warning_handler(codec, dropMessage, nullptr);
    opj_set_error_handler(codec, dropMessage, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_TRUE);
    Source source{&bytes, 0};
    opj_image_t* image = nullptr;
    FIBITMAP* dib = nullptr;
    // Frees everything but dib, which on success is handed to the caller.
    const auto finish = [&](FIBITMAP* result) {
        if (image) opj_image_destroy(image);
        if (stream) opj_stream_destroy(stream);
        opj_destroy_codec(codec);
        return result;
    };
    if (!stream || !opj_setup_decoder(codec, &parameters)) return finish(nullptr);
    opj_stream_set_user_data(stream, &source, nullptr);
    opj_stream_set_user_data_length(stream, OPJ_UINT64(bytes.size()));
    opj_stream_set_read_function(stream, readSource);
    opj_stream_set_skip_function(stream, skipSource);
    opj_stream_set_seek_function(stream, seekSource);
    if (!opj_read_header(stream, codec, &image) || !image)
        return finish(nullptr); // left to the codec library
    // Every layout's size, before anything is decoded.
    const qint64 w = qint64(image->x1) - image->x0, h = qint64(image->y1) - image->y0;
    *width = w;
    *height = h;
    // Sides are computed in 64 bits, so a corner pair with x1 < x0 gives a negative side rather
    // than a wrapped one.
    if (w <= 0 || h <= 0) {
        *status = Status::Damaged;
        return finish(nullptr);
    }
    if (w > kMaxImageSide || h > kMaxImageSide || !checked_size::atMost(checked_size::product(w, h), kMaxImagePixels)) {
        *status = Status::TooLarge;
        return finish(nullptr);
    }
    // For example, five components gives "JPEG 2000 image of 5 components".
    if (image->numcomps == 0 || image->numcomps > 4) {
        *status = Status::Unsupported;
        if (layout) *layout = "JPEG 2000 image of " + QByteArray::number(image->numcomps) + " components";
        return finish(nullptr);
    }
    // Status is still NotHandled here, so one, three or four components are left to the codec
    // library.
    if (image->numcomps != 2) return finish(nullptr);
    const opj_image_comp_t* c = image->comps;
    // Each component must be unsubsampled, unsigned and 1 to 16 bits deep.
    for (int i = 0; i < 2; ++i)
        if (c[i].dx != 1 || c[i].dy != 1 || c[i].prec < 1 || c[i].prec > 16 || c[i].sgnd)
            return finish(nullptr);
    *status = Status::Damaged;
    // Failures from here on are reported as Damaged.
    if (!opj_decode(codec, stream, image) || !opj_end_decompress(codec, stream)) return finish(nullptr);
    // The pixel loop indexes data[y * w + x], so each component must have exactly the header's
    // size.
    for (int i = 0; i < 2; ++i)
        if (!c[i].data || qint64(c[i].w) != w || qint64(c[i].h) != h) return finish(nullptr);
    dib = FreeImage_AllocateT(FIT_BITMAP, int(w), int(h), 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                              FI_RGBA_BLUE_MASK);
    if (!dib) {
        *status = Status::TooLarge;
        return finish(nullptr);
    }
    // Rounds to 0..255: at precision 4, max is 15, and v = 7 gives (1785 + 7) / 15 = 119. Values
    // outside 0..max are clipped first.
    const auto to8 = [](OPJ_INT32 v, OPJ_UINT32 prec) {
        const qint64 max = (qint64(1) << prec) - 1;
        const qint64 clipped = std::clamp<qint64>(v, 0, max);
        return quint32((clipped * 255 + max / 2) / max);
    };
    for (qint64 y = 0; y < h; ++y) {
        // FreeImage stores rows bottom-up, so image row y lands on scan line h - 1 - y.
        auto* line = reinterpret_cast<quint32*>(FreeImage_GetScanLine(dib, int(h - 1 - y)));
        for (qint64 x = 0; x < w; ++x) {
            const quint32 g = to8(c[0].data[y * w + x], c[0].prec), a = to8(c[1].data[y * w + x], c[1].prec);
            // Grey is copied into all three colour bytes: g = 0x80 with a = 0xFF gives 0xFF808080.
            line[x] = a << 24 | g * 0x010101u;
        }
    }
    if (precision) *precision = int(std::max(c[0].prec, c[1].prec));
    *status = Status::Decoded;
    return finish(dib);
}
