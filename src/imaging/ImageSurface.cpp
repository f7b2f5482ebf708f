#include "imaging/ImageSurface.h"

#include "imaging/ImageMemoryRelease.h"
#include "imaging/RecycledMemoryPolicy.h"
#include "imaging/WorkerPool.h"
#include "imaging/transform/QuarterTurn.h"
#include "imaging/blocks/RegionPasses.h"

#include <QBuffer>
#include <QThreadPool>

#include <chrono>
#include <vector>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <limits>
#include <malloc.h>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

std::atomic<qint64> g_current{0};
std::atomic<qint64> g_total{0};
std::atomic<qint64> g_peak{0};
std::atomic<qint64> g_limit{-1};
// Live buffer byte count -> how many, behind its lock. Made on first use and never destroyed: the
// worker pool's threads free the blocks they keep (thread_local) as they exit, which at process exit
// may be after static destruction has begun (a thread counts as finished for QThread::wait before
// its thread_local destructors have run), so the statistics must outlive every static.
struct SizeStatistics
{
    std::mutex lock;
    std::unordered_map<qint64, int> sizes;
};

SizeStatistics& sizeStatistics()
{
    static SizeStatistics* const statistics = new SizeStatistics;
    return *statistics;
}

qint64 bufferBytes(int width, int height)
{
    return qint64(qMax(width, 0)) * qint64(qMax(height, 0)) * 4;
}

// Floor division for possibly negative numerators (positive divisor).
inline int floorDiv(int a, int b)
{
    int q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

alignas(16) unsigned int g_emptyBuffer[4] = {0, 0, 0, 0};

// One pixel mixed toward a target by an 8-bit coverage, in single precision, one pixel per vector:
// (p*k)*(1 - m*k) + (t*k)*(m*k), times 255, clamped, rounded to nearest even. k is the float nearest
// 1/255. This equals (p*(255 - m) + t*m + 127) / 255 for all 8-bit inputs.
inline unsigned int mixPixel(unsigned int p, unsigned int t, unsigned int m)
{
    const __m128 k = _mm_set1_ps(0.003921568859368563f);
    const __m128i zero = _mm_setzero_si128();
    __m128 pv = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p)), zero), zero));
    __m128 tv = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(t)), zero), zero));
    __m128 mk = _mm_mul_ps(_mm_set1_ps(float(m)), k);
    __m128 r = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(pv, k), _mm_sub_ps(_mm_set1_ps(1.0f), mk)),
                          _mm_mul_ps(_mm_mul_ps(tv, k), mk));
    r = _mm_mul_ps(r, _mm_set1_ps(255.0f));
    r = _mm_min_ps(_mm_max_ps(r, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    __m128i ri = _mm_cvtps_epi32(r);
    ri = _mm_packs_epi32(ri, ri);
    ri = _mm_packus_epi16(ri, ri);
    return unsigned(_mm_cvtsi128_si32(ri));
}

} // namespace

