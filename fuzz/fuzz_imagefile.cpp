// libFuzzer target: the open path for raster files. The first byte picks what the rest is:
//   even: a file for the decoder's entry, its suffix chosen by the byte's upper bits among the
//         offered formats: through loadImageFromDevice, or with the top bit set through
//         loadToSurface (what the decoder process runs: an upright JPEG straight into a surface);
//         any input must give an image within the image limits or a null result with a cause,
//         without a crash, a leak, a hang or a sanitizer report. Bitmap and icon files (by their
//         signatures "BM" and 00 00 01 00) reach our own readers this way;
//   odd, bit 2 clear: a decoder process reply (a DecoderReply, then the bytes of its memfd), which
//         the parent must refuse or turn into a bitmap exactly as large as the reply says;
//   odd, bit 2 set: an icon's bitmap (header, palette, XOR rows, AND mask) for the bitmap reader,
//         and the same bytes as a bitmap file's content after a file header; each gives a bitmap of
//         the size its header declares or a cause.
// Seed it with small files of every offered format (tests/imaging/variants/make-variants.py writes
// bitmaps, icons, TIFFs and JPEGs of every layout), headers with extreme sizes, tiles, samples and
// counts (fuzz/imagefile_header_seeds.py; scripts/fuzz-seeds.sh writes both) and a few replies, with
// the dictionary of signatures, TIFF tag entries and extreme field values:
//   build/fuzz/fuzz/fuzz_imagefile -max_len=131072 -timeout=10 -rss_limit_mb=4096 -dict=fuzz/imagefile.dict corpus seeds
#include "imaging/ImageFile.h"
#include "imaging/ImageSurface.h"
#include "imaging/codecs/BmpCodec.h"
#include "imaging/decoder/DecoderProcess.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>

#include <FreeImage.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const char* const kNames[] = {"f.bmp", "f.dds", "f.gif", "f.ico", "f.jpg", "f.jp2", "f.j2k", "f.png",
                              "f.ppm", "f.tga", "f.tif", "f.nef", "f.dng", "f"};

void checkBitmap(FIBITMAP* dib)
{
    const qint64 w = FreeImage_GetWidth(dib), h = FreeImage_GetHeight(dib);
    if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide || w * h > kMaxImagePixels) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication* app = new QCoreApplication(*argc, *argv);
    (void)app;
    initImageFileLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    const QByteArray rest = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if ((selector & 1) == 0) {
        QByteArray bytes(rest); // the buffer needs its own copy
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        const char* name = kNames[(selector >> 1) % (sizeof(kNames) / sizeof(kNames[0]))];
        ImageLoadStatus status;
        if (selector & 0x80) {
            DecodedImage image = decoder_detail::loadToSurface(buffer, QString::fromLatin1(name), &status);
            if (image.pixels) {
                const qint64 w = image.pixels->width(), h = image.pixels->height();
                if (!image.bitmap || w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide ||
                    w * h > kMaxImagePixels)
                    std::abort();
            } else if (image.bitmap) {
                checkBitmap(image.bitmap);
            } else if (status.error == ImageLoadError::None) {
                std::abort();
            }
            return 0;
        }
        FIBITMAP* dib = imagefile_detail::loadImageFromDevice(buffer, QString::fromLatin1(name), &status);
        if (dib) {
            checkBitmap(dib);
            FreeImage_Unload(dib);
        }
        return 0;
    }
    if (selector & 4) {
        QByteArray dibBytes(rest);
        for (bool icon : {true, false}) {
            QByteArray bytes = icon ? dibBytes : QByteArray("BM\0\0\0\0\0\0\0\0\0\0\0\0", 14) + dibBytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            bmp_codec::Result result;
            FIBITMAP* dib = icon ? bmp_codec::decodeIconImage(buffer, &result) : bmp_codec::decodeFile(buffer, &result);
            if (dib) {
                checkBitmap(dib);
                if (result.status != bmp_codec::Status::Decoded || FreeImage_GetWidth(dib) != result.width ||
                    FreeImage_GetHeight(dib) != result.height)
                    std::abort();
                FreeImage_Unload(dib);
            } else if (result.status == bmp_codec::Status::Decoded) {
                std::abort();
            }
        }
        return 0;
    }
    decoder_detail::DecoderReply reply;
    if (size_t(rest.size()) < sizeof(reply)) return 0;
    std::memcpy(&reply, rest.constData(), sizeof(reply));
    // Replies with the right frame fields reach the size checks more often.
    if (selector & 2) {
        reply.magic = decoder_detail::kReplyMagic;
        reply.version = decoder_detail::kReplyVersion;
    }
    const int memfd = memfd_create("fuzz-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memfd < 0) return 0;
    const qsizetype payload = rest.size() - qsizetype(sizeof(reply));
    if (payload > 0 && write(memfd, rest.constData() + sizeof(reply), size_t(payload)) != payload) std::abort();
    ImageLoadStatus status;
    FIBITMAP* dib = decoder_detail::bitmapFromReply(reply, memfd, &status);
    close(memfd);
    if (dib) {
        checkBitmap(dib);
        if (FreeImage_GetWidth(dib) != reply.width || FreeImage_GetHeight(dib) != reply.height) std::abort();
        FreeImage_Unload(dib);
    } else if (status.error == ImageLoadError::None) {
        std::abort();
    }
    return 0;
}
