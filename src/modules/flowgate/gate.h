// The flow-control module "fcgate", pushed on each OPI stream of an association: it turns the STREAMS flow control
// of the stream into the engine's ready exchange and back.
//
// Downwards, a paced data request leaves only while the engine is ready for one; the module marks it (bit 0x80 of
// its event) so that the session entity answers with a ready indication once it has passed it on, and holds the
// requests behind it until that indication comes. Upwards, each data indication goes up when the stream head can
// take it, and only then does the module send the engine a ready request for the next one, so that the engine's
// output is paced by the application's reading. Set-up, registration, answers, aborts and cancellations pass at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/line_pacer.h"
#include "messages/opi.h"
#include "modules/flowgate/categories.h"
#include "modules/flowgate/retry_list.h"
#include "modules/flowgate/trace.h"
#include "platform/streams/queue.h"
#include "platform/streams/registry.h"
#include "platform/streams/scheduler.h"

namespace kesta::flowgate {

/// The write-state byte of a stream's control block.
namespace write_flag {
inline constexpr std::uint8_t free = 0x01;        ///< Exactly this value: the block is not in use.
inline constexpr std::uint8_t ready = 0x02;       ///< The engine can take the next paced data request.
inline constexpr std::uint8_t open = 0x04;        ///< The multiplexer took the last message.
inline constexpr std::uint8_t abort_sent = 0x10;  ///< An abort or cancellation went down; the reset is still due.
/// An abort or cancellation came up: until the user sets up a connection again, its data requests belong to the
/// connection that ended.
inline constexpr std::uint8_t ended = 0x20;
inline constexpr std::uint8_t initial = ready | open;
}  // namespace write_flag

/// The read-state byte.
namespace read_flag {
inline constexpr std::uint8_t open = 0x04;           ///< The stream head took the last message.
inline constexpr std::uint8_t retry_pending = 0x08;  ///< The stream waits for a block for its ready request.
inline constexpr std::uint8_t initial = open;
}  // namespace read_flag

/// How many lines the messages of one stream may have written to the host's log, so that a program cannot flood it.
inline constexpr LinePacer::Limits report_limits{10, 5 * streams::hz};
/// How many the messages of all streams together may have written: a program that opens stream after stream, each
/// with a window of its own, is held to this.
inline constexpr LinePacer::Limits module_report_limits{100, 5 * streams::hz};

/// One pushed stream's state; both queues point at it.
struct ControlBlock {
    std::uint8_t write_state = write_flag::free;
    std::uint8_t read_state = 0;
    LinePacer reports{report_limits};
    /// The timer that ends a window of `reports` which left lines out; 0 while none runs.
    streams::TimeoutId report_window = 0;

    bool has(std::uint8_t flag) const { return (write_state & flag) != 0; }
    bool ready_and_open() const { return has(write_flag::ready) && has(write_flag::open); }
    void set(std::uint8_t flag) { write_state |= flag; }
    void clear(std::uint8_t flag) { write_state = static_cast<std::uint8_t>(write_state & ~flag); }
    bool reading(std::uint8_t flag) const { return (read_state & flag) != 0; }
};

/// The water marks of the module's queues, which a retry sets to 0 on the write side to stop the writer.
inline constexpr std::size_t high_water = 4096;
inline constexpr std::size_t low_water = 1024;

/// The event of a connection request, which starts a stream's next connection.
inline constexpr std::uint16_t connect_request = 0x2100;

/// The octets of the header that the module reads; a shorter first block is never classified.
inline constexpr std::size_t classified_size = OPI_HEADER_SIZE;

/// What the module reads of a message: its `Type` and `Event`, when its first block holds a header.
struct Classified {
    std::uint16_t type;
    kesta::opi::EventCode event;
    FcCategory category;

    bool more() const { return (type & kesta::opi::message_type::MSG_MORE) != 0; }
    bool first() const { return (type & kesta::opi::message_type::MSG_EVENT) != 0; }
    bool orderly_end() const { return (event & kesta::opi::event_bit::release) != 0; }
};
std::optional<Classified> classify(const streams::MessageBlock& message);

/// The block of a stream, from either queue.
inline ControlBlock& block_of(streams::Queue* queue) {
    return *static_cast<ControlBlock*>(queue->q_ptr);
}

/// The module's globals, which live from its load to its unload.
struct ModuleState {
    bool first_open = true;  ///< `open1`: the tables are set up by the first open after load.
    std::int32_t open_streams = 0;
    std::array<ControlBlock, max_streams> blocks{};
    RetryLists retries;
    /// `fcg_rdypool`: ready indications kept to send ready requests with when memory is short.
    std::vector<streams::Message> spare_blocks;
    /// The lines of all streams, and the timer that ends a window of them which left lines out (0 while none runs).
    LinePacer reports{module_report_limits};
    streams::TimeoutId report_window = 0;

    explicit ModuleState(void (*read_service)(streams::Queue*)) : retries(read_service) {}
};
ModuleState& state();

/// The most ready indications kept for later ready requests.
inline constexpr std::size_t max_spare_blocks = 8;

// The queue procedures.
void fc_wput(streams::Queue* queue, streams::Message message);
void fc_wsrv(streams::Queue* queue);
void fc_rput(streams::Queue* queue, streams::Message message);
void fc_rsrv(streams::Queue* queue);

/// Sends one queued write message down, marking a paced request as it leaves (`process_wq_msg`).
void process_wq_msg(int caller, streams::Message message, streams::Queue* write_queue);
/// Sends the waiting write messages down while the engine is ready and the multiplexer takes them.
void drain_write_queue(streams::Queue* write_queue);

/// The room a ready request is built in.
inline constexpr std::size_t ready_block_size = 64;

/// `fc_allocb`: a block for a ready request, from memory or the spare pool. Otherwise none, and `waiting`, the
/// message that needs it, has been taken: back on the read queue with a retry arranged (`putq` from the put
/// procedure, caller 0; `putbq` from the service procedure, caller 1), or the stream has been failed.
streams::Message fc_allocb(std::size_t size, streams::BufferPriority priority, streams::Queue* read_queue,
                           streams::Message& waiting, int caller);
/// `fcm_send_rdy`: the ready request that follows an indication of `category`, in `block`.
void fcm_send_rdy(streams::Queue* read_queue, FcCategory category, streams::Message block);
/// `fc_unbufcall`: cancels the stream's retry and gives its writer back its water marks.
void fc_unbufcall(streams::Queue* read_queue);

/// Whether a line that a message of the stream caused may be written now, within the stream's bound and the
/// module's; the first one left out of a window arranges the line that counts them.
bool admit_report(streams::Queue* queue);
/// Writes the count of the lines the stream's window left out, if any (within the module's bound), and closes it.
void end_report_window(ControlBlock& block);
/// Writes the count of the lines the module's window left out, if any, and closes it.
void end_module_report_window();

/// Writes a line that a message of the stream caused, within the stream's bound.
template <class... Arguments>
void report_for(streams::Queue* queue, std::string_view format, const Arguments&... arguments) {
    if (admit_report(queue)) report(format, arguments...);
}

/// The linkage of the module.
const streams::ModuleLinkage& linkage();

}  // namespace kesta::flowgate