QRect StepRect::alignToStep(const QRect& r, int step)
{
    if (step < 1) step = 1;
    if (step == 1) return r;
    const int left = -floorDiv(-r.left(), step) * step;
    const int top = -floorDiv(-r.top(), step) * step;
    const int right = floorDiv(r.right() + 1, step) * step - 1;
    const int bottom = floorDiv(r.bottom() + 1, step) * step - 1;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

void acquireImageMemory(int width, int height)
{
    const qint64 n = bufferBytes(width, height);
    const qint64 now = g_current.fetch_add(n) + n;
    g_total.fetch_add(n);
    qint64 peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    SizeStatistics& stats = sizeStatistics();
    std::lock_guard<std::mutex> lock(stats.lock);
    ++stats.sizes[n];
}

void releaseImageMemory(int width, int height)
{
    const qint64 n = bufferBytes(width, height);
    g_current.fetch_sub(n);
    SizeStatistics& stats = sizeStatistics();
    std::lock_guard<std::mutex> lock(stats.lock);
    auto it = stats.sizes.find(n);
    if (it != stats.sizes.end() && --it->second == 0) stats.sizes.erase(it);
}

qint64 currentImageMemory() { return g_current.load(); }
void setImageMemoryLimit(qint64 bytes) { g_limit = bytes < 0 ? -1 : bytes; }
qint64 totalImageMemory() { return g_total.load(); }
qint64 peakImageMemory() { return g_peak.load(); }

void resetPeakImageMemory()
{
    g_peak.store(currentImageMemory());
}
int liveImageBufferCount()
{
    SizeStatistics& stats = sizeStatistics();
    std::lock_guard<std::mutex> lock(stats.lock);
    int n = 0;
    for (const auto& e : stats.sizes) n += e.second;
    return n;
}

namespace {

// The padded byte count of a width x height buffer of elements of size element; 0 for a negative or
// overflowing size.
size_t bufferAllocationBytesUnlimited(int width, int height, size_t element)
{
    if (width < 0 || height < 0) return 0;
    const unsigned __int128 bytes = (unsigned __int128)(size_t)width * (size_t)height * element;
    if (bytes > (unsigned __int128)(std::numeric_limits<qsizetype>::max() / 2)) return 0;
    size_t n = size_t(bytes);
    n = (n + 15) & ~size_t(15);
    if (n == 0) n = 16;
    return n;
}

// The same, also 0 when the buffer would take the live image memory past the injected limit.
size_t bufferAllocationBytes(int width, int height, size_t element)
{
    const size_t n = bufferAllocationBytesUnlimited(width, height, element);
    const qint64 limit = g_limit.load();
    if (n == 0 || (limit >= 0 && g_current.load() + qint64(n) > limit)) return 0;
    return n;
}

// Buffers of at least kLargeBuffer bytes are mapped straight from the kernel, aligned to and advised
// for 2 MiB pages: their first touch (a decode, a composite, a copy into fresh memory) then takes one
// page fault per 2 MiB instead of 512, which on a virtual machine is most of the cost of filling fresh
// memory. They arrive cleared, with no clearing pass, and pages never written cost no memory.
// Smaller buffers come from the C library. freeBuffer tells them apart by the same byte count.
constexpr size_t kLargeBuffer = size_t(8) << 20;
constexpr size_t kHugePage = size_t(2) << 20;

size_t largeMappingBytes(size_t n)
{
    return (n + kHugePage - 1) & ~(kHugePage - 1);
}

void* mapLargeBuffer(size_t n, bool hugePages)
{
    const size_t bytes = largeMappingBytes(n);
    // Over-mapped by one huge page so that an aligned start can be cut out of it.
    void* raw = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::uintptr_t end = start + bytes + kHugePage, used = aligned + bytes;
    if (end > used) ::munmap(reinterpret_cast<void*>(used), end - used);
    ::madvise(reinterpret_cast<void*>(aligned), bytes, hugePages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

// Moves the n bytes of pages at src (2 MiB aligned, n a multiple of 2 MiB) to dst, replacing what is
// mapped there: their page tables move, no byte is copied. A buffer may span several mappings (one
// grown by moving pages in, or gathered from kept pieces), which mremap cannot move at once, but none
// has a boundary inside a 2 MiB page: such a buffer moves a huge page at a time. False, with every
// page back at src and dst's range unmapped where they were, when the kernel refuses.
bool movePages(void* src, size_t n, void* dst)
{
    if (::mremap(src, n, n, MREMAP_MAYMOVE | MREMAP_FIXED, dst) == dst) return true;
    auto* s = static_cast<char*>(src);
    auto* d = static_cast<char*>(dst);
    size_t done = 0;
    for (; done < n; done += kHugePage)
        if (::mremap(s + done, kHugePage, kHugePage, MREMAP_MAYMOVE | MREMAP_FIXED, d + done) != d + done) break;
    if (done == n) return true;
    for (size_t back = 0; back < done; back += kHugePage)
        ::mremap(d + back, kHugePage, kHugePage, MREMAP_MAYMOVE | MREMAP_FIXED, s + back);
    return false;
}

// Large buffers given back are kept for the next uninitialised buffer: a quarter turn, a crop, a
// copy, a paste or an undo snapshot writes every pixel of its new buffer, and memory the process
// already has costs neither the kernel's clearing nor a fault per page (on a virtual machine, and
// with huge pages on a busy machine, the two cost several times the copy itself). An editor that
// pastes, crops, undoes and pastes again within seconds so never goes back to the kernel for the
// memory it just gave back.
//
// The policy: a request takes the smallest kept mapping that holds it, cutting it to size (the rest,
// on a 2 MiB boundary, stays kept; kept ranges that meet again are joined), so a crop's strips can
// take a layer-sized mapping and a layer the pieces it was cut into. When none holds it, a new
// mapping takes over the pages of kept ones (gather) and only the rest is fresh. At most budgetFor()
// bytes are kept, the least recently kept given back first: a share of the machine's memory, and
// never past the image-memory limit when one is set. Kept memory is what the program held a moment
// before, so the process never holds more than it already did. Everything goes back when a document
// closes (ImageMemoryRelease: nothing given back while it closes is kept), and once the recycler has
// been idle (nothing taken or kept) for kIdleSeconds; the kernel may take the pages
// of a kept mapping whenever it needs memory (they are advised MADV_FREE; a reuse then faults in
// cleared pages). A mapping mostly never written is not kept (it would save nothing).
class RecycledMappings
{
public:
    void* take(size_t bytes)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_kept.empty()) return nullptr;
        touch();
        auto best = m_kept.end();
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
            if (it->bytes >= bytes && (best == m_kept.end() || it->bytes < best->bytes)) best = it;
        if (best == m_kept.end()) return gather(bytes);
        void* p = best->p;
        m_total -= bytes;
        if (best->bytes == bytes) {
            m_kept.erase(best);
        } else {
            best->p = static_cast<char*>(best->p) + bytes;
            best->bytes -= bytes;
        }
        return p;
    }
    // Kept pages moved over the bytes at p (2 MiB aligned, a whole number of 2 MiB pages, in a fresh
    // mapping of ours whose pages there were never touched) as far as they go. False when the range
    // is left unmapped in part (the kernel refused).
    bool fill(void* p, size_t bytes)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_kept.empty()) return true;
        touch();
        return gatherInto(static_cast<char*>(p), bytes);
    }
    // False when the buffer is not kept: the caller unmaps it. liveBytes: the image memory still live.
    bool keep(void* p, size_t bytes, qint64 liveBytes)
    {
        if (!mostlyResident(p, bytes)) return false;
        std::lock_guard<std::mutex> lock(m_lock);
        // A document closing: what it held goes back to the system.
        if (m_releases > 0) return false;
        const size_t budget = budgetFor(liveBytes);
        if (bytes > budget) return false;
        touch();
        ::madvise(p, bytes, MADV_FREE);
        // Kept ranges that meet (pieces of one mapping given back) become one, in the newest place.
        Kept k{p, bytes};
        for (auto it = m_kept.begin(); it != m_kept.end();) {
            if (static_cast<char*>(it->p) + it->bytes == k.p || static_cast<char*>(k.p) + k.bytes == it->p) {
                k.p = std::min(k.p, it->p);
                k.bytes += it->bytes;
                m_total -= it->bytes;
                it = m_kept.erase(it);
            } else {
                ++it;
            }
        }
        while (!m_kept.empty() && m_total + k.bytes > budget) dropOldest();
        m_kept.push_back(k);
        m_total += k.bytes;
        return true;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        while (!m_kept.empty()) dropOldest();
    }
    // An ImageMemoryRelease begins: nothing is kept until the last one ends.
    void beginRelease()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_releases;
    }
    // One ends: everything kept goes back (munmap, not MADV_FREE: the pages leave the process now),
    // and the C library's heaps are trimmed once more a moment later (see ImageMemoryRelease).
    void endRelease()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        --m_releases;
        while (!m_kept.empty()) dropOldest();
        m_trimAt = Clock::now() + std::chrono::milliseconds(kLateTrimMs);
        startReaper();
        m_wake.notify_all();
    }
    size_t keptBytes()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_total;
    }
    void setPolicy(qint64 budgetBytes, double idleSeconds)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_budgetOverride = budgetBytes;
        m_idle = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(idleSeconds > 0 ? idleSeconds : kIdleSeconds));
        while (!m_kept.empty() && m_total > budgetFor(currentImageMemory())) dropOldest();
        m_wake.notify_all();
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr double kIdleSeconds = 30.0;
    struct Kept
    {
        void* p;
        size_t bytes;
    };
    // An eighth of the machine's memory, between 256 MiB and 4 GiB (on 16-32 GB of memory, 2-4 GiB:
    // a 24-megapixel project's layers, snapshots and clipboard several times over), and no more than
    // the image-memory limit (when set) leaves above the live buffers.
    size_t budgetFor(qint64 liveBytes) const
    {
        qint64 budget = m_budgetOverride;
        if (budget < 0) {
            static const qint64 machine = [] {
                const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
                const qint64 physical = pages > 0 && page > 0 ? qint64(pages) * page : qint64(4) << 30;
                return std::clamp<qint64>(physical / 8, qint64(256) << 20, qint64(4) << 30);
            }();
            budget = machine;
        }
        const qint64 limit = g_limit.load();
        if (limit >= 0) budget = std::min(budget, std::max<qint64>(0, limit - liveBytes));
        return size_t(std::max<qint64>(0, budget));
    }
    static bool mostlyResident(void* p, size_t bytes)
    {
        const size_t page = 4096, pages = bytes / page;
        std::vector<unsigned char> resident(pages);
        if (::mincore(p, bytes, resident.data()) != 0) return false;
        size_t n = 0;
        for (unsigned char r : resident) n += r & 1;
        return n * 2 >= pages;
    }
    // No kept mapping holds bytes: a new mapping whose front takes over the pages of kept ones,
    // largest first (mremap moves their page tables, no pixel), the rest fresh. Under the lock.
    void* gather(size_t bytes)
    {
        auto* dst = static_cast<char*>(mapLargeBuffer(bytes, true));
        if (dst && !gatherInto(dst, bytes)) {
            ::munmap(dst, bytes);
            return nullptr;
        }
        return dst;
    }
    // Kept pages moved over [dst, dst + bytes) of a mapping of ours, largest kept first, as far as
    // they go. False when the kernel refused both a move and fresh pages for its range (which is
    // then unmapped). Under the lock.
    bool gatherInto(char* dst, size_t bytes)
    {
        std::vector<size_t> order(m_kept.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return m_kept[a].bytes > m_kept[b].bytes; });
        size_t at = 0;
        bool ok = true;
        std::vector<bool> used(m_kept.size(), false);
        for (size_t i : order) {
            if (at == bytes) break;
            Kept& k = m_kept[i];
            const size_t n = std::min(k.bytes, bytes - at);
            if (!movePages(k.p, n, dst + at)) {
                // The range left unmapped gets fresh pages again.
                if (::mmap(dst + at, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
                    dst + at) {
                    ok = false;
                    break;
                }
                continue;
            }
            at += n;
            m_total -= n;
            if (n == k.bytes) {
                used[i] = true;
            } else {
                k.p = static_cast<char*>(k.p) + n;
                k.bytes -= n;
            }
        }
        size_t out = 0;
        for (size_t i = 0; i < m_kept.size(); ++i)
            if (!used[i]) m_kept[out++] = m_kept[i];
        m_kept.resize(out);
        return ok;
    }
    void dropOldest()
    {
        ::munmap(m_kept.front().p, m_kept.front().bytes);
        m_total -= m_kept.front().bytes;
        m_kept.erase(m_kept.begin());
    }
    // Marks the recycler in use, and starts the thread that gives everything back once it is idle.
    void touch()
    {
        m_lastUse = Clock::now();
        startReaper();
        m_wake.notify_all();
    }
    void startReaper()
    {
        if (!m_reaperStarted) {
            m_reaperStarted = true;
            std::thread([this] { reap(); }).detach();
        }
    }
    // Gives everything back once the recycler has been idle for m_idle, and trims the C library's
    // heaps when a late trim is owed.
    void reap()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            const auto now = Clock::now();
            if (m_trimAt && now >= *m_trimAt) {
                m_trimAt.reset();
                lock.unlock();
                ::malloc_trim(0);
                lock.lock();
                continue;
            }
            const auto deadline = m_lastUse + m_idle;
            if (!m_kept.empty() && now >= deadline) {
                while (!m_kept.empty()) dropOldest();
                continue;
            }
            if (m_kept.empty() && !m_trimAt)
                m_wake.wait(lock);
            else if (m_kept.empty())
                m_wake.wait_until(lock, *m_trimAt);
            else
                m_wake.wait_until(lock, m_trimAt ? std::min(*m_trimAt, deadline) : deadline);
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<Kept> m_kept; // least recently kept first
    size_t m_total = 0;
    qint64 m_budgetOverride = -1;
    Clock::duration m_idle = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kIdleSeconds));
    Clock::time_point m_lastUse;
    bool m_reaperStarted = false;
    int m_releases = 0; // ImageMemoryRelease objects alive
    // A trim of the C library's heaps owed after a release: the pool threads it ended free their
    // thread-local memory as they exit, after QThread::wait has returned.
    static constexpr int kLateTrimMs = 500;
    std::optional<Clock::time_point> m_trimAt;
};

