// Another program on the X clipboard, for the clipboard window tests.
//   clipboardhelper put <file.png>  offers the file's bytes as "image/png" in clipboard mode, prints
//                                   "ready" once it owns the clipboard, and quits when another
//                                   program takes the clipboard (or after two minutes).
//   clipboardhelper get <out.png>   saves the image the clipboard offers as PNG; exit status 1 when
//                                   there is none.
//   clipboardhelper serve <file> <type> [stall|stall-tell]
//                                   offers the file's bytes as <type> through the X protocol itself,
//                                   in pieces of 64 KiB (INCR) once they are longer than one piece;
//                                   with "stall" it sends the first piece of every transfer and the
//                                   rest only after a line "go" on its standard input (a slow owner
//                                   the test releases). Prints "ready" once it owns the clipboard,
//                                   with "stall-tell" "waiting" too when a transfer waits for "go"
//                                   after its first piece, "sent" after each whole transfer, and quits when
//                                   another program takes the clipboard or after two minutes.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPiece = 64 * 1024;

xcb_atom_t intern(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, quint16(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : XCB_NONE;
    std::free(r);
    return atom;
}

void notify(xcb_connection_t* c, const xcb_selection_request_event_t* request, xcb_atom_t property)
{
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = request->time;
    n.requestor = request->requestor;
    n.selection = request->selection;
    n.target = request->target;
    n.property = property;
    xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
}

// One transfer in pieces to one requestor.
struct Transfer
{
    xcb_window_t requestor;
    xcb_atom_t property;
    qsizetype sent = 0;
    bool ended = false;   // the empty piece went
    bool waiting = false; // the last piece was taken; the next is held until "go"
};

int serve(const QByteArray& bytes, const QByteArray& type, bool stall, bool tell)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) return 2;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t clipboard = intern(c, "CLIPBOARD"), targets = intern(c, "TARGETS"),
                     incr = intern(c, "INCR"), typeAtom = intern(c, type.constData());
    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    const bool owns = owner && owner->owner == window;
    std::free(owner);
    if (!owns) return 2;
    std::puts("ready");
    std::fflush(stdout);

    std::vector<Transfer> transfers;
    bool released = !stall;
    const auto sendPiece = [&](Transfer& t) {
        const qsizetype n = std::min<qsizetype>(kPiece, bytes.size() - t.sent);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, typeAtom, 8, quint32(n),
                            bytes.constData() + t.sent);
        t.sent += n;
        if (n == 0) {
            t.ended = true;
            std::puts("sent");
            std::fflush(stdout);
        }
    };
    const std::time_t start = std::time(nullptr);
    bool lost = false;
    while (std::time(nullptr) - start < 120 && !(lost && transfers.empty())) {
        xcb_flush(c);
        pollfd p[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {0, POLLIN, 0}};
        ::poll(p, released ? 1 : 2, 200);
        if (!released && (p[1].revents & POLLIN)) {
            char line[64] = {};
            if (!std::fgets(line, sizeof line, stdin) || std::strncmp(line, "go", 2) == 0) {
                released = true;
                // Transfers held after their first piece go on.
                for (Transfer& t : transfers)
                    if (t.waiting) {
                        t.waiting = false;
                        sendPiece(t);
                    }
            }
        }
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            switch (e->response_type & 0x7f) {
            case XCB_SELECTION_CLEAR:
                lost = true;
                break;
            case XCB_SELECTION_REQUEST: {
                const auto* r = reinterpret_cast<xcb_selection_request_event_t*>(e);
                const xcb_atom_t property = r->property == XCB_NONE ? r->target : r->property;
                if (r->target == targets) {
                    const xcb_atom_t list[] = {targets, typeAtom};
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, property, XCB_ATOM_ATOM, 32,
                                        2, list);
                    notify(c, r, property);
                } else if (r->target == typeAtom && bytes.size() <= kPiece) {
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, property, typeAtom, 8,
                                        quint32(bytes.size()), bytes.constData());
                    notify(c, r, property);
                    std::puts("sent");
                    std::fflush(stdout);
                } else if (r->target == typeAtom) {
                    const quint32 events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    xcb_change_window_attributes(c, r->requestor, XCB_CW_EVENT_MASK, &events);
                    const quint32 size = quint32(bytes.size());
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, property, incr, 32, 1, &size);
                    notify(c, r, property);
                    transfers.push_back({r->requestor, property});
                } else {
                    notify(c, r, XCB_NONE);
                }
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto* n = reinterpret_cast<xcb_property_notify_event_t*>(e);
                if (n->state != XCB_PROPERTY_DELETE) break;
                for (auto it = transfers.begin(); it != transfers.end(); ++it) {
                    if (it->requestor != n->window || it->property != n->atom) continue;
                    if (it->ended) {
                        transfers.erase(it);
                    } else if (released || it->sent == 0) {
                        sendPiece(*it);
                    } else {
                        it->waiting = true;
                        if (tell) {
                            std::puts("waiting");
                            std::fflush(stdout);
                        }
                    }
                    break;
                }
                break;
            }
            default:
                break;
            }
            std::free(e);
        }
        if (xcb_connection_has_error(c)) break;
    }
    xcb_disconnect(c);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "serve") == 0) {
        QFile file(QString::fromLocal8Bit(argv[2]));
        if (!file.open(QIODevice::ReadOnly)) return 2;
        const bool tell = argc >= 5 && std::strcmp(argv[4], "stall-tell") == 0;
        return serve(file.readAll(), QByteArray(argv[3]),
                     tell || (argc >= 5 && std::strcmp(argv[4], "stall") == 0), tell);
    }
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) return 2;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (args.at(1) == QLatin1String("put")) {
        QFile file(args.at(2));
        if (!file.open(QIODevice::ReadOnly)) return 2;
        auto* data = new QMimeData;
        data->setData(QStringLiteral("image/png"), file.readAll());
        clipboard->setMimeData(data, QClipboard::Clipboard);
        QObject::connect(clipboard, &QClipboard::changed, &app, [&](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) app.quit();
        });
        QTimer::singleShot(120000, &app, &QGuiApplication::quit);
        QTimer::singleShot(0, &app, [] {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        });
        return app.exec();
    }
    if (args.at(1) == QLatin1String("get")) {
        const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
        if (!data) return 1;
        QImage image;
        if (data->hasFormat(QStringLiteral("image/png")))
            image.loadFromData(data->data(QStringLiteral("image/png")), "PNG");
        if (image.isNull() && data->hasImage()) image = qvariant_cast<QImage>(data->imageData());
        if (image.isNull()) return 1;
        return image.save(args.at(2), "PNG") ? 0 : 1;
    }
    return 2;
}
