#include "app/clipboard/XSelection.h"

#include <QElapsedTimer>

#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>

namespace {

// Each property read asks for at most this many 32-bit units (16 MiB).
constexpr quint32 kPropertyWords = 4u << 20;
// The longest one wait for the server lasts before the cancel flag is looked at again.
constexpr int kPollMs = 50;
// How often a wait with nothing coming asks whether the clipboard still has an owner.
constexpr int kOwnerCheckMs = 250;

struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

} // namespace

struct XSelectionReader::Private
{
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t clipboard = XCB_NONE;
    xcb_atom_t targetsAtom = XCB_NONE;
    xcb_atom_t incr = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    // Whether the clipboard had an owner when the last conversion was asked for.
    bool owned = false;

    // Whether anybody holds the clipboard (a failed question counts as yes: the wait goes on).
    bool hasOwner()
    {
        Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, clipboard), nullptr));
        return !owner || owner->owner != XCB_NONE;
    }

    xcb_atom_t atom(const QByteArray& name)
    {
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection, 0, quint16(name.size()), name.constData());
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
        return reply ? reply->atom : XCB_NONE;
    }

    // The next event of ours: waits in steps of kPollMs until one comes, the owner has sent nothing
    // for kStallMs (measured by `idle`: Stalled), nobody holds the clipboard any more (looked at every
    // kOwnerCheckMs: OwnerGone), the connection fails (Failed) or the cancel flag is set (Cancelled).
    // Null then, with *result set.
    Reply<xcb_generic_event_t> nextEvent(const QElapsedTimer& idle, const std::atomic_bool* cancel,
                                         Result* result)
    {
        QElapsedTimer sinceOwnerCheck;
        sinceOwnerCheck.start();
        for (;;) {
            if (cancel && cancel->load()) {
                *result = Result::Cancelled;
                return nullptr;
            }
            if (xcb_generic_event_t* event = xcb_poll_for_event(connection))
                return Reply<xcb_generic_event_t>(event);
            if (xcb_connection_has_error(connection)) {
                *result = Result::Failed;
                return nullptr;
            }
            if (idle.elapsed() > kStallMs) {
                *result = Result::Stalled;
                return nullptr;
            }
            if (owned && sinceOwnerCheck.elapsed() >= kOwnerCheckMs) {
                sinceOwnerCheck.restart();
                if (!hasOwner()) {
                    *result = Result::OwnerGone;
                    return nullptr;
                }
                continue; // the answer may have brought events in with it
            }
            pollfd p{xcb_get_file_descriptor(connection), POLLIN, 0};
            if (::poll(&p, 1, kPollMs) < 0 && errno != EINTR) {
                *result = Result::Failed;
                return nullptr;
            }
        }
    }

    // Reads our property whole (in pieces of kPropertyWords) and deletes it, which tells an owner
    // sending in pieces that the next one may come: the deletion goes out as soon as the last reply is
    // in, before its bytes are copied, since owners give up on a reader slow to ask (Qt's after 5 s).
    // False when a read fails or the bytes pass maxBytes.
    bool takeProperty(qint64 maxBytes, QByteArray* out, xcb_atom_t* type, bool* tooLarge)
    {
        quint32 offset = 0;
        for (;;) {
            const xcb_get_property_cookie_t cookie = xcb_get_property(
                connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, offset, kPropertyWords);
            Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
            if (!reply) return false;
            const int length = xcb_get_property_value_length(reply.get());
            if (length < 0) return false;
            *type = reply->type;
            if (qint64(out->size()) + length > maxBytes) {
                *tooLarge = true;
                return false;
            }
            const bool last = reply->bytes_after == 0;
            if (last) {
                xcb_delete_property(connection, window, property);
                xcb_flush(connection);
            }
            out->append(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
            if (last) return true;
            // Only the last piece may end off the 32-bit grid.
            if (length % 4 != 0 || length == 0) return false;
            offset += quint32(length / 4);
        }
    }

    // Asks the owner to put `target` into our property and waits for its answer.
    Result convert(xcb_atom_t target, const std::atomic_bool* cancel)
    {
        Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, clipboard), nullptr));
        if (!owner) return Result::Failed;
        owned = owner->owner != XCB_NONE;
        if (!owned) return Result::NoOwner;
        xcb_delete_property(connection, window, property);
        xcb_convert_selection(connection, window, clipboard, target, property, XCB_CURRENT_TIME);
        xcb_flush(connection);
        QElapsedTimer idle;
        idle.start();
        for (;;) {
            Result result = Result::Ok;
            Reply<xcb_generic_event_t> event = nextEvent(idle, cancel, &result);
            if (!event) return result;
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
            if (notify->requestor != window || notify->selection != clipboard) continue;
            return notify->property == XCB_NONE ? Result::Refused : Result::Ok;
        }
    }
};