RecycledMappings& recycledMappings()
{
    // Never destroyed: buffers may be given back by static destructors at exit.
    static RecycledMappings* r = new RecycledMappings;
    return *r;
}

// A buffer of n bytes (n from bufferAllocationBytes), 16-byte aligned; cleared when zero is set. A
// large one without hugePages stays on small pages (for buffers written only in part); a large
// uninitialised one may be a buffer given back a moment ago.
void* rawAllocate(size_t n, bool zero, bool hugePages = true)
{
    if (n >= kLargeBuffer) {
        if (!zero && hugePages)
            if (void* p = recycledMappings().take(largeMappingBytes(n))) return p;
        if (void* p = mapLargeBuffer(n, hugePages)) return p;
        // Refused: the kept mappings go back to the kernel first.
        if (recycledMappings().keptBytes() == 0) return nullptr;
        recycledMappings().clear();
        return mapLargeBuffer(n, hugePages);
    }
    if (!zero) return std::aligned_alloc(16, n);
    // calloc hands out fresh zero pages for large requests without a clearing pass.
    void* p = std::calloc(n, 1);
    if (p && (reinterpret_cast<std::uintptr_t>(p) & 15) != 0) {
        // Not 16-byte aligned (another allocator): the aligned path, cleared by hand.
        std::free(p);
        p = std::aligned_alloc(16, n);
        if (p) std::memset(p, 0, n);
    }
    return p;
}

