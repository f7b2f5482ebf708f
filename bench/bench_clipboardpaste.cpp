// Pasting a 24-megapixel PNG that another program put on the clipboard: the bytes decoded the way a
// paste decodes them (header read first, then the decoder process into a surface lent to the image;
// SystemClipboard::decodeOffered) beside libvips decoding the same bytes from memory
// (vips_pngload_buffer written out to memory, one thread: a PNG decodes on one thread on both sides,
// into fresh memory on both sides), and beside OpenCV's cv::imdecode of the same bytes (one thread,
// four channels kept). Aim: ours <= 1.3 x each peer. Qt's own PNG reader on the same bytes
// (what the window did on its GUI thread before) is printed beside it.
// With an X display (scripts/run-benchmarks.sh starts one), the transfer of the bytes from another
// connection owning the clipboard, in pieces as programs send large images, is timed too.
#if MORVANTA_HAVE_VIPS
// Before Qt: glib uses "signals" as a member name.
#include <vips/vips.h>
#endif

#include "BenchSupport.h"

#include "app/clipboard/SystemClipboard.h"
#include "app/clipboard/XSelection.h"
#include "imaging/decoder/DecoderProcess.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if MORVANTA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#endif

namespace {

// The fresh-memory rows: every large allocation of the C library a new mapping, for the whole run.
[[maybe_unused]] const bool g_freshAllocations = bench::mapLargeAllocationsAfresh();

constexpr int kRounds = 5;

// The photograph-like image with transparency as a PNG at zlib level 6 (what most programs put on a
// clipboard).
const QByteArray& pngBytes()
{
    static const QByteArray bytes = [] {
        const ImageSurface& photo = bench::photoImage();
        const QImage image(reinterpret_cast<const uchar*>(photo.pixelAddress(0, 0)), photo.width(), photo.height(),
                           qsizetype(photo.width()) * 4, QImage::Format_ARGB32);
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG", 30); // Qt gives quality 30 zlib level 6
        return out;
    }();
    return bytes;
}

double oursOnce()
{
    const auto t0 = bench::Clock::now();
    const ClipboardImage image = SystemClipboard::decodeOffered(pngBytes(), "image/png", nullptr, {});
    const double s = bench::secondsSince(t0);
    return image.status == ClipboardImage::Decoded && image.image.width() == bench::kPhotoWidth ? s : -1;
}

double qtOnce()
{
    const auto t0 = bench::Clock::now();
    QImage image;
    const bool ok = image.loadFromData(pngBytes(), "PNG");
    const double s = bench::secondsSince(t0);
    return ok ? s : -1;
}

#if MORVANTA_HAVE_VIPS
double vipsOnce()
{
    const QByteArray& bytes = pngBytes();
    const auto t0 = bench::Clock::now();
    VipsImage* image = nullptr;
    if (vips_pngload_buffer(const_cast<char*>(bytes.constData()), size_t(bytes.size()), &image, nullptr)) return -1;
    size_t size = 0;
    void* pixels = vips_image_write_to_memory(image, &size);
    const double s = bench::secondsSince(t0);
    g_object_unref(image);
    g_free(pixels);
    return pixels ? s : -1;
}
#endif

#if MORVANTA_HAVE_OPENCV
// OpenCV's decode of the same bytes into fresh memory, four channels kept, on one thread.
double opencvOnce()
{
    const QByteArray& bytes = pngBytes();
    const auto t0 = bench::Clock::now();
    const cv::Mat encoded(1, int(bytes.size()), CV_8UC1, const_cast<char*>(bytes.constData()));
    const cv::Mat image = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
    const double s = bench::secondsSince(t0);
    return image.cols == bench::kPhotoWidth && image.channels() == 4 ? s : -1;
}
#endif

// Owns the clipboard of the display on a connection of its own and sends `bytes` as image/png in
// pieces of 256 KiB (INCR) to every requestor until stopped.
class ClipboardOwner
{
public:
    explicit ClipboardOwner(const QByteArray& bytes) : m_bytes(bytes)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (!m_connection || xcb_connection_has_error(m_connection)) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        m_clipboard = atom("CLIPBOARD");
        m_targets = atom("TARGETS");
        m_incr = atom("INCR");
        m_png = atom("image/png");
        xcb_set_selection_owner(m_connection, m_window, m_clipboard, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        m_thread = std::thread([this] { serve(); });
    }
    ~ClipboardOwner()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_connection) xcb_disconnect(m_connection);
    }
    bool isServing() const { return m_thread.joinable(); }

