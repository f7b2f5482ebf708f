#include "imaging/codecs/JpegCodec.h"

#include "imaging/AllocationFault.h"
#include "imaging/ImageFile.h"

#include <QIODevice>

#include <algorithm>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace {

constexpr int kBufferBytes = 64 * 1024;
// Rows handed to the codec per call: enough for its largest output group at any subsampling.
constexpr int kRowsPerCall = 16;

struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void leaveOnError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void dropOutput(j_common_ptr) {}

void setUpErrors(ErrorManager& error)
{
    jpeg_std_error(&error.pub);
    error.pub.error_exit = leaveOnError;
    error.pub.output_message = dropOutput;
}

// ---- reading from a QIODevice, as the codec library's own file source does ----

struct Source
{
    jpeg_source_mgr pub;
    QIODevice* device;
    bool started;
    bool endedEarly; // the data ran out before the end-of-image marker
    JOCTET buffer[kBufferBytes];
};

void initSource(j_decompress_ptr info)
{
    reinterpret_cast<Source*>(info->src)->started = false;
}

boolean fillInput(j_decompress_ptr info)
{
    auto* src = reinterpret_cast<Source*>(info->src);
    qint64 got = src->device->read(reinterpret_cast<char*>(src->buffer), kBufferBytes);
    if (got <= 0) {
        if (!src->started) ERREXIT(info, JERR_INPUT_EMPTY);
        // Truncated data: a warning and an inserted end marker, the rest of the image grey.
        WARNMS(info, JWRN_JPEG_EOF);
        src->endedEarly = true;
        src->buffer[0] = JOCTET(0xFF);
        src->buffer[1] = JOCTET(JPEG_EOI);
        got = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = size_t(got);
    src->started = true;
    return TRUE;
}

void skipInput(j_decompress_ptr info, long count)
{
    auto* src = reinterpret_cast<Source*>(info->src);
    if (count <= 0) return;
    while (count > long(src->pub.bytes_in_buffer)) {
        count -= long(src->pub.bytes_in_buffer);
        fillInput(info);
    }
    src->pub.next_input_byte += size_t(count);
    src->pub.bytes_in_buffer -= size_t(count);
}

void termSource(j_decompress_ptr) {}

void stopRunawayScans(j_common_ptr common)
{
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number > jpeg_codec::kMaxScans) ERREXIT(common, JERR_NOT_COMPILED);
}

// The decoding itself, free of objects with destructors so that the jump out of an error is sound.
// Returns 0 decoded, 1 not handled, 2 failed, 3 decoded from data that ended early.
int decodeInto(jpeg_decompress_struct* info, ErrorManager* error, Source* src, jpeg_progress_mgr* progress,
               const jpeg_codec::RowTargetFunction* target, const jpeg_codec::ScaleFunction* scale)
{
    std::memset(info, 0, sizeof *info);
    info->err = &error->pub;
    if (setjmp(error->jump)) {
        jpeg_destroy_decompress(info);
        return 2;
    }
    jpeg_create_decompress(info);
    info->src = &src->pub;
    src->pub.init_source = initSource;
    src->pub.fill_input_buffer = fillInput;
    src->pub.skip_input_data = skipInput;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = termSource;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    progress->progress_monitor = stopRunawayScans;
    info->progress = progress;

    jpeg_read_header(info, TRUE);
    const bool grey = info->num_components == 1 && info->jpeg_color_space == JCS_GRAYSCALE;
    const bool colour = info->num_components == 3 &&
                        (info->jpeg_color_space == JCS_YCbCr || info->jpeg_color_space == JCS_RGB);
    if (!grey && !colour) {
        jpeg_destroy_decompress(info);
        return 1;
    }
    // The accurate integer DCT and smoothed (fancy) chroma upsampling: the pixels a careful decoder
    // gives, and what FreeImage's plugin gives with JPEG_ACCURATE.
    info->dct_method = JDCT_ISLOW;
    info->do_fancy_upsampling = TRUE;
    if (*scale) {
        const int d = (*scale)(int(info->image_width), int(info->image_height));
        if (d == 2 || d == 4 || d == 8) {
            info->scale_num = 1;
            info->scale_denom = unsigned(d);
        }
    }
    info->out_color_space = JCS_EXT_BGRA;
    jpeg_calc_output_dimensions(info);
    if (info->output_width == 0 || info->output_height == 0 || info->output_width > JDIMENSION(kMaxImageSide) ||
        info->output_height > JDIMENSION(kMaxImageSide)) {
        jpeg_destroy_decompress(info);
        return 2;
    }
    const jpeg_codec::RowTarget rows = (*target)(int(info->output_width), int(info->output_height));
    if (!rows.first) {
        jpeg_destroy_decompress(info);
        return 2;
    }
    jpeg_start_decompress(info);
    JSAMPROW pointers[kRowsPerCall];
    while (info->output_scanline < info->output_height) {
        const JDIMENSION y = info->output_scanline;
        const JDIMENSION n = std::min<JDIMENSION>(kRowsPerCall, info->output_height - y);
        for (JDIMENSION i = 0; i < n; ++i)
            pointers[i] = rows.first + rows.stride * qptrdiff(y + i);
        if (jpeg_read_scanlines(info, pointers, n) == 0) ERREXIT(info, JERR_INPUT_EMPTY); // never for a file source
    }
    jpeg_finish_decompress(info);
    jpeg_destroy_decompress(info);
    return src->endedEarly ? 3 : 0;
}