// Called once the buffer's bytes are no longer counted as live.
void rawFree(void* p, size_t n)
{
    if (n >= kLargeBuffer) {
        const size_t bytes = largeMappingBytes(n);
        if (!recycledMappings().keep(p, bytes, currentImageMemory())) ::munmap(p, bytes);
    } else {
        std::free(p);
    }
}

} // namespace

qint64 recycledImageMemory()
{
    return qint64(recycledMappings().keptBytes());
}

void releaseRecycledImageMemory()
{
    recycledMappings().clear();
}

void setRecycledImageMemoryPolicy(qint64 budgetBytes, double idleSeconds)
{
    recycledMappings().setPolicy(budgetBytes, idleSeconds);
}

ImageMemoryRelease::ImageMemoryRelease()
{
    recycledMappings().beginRelease();
}

ImageMemoryRelease::~ImageMemoryRelease()
{
    // What the pool's threads keep for their next work item (the composite passes' thread blocks,
    // kernels' scratch and thread-local rows) served the closed document's passes: when nothing is
    // queued or running, the threads end now and free it as they go (the next work starts new
    // ones). A busy pool works for an open document, which keeps them; idle, they end after the
    // pool's expiry time. Never from a pool thread, for which the pool is never idle.
    if (QThreadPool* pool = existingWorkerPool()) pool->waitForDone(0);
    recycledMappings().endRelease();
    // The free pages of every heap of the C library (each pool thread has its own, and glibc trims
    // only the main heap's top by itself): a closed document's smaller buffers (pyramid levels under
    // the mapping size, composite blocks, scratch) leave the process too; once more a moment later
    // for what the ended threads free as they exit.
    ::malloc_trim(0);
}

void* mapLargeMemory(size_t n)
{
    return mapLargeBuffer(std::max<size_t>(n, 1), true);
}

void unmapLargeMemory(void* p, size_t n)
{
    if (p) ::munmap(p, largeMappingBytes(std::max<size_t>(n, 1)));
}

template <typename T> T* ImageSurfaceBase<T>::allocBuffer(int width, int height)
{
    const size_t n = bufferAllocationBytes(width, height, sizeof(T));
    if (n == 0) return nullptr;
    void* p = rawAllocate(n, false);
    if (!p) return nullptr;
    acquireImageMemory(width, height);
    return static_cast<T*>(p);
}

namespace {

// allocBuffer's buffer cleared to 0 without a clearing pass where the memory comes fresh from the
// kernel.
template <typename T> T* allocZeroedBuffer(int width, int height)
{
    const size_t n = bufferAllocationBytes(width, height, sizeof(T));
    if (n == 0) return nullptr;
    void* p = rawAllocate(n, true);
    if (!p) return nullptr;
    acquireImageMemory(width, height);
    return static_cast<T*>(p);
}

} // namespace

template <typename T> void ImageSurfaceBase<T>::freeBuffer(T* p, int width, int height)
{
    if (!p || p == reinterpret_cast<T*>(g_emptyBuffer)) return;
    releaseImageMemory(width, height);
    rawFree(p, bufferAllocationBytesUnlimited(width, height, sizeof(T)));
}

template <typename T> void ImageSurfaceBase<T>::allocate(int width, int height, bool zero, bool hugePages)
{
    if (hugePages) {
        data = zero ? allocZeroedBuffer<T>(width, height) : allocBuffer(width, height);
    } else {
        const size_t n = bufferAllocationBytes(width, height, sizeof(T));
        data = n ? static_cast<T*>(rawAllocate(n, zero, false)) : nullptr;
        if (data) acquireImageMemory(width, height);
    }
    if (data) {
        w = capW = width;
        h = capH = height;
    } else {
        makeEmpty();
    }
}

template <typename T> void ImageSurfaceBase<T>::makeEmpty()
{
    data = reinterpret_cast<T*>(g_emptyBuffer);
    w = h = capW = capH = 0;
}

template <typename T> ImageSurfaceBase<T>::ImageSurfaceBase(int width, int height)
{
    allocate(width, height);
}

template <typename T> ImageSurfaceBase<T>::ImageSurfaceBase(const QRect& r) : x(r.left()), y(r.top())
{
    allocate(r.width(), r.height());
}

template <typename T>
ImageSurfaceBase<T>::ImageSurfaceBase(Uninitialised, const QRect& r) : x(r.left()), y(r.top())
{
    allocate(r.width(), r.height(), false);
}

template <typename T>
ImageSurfaceBase<T>::ImageSurfaceBase(SparseUninitialised, const QRect& r) : x(r.left()), y(r.top())
{
    allocate(r.width(), r.height(), false, false);
}

