#include "imaging/decoder/DecoderProcess.h"

#include "imaging/ImageSurface.h"
#include "imaging/OpenStages.h"
#include "imaging/pyramid/AreaScale.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <FreeImage.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <memory>
#include <utility>
#include <vector>

extern char** environ;

using namespace decoder_detail;

namespace {

QMutex g_executableMutex;
QString g_executable;

// A descriptor closed when the holder goes.
struct Fd
{
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int f = -1)
    {
        if (fd >= 0) ::close(fd);
        fd = f;
    }
};

void setStatus(ImageLoadStatus* status, ImageLoadError error, qint64 w = 0, qint64 h = 0, qint64 size = 0)
{
    if (!status) return;
    *status = ImageLoadStatus{};
    status->error = error;
    status->width = w;
    status->height = h;
    status->fileSize = size;
}

qint64 nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// What /proc/<pid>/stat says of a process (also of an exited, unreaped one): the CPU time it has used
// (user and system, all threads) in milliseconds, and whether it is running or waiting only for a CPU
// (state R). False when it cannot be read.
bool processUsage(pid_t pid, qint64* cpuMs, bool* runnable)
{
    char name[40];
    std::snprintf(name, sizeof name, "/proc/%d/stat", int(pid));
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = 0;
    // The command name may hold anything, ')' too: the fields start after the last ')'. There the
    // state is the 3rd field, utime and stime the 14th and 15th.
    const char* p = std::strrchr(text, ')');
    if (!p) return false;
    char state = 0;
    unsigned long long ticks[2] = {};
    int field = 2;
    for (const char* c = p + 1; *c && field < 15;) {
        while (*c == ' ') ++c;
        if (!*c) break;
        ++field;
        if (field == 3) state = *c;
        if (field >= 14) {
            char* end = nullptr;
            ticks[field - 14] = std::strtoull(c, &end, 10);
            if (end == c) return false;
            c = end;
        } else {
            while (*c && *c != ' ') ++c;
        }
    }
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (field < 15 || perSecond <= 0) return false;
    *cpuMs = qint64((ticks[0] + ticks[1]) * 1000 / (unsigned long long)perSecond);
    *runnable = state == 'R';
    return true;
}

// The wall-clock deadline of the helper's work on one file, counted so that a busy machine cannot trip
// it. Each time a period (the limits' wall time) passes, the helper gets another period if it was
// working: it used at least a twentieth of the period on the CPU, or it is running or waiting for a CPU
// right now (a machine so busy, or a process group so throttled, that it got no CPU at all) — and, in
// both cases, it has used no more CPU in all than its limit allows (its own RLIMIT_CPU ends it first;
// this is the parent's check of that). A helper that waits — asleep, blocked, stopped — uses no CPU and
// runs out at the end of the period; one slowed only by others taking the machine is never cut off.
class HelperDeadline
{
public:
    HelperDeadline(pid_t pid, int periodMilliseconds, qint64 cpuSecondsAllowed)
        : m_pid(pid), m_period(qMax(periodMilliseconds, 1)),
          m_cpuAllowedMs(qMin<qint64>(cpuSecondsAllowed, qint64(INT_MAX)) * 1000 + 1000)
    {
        restart();
    }
    // A new period from now, as at the start of a file's work.
    void restart()
    {
        m_end = nowMs();
        bool runnable = false;
        if (!processUsage(m_pid, &m_cpuAtPeriodStart, &runnable)) m_cpuAtPeriodStart = -1;
        m_end += m_period;
    }
    // Milliseconds left, after extending the deadline where the period that ended saw the helper work;
    // 0 when it has run out.
    qint64 left()
    {
        const qint64 now = nowMs();
        if (now < m_end) return m_end - now;
        qint64 cpu = 0;
        bool runnable = false;
        if (!processUsage(m_pid, &cpu, &runnable) || m_cpuAtPeriodStart < 0 || cpu > m_cpuAllowedMs) return 0;
        if (cpu - m_cpuAtPeriodStart < m_period / 20 && !runnable) return 0;
        m_cpuAtPeriodStart = cpu;
        m_end = now + m_period;
        return m_period;
    }

private:
    pid_t m_pid;
    qint64 m_period;
    qint64 m_cpuAllowedMs;
    qint64 m_end = 0;
    qint64 m_cpuAtPeriodStart = -1;
};

// How a wait for the helper's reply bytes ended.
enum class ReplyWait { Data, Ended, TimedOut, Cancelled };

// Waits for reply bytes on fd until the deadline, looking at the cancel flag every 50 ms, and reads
// at most `room` of them into `to` (*n gets how many). Ended: the helper closed its end or died.
ReplyWait readReplyBytes(int fd, char* to, size_t room, HelperDeadline& deadline, const std::atomic_bool* cancel,
                         ssize_t* n)
{
    for (;;) {
        if (cancel && cancel->load()) return ReplyWait::Cancelled;
        const qint64 left = deadline.left();
        if (left <= 0) return ReplyWait::TimedOut;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(qMin<qint64>(left, 50)));
        if (ready < 0 && errno != EINTR) return ReplyWait::Ended;
        if (ready <= 0) continue;
        *n = ::read(fd, to, room);
        if (*n < 0 && errno == EINTR) continue;
        return *n <= 0 ? ReplyWait::Ended : ReplyWait::Data;
    }
}

// Waits until the helper has exited on its own (left unreaped, WNOWAIT, so that its group id cannot
// be reused before the group is killed), the deadline passes or the open is cancelled; true when it
// exited.
bool waitForExit(pid_t pid, HelperDeadline& deadline, const std::atomic_bool* cancel, int pollMicroseconds)
{
    while (deadline.left() > 0 && !(cancel && cancel->load())) {
        siginfo_t info{};
        const int r = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r == 0 && info.si_pid == pid) return true;
        if (r < 0 && errno != EINTR) return false;
        ::usleep(useconds_t(pollMicroseconds));
    }
    return false;
}

// The helper's CPU seconds used so far (user and system), rounded up.
qint64 cpuSecondsUsed()
{
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    const qint64 micro = qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec +
                         usage.ru_stime.tv_usec;
    return (micro + 999999) / 1000000;
}

// Bytes of one value of a FreeImage tag type; 0 for an unknown type.
int tagTypeWidth(int type)
{
    switch (type) {
    case FIDT_BYTE:
    case FIDT_ASCII:
    case FIDT_SBYTE:
    case FIDT_UNDEFINED:
        return 1;
    case FIDT_SHORT:
    case FIDT_SSHORT:
        return 2;
    case FIDT_LONG:
    case FIDT_SLONG:
    case FIDT_FLOAT:
    case FIDT_IFD:
    case FIDT_PALETTE:
        return 4;
    case FIDT_RATIONAL:
    case FIDT_SRATIONAL:
    case FIDT_DOUBLE:
    case FIDT_LONG8:
    case FIDT_SLONG8:
    case FIDT_IFD8:
        return 8;
    default:
        return 0;
    }
}