// ---- writing to a QIODevice ----

struct Destination
{
    jpeg_destination_mgr pub;
    QIODevice* device;
    bool failed;
    JOCTET buffer[kBufferBytes];
};

void initDestination(j_compress_ptr info)
{
    auto* dst = reinterpret_cast<Destination*>(info->dest);
    dst->pub.next_output_byte = dst->buffer;
    dst->pub.free_in_buffer = kBufferBytes;
}

// A device that cannot take the bytes for want of memory fails as libjpeg's own allocations do (no
// exception may cross libjpeg's frames).
boolean emptyOutput(j_compress_ptr info)
{
    auto* dst = reinterpret_cast<Destination*>(info->dest);
    qint64 written = -1;
    bool outOfMemory = false;
    try {
        written = dst->device->write(reinterpret_cast<const char*>(dst->buffer), kBufferBytes);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    if (outOfMemory) ERREXIT(info, JERR_OUT_OF_MEMORY);
    if (written != kBufferBytes) ERREXIT(info, JERR_FILE_WRITE);
    dst->pub.next_output_byte = dst->buffer;
    dst->pub.free_in_buffer = kBufferBytes;
    return TRUE;
}

void termDestination(j_compress_ptr info)
{
    auto* dst = reinterpret_cast<Destination*>(info->dest);
    const qint64 n = qint64(kBufferBytes - dst->pub.free_in_buffer);
    bool outOfMemory = false;
    try {
        if (n > 0 && dst->device->write(reinterpret_cast<const char*>(dst->buffer), n) != n) dst->failed = true;
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    if (outOfMemory) ERREXIT(info, JERR_OUT_OF_MEMORY);
}

struct EncodeJob
{
    const unsigned int* pixels;
    int width, height, quality;
    unsigned dpmX, dpmY;
    const QList<jpeg_codec::Marker>* markers;
    uchar* rowBuffer; // width * 4 bytes, for rows with transparency
};

// 0 written, 1 failed (libjpeg's message code says why); free of objects with destructors for the
// same reason as decodeInto.
int encodeFrom(jpeg_compress_struct* info, ErrorManager* error, Destination* dst, const EncodeJob* job)
{
    std::memset(info, 0, sizeof *info);
    info->err = &error->pub;
    if (setjmp(error->jump)) {
        jpeg_destroy_compress(info);
        return 1;
    }
    jpeg_create_compress(info);
    info->dest = &dst->pub;
    dst->pub.init_destination = initDestination;
    dst->pub.empty_output_buffer = emptyOutput;
    dst->pub.term_destination = termDestination;

    info->image_width = JDIMENSION(job->width);
    info->image_height = JDIMENSION(job->height);
    info->input_components = 4;
    info->in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(info);
    // The colour space is judged from three input components: the defaults of a 4-component input
    // would be CMYK's, so the JPEG colour space is named as for RGB input.
    jpeg_set_colorspace(info, JCS_YCbCr);
    info->density_unit = 1; // dots per inch
    // Whole dots per inch, as the codec library writes them; the field holds at most 65535.
    const auto density = [](double dpm) { return UINT16(std::clamp(0.5 + 0.0254 * dpm, 0.0, 65535.0)); };
    info->X_density = density(job->dpmX);
    info->Y_density = density(job->dpmY);
    info->comp_info[0].h_samp_factor = 2;
    info->comp_info[0].v_samp_factor = 2;
    jpeg_set_quality(info, job->quality, TRUE);
    jpeg_start_compress(info, TRUE);
    for (qsizetype i = 0; i < job->markers->size(); ++i) {
        const jpeg_codec::Marker& m = job->markers->at(i);
        jpeg_write_marker(info, m.code, reinterpret_cast<const JOCTET*>(m.data.constData()), unsigned(m.data.size()));
    }
    while (info->next_scanline < info->image_height) {
        // libjpeg's working memory, checked once a row of blocks (test builds only).
        if (info->next_scanline % 16 == 0 && allocationPointFails()) ERREXIT(info, JERR_OUT_OF_MEMORY);
        const unsigned int* row = job->pixels + qptrdiff(info->next_scanline) * job->width;
        JSAMPROW line = reinterpret_cast<JSAMPROW>(const_cast<unsigned int*>(row));
        // Rows with transparency are composited over white first; opaque rows go straight in.
        bool opaque = true;
        for (int x = 0; x < job->width && opaque; ++x)
            opaque = (row[x] >> 24) == 0xFFu;
        if (!opaque) {
            auto* out = reinterpret_cast<unsigned int*>(job->rowBuffer);
            for (int x = 0; x < job->width; ++x)
                out[x] = imagefile_detail::overWhite(row[x]);
            line = job->rowBuffer;
        }
        jpeg_write_scanlines(info, &line, 1);
    }
    jpeg_finish_compress(info);
    jpeg_destroy_compress(info);
    return 0;
}

} // namespace

jpeg_codec::DecodeResult jpeg_codec::decodeBgra(QIODevice& device, const RowTargetFunction& target,
                                                const ScaleFunction& scale)
{
    auto info = std::make_unique<jpeg_decompress_struct>();
    auto error = std::make_unique<ErrorManager>();
    auto src = std::make_unique<Source>();
    auto progress = std::make_unique<jpeg_progress_mgr>();
    setUpErrors(*error);
    src->device = &device;
    src->started = false;
    src->endedEarly = false;
    switch (decodeInto(info.get(), error.get(), src.get(), progress.get(), &target, &scale)) {
    case 0:
        return DecodeResult::Decoded;
    case 1:
        return DecodeResult::NotHandled;
    case 3:
        return DecodeResult::DecodedIncomplete;
    default:
        return DecodeResult::Failed;
    }
}

bool jpeg_codec::encodeBgra(QIODevice& device, const unsigned int* pixels, int width, int height, int quality,
                            unsigned dotsPerMetreX, unsigned dotsPerMetreY,
                            const QList<Marker>& markers)
{
    if (!pixels || width <= 0 || height <= 0) return false;
    auto info = std::make_unique<jpeg_compress_struct>();
    auto error = std::make_unique<ErrorManager>();
    auto dst = std::make_unique<Destination>();
    allocationPoint();
    std::vector<uchar> rowBuffer(size_t(width) * 4);
    setUpErrors(*error);
    dst->device = &device;
    dst->failed = false;
    const EncodeJob job{pixels, width, height, std::clamp(quality, 1, 100), dotsPerMetreX, dotsPerMetreY,
                        &markers, rowBuffer.data()};
    if (encodeFrom(info.get(), error.get(), dst.get(), &job) == 0) return !dst->failed;
    // libjpeg has let go of everything by now.
    if (error->pub.msg_code == JERR_OUT_OF_MEMORY) throw std::bad_alloc();
    return false;
}
