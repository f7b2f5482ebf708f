// A decoder that misbehaves on request, for the decoder process tests. It runs under the same helper
// frame and limits as the real one; the first word of the file it is handed picks what it does:
//   GOOD         a 3 x 2 image of known pixels at 100 dpi with a comment tag
//   BLOCK <path> opens <path> (a FIFO) and reads a byte before answering GOOD
//   CRASH        dies on a segmentation fault      SPIN   loops on the CPU     SLEEP  sleeps for ever
//   WORK <ms>    uses <ms> milliseconds of CPU time, then answers GOOD
//   HOG          allocates without end             EXIT   answers GOOD, then exits with 1
//   BIG          claims 100 x 100 pixels in 16 bytes of shared memory
//   SHORT        claims 4 x 4 pixels with 32 pixel bytes
//   HUGE         claims 70000 x 10 pixels         LONG   sends more bytes than a reply
//   FRAME        a frame length that is not a reply's          ERROR  an unknown error code
//   METADATA     a good image with a metadata record running past its end
#include "imaging/ImageFile.h"
#include "imaging/decoder/DecoderProcess.h"

#include <QByteArray>
#include <QFile>

#include <FreeImage.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace decoder_detail;

namespace {

DecoderReply baseReply()
{
    DecoderReply r;
    r.magic = kReplyMagic;
    r.version = kReplyVersion;
    return r;
}

// Fills the memfd with `bytes` bytes of pattern and sends the reply; never returns.
[[noreturn]] void answer(const DecoderReply& reply, qint64 bytes, const QByteArray& tail = {})
{
    if (ftruncate(kMemfdDescriptor, off_t(bytes + tail.size())) != 0) _exit(9);
    if (!tail.isEmpty()) {
        if (pwrite(kMemfdDescriptor, tail.constData(), size_t(tail.size()), off_t(bytes)) != tail.size()) _exit(9);
    }
    _exit(writeReply(kReplyDescriptor, reply) ? 0 : 9);
}

FIBITMAP* goodImage()
{
    FIBITMAP* dib = FreeImage_AllocateT(FIT_BITMAP, 3, 2, 32, 0xff0000u, 0xff00u, 0xffu);
    for (int y = 0; y < 2; ++y) {
        auto* row = reinterpret_cast<quint32*>(FreeImage_GetScanLine(dib, y));
        for (int x = 0; x < 3; ++x)
            row[x] = 0x80000000u | quint32(y * 3 + x) * 0x00101010u;
    }
    FreeImage_SetDotsPerMeterX(dib, 3937);
    FreeImage_SetDotsPerMeterY(dib, 3937);
    FreeImage_SetMetadataKeyValue(FIMD_COMMENTS, dib, "Comment", "made by the fake decoder");
    return dib;
}

FIBITMAP* misbehave(int fd, const QString&, ImageLoadStatus* status)
{
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly)) return nullptr;
    const QByteArray content = file.readAll().trimmed();
    const QByteArray word = content.split(' ').value(0);
    DecoderReply r = baseReply();
    if (word == "GOOD") return goodImage();
    if (word == "EXIT") {
        r.width = 1;
        r.height = 1;
        r.pixelBytes = 4;
        if (ftruncate(kMemfdDescriptor, 4) != 0 || !writeReply(kReplyDescriptor, r)) _exit(9);
        _exit(1);
    }
    if (word == "BLOCK") {
        // One byte read directly: a buffered read would wait for more until the writer closes.
        const int fifo = ::open(content.mid(6).constData(), O_RDONLY | O_CLOEXEC);
        if (fifo < 0) return nullptr;
        char c = 0;
        const bool got = ::read(fifo, &c, 1) == 1;
        ::close(fifo);
        return got ? goodImage() : nullptr;
    }
    if (word == "CRASH") std::raise(SIGSEGV);
    if (word == "SPIN") {
        volatile quint64 n = 0;
        for (;;)
            n = n + 1;
    }
    if (word == "WORK") {
        const auto cpuMs = [] {
            timespec ts{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
            return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
        };
        const qint64 until = cpuMs() + content.split(' ').value(1).toLongLong();
        volatile quint64 n = 0;
        while (cpuMs() < until)
            n = n + 1;
        return goodImage();
    }
    if (word == "SLEEP") {
        for (;;)
            pause();
    }
    if (word == "HOG") {
        for (;;) {
            void* p = std::malloc(size_t(64) << 20);
            if (!p) std::abort();
            std::memset(p, 1, size_t(64) << 20);
        }
    }
    if (word == "BIG") {
        r.width = r.height = 100;
        r.pixelBytes = 100 * 100 * 4;
        answer(r, 16);
    }
    if (word == "SHORT") {
        r.width = r.height = 4;
        r.pixelBytes = 32;
        answer(r, 32);
    }
    if (word == "HUGE") {
        r.width = 70000;
        r.height = 10;
        r.pixelBytes = 70000 * 10 * 4;
        answer(r, r.pixelBytes);
    }
    if (word == "LONG") {
        r.width = r.height = 1;
        r.pixelBytes = 4;
        if (ftruncate(kMemfdDescriptor, 4) != 0 || !writeReply(kReplyDescriptor, r)) _exit(9);
        const char extra[64] = {};
        _exit(write(kReplyDescriptor, extra, sizeof(extra)) == sizeof(extra) ? 0 : 9);
    }
    if (word == "FRAME") {
        const quint32 frame = 1u << 30;
        _exit(write(kReplyDescriptor, &frame, 4) == 4 ? 0 : 9);
    }
    if (word == "ERROR") {
        r.error = 99;
        answer(r, 0);
    }
    if (word == "METADATA") {
        r.width = r.height = 1;
        r.pixelBytes = 4;
        QByteArray record;
        const qint32 model = 0;
        const quint16 keyLength = 1, id = 0, type = 2;
        const quint32 count = 1000, length = 1000;
        record.append(reinterpret_cast<const char*>(&model), 4).append(reinterpret_cast<const char*>(&keyLength), 2);
        record.append('K').append(reinterpret_cast<const char*>(&id), 2).append(reinterpret_cast<const char*>(&type), 2);
        record.append(reinterpret_cast<const char*>(&count), 4).append(reinterpret_cast<const char*>(&length), 4);
        record.append("short");
        r.metadataBytes = record.size();
        answer(r, 4, record);
    }
    status->error = ImageLoadError::Damaged;
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    return runDecoderHelper(argc, argv, misbehave);
}