template <typename T> ImageSurfaceBase<T>::ImageSurfaceBase(const QImage& image)
{
    const QImage img = image.format() == QImage::Format_ARGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
    // Every pixel is copied over, so the buffer is not cleared first.
    allocate(img.width(), img.height(), false);
    if (w > 0 && h > 0 && img.width() == w)
        for (int r = 0; r < h; ++r) std::memcpy(data + qsizetype(r) * w, img.constScanLine(r), size_t(w) * 4);
}

template <typename T> ImageSurfaceBase<T>::ImageSurfaceBase(ViewTag, T* buffer, const QRect& r)
    : x(r.left()), y(r.top()), w(r.width()), h(r.height()), ownsData(false), data(buffer), capW(w), capH(h)
{
    if (!data) makeEmpty();
}

template <typename T> ImageSurfaceBase<T>::~ImageSurfaceBase()
{
    if (ownsData) freeBuffer(data, capW, capH);
}

template <typename T>
void ImageSurfaceBase<T>::replaceBuffer(T* buffer, const QRect& r, bool owns, const QSize& capacity)
{
    if (ownsData) freeBuffer(data, capW, capH);
    ownsData = owns;
    x = r.left();
    y = r.top();
    if (buffer) {
        data = buffer;
        w = r.width();
        h = r.height();
        capW = capacity.isValid() ? capacity.width() : w;
        capH = capacity.isValid() ? capacity.height() : h;
    } else {
        makeEmpty();
    }
    pngValid = false;
}

template <typename T> QImage ImageSurfaceBase<T>::wrapImage() const
{
    if (w <= 0 || h <= 0) return QImage();
    return QImage(reinterpret_cast<const uchar*>(data), w, h, qsizetype(w) * 4, QImage::Format_ARGB32);
}

template <typename T> QImage ImageSurfaceBase<T>::toImage() const
{
    return wrapImage().copy();
}

template <typename T> void ImageSurfaceBase<T>::fill(T colour)
{
    fillRect(colour, StepRect(rect(), 1));
}

template <typename T> void ImageSurfaceBase<T>::fillRect(T colour, const StepRect& region)
{
    pngValid = false;
    const int s = region.effectiveStep();
    const QRect r = StepRect::alignToStep(rect() & region.rect, s);
    if (r.isEmpty()) return;
    for (int py = r.top(); py <= r.bottom(); py += s) {
        T* row = scanLine(py);
        if (s == 1) {
            std::fill(row + (r.left() - x), row + (r.right() - x) + 1, colour);
        } else {
            for (int px = r.left(); px <= r.right(); px += s) row[px - x] = colour;
        }
    }
}

template <typename T> void ImageSurfaceBase<T>::fillMasked(T colour, const ImageSurfaceBase* mask, const StepRect& region)
{
    if (!mask) {
        fillRect(colour, region);
        return;
    }
    const int s = region.effectiveStep();
    const QRect r = StepRect::alignToStep(rect() & mask->rect() & region.rect, s);
    if (r.isEmpty()) return;
    for (int py = r.top(); py <= r.bottom(); py += s) {
        T* row = scanLine(py);
        const T* mrow = mask->scanLine(py);
        for (int px = r.left(); px <= r.right(); px += s) {
            const unsigned m = mrow[px - mask->x] & 0xff;
            if (m == 0) continue;
            row[px - x] = m == 255 ? colour : mixPixel(row[px - x], colour, m);
        }
    }
}

template <typename T> void ImageSurfaceBase<T>::setAlpha(int alpha, const StepRect& region)
{
    const unsigned a = unsigned(qBound(0, alpha, 255)) << 24;
    const int s = region.effectiveStep();
    const QRect r = StepRect::alignToStep(rect() & region.rect, s);
    if (r.isEmpty()) return;
    for (int py = r.top(); py <= r.bottom(); py += s) {
        T* row = scanLine(py);
        for (int px = r.left(); px <= r.right(); px += s) row[px - x] = (row[px - x] & 0x00ffffffu) | a;
    }
}

template <typename T>
void ImageSurfaceBase<T>::setAlphaMasked(int alpha, const ImageSurfaceBase* mask, const StepRect& region)
{
    if (!mask) {
        setAlpha(alpha, region);
        return;
    }
    const unsigned a = unsigned(qBound(0, alpha, 255));
    const int s = region.effectiveStep();
    const QRect r = StepRect::alignToStep(rect() & mask->rect() & region.rect, s);
    if (r.isEmpty()) return;
    for (int py = r.top(); py <= r.bottom(); py += s) {
        T* row = scanLine(py);
        const T* mrow = mask->scanLine(py);
        for (int px = r.left(); px <= r.right(); px += s) {
            const unsigned m = mrow[px - mask->x] & 0xff;
            if (m == 0) continue;
            const unsigned p = row[px - x];
            // Colour channels mix toward themselves, so only alpha moves.
            row[px - x] = mixPixel(p, (p & 0x00ffffffu) | (a << 24), m);
        }
    }
}

template <typename T> void ImageSurfaceBase<T>::clear()
{
    fill(outside);
}

template <typename T> void ImageSurfaceBase<T>::clearRect(const StepRect& region)
{
    fillRect(outside, region);
}

namespace {

// A new buffer over target holding src's pixels where the two overlap and outside elsewhere; each
// pixel is written once. Null when the memory cannot be had.
template <typename T> T* resizedBuffer(const ImageSurfaceBase<T>& src, const QRect& target, T outside)
{
    const int nw = qMax(0, target.width()), nh = qMax(0, target.height());
    T* nd = ImageSurfaceBase<T>::allocBuffer(nw, nh);
    if (!nd) return nullptr;
    const QRect keep = src.rect() & target;
    if (keep.isEmpty()) {
        std::fill(nd, nd + qsizetype(nw) * nh, outside);
        return nd;
    }
    const int left = keep.left() - target.left(), right = left + keep.width();
    const int top = keep.top() - target.top(), bottom = top + keep.height();
    std::fill(nd, nd + qsizetype(top) * nw, outside);
    for (int row = top; row < bottom; ++row) {
        T* d = nd + qsizetype(row) * nw;
        std::fill(d, d + left, outside);
        std::memcpy(d + left, src.pixelAddress(keep.left(), keep.top() + row - top), size_t(keep.width()) * sizeof(T));
        std::fill(d + right, d + nw, outside);
    }
    std::fill(nd + qsizetype(bottom) * nw, nd + qsizetype(nh) * nw, outside);
    return nd;
}

} // namespace

