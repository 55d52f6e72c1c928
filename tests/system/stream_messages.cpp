/*
 * Wraps one read and one write on a stream so that tests handle messages as octet strings, with
 * buffers sized before a read and cut to what came after it.
 */
#include "stream_messages.h"

#include <kesta/streams.h>
#include <poll.h>

#include <algorithm>

namespace kesta::test {

StreamMessage next_message(int stream, std::chrono::milliseconds patience, MessageRoom room) {
    pollfd ready{stream, POLLIN | POLLPRI, 0};
    if (str_poll(&ready, 1, static_cast<int>(patience.count())) != 1) return {};
    StreamMessage message{Octets(room.control), Octets(room.data)};
    strbuf control{static_cast<int>(message.control.size()), 0, reinterpret_cast<char*>(message.control.data())};
    strbuf data{static_cast<int>(message.data.size()), 0, reinterpret_cast<char*>(message.data.data())};
    int flags = 0;
    if (str_getmsg(stream, &control, &data, &flags) < 0) return {};
    // A part the message lacks has a length of -1, which becomes 0 here; cast unchanged, it would
    // ask for an enormous size.
    message.control.resize(static_cast<std::size_t>(std::max(control.len, 0)));
    message.data.resize(static_cast<std::size_t>(std::max(data.len, 0)));
    return message;
}

int put_message(int stream, Octets control, std::optional<Octets> data, int flags) {
    strbuf c{0, static_cast<int>(control.size()), reinterpret_cast<char*>(control.data())};
    // -1 sends no data part at all, while an empty `data` gives 0.
    strbuf d{0, data ? static_cast<int>(data->size()) : -1, data ? reinterpret_cast<char*>(data->data()) : nullptr};
    return str_putmsg(stream, &c, &d, flags);
}

}  // namespace kesta::test
