#include "modules/rfcsnoop/rfcsnoop.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/octet_reader.h"
#include "messages/stream_ioctls.h"
#include "messages/tpi.h"
#include "platform/streams/kernel_log.h"
#include "platform/streams/scheduler.h"
#include "platform/streams/trace_readers.h"

namespace kesta::rfcsnoop {
namespace {

using streams::Message;
using streams::MessageBlock;
using streams::Queue;

constexpr std::uint16_t module_id = 250;
/// Byte counts run modulo this, not 2^32: the readers' reassembly expects it.
constexpr std::uint64_t byte_count_modulus = 0xFFFFFFFF;
/// A refused connection indication carries its sequence number; -1 names the connection itself.
constexpr std::int32_t no_sequence = -1;

/// An IPv4 address and port as the records show them.
struct Endpoint {
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;
};
/// What the records show as the local address until the real one is learnt.
constexpr std::array<std::uint8_t, 4> local_host{0x81, 0x00, 0x00, 0x01};

enum class UpperState : std::uint8_t {
    idle = 0,
    bound = 1,         ///< A bind request went down.
    address_asked = 2  ///< A T_ADDR_REQ went down after an accepted connection.
};

struct LinkContext;

/// One open stream of the driver: a daemon's stream that stands for a TCP stream, or a trace reader.
struct UpperContext {
    std::uint32_t minor = 0;
    LinkContext* link = nullptr;
    Queue* read_queue = nullptr;
    std::uint64_t bytes_sent = 0;  ///< Data octets passed down since the last bind request.
    std::int32_t stream_number = 0;
    UpperState state = UpperState::idle;
};

/// One TCP stream linked under an upper stream.
struct LinkContext {
    UpperContext* upper = nullptr;
    Queue* lower_read_queue = nullptr;
    std::uint64_t bytes_received = 0;  ///< Data octets passed up since the last T_BIND_ACK.
    std::int32_t stream_number = 0;
    Endpoint local{local_host, 0};
    Endpoint remote;
};

/// A connection indication that went up and has not yet been answered or withdrawn.
struct RememberedIndication {
    const LinkContext* link;
    std::int32_t sequence;
    Endpoint caller;
};

/// The driver's whole state; fresh at each load.
struct Driver {
    std::vector<std::unique_ptr<UpperContext>> contexts;  ///< In ascending order of minor numbers.
    std::vector<Queue*> readers;                          ///< The read queues of the trace readers, newest first.
    std::vector<RememberedIndication> indications;        ///< Newest first.
    std::int32_t next_stream_number = 0;                  ///< `cpt_id`.
    std::uint16_t sequence = 0;                           ///< `counter`: the next record's sequence number.
    const streams::DeviceInfo* device = nullptr;
};
Driver driver;

UpperContext* upper_of(Queue* queue) {
    return static_cast<UpperContext*>(queue->q_ptr);
}
LinkContext* link_of(Queue* queue) {
    return static_cast<LinkContext*>(queue->q_ptr);
}
Queue* lower_write_queue(const LinkContext& link) {
    return streams::WR(link.lower_read_queue);
}
bool is_reader(const Queue* read_queue) {
    return std::ranges::find(driver.readers, read_queue) != driver.readers.end();
}

std::uint64_t counted(std::uint64_t count, std::size_t more) {
    return (count + more) % byte_count_modulus;
}

/// The octets of the blocks behind a TPI header.
std::size_t data_size(const MessageBlock& message) {
    return streams::message_size(message.b_cont);
}

std::optional<std::int32_t> primitive_of(const MessageBlock& message) {
    OctetReader in{message.data()};
    auto type = in.u32();
    if (!type) return std::nullopt;
    return static_cast<std::int32_t>(*type);
}

/// The IPv4 socket address at an offset of a primitive's first block; empty if the block does not hold it.
std::optional<Endpoint> address_at(const MessageBlock& message, std::int32_t offset) {
    if (offset < 0) return std::nullopt;
    OctetReader in{message.data()};
    if (!in.take(static_cast<std::size_t>(offset))) return std::nullopt;
    auto octets = in.take(sizeof(tpi::InetAddress));
    if (!octets) return std::nullopt;
    auto address = *read_record<tpi::InetAddress>(*octets);
    Endpoint endpoint{.port = address.port};
    std::copy_n(address.address, endpoint.address.size(), endpoint.address.begin());
    return endpoint;
}

template <WireRecord T>
std::optional<T> primitive_record(const MessageBlock& message) {
    return read_record<T>(message.data());
}

// The connection-indication memory.

void remember_indication(const LinkContext& link, std::int32_t sequence, Endpoint caller) {
    try {
        driver.indications.insert(driver.indications.begin(), {&link, sequence, caller});
    } catch (const std::bad_alloc&) {
        // Without memory the indication is not remembered; its response's record shows no destination.
    }
}

std::optional<Endpoint> remembered_caller(const LinkContext& link, std::int32_t sequence) {
    auto found = std::ranges::find_if(
        driver.indications, [&](const auto& entry) { return entry.link == &link && entry.sequence == sequence; });
    if (found == driver.indications.end()) return std::nullopt;
    return found->caller;
}

void forget_indication(const LinkContext& link, std::int32_t sequence) {
    std::erase_if(driver.indications,
                  [&](const auto& entry) { return entry.link == &link && entry.sequence == sequence; });
}

void forget_indications_of(const LinkContext& link) {
    std::erase_if(driver.indications, [&](const auto& entry) { return entry.link == &link; });
}

// Trace records.

/// Where a record says its message went, and how far into its stream.
struct TracePoint {
    std::int32_t stream = 0;
    std::uint64_t offset = 0;
    Endpoint source;
    Endpoint destination;
};

TracePoint going_down(const UpperContext& upper) {
    return {upper.stream_number, upper.bytes_sent, upper.link->local, upper.link->remote};
}

TracePoint coming_up(const LinkContext& link) {
    return {link.stream_number, link.bytes_received, link.remote, link.local};
}

Message record_header(const MessageBlock& traced, Direction direction, const TracePoint& point) {
    TraceRecordHeader header{
        .kind = traced.type() == streams::M_DATA ? TracedKind::data : TracedKind::primitive,
        .stream = static_cast<std::uint32_t>(point.stream),
        .direction = direction,
        .clock = static_cast<std::uint32_t>(streams::lbolt()),
        .sequence = driver.sequence,
        .offset = static_cast<std::uint32_t>(point.offset),
        .source_port = point.source.port,
        .destination_port = point.destination.port,
    };
    std::ranges::copy(point.source.address, header.source_address);
    std::ranges::copy(point.destination.address, header.destination_address);
    return streams::message_of(streams::M_PROTO, octets_of(header));
}

/// Sends a copy of a message to every reader that can take it; a reader that cannot loses this record only.
void trace(const MessageBlock& traced, Direction direction, const TracePoint& point) {
    for (Queue* reader : driver.readers) {
        if (reader->q_next == nullptr || !streams::canputnext(reader)) continue;
        Message record = record_header(traced, direction, point);
        if (!record) continue;
        Message copy = streams::copymsg(traced);
        if (!copy) continue;
        copy->set_type(streams::M_DATA);
        streams::linkb(record, std::move(copy));
        streams::putnext(reader, std::move(record));
    }
    ++driver.sequence;
}

// The down path.

/// Asks TCP for the connection's addresses; its answer stays inside the driver.
Message address_request() {
    return streams::message_of(streams::M_PROTO, octets_of(tpi::TPrimitiveOnly{tpi::T_ADDR_REQ}));
}

void pass_primitive_down(UpperContext& upper, Message message, Queue* down) {
    LinkContext& link = *upper.link;
    const auto primitive = primitive_of(*message);
    TracePoint point = going_down(upper);
    switch (primitive.value_or(-1)) {
    case tpi::T_CONN_REQ:
        if (auto request = primitive_record<tpi::TConnReq>(*message)) {
            if (auto called = address_at(*message, request->DEST_offset)) link.remote = *called;
        }
        trace(*message, Direction::towards_tcp, going_down(upper));
        break;
    case tpi::O_T_CONN_RES:
    case tpi::T_CONN_RES: {
        const auto response = primitive_record<tpi::TConnRes>(*message);
        const std::int32_t sequence = response ? response->SEQ_number.value() : no_sequence;
        point.destination = remembered_caller(link, sequence).value_or(Endpoint{});
        trace(*message, Direction::towards_tcp, point);
        forget_indication(link, sequence);
        break;
    }
    case tpi::T_DATA_REQ:
    case tpi::T_EXDATA_REQ:
        trace(*message, Direction::towards_tcp, point);
        upper.bytes_sent = counted(upper.bytes_sent, data_size(*message));
        break;
    case tpi::O_T_BIND_REQ:
    case tpi::T_BIND_REQ:
        trace(*message, Direction::towards_tcp, point);
        upper.bytes_sent = 0;
        upper.state = UpperState::bound;
        break;
    case tpi::T_UNBIND_REQ: upper.state = UpperState::idle; break;
    default: trace(*message, Direction::towards_tcp, point);
    }
    streams::putnext(down, std::move(message));
}

void pass_down(UpperContext& upper, Message message) {
    Queue* down = lower_write_queue(*upper.link);
    switch (message->type()) {
    case streams::M_DATA:
        trace(*message, Direction::towards_tcp, going_down(upper));
        upper.bytes_sent = counted(upper.bytes_sent, streams::message_size(message.get()));
        return streams::putnext(down, std::move(message));
    case streams::M_PROTO:
    case streams::M_PCPROTO: return pass_primitive_down(upper, std::move(message), down);
    default: return streams::putnext(down, std::move(message));
    }
}

/// A disconnect request for the connection itself drops the data the multiplexer has not yet delivered; one that
/// refuses an indication leaves the listener's other indications alone, and ends the memory of the refused one.
void disconnect_request(Queue* queue, const MessageBlock& request) {
    const auto disconnect = primitive_record<tpi::TDisconReq>(request);
    const std::int32_t sequence = disconnect ? disconnect->SEQ_number.value() : no_sequence;
    if (sequence != no_sequence) {
        if (const UpperContext* upper = upper_of(queue); upper != nullptr && upper->link != nullptr)
            forget_indication(*upper->link, sequence);
        return;
    }
    if (Queue* above = streams::RD(queue)->q_next; above != nullptr) streams::flushq(above, streams::FLUSHDATA);
}

// The ioctls.

void ioctl_answer(Queue* queue, Message message, int error) {
    auto block = read_padded_record<streams::IoctlBlock>(message->data());
    block.ioc_error = error;
    block.ioc_count = 0;
    block.ioc_rval = 0;
    streams::freemsg(streams::unlinkb(message));
    if (message->size() < sizeof(block)) {
        Message answer = streams::message_of(streams::M_IOCACK, octets_of(block));
        if (!answer) return;
        message = std::move(answer);
    } else {
        std::copy_n(octets_of(block).begin(), sizeof(block), message->b_rptr);
    }
    message->set_type(error == 0 ? streams::M_IOCACK : streams::M_IOCNAK);
    streams::qreply(queue, std::move(message));
}

void set_reader_option(Queue* queue, streams::StreamOption option, std::uint32_t water_mark) {
    streams::StreamOptions options{.so_flags = option};
    if (option == streams::SO_HIWAT)
        options.so_hiwat = water_mark;
    else
        options.so_lowat = water_mark;
    if (Message setting = streams::message_of(streams::M_SETOPTS, octets_of(options)))
        streams::qreply(queue, std::move(setting));
}

int register_reader(Queue* queue) {
    try {
        driver.readers.insert(driver.readers.begin(), streams::RD(queue));
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    set_reader_option(queue, streams::SO_HIWAT, streams::trace_reader_high_water);
    set_reader_option(queue, streams::SO_LOWAT, streams::trace_reader_low_water);
    return 0;
}

std::optional<streams::LinkBlock> link_block_of(const MessageBlock& ioctl) {
    const MessageBlock* data = ioctl.b_cont;
    if (data == nullptr || data->size() < sizeof(streams::LinkBlock)) return std::nullopt;
    streams::LinkBlock block;
    std::memcpy(&block, data->b_rptr, sizeof(block));
    return block;
}

void point_lower_queues(Queue* lower_write, LinkContext* link) {
    lower_write->q_ptr = link;
    streams::RD(lower_write)->q_ptr = link;
}

/// A link under a stream that already has one would lose the first link's context, so it is refused too.
int link_stream(Queue* queue, const MessageBlock& ioctl) {
    UpperContext* upper = upper_of(queue);
    const auto block = link_block_of(ioctl);
    if (upper == nullptr || upper->link != nullptr || !block || block->l_qbot == nullptr) return ENOLINK;
    auto* link = new (std::nothrow) LinkContext{};
    if (link == nullptr) return ENOLINK;
    link->upper = upper;
    link->lower_read_queue = streams::RD(block->l_qbot);
    upper->link = link;
    point_lower_queues(block->l_qbot, link);
    upper->stream_number = driver.next_stream_number;
    link->stream_number = driver.next_stream_number + 1;
    driver.next_stream_number += 2;
    return 0;
}

void release_link(UpperContext& upper) {
    LinkContext* link = std::exchange(upper.link, nullptr);
    if (link == nullptr) return;
    point_lower_queues(lower_write_queue(*link), nullptr);
    forget_indications_of(*link);
    delete link;
}

int unlink_stream(Queue* queue) {
    UpperContext* upper = upper_of(queue);
    if (upper == nullptr || upper->link == nullptr) return ENODEV;
    driver.next_stream_number = 0;
    release_link(*upper);
    return 0;
}

void ioctl_request(Queue* queue, Message message) {
    const auto block = read_record<streams::IoctlBlock>(message->data());
    const std::uint32_t command = block ? block->ioc_cmd.value() : 0;
    int error = EINVAL;
    switch (command) {
    case RFCSNOOP_TRACE: error = register_reader(queue); break;
    case streams::I_LINK:
    case streams::I_PLINK: error = link_stream(queue, *message); break;
    case streams::I_UNLINK:
    case streams::I_PUNLINK: error = unlink_stream(queue); break;
    default: break;
    }
    ioctl_answer(queue, std::move(message), error);
}

void flush_write(Queue* queue, Message message) {
    const std::uint8_t which = message->empty() ? 0 : *message->b_rptr;
    if (which & streams::FLUSHW) streams::flushq(queue, streams::FLUSHDATA);
    if (!(which & streams::FLUSHR) || message->shared()) return;
    *message->b_rptr = static_cast<std::uint8_t>(which & ~streams::FLUSHW);
    streams::qreply(queue, std::move(message));
}

void rfcsnoopuwput(Queue* queue, Message message) {
    switch (message->type()) {
    case streams::M_IOCTL: return ioctl_request(queue, std::move(message));
    case streams::M_FLUSH: return flush_write(queue, std::move(message));
    case streams::M_PROTO:
    case streams::M_PCPROTO:
        if (primitive_of(*message) == tpi::T_DISCON_REQ) disconnect_request(queue, *message);
        streams::putq(queue, std::move(message));
        return;
    default: streams::putq(queue, std::move(message));
    }
}

/// High-priority messages pass without the flow test: one put back would only bring the service straight back.
bool may_pass(const MessageBlock& message, Queue* queue) {
    return streams::is_high_priority(message.type()) || streams::canputnext(queue);
}

void rfcsnoopuwsrv(Queue* queue) {
    UpperContext* upper = upper_of(queue);
    if (upper == nullptr || upper->link == nullptr) return;
    while (Message message = streams::getq(queue)) {
        if (!may_pass(*message, lower_write_queue(*upper->link))) {
            streams::putbq(queue, std::move(message));
            return;
        }
        pass_down(*upper, std::move(message));
    }
}

/// Sends what waits here (address requests that TCP could not take at once), then lets the upper stream go on.
void rfcsnooplwsrv(Queue* queue) {
    while (Message message = streams::getq(queue)) {
        if (!may_pass(*message, queue)) {
            streams::putbq(queue, std::move(message));
            break;
        }
        streams::putnext(queue, std::move(message));
    }
    const LinkContext* link = link_of(queue);
    if (link == nullptr || link->upper == nullptr) return;
    Queue* upper_write = streams::WR(link->upper->read_queue);
    if (upper_write->q_first != nullptr) streams::qenable(upper_write);
}

// The up path.

void clear_connection(LinkContext& link) {
    link.remote = Endpoint{};
    link.local.port = 0;
}

/// After a connection is accepted, every bound stream asks TCP for its addresses.
void ask_bound_streams_for_addresses() {
    for (const auto& upper : driver.contexts) {
        if (upper->state != UpperState::bound || upper->link == nullptr) continue;
        upper->state = UpperState::address_asked;
        Message request = address_request();
        if (!request) continue;
        Queue* down = lower_write_queue(*upper->link);
        if (streams::canputnext(down))
            streams::putnext(down, std::move(request));
        else
            streams::putbq(down, std::move(request));
    }
}

void learn_addresses(LinkContext& link, const MessageBlock& answer) {
    const auto ack = primitive_record<tpi::TAddrAck>(answer);
    if (!ack) return;
    if (auto local = address_at(answer, ack->LOCADDR_offset)) link.local.address = local->address;
    if (auto remote = address_at(answer, ack->REMADDR_offset)) link.remote = *remote;
}

void pass_primitive_up(Queue* queue, LinkContext& link, Message message, Queue* up) {
    const auto primitive = primitive_of(*message);
    TracePoint point = coming_up(link);
    switch (primitive.value_or(-1)) {
    case tpi::T_CONN_IND: {
        const auto indication = primitive_record<tpi::TConnInd>(*message);
        const auto caller = indication ? address_at(*message, indication->SRC_offset) : std::nullopt;
        if (caller) point.source = *caller;
        trace(*message, Direction::from_tcp, point);
        if (indication) remember_indication(link, indication->SEQ_number, caller.value_or(Endpoint{}));
        break;
    }
    case tpi::T_CONN_CON:
        trace(*message, Direction::from_tcp, point);
        if (Message request = address_request()) streams::qreply(queue, std::move(request));
        break;
    case tpi::T_DISCON_IND:
        trace(*message, Direction::from_tcp, point);
        if (auto disconnect = primitive_record<tpi::TDisconInd>(*message);
            disconnect && disconnect->SEQ_number != no_sequence)
            forget_indication(link, disconnect->SEQ_number);
        break;
    case tpi::T_DATA_IND:
    case tpi::T_EXDATA_IND:
        trace(*message, Direction::from_tcp, point);
        link.bytes_received = counted(link.bytes_received, data_size(*message));
        break;
    case tpi::T_BIND_ACK:
        if (auto ack = primitive_record<tpi::TBindAck>(*message)) {
            if (auto bound = address_at(*message, ack->ADDR_offset)) link.local.port = bound->port;
        }
        trace(*message, Direction::from_tcp, coming_up(link));
        link.bytes_received = 0;
        break;
    case tpi::T_ERROR_ACK:
        trace(*message, Direction::from_tcp, point);
        if (auto error = primitive_record<tpi::TErrorAck>(*message); error && error->ERROR_prim == tpi::T_UNBIND_REQ)
            clear_connection(link);
        break;
    case tpi::T_OK_ACK: {
        trace(*message, Direction::from_tcp, point);
        const auto ok = primitive_record<tpi::TOkAck>(*message);
        if (ok && ok->CORRECT_prim == tpi::T_UNBIND_REQ) clear_connection(link);
        if (ok && ok->CORRECT_prim == tpi::T_CONN_RES) ask_bound_streams_for_addresses();
        break;
    }
    case tpi::T_ADDR_ACK: return learn_addresses(link, *message);
    default: trace(*message, Direction::from_tcp, point);
    }
    streams::putnext(up, std::move(message));
}

void pass_up(Queue* queue, LinkContext& link, Message message) {
    Queue* up = link.upper->read_queue;
    switch (message->type()) {
    case streams::M_DATA:
        trace(*message, Direction::from_tcp, coming_up(link));
        link.bytes_received = counted(link.bytes_received, streams::message_size(message.get()));
        return streams::putnext(up, std::move(message));
    case streams::M_PROTO:
    case streams::M_PCPROTO: return pass_primitive_up(queue, link, std::move(message), up);
    default: return streams::putnext(up, std::move(message));
    }
}

/// TCP's flushes end here: the multiplexer above flushes its own side.
void rfcsnooplrput(Queue* queue, Message message) {
    if (message->type() != streams::M_FLUSH) {
        streams::putq(queue, std::move(message));
        return;
    }
    if (!message->empty() && (*message->b_rptr & streams::FLUSHR)) streams::flushq(queue, streams::FLUSHDATA);
}

void rfcsnooplrsrv(Queue* queue) {
    LinkContext* link = link_of(queue);
    if (link == nullptr || link->upper == nullptr) return;
    while (Message message = streams::getq(queue)) {
        if (!may_pass(*message, link->upper->read_queue)) {
            streams::putbq(queue, std::move(message));
            return;
        }
        pass_up(queue, *link, std::move(message));
    }
}

void rfcsnoopursrv(Queue* queue) {
    const UpperContext* upper = upper_of(queue);
    if (upper == nullptr || is_reader(queue) || upper->link == nullptr) return;
    if (upper->link->lower_read_queue->q_first != nullptr) streams::qenable(upper->link->lower_read_queue);
}

// Open and close.

std::uint32_t lowest_free_minor() {
    std::uint32_t minor = 0;
    for (const auto& context : driver.contexts) {
        if (context->minor != minor) break;
        ++minor;
    }
    return minor;
}

/// Opening is for the privileged only: a trace reader sees every octet of the RFC 1006 traffic.
int rfcsnoopopen(Queue* queue, streams::DeviceNumber* device, int, int sflag, const streams::Credentials* caller) {
    if (queue->q_ptr != nullptr) return 0;
    if (sflag == streams::MODOPEN) return EINVAL;
    if (caller == nullptr || !caller->privileged) return EPERM;
    std::uint32_t minor = streams::getminor(*device);
    if (sflag == streams::CLONEOPEN) {
        minor = lowest_free_minor();
        *device = streams::makedevice(streams::getmajor(*device), minor);
    }
    auto context = std::unique_ptr<UpperContext>(new (std::nothrow) UpperContext{.minor = minor});
    if (!context) return ENOMEM;
    context->read_queue = streams::RD(queue);
    auto place = std::ranges::upper_bound(driver.contexts, minor, {}, [](const auto& other) { return other->minor; });
    UpperContext* opened = context.get();
    try {
        driver.contexts.insert(place, std::move(context));
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    streams::RD(queue)->q_ptr = opened;
    streams::WR(queue)->q_ptr = opened;
    streams::qprocson(queue);
    streams::strlog(module_id, 0, 0, streams::SL_TRACE, "RFCSNOOP: open");
    return 0;
}

int rfcsnoopclose(Queue* queue, int, const streams::Credentials*) {
    streams::qprocsoff(queue);
    const UpperContext* closing = upper_of(queue);
    auto found = std::ranges::find_if(driver.contexts, [&](const auto& context) { return context.get() == closing; });
    if (closing == nullptr || found == driver.contexts.end()) return ENODEV;
    release_link(**found);
    driver.contexts.erase(found);
    streams::RD(queue)->q_ptr = nullptr;
    streams::WR(queue)->q_ptr = nullptr;
    std::erase(driver.readers, streams::RD(queue));
    streams::strlog(module_id, 0, 0, streams::SL_TRACE, "RFCSNOOP: close");
    return 0;
}

// Registration.

int rfcsnoop_init() {
    driver = Driver{};
    return 0;
}

int rfcsnoop_fini() {
    return 0;
}

int rfcsnoopdrv_identify(streams::DeviceInfo* device) {
    const std::string_view name{streams::ddi_get_name(device)};
    return name == "rfcsn" || name == rfcsnoop_linkage.name ? 0 : -1;
}

int rfcsnoopdrv_attach(streams::DeviceInfo* device, int command) {
    if (command != streams::DDI_ATTACH) return streams::DDI_FAILURE;
    if (streams::ddi_create_minor_node(device, "rfcsn", S_IFCHR, 0, "ddi_pseudo", streams::CLONE_DEV) !=
        streams::DDI_SUCCESS) {
        streams::ddi_remove_minor_node(device, nullptr);
        return streams::DDI_FAILURE;
    }
    driver.device = device;
    return streams::DDI_SUCCESS;
}

int rfcsnoopdrv_detach(streams::DeviceInfo* device, int command) {
    if (command != streams::DDI_DETACH) return streams::DDI_FAILURE;
    streams::ddi_remove_minor_node(device, nullptr);
    driver.device = nullptr;
    return streams::DDI_SUCCESS;
}

/// The device handle saved by attach (none before it), or instance 0.
int rfcsnoopdrv_info(streams::DeviceInfoQuery query, streams::DeviceNumber, const streams::DeviceInfo** info,
                     int* instance) {
    return streams::single_instance_info(query, driver.device, info, instance);
}

constexpr streams::ModuleInfo rfcsnoop_info{module_id, "rfcsn", 0, streams::INFPSZ, 2048, 1024};
constexpr streams::QueueInit rfcsnoopurinit{nullptr, rfcsnoopursrv, rfcsnoopopen, rfcsnoopclose, &rfcsnoop_info};
constexpr streams::QueueInit rfcsnoopuwinit{rfcsnoopuwput, rfcsnoopuwsrv, nullptr, nullptr, &rfcsnoop_info};
constexpr streams::QueueInit rfcsnooplrinit{rfcsnooplrput, rfcsnooplrsrv, nullptr, nullptr, &rfcsnoop_info};
constexpr streams::QueueInit rfcsnooplwinit{nullptr, rfcsnooplwsrv, nullptr, nullptr, &rfcsnoop_info};

}  // namespace

const streams::StreamTab rfcsnoopinfo{&rfcsnoopurinit, &rfcsnoopuwinit, &rfcsnooplrinit, &rfcsnooplwinit};

const streams::ModuleLinkage rfcsnoop_linkage{
    .name = "rfcsnoop",
    .kind = streams::ModuleKind::driver,
    .table = &rfcsnoopinfo,
    .init = rfcsnoop_init,
    .fini = rfcsnoop_fini,
    .attach = rfcsnoopdrv_attach,
    .detach = rfcsnoopdrv_detach,
    .depends_on = nullptr,
    .identify = rfcsnoopdrv_identify,
    .getinfo = rfcsnoopdrv_info,
};

}  // namespace kesta::rfcsnoop