template <typename T> void ImageSurfaceBase<T>::resizeTo(const QRect& target)
{
    if (target == rect() || !resizable) return;
    T* nd = resizedBuffer(*this, target, outside);
    if (!nd) return;
    if (ownsData) freeBuffer(data, capW, capH);
    takeNewBuffer(nd, target);
}

template <typename T> bool ImageSurfaceBase<T>::resizeInPlace(const QRect& target)
{
    if (!ownsData || target.isEmpty()) return false;
    if (target == rect()) return true;
    const QRect keep = rect() & target;
    if (keep.isEmpty()) return false;
    const int nw = target.width(), nh = target.height();
    const qsizetype needed = qsizetype(nw) * nh;
    // Offsets of a kept row's first pixel in the buffer now and after the move.
    const auto from = [&](int row) { return qsizetype(row - y) * w + (keep.left() - x); };
    const auto to = [&](int row) { return qsizetype(row - target.top()) * nw + (keep.left() - target.left()); };
    // Rows that all move back (toward the end) with a width that does not shrink, or all forward with
    // a width that does not grow, can move without a row landing on one not moved yet (the distance a
    // row moves changes monotonically with the row, so the first row decides): in waves from the end
    // that leads, each wave's rows at the same time (see moveRowsInPlace).
    const bool back = nw >= w && to(keep.top()) >= from(keep.top());
    const bool forward = nw <= w && to(keep.top()) <= from(keep.top());
    if (!back && !forward) return false;
    if (needed * 2 < capacity() && needed < qsizetype(w) * h) return false;
    if (needed > capacity() && !growBuffer(nw, nh)) return false;
    // In waves of rows that may move at the same time, on the pool where large enough.
    moveRowsInPlace(data, keep.height(), size_t(keep.width()) * sizeof(T), from(keep.top()) * qsizetype(sizeof(T)),
                    qsizetype(w) * qsizetype(sizeof(T)), to(keep.top()) * qsizetype(sizeof(T)),
                    qsizetype(nw) * qsizetype(sizeof(T)), true);
    // Everything around the kept rows in the new layout: in the buffer, a run up to the first kept
    // pixel, then between each kept row and the next a run of nw - kept width (the right border of one
    // row and the left of the next), then a run from the last kept pixel to the end. Cut evenly into
    // pieces of those pixels on the pool where large enough.
    const int top = keep.top() - target.top(), bottom = top + keep.height();
    const int left = keep.left() - target.left(), right = left + keep.width();
    const qsizetype head = qsizetype(top) * nw + left, gap = nw - keep.width();
    const qsizetype gapsEnd = head + qsizetype(keep.height() - 1) * gap;
    const qsizetype border = needed - qsizetype(keep.width()) * keep.height();
    // Buffer offset of the border's pixel i.
    const auto at = [=](qsizetype i) {
        if (i < head) return i;
        if (i < gapsEnd) return qsizetype(top + (i - head) / gap) * nw + right + (i - head) % gap;
        return qsizetype(bottom - 1) * nw + right + (i - gapsEnd);
    };
    // The end of the run holding pixel i, as a border index.
    const auto runEnd = [=](qsizetype i) {
        if (i < head) return head;
        if (i < gapsEnd) return head + ((i - head) / gap + 1) * gap;
        return border;
    };
    constexpr int unit = 256;
    const T fillWith = outside;
    T* const d0 = data;
    forEachPiece(int((border + unit - 1) / unit), 16, border, true, [=](int b, int e) {
        const qsizetype end = std::min(border, qsizetype(e) * unit);
        for (qsizetype i = qsizetype(b) * unit; i < end;) {
            const qsizetype stop = std::min(end, runEnd(i));
            T* p = d0 + at(i);
            std::fill(p, p + (stop - i), fillWith);
            i = stop;
        }
    });
    x = target.left();
    y = target.top();
    w = nw;
    h = nh;
    pngValid = false;
    return true;
}

template <typename T> bool ImageSurfaceBase<T>::growBuffer(int width, int height)
{
    // Only a buffer mapped on its own can move its pages; a smaller one has no gain to have.
    const size_t oldBytes = bufferAllocationBytesUnlimited(capW, capH, sizeof(T));
    if (!ownsData || oldBytes < kLargeBuffer) return false;
    const size_t newBytes = bufferAllocationBytes(width, height, sizeof(T));
    if (newBytes <= oldBytes) return false;
    // Fresh address space whose front takes the old pages and whose rest takes kept ones where there
    // are any: only what neither covers is fresh memory.
    void* grown = mapLargeBuffer(newBytes, true);
    if (!grown) return false;
    const size_t oldMapped = largeMappingBytes(oldBytes), newMapped = largeMappingBytes(newBytes);
    if (!recycledMappings().fill(static_cast<char*>(grown) + oldMapped, newMapped - oldMapped) ||
        !movePages(data, oldMapped, grown)) {
        ::munmap(grown, newMapped);
        return false;
    }
    releaseImageMemory(capW, capH);
    acquireImageMemory(width, height);
    data = static_cast<T*>(grown);
    capW = width;
    capH = height;
    return true;
}