XSelectionReader::XSelectionReader(const QByteArray& display) : d(new Private)
{
    int screenNumber = 0;
    d->connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (!d->connection || xcb_connection_has_error(d->connection)) return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(d->connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) return;
    d->window = xcb_generate_id(d->connection);
    const quint32 events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(d->connection, XCB_COPY_FROM_PARENT, d->window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    d->clipboard = d->atom("CLIPBOARD");
    d->targetsAtom = d->atom("TARGETS");
    d->incr = d->atom("INCR");
    d->property = d->atom("MORVANTA_CLIPBOARD_TRANSFER");
}

XSelectionReader::~XSelectionReader()
{
    if (d->connection) xcb_disconnect(d->connection);
    delete d;
}

bool XSelectionReader::isConnected() const
{
    return d->connection && !xcb_connection_has_error(d->connection) && d->window != XCB_NONE &&
           d->clipboard != XCB_NONE && d->property != XCB_NONE;
}

XSelectionReader::Result XSelectionReader::targets(QList<QByteArray>* names, const std::atomic_bool* cancel)
{
    names->clear();
    if (!isConnected()) return Result::Failed;
    const Result converted = d->convert(d->targetsAtom, cancel);
    if (converted != Result::Ok) return converted;
    QByteArray atoms;
    xcb_atom_t type = XCB_NONE;
    bool tooLarge = false;
    // A list of atoms: a few hundred at most from any real owner.
    if (!d->takeProperty(64 * 1024, &atoms, &type, &tooLarge)) return Result::Failed;
    if (type != XCB_ATOM_ATOM || atoms.size() % 4 != 0) return Result::Failed;
    const int count = int(atoms.size() / 4);
    QList<xcb_get_atom_name_cookie_t> cookies;
    for (int i = 0; i < count; ++i) {
        xcb_atom_t atom;
        std::memcpy(&atom, atoms.constData() + 4 * i, 4);
        if (atom != XCB_NONE) cookies.append(xcb_get_atom_name(d->connection, atom));
    }
    for (const xcb_get_atom_name_cookie_t& cookie : cookies) {
        Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(d->connection, cookie, nullptr));
        if (reply)
            names->append(
                QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get())));
    }
    return Result::Ok;
}

XSelectionReader::Result XSelectionReader::read(const QByteArray& target, qint64 maxBytes, QByteArray* bytes,
                                                const std::atomic_bool* cancel,
                                                const std::function<bool(QByteArrayView)>& arrived)
{
    bytes->clear();
    if (!isConnected()) return Result::Failed;
    const xcb_atom_t targetAtom = d->atom(target);
    if (targetAtom == XCB_NONE) return Result::Failed;
    const Result converted = d->convert(targetAtom, cancel);
    if (converted != Result::Ok) return converted;
    xcb_atom_t type = XCB_NONE;
    bool tooLarge = false;
    if (!d->takeProperty(maxBytes, bytes, &type, &tooLarge))
        return tooLarge ? Result::TooLarge : Result::Failed;
    if (type != d->incr) {
        if (bytes->isEmpty()) return Result::Refused;
        if (arrived && !arrived(QByteArrayView(*bytes))) {
            bytes->clear();
            return Result::Cancelled;
        }
        return Result::Ok;
    }
    // In pieces: the property held a lower bound of the size; deleting it (done) asked for the first
    // piece. Each piece comes as a new value of the property and is asked for again by its deletion;
    // an empty piece ends the transfer.
    quint32 atLeast = 0;
    if (bytes->size() >= 4) {
        std::memcpy(&atLeast, bytes->constData(), 4);
        if (qint64(atLeast) > maxBytes) return Result::TooLarge;
    }
    bytes->clear();
    // Room for what the owner announced (at most 256 MiB up front), so that no piece waits for the
    // bytes so far to be moved.
    bytes->reserve(qsizetype(qMin<qint64>(atLeast, qint64(256) << 20)));
    QElapsedTimer idle;
    idle.start();
    for (;;) {
        Result result = Result::Ok;
        Reply<xcb_generic_event_t> event = d->nextEvent(idle, cancel, &result);
        if (!event) {
            bytes->clear();
            return result;
        }
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
        if (notify->window != d->window || notify->atom != d->property ||
            notify->state != XCB_PROPERTY_NEW_VALUE)
            continue;
        idle.restart();
        const qsizetype before = bytes->size();
        if (!d->takeProperty(maxBytes, bytes, &type, &tooLarge)) {
            bytes->clear();
            return tooLarge ? Result::TooLarge : Result::Failed;
        }
        if (bytes->size() == before) break; // the empty piece
        if (arrived && !arrived(QByteArrayView(*bytes))) {
            bytes->clear();
            return Result::Cancelled;
        }
    }
    return bytes->isEmpty() ? Result::Refused : Result::Ok;
}