// The shared memory is written and read with pwrite and pread rather than through a mapping: its
// pages are then filled in bulk by the kernel, not by one page fault per 4 KiB on each side, which
// made moving a large photo through it cost several times its decode.
template <typename Byte, typename Transfer>
bool transferAt(int fd, Byte* data, qint64 size, qint64 offset, Transfer transfer)
{
    while (size > 0) {
        const ssize_t n = transfer(fd, data, size_t(qMin<qint64>(size, qint64(1) << 30)), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        offset += n;
        size -= n;
    }
    return true;
}

bool writeAt(int fd, const char* data, qint64 size, qint64 offset)
{
    return transferAt(fd, data, size, offset, ::pwrite);
}

bool readAt(int fd, char* data, qint64 size, qint64 offset)
{
    return transferAt(fd, data, size, offset, ::pread);
}

bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

// Kills the helper's process group and reaps the helper.
void killAndReap(pid_t pid)
{
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}


// Starts the helper with the arguments, inputFd as standard input (or /dev/null when negative), the
// memfd and reply pipe at their descriptors and a batch's files from kFirstBatchDescriptor on; every
// other descriptor closed. The posix_spawn result (0 when started).
int spawnHelper(const QByteArray& helper, char** argv, int inputFd, int memfd, int replyFd,
                const std::vector<int>& batchFds, pid_t* pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (inputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, memfd, kMemfdDescriptor);
    posix_spawn_file_actions_adddup2(&actions, replyFd, kReplyDescriptor);
    // A batch's files follow: each dup2 target is above every descriptor the parent hands over
    // through it, as they are all at least kFirstBatchDescriptor + the batch size (see the caller).
    for (std::size_t i = 0; i < batchFds.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, batchFds[i], kFirstBatchDescriptor + int(i));
    posix_spawn_file_actions_addclosefrom_np(&actions, kFirstBatchDescriptor + int(batchFds.size()));
    // Its own process group, so that a kill reaches anything it might start; default signals.
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // The helper's large allocations (the decoded bitmap) are advised for 2 MiB pages: their first
    // touch is most of a large decode's cost otherwise.
    std::vector<QByteArray> environment;
    bool tuned = false;
    for (char** e = environ; e && *e; ++e) {
        QByteArray entry(*e);
        if (entry.startsWith("GLIBC_TUNABLES=")) {
            tuned = true;
            if (!entry.contains("glibc.malloc.hugetlb="))
                entry += QByteArray(entry.size() > 15 ? ":" : "") + "glibc.malloc.hugetlb=1";
        }
        environment.push_back(entry);
    }
    if (!tuned) environment.push_back("GLIBC_TUNABLES=glibc.malloc.hugetlb=1");
    std::vector<char*> envp;
    for (QByteArray& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int spawned = ::posix_spawn(pid, helper.constData(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return spawned;
}
} // namespace

QString decoderExecutable()
{
    {
        QMutexLocker lock(&g_executableMutex);
        if (!g_executable.isEmpty()) return g_executable;
    }
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("morvanta-decoder"));
}

void setDecoderExecutable(const QString& path)
{
    QMutexLocker lock(&g_executableMutex);
    g_executable = path;
}

namespace {
DecodedImage decodeIsolated(const QString& fileName, ImageLoadStatus* status, const std::atomic_bool* cancel,
                            const DecoderLimits& limits, bool toSurface);
DecodedImage decodeIsolatedFrom(int inputFd, const QByteArray& nativeName, ImageLoadStatus* status,
                                const std::atomic_bool* cancel, const DecoderLimits& limits, bool toSurface);
} // namespace

FIBITMAP* decodeImageIsolated(const QString& fileName, ImageLoadStatus* status, const std::atomic_bool* cancel,
                              const DecoderLimits& limits)
{
    DecodedImage image = decodeIsolated(fileName, status, cancel, limits, false);
    return std::exchange(image.bitmap, nullptr);
}

DecodedImage decodeImageIsolatedToSurface(const QString& fileName, ImageLoadStatus* status,
                                          const std::atomic_bool* cancel, const DecoderLimits& limits)
{
    return decodeIsolated(fileName, status, cancel, limits, true);
}

DecodedImage decodeBytesIsolatedToSurface(const QByteArray& bytes, const QString& name, ImageLoadStatus* status,
                                          const std::atomic_bool* cancel, const DecoderLimits& limits)
{
    setStatus(status, ImageLoadError::None);
    // The bytes become the helper's standard input as a file of their own in memory.
    Fd input(::memfd_create("morvanta-encoded", MFD_CLOEXEC));
    if (input.fd < 0 || !writeAt(input.fd, bytes.constData(), bytes.size(), 0)) {
        setStatus(status, ImageLoadError::DecoderStopped);
        return {};
    }
    return decodeIsolatedFrom(input.fd, QFile::encodeName(name), status, cancel, limits, true);
}

namespace {
DecodedImage decodeIsolated(const QString& fileName, ImageLoadStatus* status, const std::atomic_bool* cancel,
                            const DecoderLimits& limits, bool toSurface)
{
    setStatus(status, ImageLoadError::None);
    const QByteArray nativeName = QFile::encodeName(fileName);
    Fd file(::open(nativeName.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.fd < 0) {
        setStatus(status, ImageLoadError::Unreadable);
        return {};
    }
    struct stat fileInfo{};
    if (::fstat(file.fd, &fileInfo) != 0 || !S_ISREG(fileInfo.st_mode)) {
        setStatus(status, ImageLoadError::Unreadable);
        return {};
    }
    return decodeIsolatedFrom(file.fd, nativeName, status, cancel, limits, toSurface);
}

// Decodes what inputFd holds (a regular file, read from its start) in the helper; the descriptor
// stays the caller's.
DecodedImage decodeIsolatedFrom(int inputFd, const QByteArray& nativeName, ImageLoadStatus* status,
                                const std::atomic_bool* cancel, const DecoderLimits& limits, bool toSurface)
{
    const QByteArray helper = QFile::encodeName(decoderExecutable());
    Fd memfd(::memfd_create("morvanta-decoded", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    int pipeFds[2] = {-1, -1};
    if (memfd.fd < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        setStatus(status, ImageLoadError::DecoderStopped);
        return {};
    }
    Fd replyRead(pipeFds[0]), replyWrite(pipeFds[1]);

    // The arguments: our own flag, the name (only its suffix rules are used) and the limits.
    const QByteArray memoryText = QByteArray::number(qMax<qint64>(limits.memoryBytes, 0));
    const QByteArray cpuText = QByteArray::number(qMax(limits.cpuSeconds, 1));
    const QByteArray nameArg = nativeName.isEmpty() ? QByteArray("-") : nativeName;
    char* argv[] = {const_cast<char*>(helper.constData()), const_cast<char*>("--decode"),
                    const_cast<char*>(nameArg.constData()), const_cast<char*>(memoryText.constData()),
                    const_cast<char*>(cpuText.constData()), nullptr};

    pid_t pid = -1;
    const int spawned = spawnHelper(helper, argv, inputFd, memfd.fd, replyWrite.fd, {}, &pid);
    replyWrite.reset();
    if (spawned != 0) {
        setStatus(status, ImageLoadError::DecoderStopped);
        return {};
    }

    // Reads the frame and the reply; anything longer than one reply is refused.
    HelperDeadline deadline(pid, limits.wallMilliseconds, qMax(limits.cpuSeconds, 1));
    openStage(OpenStage::Decoding);
    char buffer[sizeof(quint32) + sizeof(DecoderReply) + 1];
    qint64 got = 0;
    bool timedOut = false, cancelled = false;
    for (;;) {
        ssize_t n = 0;
        const ReplyWait r = readReplyBytes(replyRead.fd, buffer + got, sizeof(buffer) - size_t(got), deadline, cancel, &n);
        cancelled = r == ReplyWait::Cancelled;
        timedOut = r == ReplyWait::TimedOut;
        if (r != ReplyWait::Data) break; // at the end of the reply, the helper closed it or died
        got += n;
        if (got == qint64(sizeof(buffer))) break; // longer than any reply
    }
    if (cancelled || timedOut) {
        killAndReap(pid);
        setStatus(status, cancelled ? ImageLoadError::Cancelled : ImageLoadError::DecoderStopped);
        return {};
    }
    // The reply is complete: the helper must now leave on its own, within the same deadline.
    if (!waitForExit(pid, deadline, cancel, 2000)) {
        killAndReap(pid);
        setStatus(status, cancel && cancel->load() ? ImageLoadError::Cancelled : ImageLoadError::DecoderStopped);
        return {};
    }
    ::kill(-pid, SIGKILL); // anything it left behind in its group
    int exitStatus = 0;
    while (::waitpid(pid, &exitStatus, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(exitStatus) || WEXITSTATUS(exitStatus) != 0 || got != qint64(sizeof(quint32) + sizeof(DecoderReply))) {
        setStatus(status, ImageLoadError::DecoderStopped);
        return {};
    }
    quint32 frame = 0;
    std::memcpy(&frame, buffer, sizeof(frame));
    DecoderReply reply;
    std::memcpy(&reply, buffer + sizeof(frame), sizeof(reply));
    if (frame != sizeof(DecoderReply)) {
        setStatus(status, ImageLoadError::DecoderStopped);
        return {};
    }
    openStage(OpenStage::Reading);
    DecodedImage image = decodedFromReply(reply, memfd.fd, status, toSurface);
    // A cancel made while the pixels were taken in cancels still: the image is given back.
    if (cancel && cancel->load()) {
        setStatus(status, ImageLoadError::Cancelled);
        return {};
    }
    return image;
}
} // namespace

FIBITMAP* decoder_detail::bitmapFromReply(const DecoderReply& reply, int memfd, ImageLoadStatus* status)
{
    DecodedImage image = decodedFromReply(reply, memfd, status, false);
    return std::exchange(image.bitmap, nullptr);
}

DecodedImage decoder_detail::decodedFromReply(const DecoderReply& reply, int memfd, ImageLoadStatus* status,
                                              bool toSurface)
{
    const auto stopped = [&] {
        setStatus(status, ImageLoadError::DecoderStopped);
        return DecodedImage();
    };
    if (reply.magic != kReplyMagic || reply.version != kReplyVersion || reply.dataOffset != 0) return stopped();
    switch (ImageLoadError(reply.error)) {
    case ImageLoadError::None:
        break;
    case ImageLoadError::Unreadable:
    case ImageLoadError::Unsupported:
    case ImageLoadError::DecoderStopped: {
        setStatus(status, ImageLoadError(reply.error));
        if (status) status->layout = layoutOfReply(reply);
        return {};
    }
    case ImageLoadError::TooLarge:
    case ImageLoadError::Damaged: {
        // The declared size is only shown; it is kept when it is a plain positive number.
        const bool sane = reply.width >= 0 && reply.height >= 0 && reply.fileSize >= 0 &&
                          reply.width <= (qint64(1) << 32) && reply.height <= (qint64(1) << 32);
        setStatus(status, ImageLoadError(reply.error), sane ? reply.width : 0, sane ? reply.height : 0,
                  sane ? reply.fileSize : 0);
        return {};
    }
    default:
        return stopped();
    }
    if (reply.pixelType != 0 && reply.pixelType != 1) return stopped();
    if (reply.width < 1 || reply.height < 1 || reply.width > kMaxImageSide || reply.height > kMaxImageSide ||
        reply.width * reply.height > kMaxImagePixels)
        return stopped();
    const qint64 bytesPerPixel = reply.pixelType == 0 ? 4 : 6;
    const qint64 rowBytes = reply.width * bytesPerPixel;
    if (reply.pixelBytes != rowBytes * reply.height) return stopped();
    if (reply.metadataBytes < 0 || reply.metadataBytes > kMaxMetadataBytes) return stopped();
    if (reply.dotsPerMeterX < 0 || reply.dotsPerMeterY < 0 || reply.dotsPerMeterX > 100000000 ||
        reply.dotsPerMeterY > 100000000)
        return stopped();
    if (reply.bitsPerChannel < 0 || reply.bitsPerChannel > 64) return stopped();
    // Sealed so that nothing can shrink it while it is read; then its real size must hold the data.
    if (::fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) return stopped();
    struct stat info{};
    if (::fstat(memfd, &info) != 0) return stopped();
    const qint64 needed = reply.pixelBytes + reply.metadataBytes;
    if (qint64(info.st_size) < needed || qint64(info.st_size) > needed + (qint64(1) << 20)) return stopped();

    const int w = int(reply.width), h = int(reply.height);
    DecodedImage image;
    if (reply.pixelType == 0 && toSurface) {
        // Pixels into a surface; a 1 x 1 bitmap carries the resolution and the metadata.
        image.bitmap = FreeImage_AllocateT(FIT_BITMAP, 1, 1, 32, 0xff0000u, 0xff00u, 0xffu);
        image.pixels = new ImageSurface(ImageSurface::Uninitialised{}, QRect(0, 0, w, h));
        if (!image.bitmap || image.pixels->width() != w || image.pixels->height() != h ||
            !readAt(memfd, reinterpret_cast<char*>(image.pixels->pixelAddress(0, 0)), reply.pixelBytes, 0))
            return stopped();
    } else {
        image.bitmap = reply.pixelType == 0 ? FreeImage_AllocateT(FIT_BITMAP, w, h, 32, 0xff0000u, 0xff00u, 0xffu)
                                            : FreeImage_AllocateT(FIT_RGB16, w, h, 48);
        if (!image.bitmap) return stopped();
        for (int y = 0; y < h; ++y)
            if (!readAt(memfd, reinterpret_cast<char*>(FreeImage_GetScanLine(image.bitmap, y)), rowBytes,
                        qint64(y) * rowBytes))
                return stopped();
    }
    FreeImage_SetDotsPerMeterX(image.bitmap, unsigned(reply.dotsPerMeterX));
    FreeImage_SetDotsPerMeterY(image.bitmap, unsigned(reply.dotsPerMeterY));
    QByteArray metadata(qsizetype(reply.metadataBytes), Qt::Uninitialized);
    if (!readAt(memfd, metadata.data(), reply.metadataBytes, reply.pixelBytes)) return stopped();
    if (!restoreMetadata(image.bitmap, metadata.constData(), metadata.size())) return stopped();
    if (status) status->incomplete = (reply.warnings & kReplyIncomplete) != 0;
    if (status) status->bitsPerChannel = int(reply.bitsPerChannel);
    image.bitsPerChannel = int(reply.bitsPerChannel);
    return image;
}

DecodedImage::DecodedImage(DecodedImage&& other) noexcept
    : bitmap(std::exchange(other.bitmap, nullptr)), pixels(std::exchange(other.pixels, nullptr)),
      bitsPerChannel(std::exchange(other.bitsPerChannel, 0)), reducedCopies(std::move(other.reducedCopies))
{
}

DecodedImage& DecodedImage::operator=(DecodedImage&& other) noexcept
{
    if (this != &other) {
        DecodedImage old(std::move(*this));
        bitmap = std::exchange(other.bitmap, nullptr);
        pixels = std::exchange(other.pixels, nullptr);
        bitsPerChannel = std::exchange(other.bitsPerChannel, 0);
        reducedCopies = std::move(other.reducedCopies);
    }
    return *this;
}

DecodedImage::~DecodedImage()
{
    if (bitmap) FreeImage_Unload(bitmap);
    delete pixels;
}

void DecodedImage::makeReducedCopies(const std::atomic_bool* cancel)
{
    reducedCopies.reset();
    if (bitmap && !pixels && FreeImage_GetImageType(bitmap) == FIT_RGB16)
        reducedCopies = makeRawReducedCopies(bitmap, 0, cancel);
}

FIBITMAP* DecodedImage::takeBitmap()
{
    DecodedImage image(std::move(*this));
    if (!image.pixels) return std::exchange(image.bitmap, nullptr);
    const int w = image.pixels->width(), h = image.pixels->height();
    FIBITMAP* dib = FreeImage_AllocateT(FIT_BITMAP, w, h, 32, 0xff0000u, 0xff00u, 0xffu);
    if (!dib) return nullptr;
    for (int y = 0; y < h; ++y)
        std::memcpy(FreeImage_GetScanLine(dib, y), image.pixels->pixelAddress(0, y), size_t(w) * 4);
    FreeImage_SetDotsPerMeterX(dib, FreeImage_GetDotsPerMeterX(image.bitmap));
    FreeImage_SetDotsPerMeterY(dib, FreeImage_GetDotsPerMeterY(image.bitmap));
    FreeImage_CloneMetadata(dib, image.bitmap);
    return dib;
}

// Metadata records: model (int32), key length (uint16), key, id (uint16), type (uint16), count
// (uint32), value length (uint32), value.
QByteArray decoder_detail::serialiseMetadata(FIBITMAP* bitmap)
{
    QByteArray out;
    const auto put = [&](const void* p, int n) { out.append(static_cast<const char*>(p), n); };
    for (int model = FIMD_COMMENTS; model <= FIMD_EXIF_RAW; ++model) {
        // A model whose tags were all removed (the codec library's TIFF reader drops the colour profile's
        // entry that way) has an empty table, and the library's first-tag lookup reads past its end.
        if (FreeImage_GetMetadataCount(FREE_IMAGE_MDMODEL(model), bitmap) == 0) continue;
        FITAG* tag = nullptr;
        FIMETADATA* handle = FreeImage_FindFirstMetadata(FREE_IMAGE_MDMODEL(model), bitmap, &tag);
        if (!handle) continue;
        do {
            const char* key = FreeImage_GetTagKey(tag);
            const quint16 keyLength = quint16(key ? qMin<size_t>(std::strlen(key), 1024) : 0);
            const quint16 id = FreeImage_GetTagID(tag);
            const quint16 type = quint16(FreeImage_GetTagType(tag));
            const quint32 count = FreeImage_GetTagCount(tag);
            const quint32 length = FreeImage_GetTagLength(tag);
            const void* value = FreeImage_GetTagValue(tag);
            if (!value || out.size() + qint64(length) + 64 > kMaxMetadataBytes) continue;
            const qint32 m = model;
            put(&m, 4);
            put(&keyLength, 2);
            put(key, keyLength);
            put(&id, 2);
            put(&type, 2);
            put(&count, 4);
            put(&length, 4);
            put(value, int(length));
        } while (FreeImage_FindNextMetadata(handle, &tag));
        FreeImage_FindCloseMetadata(handle);
    }
    return out;
}

bool decoder_detail::restoreMetadata(FIBITMAP* bitmap, const char* data, qint64 size)
{
    qint64 at = 0;
    const auto take = [&](void* p, qint64 n) {
        if (n < 0 || size - at < n) return false;
        std::memcpy(p, data + at, size_t(n));
        at += n;
        return true;
    };
    while (at < size) {
        qint32 model = 0;
        quint16 keyLength = 0, id = 0, type = 0;
        quint32 count = 0, length = 0;
        if (!take(&model, 4) || !take(&keyLength, 2)) return false;
        if (model < FIMD_COMMENTS || model > FIMD_EXIF_RAW || keyLength > 1024 || size - at < keyLength) return false;
        const QByteArray key(data + at, keyLength);
        at += keyLength;
        if (!take(&id, 2) || !take(&type, 2) || !take(&count, 4) || !take(&length, 4)) return false;
        const int width = tagTypeWidth(type);
        if (width == 0 || qint64(count) * width != qint64(length) || size - at < qint64(length)) return false;
        if (key.contains('\0')) return false;
        FITAG* tag = FreeImage_CreateTag();
        if (!tag) return false;
        bool ok = FreeImage_SetTagKey(tag, key.constData()) && FreeImage_SetTagID(tag, id) &&
                  FreeImage_SetTagType(tag, FREE_IMAGE_MDTYPE(type)) && FreeImage_SetTagCount(tag, count) &&
                  FreeImage_SetTagLength(tag, length);
        if (ok && length > 0) ok = FreeImage_SetTagValue(tag, data + at);
        if (ok) ok = FreeImage_SetMetadata(FREE_IMAGE_MDMODEL(model), bitmap, key.constData(), tag);
        FreeImage_DeleteTag(tag);
        at += length;
        if (!ok) return false;
    }
    return true;
}

bool decoder_detail::applyDecoderLimits(qint64 memoryBytes, int cpuSeconds)
{
    // The address space is counted from what the process holds now (a sanitizer's shadow included).
    qint64 current = 0;
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (statm.open(QIODevice::ReadOnly)) current = statm.readLine().split(' ').value(0).toLongLong() * ::sysconf(_SC_PAGESIZE);
    if (current <= 0) return false;
    const rlimit memory{rlim_t(current + memoryBytes), rlim_t(current + memoryBytes)};
    const rlimit cpu{rlim_t(cpuSeconds), rlim_t(cpuSeconds) + 1};
    const rlimit none{0, 0};
    return ::setrlimit(RLIMIT_AS, &memory) == 0 && ::setrlimit(RLIMIT_CPU, &cpu) == 0 &&
           ::setrlimit(RLIMIT_CORE, &none) == 0 && ::setrlimit(RLIMIT_NPROC, &none) == 0;
}

QByteArray decoder_detail::layoutOfReply(const DecoderReply& reply)
{
    const qsizetype n = qsizetype(qstrnlen(reply.layout, sizeof reply.layout));
    if (n == qsizetype(sizeof reply.layout)) return QByteArray();
    for (qsizetype i = 0; i < n; ++i)
        if (reply.layout[i] < 0x20 || reply.layout[i] > 0x7E) return QByteArray();
    return QByteArray(reply.layout, n);
}

void decoder_detail::setReplyLayout(DecoderReply* reply, const QByteArray& layout)
{
    std::memset(reply->layout, 0, sizeof reply->layout);
    std::memcpy(reply->layout, layout.constData(), size_t(qMin<qsizetype>(layout.size(), kMaxLayoutText)));
}

bool decoder_detail::writeReply(int fd, const DecoderReply& reply)
{
    char buffer[sizeof(quint32) + sizeof(DecoderReply)];
    const quint32 frame = sizeof(DecoderReply);
    std::memcpy(buffer, &frame, sizeof(frame));
    std::memcpy(buffer + sizeof(frame), &reply, sizeof(reply));
    return writeAll(fd, buffer, sizeof(buffer));
}

namespace {

// The helper's thumbnail batch (see runDecoderHelper).
int runThumbnailHelper(int argc, char** argv, const DecodeFunction& decode, const ReducedDecodeFunction& reduced)
{
    bool ok[4] = {};
    ThumbnailBox box;
    box.landscapeWidth = QByteArray(argv[2]).toInt(&ok[0]);
    box.portraitHeight = QByteArray(argv[3]).toInt(&ok[1]);
    const qint64 memory = QByteArray(argv[4]).toLongLong(&ok[2]);
    const int cpu = QByteArray(argv[5]).toInt(&ok[3]);
    const int count = argc - 6;
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || box.landscapeWidth < 1 || box.portraitHeight < 1 ||
        box.landscapeWidth > 4096 || box.portraitHeight > 4096 || memory <= 0 || cpu <= 0 || count < 1 ||
        count > kMaxThumbnailBatch || (!reduced && !decode))
        return 2;
    // The batch's CPU ceiling is every file's share; each file then gets its own share on top of what
    // the files before it used (a soft limit may move freely below the hard one).
    const qint64 cpuCeiling = qint64(cpu) * count + count;
    if (!applyDecoderLimits(memory, int(qMin<qint64>(cpuCeiling, INT_MAX - 1)))) return 3;
    rlimit hard{};
    if (::getrlimit(RLIMIT_CPU, &hard) != 0) return 3;
    initImageFileLibrary();

    qint64 offset = 0;
    std::vector<quint32> rowBuffer;
    for (int i = 0; i < count; ++i) {
        const rlimit share{rlim_t(qMin<qint64>(cpuSecondsUsed() + cpu, qint64(hard.rlim_max))), hard.rlim_max};
        if (::setrlimit(RLIMIT_CPU, &share) != 0) ::_exit(3);
        DecoderReply reply;
        reply.magic = kReplyMagic;
        reply.version = kReplyVersion;
        ImageLoadStatus status;
        const int fd = kFirstBatchDescriptor + i;
        const QString name = QFile::decodeName(argv[6 + i]);
        AreaGeometry geometry;
        FIBITMAP* dib = reduced ? reduced(fd, name, &status, box, &geometry) : decode(fd, name, &status);
        ::close(fd);
        // A reduced decode leaves 24-bit colour and FreeImage's bottom-up row order (see
        // loadImageFromDevice); a plain one gives 32 bits, top row first.
        const bool bottomUp = bool(reduced);
        const auto keptDepth = [&] {
            return FreeImage_GetImageType(dib) == FIT_RGB16 ||
                   (FreeImage_GetImageType(dib) == FIT_BITMAP &&
                    (FreeImage_GetBPP(dib) == 32 || (bottomUp && FreeImage_GetBPP(dib) == 24)));
        };
        if (dib && !keptDepth()) {
            FIBITMAP* converted = FreeImage_ConvertTo32Bits(dib);
            FreeImage_Unload(dib);
            dib = converted;
            if (!dib) status.error = ImageLoadError::DecoderStopped;
        }
        std::vector<quint32> thumbnail;
        if (dib) {
            const bool rgb16 = FreeImage_GetImageType(dib) == FIT_RGB16;
            const bool rgb24 = !rgb16 && FreeImage_GetBPP(dib) == 24;
            const int w = int(FreeImage_GetWidth(dib)), h = int(FreeImage_GetHeight(dib));
            if (geometry.block <= 1) geometry = AreaGeometry{1, w, h, 0, 0};
            const QSize size = box.sizeFor(QSize(geometry.fullWidth, geometry.fullHeight));
            if (rgb16 || rgb24) rowBuffer.resize(std::size_t(qMax(w, 0)));
            const auto row = [&](int y) -> const quint32* {
                const BYTE* line = FreeImage_GetScanLine(dib, bottomUp ? h - 1 - y : y);
                if (rgb24) {
                    FreeImage_ConvertLine24To32(reinterpret_cast<BYTE*>(rowBuffer.data()), const_cast<BYTE*>(line), w);
                    return rowBuffer.data();
                }
                if (!rgb16) return reinterpret_cast<const quint32*>(line);
                const auto* p = reinterpret_cast<const quint16*>(line);
                for (int x = 0; x < w; ++x, p += 3)
                    rowBuffer[std::size_t(x)] =
                        0xff000000u | quint32(p[0] >> 8) << 16 | quint32(p[1] >> 8) << 8 | quint32(p[2] >> 8);
                return rowBuffer.data();
            };
            if (!size.isEmpty()) thumbnail.resize(std::size_t(size.width()) * std::size_t(size.height()));
            if (size.isEmpty() ||
                !scaleByArea(row, w, h, geometry, thumbnail.data(), size.width(), size.height(),
                             qptrdiff(size.width()) * 4)) {
                status.error = ImageLoadError::DecoderStopped;
            } else {
                reply.width = size.width();
                reply.height = size.height();
            }
            FreeImage_Unload(dib);
        }
        if (reply.width > 0) {
            reply.pixelBytes = qint64(thumbnail.size()) * 4;
            reply.dataOffset = offset;
            if (!writeAt(kMemfdDescriptor, reinterpret_cast<const char*>(thumbnail.data()), reply.pixelBytes, offset))
                ::_exit(5);
            offset += reply.pixelBytes;
        } else {
            reply.error = qint32(status.error == ImageLoadError::None ? ImageLoadError::DecoderStopped : status.error);
            reply.width = status.width;
            reply.height = status.height;
            reply.fileSize = status.fileSize;
            setReplyLayout(&reply, status.layout);
        }
        if (!writeReply(kReplyDescriptor, reply)) ::_exit(4);
    }
    ::_exit(0);
}

} // namespace

int decoder_detail::runDecoderHelper(int argc, char** argv, const DecodeFunction& decode,
                                     const ReducedDecodeFunction& reduced)
{
    if (argc >= 7 && std::strcmp(argv[1], "--thumbnails") == 0) return runThumbnailHelper(argc, argv, decode, reduced);
    return runDecoderHelperToSurface(argc, argv, [&](int fd, const QString& name, ImageLoadStatus* status) {
        DecodedImage image;
        image.bitmap = decode(fd, name, status);
        return image;
    });
}

int decoder_detail::runDecoderHelperToSurface(int argc, char** argv, const DecodeToSurfaceFunction& decode,
                                              const ReducedDecodeFunction& reduced)
{
    if (argc >= 7 && std::strcmp(argv[1], "--thumbnails") == 0) return runThumbnailHelper(argc, argv, {}, reduced);
    if (argc != 5 || std::strcmp(argv[1], "--decode") != 0) return 2;
    bool okMemory = false, okCpu = false;
    const qint64 memory = QByteArray(argv[3]).toLongLong(&okMemory);
    const int cpu = QByteArray(argv[4]).toInt(&okCpu);
    if (!okMemory || !okCpu || memory <= 0 || cpu <= 0) return 2;
    if (!applyDecoderLimits(memory, cpu)) return 3;
    initImageFileLibrary();

    DecoderReply reply;
    reply.magic = kReplyMagic;
    reply.version = kReplyVersion;
    ImageLoadStatus status;
    DecodedImage image = decode(0, QFile::decodeName(argv[2]), &status);
    if (image.pixels && image.bitmap) {
        // A surface's rows (packed, B, G, R, A) go to the shared memory in one write; the 1 x 1
        // bitmap gives the resolution and the metadata.
        const qint64 w = image.pixels->width(), h = image.pixels->height();
        const QByteArray metadata = serialiseMetadata(image.bitmap);
        reply.width = w;
        reply.height = h;
        reply.dotsPerMeterX = FreeImage_GetDotsPerMeterX(image.bitmap);
        reply.dotsPerMeterY = FreeImage_GetDotsPerMeterY(image.bitmap);
        reply.pixelBytes = w * 4 * h;
        reply.metadataBytes = metadata.size();
        reply.warnings = status.incomplete ? kReplyIncomplete : 0;
        reply.bitsPerChannel = status.bitsPerChannel >= 0 && status.bitsPerChannel <= 64 ? status.bitsPerChannel : 0;
        const qint64 total = reply.pixelBytes + reply.metadataBytes;
        if (total <= 0 || ::ftruncate(kMemfdDescriptor, off_t(total)) != 0) ::_exit(5);
        bool written = writeAt(kMemfdDescriptor, reinterpret_cast<const char*>(image.pixels->pixelAddress(0, 0)),
                               reply.pixelBytes, 0);
        if (written && !metadata.isEmpty())
            written = writeAt(kMemfdDescriptor, metadata.constData(), metadata.size(), reply.pixelBytes);
        if (!written) ::_exit(5);
        ::_exit(writeReply(kReplyDescriptor, reply) ? 0 : 4);
    }
    FIBITMAP* dib = image.pixels ? nullptr : std::exchange(image.bitmap, nullptr);
    // 24-bit rows are widened straight into the shared memory below, without a second whole bitmap.
    const bool rgb24 = dib && FreeImage_GetImageType(dib) == FIT_BITMAP && FreeImage_GetBPP(dib) == 24;
    if (dib && !rgb24 &&
        !(FreeImage_GetImageType(dib) == FIT_RGB16 ||
          (FreeImage_GetImageType(dib) == FIT_BITMAP && FreeImage_GetBPP(dib) == 32))) {
        FIBITMAP* converted = FreeImage_ConvertTo32Bits(dib);
        FreeImage_Unload(dib);
        dib = converted;
        if (!dib) status.error = ImageLoadError::DecoderStopped;
    }
    if (!dib) {
        reply.error = qint32(status.error == ImageLoadError::None ? ImageLoadError::DecoderStopped : status.error);
        reply.width = status.width;
        reply.height = status.height;
        reply.fileSize = status.fileSize;
        setReplyLayout(&reply, status.layout);
        ::_exit(writeReply(kReplyDescriptor, reply) ? 0 : 4);
    }
    const bool rgb16 = FreeImage_GetImageType(dib) == FIT_RGB16;
    const qint64 w = FreeImage_GetWidth(dib), h = FreeImage_GetHeight(dib);
    const qint64 rowBytes = w * (rgb16 ? 6 : 4);
    const QByteArray metadata = serialiseMetadata(dib);
    reply.pixelType = rgb16 ? 1 : 0;
    reply.width = w;
    reply.height = h;
    reply.dotsPerMeterX = FreeImage_GetDotsPerMeterX(dib);
    reply.dotsPerMeterY = FreeImage_GetDotsPerMeterY(dib);
    reply.pixelBytes = rowBytes * h;
    reply.metadataBytes = metadata.size();
    reply.warnings = status.incomplete ? kReplyIncomplete : 0;
    reply.bitsPerChannel = status.bitsPerChannel >= 0 && status.bitsPerChannel <= 64 ? status.bitsPerChannel : 0;
    const qint64 total = reply.pixelBytes + reply.metadataBytes;
    if (total <= 0 || ::ftruncate(kMemfdDescriptor, off_t(total)) != 0) ::_exit(5);
    // Whole rows as the bitmap holds them when it can; else a megabyte of rows at a time, widened or
    // packed first.
    const bool packed = !rgb24 && qint64(FreeImage_GetPitch(dib)) == rowBytes;
    bool written = true;
    if (packed) {
        written = writeAt(kMemfdDescriptor, reinterpret_cast<const char*>(FreeImage_GetBits(dib)), reply.pixelBytes, 0);
    } else {
        const qint64 rowsPerChunk = qMax<qint64>(1, (qint64(1) << 20) / rowBytes);
        std::vector<char> chunk(size_t(rowsPerChunk * rowBytes));
        for (qint64 y0 = 0; y0 < h && written; y0 += rowsPerChunk) {
            const qint64 rows = qMin(rowsPerChunk, h - y0);
            for (qint64 y = y0; y < y0 + rows; ++y) {
                char* out = chunk.data() + (y - y0) * rowBytes;
                if (rgb24)
                    FreeImage_ConvertLine24To32(reinterpret_cast<BYTE*>(out), FreeImage_GetScanLine(dib, int(y)), int(w));
                else
                    std::memcpy(out, FreeImage_GetScanLine(dib, int(y)), size_t(rowBytes));
            }
            written = writeAt(kMemfdDescriptor, chunk.data(), rows * rowBytes, y0 * rowBytes);
        }
    }
    if (written && !metadata.isEmpty())
        written = writeAt(kMemfdDescriptor, metadata.constData(), metadata.size(), reply.pixelBytes);
    if (!written) ::_exit(5);
    ::_exit(writeReply(kReplyDescriptor, reply) ? 0 : 4);
}

namespace {

// loadToSurface but for the bits per channel, which only the status holds here.
DecodedImage loadToSurfaceUntold(QIODevice& device, const QString& fileName, ImageLoadStatus* status)
{
    std::unique_ptr<ImageSurface> surface;
    const imagefile_detail::JpegRowsFunction rows = [&](int w, int h) -> jpeg_codec::RowTarget {
        surface = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, QRect(0, 0, w, h));
        if (surface->width() != w || surface->height() != h) return {};
        return {reinterpret_cast<uchar*>(surface->pixelAddress(0, 0)), qptrdiff(w) * 4};
    };
    FIBITMAP* dib = imagefile_detail::loadImageFromDevice(device, fileName, status, nullptr, nullptr, &rows);
    DecodedImage image;
    if (!dib) return image;
    if (surface) {
        image.bitmap = dib;
        image.pixels = surface.release();
        return image;
    }
    if (FreeImage_GetImageType(dib) != FIT_BITMAP || FreeImage_GetBPP(dib) != 32) {
        image.bitmap = dib; // camera raw
        return image;
    }
    const int w = int(FreeImage_GetWidth(dib)), h = int(FreeImage_GetHeight(dib));
    image.pixels = new ImageSurface(ImageSurface::Uninitialised{}, QRect(0, 0, w, h));
    image.bitmap = FreeImage_AllocateT(FIT_BITMAP, 1, 1, 32, 0xff0000u, 0xff00u, 0xffu);
    if (!image.bitmap || image.pixels->width() != w || image.pixels->height() != h) {
        FreeImage_Unload(dib);
        if (status) status->error = ImageLoadError::DecoderStopped;
        return {};
    }
    for (int y = 0; y < h; ++y)
        std::memcpy(image.pixels->pixelAddress(0, y), FreeImage_GetScanLine(dib, y), size_t(w) * 4);
    FreeImage_CloneMetadata(image.bitmap, dib);
    FreeImage_SetDotsPerMeterX(image.bitmap, FreeImage_GetDotsPerMeterX(dib));
    FreeImage_SetDotsPerMeterY(image.bitmap, FreeImage_GetDotsPerMeterY(dib));
    FreeImage_Unload(dib);
    return image;
}

} // namespace

DecodedImage decoder_detail::loadToSurface(QIODevice& device, const QString& fileName, ImageLoadStatus* status)
{
    ImageLoadStatus own;
    if (!status) status = &own;
    DecodedImage image = loadToSurfaceUntold(device, fileName, status);
    if (!image.isNull()) image.bitsPerChannel = status->bitsPerChannel;
    return image;
}

DecodedImage loadImageFileToSurface(const QString& fileName, ImageLoadStatus* status)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (status) {
            *status = ImageLoadStatus{};
            status->error = ImageLoadError::Unreadable;
        }
        return {};
    }
    return decoder_detail::loadToSurface(file, fileName, status);
}

// ---- thumbnails in batches ----

namespace {

// A descriptor moved to at least `floor`, close-on-exec; the old one closed.
bool raiseDescriptor(Fd& fd, int floor)
{
    if (fd.fd >= floor) return true;
    const int moved = ::fcntl(fd.fd, F_DUPFD_CLOEXEC, floor);
    if (moved < 0) return false;
    fd.reset(moved);
    return true;
}

// How one helper run over a part of a batch ended.
struct BatchRun
{
    int answered = 0;       // files whose results are final, from the first of the part
    bool cancelled = false; // cancel stopped it
    bool blame = false;     // it stopped abnormally while on file first + answered
};

// One helper run over files[first, end): each file's result as its reply comes (the pixels are read
// from the memfd at once, so nothing a later file does to the helper can reach them).
BatchRun runThumbnailBatch(const QStringList& files, int first, int end, const ThumbnailBox& box,
                           const std::atomic_bool* cancel, const DecoderLimits& limits,
                           QList<IsolatedThumbnail>& results)
{
    BatchRun run;
    const int count = end - first;
    const int floor = kFirstBatchDescriptor + count;
    std::vector<std::unique_ptr<Fd>> inputs;
    std::vector<int> inputFds;
    std::vector<QByteArray> names;
    const auto failAll = [&] {
        for (int i = first; i < end; ++i)
            if (results[i].status.error == ImageLoadError::None) setStatus(&results[i].status, ImageLoadError::DecoderStopped);
        run.answered = count;
        return run;
    };
    for (int i = first; i < end; ++i) {
        const QByteArray nativeName = QFile::encodeName(files[i]);
        auto file = std::make_unique<Fd>(::open(nativeName.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        struct stat info{};
        const bool regular = file->fd >= 0 && ::fstat(file->fd, &info) == 0 && S_ISREG(info.st_mode);
        if (!regular) file->reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        // An unreadable file is answered here; the helper reads nothing in its place and its reply
        // for it is ignored.
        if (!regular) setStatus(&results[i].status, ImageLoadError::Unreadable);
        if (file->fd < 0 || !raiseDescriptor(*file, floor)) return failAll();
        inputFds.push_back(file->fd);
        inputs.push_back(std::move(file));
        names.push_back(nativeName.isEmpty() ? QByteArray("-") : nativeName);
    }
    const QByteArray helper = QFile::encodeName(decoderExecutable());
    Fd memfd(::memfd_create("morvanta-thumbnails", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    int pipeFds[2] = {-1, -1};
    if (memfd.fd < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) return failAll();
    Fd replyRead(pipeFds[0]), replyWrite(pipeFds[1]);
    // The helper may grow the memfd but never shrink it: what it wrote for a file stays for reading.
    if (!raiseDescriptor(memfd, floor) || !raiseDescriptor(replyWrite, floor) ||
        ::fcntl(memfd.fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0)
        return failAll();
    std::vector<QByteArray> args = {helper,
                                    "--thumbnails",
                                    QByteArray::number(box.landscapeWidth),
                                    QByteArray::number(box.portraitHeight),
                                    QByteArray::number(qMax<qint64>(limits.memoryBytes, 0)),
                                    QByteArray::number(qMax(limits.cpuSeconds, 1))};
    args.insert(args.end(), names.begin(), names.end());
    std::vector<char*> argv;
    for (QByteArray& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = spawnHelper(helper, argv.data(), -1, memfd.fd, replyWrite.fd, inputFds, &pid);
    replyWrite.reset();
    inputs.clear();
    if (spawned != 0) return failAll();

    // The replies, one frame each; each file has the wall-clock deadline from the reply before. The
    // helper's CPU ceiling is the batch's (see runThumbnailHelper).
    constexpr qint64 frameBytes = qint64(sizeof(quint32) + sizeof(DecoderReply));
    char buffer[frameBytes];
    qint64 got = 0;
    HelperDeadline deadline(pid, limits.wallMilliseconds, (qint64(qMax(limits.cpuSeconds, 1)) + 1) * count);
    bool malformed = false, timedOut = false;
    while (run.answered < count) {
        ssize_t n = 0;
        const ReplyWait r = readReplyBytes(replyRead.fd, buffer + got, size_t(frameBytes - got), deadline, cancel, &n);
        run.cancelled = r == ReplyWait::Cancelled;
        timedOut = r == ReplyWait::TimedOut;
        if (r != ReplyWait::Data) break; // the helper closed its end or died
        got += n;
        if (got < frameBytes) continue;
        got = 0;
        quint32 frame = 0;
        std::memcpy(&frame, buffer, sizeof frame);
        DecoderReply reply;
        std::memcpy(&reply, buffer + sizeof frame, sizeof reply);
        if (frame != sizeof(DecoderReply)) {
            malformed = true;
            break;
        }
        IsolatedThumbnail& result = results[first + run.answered];
        if (result.status.error == ImageLoadError::None) {
            // Read at once with pread, against the size now (the memfd cannot shrink).
            struct stat info{};
            if (::fstat(memfd.fd, &info) == 0)
                result.image = thumbnailFromReply(reply, memfd.fd, qint64(info.st_size), box, &result.status);
            else
                setStatus(&result.status, ImageLoadError::DecoderStopped);
        }
        ++run.answered;
        deadline.restart();
    }
    // Every file answered (or the helper gone): it must leave on its own, within the last deadline.
    const bool exited = !run.cancelled && !malformed && !timedOut && waitForExit(pid, deadline, cancel, 1000);
    int exitStatus = 0;
    if (exited) {
        ::kill(-pid, SIGKILL); // anything it left behind in its group
        while (::waitpid(pid, &exitStatus, 0) < 0 && errno == EINTR) {
        }
        if (got != 0) malformed = true; // bytes after the last frame
    } else {
        killAndReap(pid);
    }
    if (malformed) {
        // A frame that is not a reply's, or bytes that do not make a whole one: they are the answer
        // to the file under way, which is blamed; the files before it keep their results.
        run.blame = run.answered < count;
        return run;
    }
    // Stopped early: blamed on the file under way when the helper crashed, failed or overran its
    // deadline. A helper that left cleanly before its work was done is blamed only when it answered
    // nothing (so every new helper gets further).
    const bool cleanExit = exited && WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0;
    if (run.answered < count && !run.cancelled) run.blame = !cleanExit || run.answered == 0;
    return run;
}

} // namespace

QList<IsolatedThumbnail> decodeThumbnailsIsolated(const QStringList& fileNames, const ThumbnailBox& box,
                                                  const std::atomic_bool* cancel, const DecoderLimits& limits)
{
    QList<IsolatedThumbnail> results(fileNames.size());
    int next = 0;
    while (next < fileNames.size()) {
        if (cancel && cancel->load()) {
            for (int i = next; i < fileNames.size(); ++i)
                if (results[i].status.error == ImageLoadError::None) setStatus(&results[i].status, ImageLoadError::Cancelled);
            break;
        }
        const int end = int(qMin<qsizetype>(fileNames.size(), next + kMaxThumbnailBatch));
        const BatchRun run = runThumbnailBatch(fileNames, next, end, box, cancel, limits, results);
        next += run.answered;
        if (run.cancelled) continue; // the loop's head marks the rest
        if (run.blame && next < end) {
            if (results[next].status.error == ImageLoadError::None)
                setStatus(&results[next].status, ImageLoadError::DecoderStopped);
            ++next;
        }
    }
    return results;
}

QImage decoder_detail::thumbnailFromReply(const DecoderReply& reply, int memfd, qint64 memfdSize,
                                          const ThumbnailBox& box, ImageLoadStatus* status)
{
    const auto stopped = [&] {
        setStatus(status, ImageLoadError::DecoderStopped);
        return QImage();
    };
    if (reply.magic != kReplyMagic || reply.version != kReplyVersion) return stopped();
    switch (ImageLoadError(reply.error)) {
    case ImageLoadError::None:
        break;
    case ImageLoadError::Unreadable:
    case ImageLoadError::Unsupported:
    case ImageLoadError::DecoderStopped:
        setStatus(status, ImageLoadError(reply.error));
        if (status) status->layout = layoutOfReply(reply);
        return QImage();
    case ImageLoadError::TooLarge:
    case ImageLoadError::Damaged: {
        const bool sane = reply.width >= 0 && reply.height >= 0 && reply.fileSize >= 0 &&
                          reply.width <= (qint64(1) << 32) && reply.height <= (qint64(1) << 32);
        setStatus(status, ImageLoadError(reply.error), sane ? reply.width : 0, sane ? reply.height : 0,
                  sane ? reply.fileSize : 0);
        return QImage();
    }
    default:
        return stopped();
    }
    const qint64 side = qMax(box.landscapeWidth, box.portraitHeight);
    if (reply.pixelType != 0 || reply.width < 1 || reply.height < 1 || reply.width > side || reply.height > side ||
        reply.pixelBytes != reply.width * reply.height * 4 || reply.metadataBytes != 0 || reply.dataOffset < 0 ||
        reply.dataOffset > memfdSize || memfdSize - reply.dataOffset < reply.pixelBytes)
        return stopped();
    QImage image(int(reply.width), int(reply.height), QImage::Format_ARGB32);
    if (image.isNull()) return stopped();
    const qint64 rowBytes = reply.width * 4;
    for (int y = 0; y < image.height(); ++y)
        if (!readAt(memfd, reinterpret_cast<char*>(image.scanLine(y)), rowBytes, reply.dataOffset + y * rowBytes))
            return stopped();
    setStatus(status, ImageLoadError::None);
    return image;
}