template <typename T> void ImageSurfaceBase<T>::takeNewBuffer(T* nd, const QRect& target)
{
    ownsData = true;
    data = nd;
    x = target.left();
    y = target.top();
    w = capW = qMax(0, target.width());
    h = capH = qMax(0, target.height());
    if (w == 0 || h == 0) x = y = 0, w = h = 0;
    pngValid = false;
}

template <typename T> void ImageSurfaceBase<T>::handOver(T* nd, const QRect& target, ImageSurfaceBase& old)
{
    old.replaceBuffer(data, rect(), true, QSize(capW, capH));
    old.outside = outside;
    old.mono = mono;
    takeNewBuffer(nd, target);
}

template <typename T> bool ImageSurfaceBase<T>::resizeHandingOver(const QRect& target, ImageSurfaceBase& old)
{
    if (!ownsData || &old == this) return false;
    T* nd = resizedBuffer(*this, target, outside);
    if (!nd) return false;
    handOver(nd, target, old);
    return true;
}

template <typename T> bool ImageSurfaceBase<T>::replaceHandingOver(const QRect& target, ImageSurfaceBase& old)
{
    if (!ownsData || &old == this) return false;
    T* nd = allocBuffer(qMax(0, target.width()), qMax(0, target.height()));
    if (!nd) return false;
    handOver(nd, target, old);
    return true;
}

template <typename T> void ImageSurfaceBase<T>::adoptPixels(ImageSurfaceBase& other)
{
    if (&other == this || !other.ownsData) return;
    replaceBuffer(other.data, other.rect(), true, QSize(other.capW, other.capH));
    other.ownsData = false;
    other.makeEmpty();
    other.x = other.y = 0;
    other.pngValid = false;
}

template <typename T> void ImageSurfaceBase<T>::cropToContent()
{
    QRect b = contentBounds();
    if (b.isNull()) b = QRect(0, 0, 0, 0);
    // Content filling at least half of the buffer closes up at its front: the same pixels, without a
    // new buffer and its page faults. Less keeps a buffer of its own size, so the rest is freed.
    if (resizable && ownsData && !b.isEmpty() && b != rect() && rect().contains(b) &&
        qint64(b.width()) * b.height() * 2 >= qint64(capW) * capH) {
        for (int row = 0; row < b.height(); ++row)
            std::memmove(data + qsizetype(row) * b.width(), pixelAddress(b.left(), b.top() + row),
                         size_t(b.width()) * sizeof(T));
        x = b.left();
        y = b.top();
        w = b.width();
        h = b.height();
        pngValid = false;
        return;
    }
    resizeTo(b);
}

template <typename T> void ImageSurfaceBase<T>::markChanged()
{
    pngValid = false;
    Q_EMIT dataChanged();
}

template <typename T> void ImageSurfaceBase<T>::copyFrom(const ImageSurfaceBase* src)
{
    if (!src) return;
    const QRect r = rect() & src->rect();
    if (r.isEmpty()) return;
    pngValid = false;
    for (int py = r.top(); py <= r.bottom(); ++py)
        std::memmove(pixelAddress(r.left(), py), src->pixelAddress(r.left(), py), size_t(r.width()) * sizeof(T));
}

template <typename T> void ImageSurfaceBase<T>::copyRegionFrom(const ImageSurfaceBase* src, const StepRect& region)
{
    if (!src) return;
    const int s = region.effectiveStep();
    const QRect r = StepRect::alignToStep(rect() & src->rect() & region.rect, s);
    if (r.isEmpty()) return;
    pngValid = false;
    for (int py = r.top(); py <= r.bottom(); py += s) {
        if (s == 1) {
            std::memmove(pixelAddress(r.left(), py), src->pixelAddress(r.left(), py), size_t(r.width()) * sizeof(T));
            continue;
        }
        T* d = scanLine(py);
        const T* sr = src->scanLine(py);
        for (int px = r.left(); px <= r.right(); px += s) d[px - x] = sr[px - src->x];
    }
}

template <typename T>
void ImageSurfaceBase<T>::copyDownsampledFrom(const ImageSurfaceBase* src, const StepRect& region)
{
    if (!src) return;
    const int s = region.effectiveStep();
    const QRect r = StepRect::alignToStep(src->rect() & region.rect, s);
    if (r.isEmpty()) return;
    pngValid = false;
    for (int py = r.top(); py <= r.bottom(); py += s) {
        const int ty = py / s - y;
        if (unsigned(ty) >= unsigned(h)) continue;
        const T* sr = src->scanLine(py);
        T* d = data + qsizetype(ty) * w;
        for (int px = r.left(); px <= r.right(); px += s) {
            const int tx = px / s - x;
            if (unsigned(tx) < unsigned(w)) d[tx] = sr[px - src->x];
        }
    }
}

template <typename T>
void ImageSurfaceBase<T>::mixThroughMask(const ImageSurfaceBase* a, const ImageSurfaceBase* b,
                                         const ImageSurfaceBase* mask, const StepRect& region)
{
    if (!a || !b || !mask) return;
    const int s = region.effectiveStep();
    const QRect r = StepRect::alignToStep(rect() & mask->rect() & region.rect, s);
    if (r.isEmpty()) return;
    for (int py = r.top(); py <= r.bottom(); py += s) {
        T* row = scanLine(py);
        const T* mrow = mask->scanLine(py);
        for (int px = r.left(); px <= r.right(); px += s) {
            const unsigned m = mrow[px - mask->x] & 0xff;
            const T pa = a->pixel(px, py);
            if (m == 0) {
                row[px - x] = pa;
                continue;
            }
            const T pb = b->pixel(px, py);
            row[px - x] = m == 255 ? pb : mixPixel(pa, pb, m);
        }
    }
}