private:
    static constexpr qsizetype kPiece = 256 * 1024;
    struct Transfer
    {
        xcb_window_t requestor;
        xcb_atom_t property;
        qsizetype sent = 0;
        bool ended = false;
    };

    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, quint16(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }
    void notify(const xcb_selection_request_event_t* r, xcb_atom_t property)
    {
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = r->time;
        n.requestor = r->requestor;
        n.selection = r->selection;
        n.target = r->target;
        n.property = property;
        xcb_send_event(m_connection, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    }
    void piece(Transfer& t)
    {
        const qsizetype n = std::min(kPiece, m_bytes.size() - t.sent);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, t.requestor, t.property, m_png, 8, quint32(n),
                            m_bytes.constData() + t.sent);
        t.sent += n;
        t.ended = n == 0;
    }
    void serve()
    {
        std::vector<Transfer> transfers;
        while (!m_stop) {
            xcb_generic_event_t* e = xcb_poll_for_event(m_connection);
            if (!e) {
                xcb_flush(m_connection);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            const int type = e->response_type & 0x7f;
            if (type == XCB_SELECTION_REQUEST) {
                const auto* r = reinterpret_cast<xcb_selection_request_event_t*>(e);
                const xcb_atom_t property = r->property == XCB_NONE ? r->target : r->property;
                if (r->target == m_targets) {
                    const xcb_atom_t list[] = {m_targets, m_png};
                    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, r->requestor, property, XCB_ATOM_ATOM, 32,
                                        2, list);
                    notify(r, property);
                } else if (r->target == m_png) {
                    const quint32 events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    xcb_change_window_attributes(m_connection, r->requestor, XCB_CW_EVENT_MASK, &events);
                    const quint32 size = quint32(m_bytes.size());
                    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, r->requestor, property, m_incr, 32, 1, &size);
                    notify(r, property);
                    transfers.push_back({r->requestor, property});
                } else {
                    notify(r, XCB_NONE);
                }
            } else if (type == XCB_PROPERTY_NOTIFY) {
                const auto* n = reinterpret_cast<xcb_property_notify_event_t*>(e);
                if (n->state == XCB_PROPERTY_DELETE)
                    for (auto it = transfers.begin(); it != transfers.end(); ++it)
                        if (it->requestor == n->window && it->property == n->atom) {
                            if (it->ended)
                                transfers.erase(it);
                            else
                                piece(*it);
                            break;
                        }
            }
            std::free(e);
            xcb_flush(m_connection);
        }
    }

    QByteArray m_bytes;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = XCB_NONE;
    xcb_atom_t m_clipboard = XCB_NONE, m_targets = XCB_NONE, m_incr = XCB_NONE, m_png = XCB_NONE;
    std::atomic_bool m_stop{false};
    std::thread m_thread;
};

} // namespace

int main(int argc, char** argv)
{
    // Its rounds are timed here, not by the benchmark library: the runner's options for it are ignored.
    bench::dropBenchmarkLibraryArguments(argc, argv);
    QCoreApplication app(argc, argv);
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
    vips_cache_set_max(0);
    vips_concurrency_set(1);
#endif
#ifdef MORVANTA_DECODER_EXECUTABLE
    setDecoderExecutable(QStringLiteral(MORVANTA_DECODER_EXECUTABLE));
#else
    setDecoderExecutable(QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/morvanta-decoder"));
#endif
#if MORVANTA_HAVE_OPENCV
    cv::setNumThreads(1);
#endif

    const QByteArray& bytes = pngBytes();
    std::printf("A 6000 x 4000 PNG with transparency, %.1f MB\n", double(bytes.size()) / 1e6);
    std::vector<double> ours, qt, vips, opencv;
    for (int round = 0; round < kRounds; ++round) {
        ours.push_back(oursOnce());
        qt.push_back(qtOnce());
#if MORVANTA_HAVE_VIPS
        vips.push_back(vipsOnce());
#endif
#if MORVANTA_HAVE_OPENCV
        opencv.push_back(opencvOnce());
#endif
    }
    const auto failed = [](const std::vector<double>& v) {
        return v.empty() || std::any_of(v.begin(), v.end(), [](double s) { return s < 0; });
    };

    // The transfer from another connection, when there is a display.
    std::vector<double> transfer;
    if (qEnvironmentVariableIsSet("DISPLAY")) {
        ClipboardOwner owner(bytes);
        XSelectionReader reader;
        if (owner.isServing() && reader.isConnected()) {
            for (int round = 0; round < kRounds; ++round) {
                QByteArray got;
                const auto t0 = bench::Clock::now();
                const bool ok = reader.read("image/png", qint64(1) << 30, &got, nullptr) == XSelectionReader::Result::Ok;
                transfer.push_back(ok && got.size() == bytes.size() ? bench::secondsSince(t0) : -1);
            }
        }
    }

    bench::printRatioHeading("Paste of a 24 MP PNG from the clipboard, medians of 5 interleaved rounds");
    if (!failed(ours) && !failed(qt)) bench::printRatio("decode: ours / Qt's PNG reader", bench::median(ours), bench::median(qt));
    if (!transfer.empty() && !failed(transfer))
        std::printf("  transfer over X in 256 KiB pieces      %s\n", bench::timeText(bench::median(transfer)).c_str());
    const char* operation = "clipboard paste, 24 MP PNG decode, 1 thread";
#if MORVANTA_HAVE_VIPS
    if (failed(ours) || failed(vips))
        bench::printAimUnmeasured(operation, "a decode failed", 1.3);
    else
        bench::printAim(operation, bench::median(ours), "vips_pngload_buffer", bench::median(vips), 1.3);
    vips_shutdown();
#else
    bench::printAimUnmeasured(operation, "vips_pngload_buffer not built", 1.3);
#endif
#if MORVANTA_HAVE_OPENCV
    if (failed(ours) || failed(opencv))
        bench::printAimUnmeasured(operation, "a decode failed", 1.3);
    else
        bench::printAim(operation, bench::median(ours), "cv::imdecode", bench::median(opencv), 1.3);
#else
    bench::printAimUnmeasured(operation, "cv::imdecode not built", 1.3);
#endif
    return 0;
}
