/*
 * Swaps tli::stream_calls for a table of lambdas that play a stream device in memory. Each opened
 * descriptor gets its own queue in heads. A put is recorded and passed to the responder, which may
 * queue an answer for a later poll and get to find. The lambdas capture nothing and reach their
 * object through the static current, so an object must live as long as its table is in use, and
 * the lives of two objects must not overlap.
 */
#include "scripted_stream.h"

#include <cerrno>
#include <cstring>

#include "base/octet_writer.h"

#include <kesta/streams.h>

namespace kesta::test {

ScriptedStreams* ScriptedStreams::current = nullptr;

ScriptedStreams::ScriptedStreams()
    : calls_{
          [](const char*, int) {
              if (current->open_error) {
                  errno = current->open_error;
                  return -1;
              }
              int descriptor = current->next_++;
              // Indexing alone creates the empty queue: the descriptor is open with nothing to
              // read.
              current->heads[descriptor];
              return descriptor;
          },
          [](int descriptor) {
              current->closed.push_back(descriptor);
              // Unread messages go with the queue. The number is not given out again, since next_
              // only grows.
              current->heads.erase(descriptor);
              return 0;
          },
          [](int descriptor, const strbuf* control, const strbuf* data, int) {
              auto part = [](const strbuf* buffer) -> std::optional<Octets> {
                  // A null buffer or a negative length means an absent part; a length of 0 means a
                  // part that is present but empty.
                  if (!buffer || buffer->len < 0) return std::nullopt;
                  auto* octets = reinterpret_cast<const std::uint8_t*>(buffer->buf);
                  return Octets(octets, octets + buffer->len);
              };
              PutMessage put{descriptor, part(control).value_or(Octets{}), part(data)};
              // Recorded before the responder runs, so the responder finds this message at the end
              // of puts.
              current->puts.push_back(put);
              if (current->responder) current->responder(*current, put);
              return 0;
          },
          [](int descriptor, strbuf* control, strbuf* data, int*) {
              auto& head = current->heads[descriptor];
              if (head.empty()) {
                  errno = EAGAIN;
                  return -1;
              }
              auto message = head.front();
              head.pop_front();
              auto fill = [](strbuf* buffer, const std::optional<Octets>& octets) {
                  // -1 marks an absent part, 0 an empty one. A longer part is cut to maxlen and
                  // its rest is gone, as the message has left its queue: 12 octets into a maxlen
                  // of 8 give len 8.
                  buffer->len = octets ? static_cast<int>(std::min<std::size_t>(octets->size(), buffer->maxlen)) : -1;
                  if (octets && buffer->len > 0)
                      std::memcpy(buffer->buf, octets->data(), static_cast<std::size_t>(buffer->len));
              };
              fill(control, message.control);
              fill(data, message.data);
              return message.more;
          },
          [](int, int, int) { return 0; },
          [](pollfd* descriptors, nfds_t count, int timeout) {
              current->poll_timeouts.push_back(timeout);
              if (current->poll_error) {
                  errno = current->poll_error;
                  return -1;
              }
              int ready = 0;
              for (nfds_t i = 0; i < count; ++i) {
                  auto found = current->heads.find(descriptors[i].fd);
                  bool waiting = found != current->heads.end() && !found->second.empty();
                  descriptors[i].revents = static_cast<short>(waiting ? POLLIN & descriptors[i].events : 0);
                  // POLLOUT is granted whenever it is asked for, so a wait that includes it counts
                  // as ready and does not reach idle.
                  if (descriptors[i].events & POLLOUT) descriptors[i].revents |= POLLOUT;
                  if (descriptors[i].revents) ++ready;
              }
              // The count is already taken, so a message queued by idle is found by the next poll;
              // this one still returns 0.
              if (ready == 0 && current->idle) current->idle(timeout);
              return ready;
          },
      },
      previous_(tli::stream_calls) {
    current = this;
    tli::stream_calls = &calls_;
}

ScriptedStreams::~ScriptedStreams() {
    tli::stream_calls = previous_;
    current = nullptr;
}

ScriptedMessage ScriptedStreams::operator_answer(std::uint16_t event, std::optional<Octets> data, std::uint16_t type) {
    Octets control;
    // The third number is the data's size, 0 for absent as well as for empty data. Only the
    // returned data part tells those two apart.
    OctetWriter{control}.u16(type).u16(event).u16(data ? static_cast<std::uint16_t>(data->size()) : 0).u16(0).zeros(8);
    return {control, data};
}

}  // namespace kesta::test