template <typename T> void ImageSurfaceBase<T>::copyGreyOnWhite(const ImageSurfaceBase* src)
{
    if (!src) return;
    const QRect r = rect() & src->rect();
    if (r.isEmpty()) return;
    pngValid = false;
    for (int py = r.top(); py <= r.bottom(); ++py) {
        T* d = scanLine(py);
        const T* sr = src->scanLine(py);
        for (int px = r.left(); px <= r.right(); ++px) {
            const unsigned p = sr[px - src->x];
            const unsigned B = p & 0xff, A = p >> 24;
            const unsigned v = 255 - ((255 - B) * A) / 255;
            d[px - x] = 0xff000000u | (v * 0x010101u);
        }
    }
}

template <typename T> QByteArray ImageSurfaceBase<T>::extractChannel(int bx, int by, int bw, int bh, int channel) const
{
    QByteArray out;
    if (bw <= 0 || bh <= 0 || bx < 0 || by < 0 || bx + bw > w || by + bh > h || channel < 0 || channel > 3)
        return out;
    out.resize(qsizetype(bw) * bh);
    char* o = out.data();
    const int shift = channel * 8;
    for (int r = 0; r < bh; ++r) {
        const T* row = data + qsizetype(by + r) * w + bx;
        for (int c = 0; c < bw; ++c) *o++ = char((row[c] >> shift) & 0xff);
    }
    return out;
}

template <typename T>
void ImageSurfaceBase<T>::insertChannel(int bx, int by, int bw, int bh, int channel, const QByteArray& bytes)
{
    if (bw <= 0 || bh <= 0 || bx < 0 || by < 0 || bx + bw > w || by + bh > h || channel < 0 || channel > 3 ||
        bytes.size() < qsizetype(bw) * bh)
        return;
    const uchar* in = reinterpret_cast<const uchar*>(bytes.constData());
    const int shift = channel * 8;
    const T keep = ~(T(0xff) << shift);
    for (int r = 0; r < bh; ++r) {
        T* row = data + qsizetype(by + r) * w + bx;
        if (mono) {
            for (int c = 0; c < bw; ++c) row[c] = 0xff000000u | (unsigned(*in++) * 0x010101u);
        } else {
            for (int c = 0; c < bw; ++c) row[c] = (row[c] & keep) | (T(*in++) << shift);
        }
    }
    Q_EMIT dataChanged();
}

template <typename T> QRect ImageSurfaceBase<T>::contentBounds() const
{
    if (w <= 0 || h <= 0) return QRect();
    const T out = outside;
    auto content = [out](T p) { return out == 0 ? (p >> 24) != 0 : p != out; };
    if (content(data[0]) && content(data[qsizetype(w) * h - 1])) return rect();

    int top = -1, left = w;
    for (int r = 0; r < h && left > 0; ++r) {
        const T* row = data + qsizetype(r) * w;
        for (int c = 0; c < left; ++c)
            if (content(row[c])) {
                if (top < 0) top = r;
                left = c;
                break;
            }
    }
    if (top < 0) return QRect();
    int bottom = -1, right = left - 1;
    for (int r = h - 1; r >= top && right < w - 1; --r) {
        const T* row = data + qsizetype(r) * w;
        for (int c = w - 1; c > right; --c)
            if (content(row[c])) {
                if (bottom < 0) bottom = r;
                right = c;
                break;
            }
    }
    return QRect(QPoint(x + left, y + top), QPoint(x + right, y + bottom));
}

template <typename T> void ImageSurfaceBase<T>::rotateFlip(int op, const QRect& canvas)
{
    static_assert(sizeof(T) == sizeof(unsigned int));
    pngValid = false;
    if (op < 0 || op > 4 || w <= 0 || h <= 0) return;
    const int W = w, H = h, x0 = x, y0 = y;
    const int CW = canvas.width(), CH = canvas.height();
    if (op == RotateCW90 || op == RotateCCW90) {
        // Turned into a new buffer (usually one just given back, so without page faults), which
        // replaces the old one; a surface viewing another's pixels keeps its buffer.
        T* turned = allocBuffer(H, W);
        if (!turned) return;
        turnPixels(op, W, H, data, turned, true);
        if (ownsData) {
            freeBuffer(data, capW, capH);
            data = turned;
            capW = H, capH = W;
        } else {
            std::memcpy(data, turned, size_t(pixelCount()) * sizeof(T));
            freeBuffer(turned, H, W);
        }
        w = H, h = W;
        if (op == RotateCW90) {
            x = CH - y0 - H + CW / 2 - CH / 2;
            y = x0 + CH / 2 - CW / 2;
        } else {
            x = y0 + CW / 2 - CH / 2;
            y = CW - x0 - W + CH / 2 - CW / 2;
        }
        return;
    }
    flipPixelsInPlace(op, W, H, data, true);
    if (op != FlipVertical) x = CW - x0 - W;
    if (op != FlipHorizontal) y = CH - y0 - H;
}

template <typename T> QByteArray ImageSurfaceBase<T>::toPng()
{
    pngCache.clear();
    QBuffer buf(&pngCache);
    buf.open(QIODevice::WriteOnly);
    const QImage img = wrapImage();
    if (!img.isNull()) img.save(&buf, "png", -1);
    pngValid = true;
    return pngCache;
}

template <typename T> void ImageSurfaceBase<T>::loadPng(const QByteArray& bytes)
{
    QImage img;
    if (!img.loadFromData(bytes, "png") || img.isNull()) return;
    if (img.format() != QImage::Format_ARGB32) img = img.convertToFormat(QImage::Format_ARGB32);
    T* nd = allocBuffer(img.width(), img.height());
    if (ownsData) freeBuffer(data, capW, capH);
    ownsData = true;
    if (!nd) {
        makeEmpty();
        x = y = 0;
        return;
    }
    data = nd;
    w = capW = img.width();
    h = capH = img.height();
    for (int r = 0; r < h; ++r) std::memcpy(data + qsizetype(r) * w, img.constScanLine(r), size_t(w) * 4);
    pngCache = bytes;
    pngValid = true;
    Q_EMIT dataChanged();
}

template class ImageSurfaceBase<unsigned int>;
