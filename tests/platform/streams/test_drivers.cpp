/*
 * Two STREAMS parts for tests to drive: a multiplexing driver that turns data round and obeys
 * numbered ioctls, and a pushable module that passes messages on. In the driver, the write put
 * procedure queues data for the service procedure and hands ioctls to a switch that records and
 * answers them. Each stream's own state hangs from q_ptr of both its queues, while links, the
 * refusal flag and the record are shared by all streams. The module takes its orders from globals
 * set before an open. A load resets only some of these globals; the others carry over.
 */
#include "test_drivers.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "base/octet_writer.h"
#include "messages/stream_ioctls.h"
#include "platform/streams/kernel_memory.h"

namespace kesta::test {

using namespace streams;

namespace echo {
namespace {

struct EchoStream {
    bool held = false;
    Credentials opener;
    std::vector<TimeoutId> timers;  ///< Answers still to give; cancelled when the stream closes.
};

struct MuxLink {
    std::int32_t mux_id;
    Queue* lower_write;
    Queue* upper_read;
};

std::vector<MuxLink> links;
bool unlink_refused = false;
std::uint32_t next_minor = 100;

// Works for either queue of the pair, since echo_open points both at one EchoStream. Valid only
// between echo_open and the delete in echo_close.
EchoStream& state_of(Queue* queue) {
    return *static_cast<EchoStream*>(queue->q_ptr);
}

IoctlBlock ioctl_block(const Message& message) {
    return read_record<IoctlBlock>(message->data()).value();
}

void write_ioctl_block(Message& message, const IoctlBlock& block) {
    std::memcpy(message->b_rptr, &block, sizeof block);
}

// Turns the request itself into the answer: the header gets the error and the new count, the old
// data is freed and the new data linked in its place. As the free comes first, `data` must not
// point into the message.
void answer(Queue* queue, Message message, MessageType type, int error, OctetSpan data = {}) {
    IoctlBlock block = ioctl_block(message);
    block.ioc_error = error;
    block.ioc_count = static_cast<std::int32_t>(data.size());
    write_ioctl_block(message, block);
    message->set_type(type);
    freemsg(unlinkb(message));
    if (!data.empty()) linkb(message, message_of(M_DATA, data));
    qreply(queue, std::move(message));
}

void ack(Queue* queue, Message message, OctetSpan data = {}) {
    answer(queue, std::move(message), M_IOCACK, 0, data);
}

void nak(Queue* queue, Message message, int error) {
    answer(queue, std::move(message), M_IOCNAK, error);
}

void take_link(Queue* queue, Message message) {
    LinkBlock link;
    std::memcpy(&link, message->b_cont->b_rptr, sizeof link);
    record().links.push_back(link.l_index);
    record().lower_queues.push_back(link.l_qbot);
    links.push_back({link.l_index, link.l_qbot, RD(queue)});
    ack(queue, std::move(message));
}

// The id is recorded before the refusal is looked at, so refused unlinks show too. After a refusal
// the link stays known until its upper stream closes.
void take_unlink(Queue* queue, Message message) {
    LinkBlock link;
    std::memcpy(&link, message->b_cont->b_rptr, sizeof link);
    record().unlinks.push_back(link.l_index);
    if (unlink_refused) return nak(queue, std::move(message), EBUSY);
    std::erase_if(links, [&](const MuxLink& known) { return known.mux_id == link.l_index; });
    ack(queue, std::move(message));
}

void take_ioctl(Queue* queue, Message message) {
    IoctlBlock block = ioctl_block(message);
    record().ioctl_commands.push_back(block.ioc_cmd);
    // Gathered up front because the answer frees b_cont, and several commands use the octets after
    // they have answered.
    Octets data = gathered_octets(message->b_cont);
    switch (block.ioc_cmd) {
    case hold: state_of(queue).held = true; return ack(queue, std::move(message));
    case release:
        // A service run while held takes nothing, so clearing the flag would not move the queued
        // data by itself; qenable schedules another run.
        state_of(queue).held = false;
        qenable(queue);
        return ack(queue, std::move(message));
    case hang_up: ack(queue, std::move(message)); return putnext(RD(queue), message_of(M_HANGUP, {}));
    case raise_error: ack(queue, std::move(message)); return putnext(RD(queue), message_of(M_ERROR, data));
    case answer_later: {
        // The shared pointers let copies of the callback share one message and one id. The id is
        // filled in only after timeout returns, when the callback has already been made.
        auto held = std::make_shared<Message>(std::move(message));
        auto id = std::make_shared<TimeoutId>();
        *id = timeout(
            [queue, held, id] {
                std::erase(state_of(queue).timers, *id);
                ack(queue, std::move(*held));
            },
            hz);
        // Kept so that echo_close can cancel it: a callback after the close would reach deleted
        // state.
        state_of(queue).timers.push_back(*id);
        return;
    }
    case nak_zero: return nak(queue, std::move(message), 0);
    case nak_busy: return nak(queue, std::move(message), EBUSY);
    case foreign_first: {
        // A full copy, so that changing the id leaves the real request as it was. A request with
        // id 5 is answered first as 1005, then as 5.
        Message stranger = copymsg(*message);
        IoctlBlock other = block;
        other.ioc_id = block.ioc_id + 1000;
        write_ioctl_block(stranger, other);
        ack(queue, std::move(stranger), as_octets("stranger"));
        return ack(queue, std::move(message), as_octets("right"));
    }
    case who: {
        Octets answer_data;
        OctetWriter{answer_data}.u32(state_of(queue).opener.uid).u32(state_of(queue).opener.privileged);
        return ack(queue, std::move(message), answer_data);
    }
    case set_options: ack(queue, std::move(message)); return putnext(RD(queue), message_of(M_SETOPTS, data));
    case refuse_unlink: unlink_refused = true; return ack(queue, std::move(message));
    case send_down:
        if (links.empty()) return nak(queue, std::move(message), ENXIO);
        ack(queue, std::move(message));
        return putnext(links.back().lower_write, message_of(M_DATA, data));
    case flush_up: ack(queue, std::move(message)); return putnext(RD(queue), message_of(M_FLUSH, data));
    case throw_now: throw std::runtime_error("echo was told to throw");
    case signal_up:
        ack(queue, std::move(message));
        for (std::size_t i = 0; i < data.size(); ++i)
            putnext(RD(queue), message_of(i == 0 ? M_PCSIG : M_SIG, std::array{data[i]}));
        return;
    case I_LINK: return take_link(queue, std::move(message));
    case I_UNLINK: return take_unlink(queue, std::move(message));
    default: return nak(queue, std::move(message), EINVAL);
    }
}

void echo_write_put(Queue* queue, Message message) {
    switch (message->type()) {
    case M_DATA:
    // Queued even when nothing stands in the way, so that data keeps its order and `hold` can stop
    // it; M_PCPROTO goes back past whatever is queued.
    case M_PROTO: putq(queue, std::move(message)); return;
    case M_PCPROTO: qreply(queue, std::move(message)); return;
    case M_FLUSH:
        if (message->b_rptr[0] & FLUSHW) flushq(queue, FLUSHDATA);
        if (message->b_rptr[0] & FLUSHR) {
            flushq(RD(queue), FLUSHDATA);
            // With both flags set, both queues are flushed and the message goes up with FLUSHR
            // alone, since the write side is done. With FLUSHW alone it ends here.
            message->b_rptr[0] &= ~FLUSHW;
            qreply(queue, std::move(message));
        }
        return;
    case M_IOCTL: take_ioctl(queue, std::move(message)); return;
    default: return;
    }
}

// Stops when held, empty or blocked above. A message that cannot go up is put back at the head,
// which keeps the order; the back-enabling through echo_read_service then runs this again.
void echo_write_service(Queue* queue) {
    while (!state_of(queue).held) {
        Message message = getq(queue);
        if (!message) return;
        if (!canputnext(RD(queue))) {
            putbq(queue, std::move(message));
            return;
        }
        qreply(queue, std::move(message));
    }
}

/// Back-enabled from above: the echoes may go on.
void echo_read_service(Queue* queue) {
    qenable(WR(queue));
}

int echo_open(Queue* queue, DeviceNumber* device, int, int kind, const Credentials* credentials) {
    if (queue->q_ptr) return 0;
    if (kind == CLONEOPEN) *device = makedevice(getmajor(*device), next_minor++);
    queue->q_ptr = WR(queue)->q_ptr = new EchoStream{false, *credentials, {}};
    ++record().opens;
    // Put procedures may run from here on and they use q_ptr, so the state has to be in place
    // first.
    qprocson(queue);
    return 0;
}

// Procedures are stopped and timers cancelled before the state they use is deleted. `queue` is the
// read queue, which is what take_link stored as upper_read.
int echo_close(Queue* queue, int, const Credentials*) {
    qprocsoff(queue);
    for (TimeoutId timer : state_of(queue).timers) untimeout(timer);
    // Links it refused to undo went all the same.
    std::erase_if(links, [&](const MuxLink& link) { return link.upper_read == queue; });
    delete &state_of(queue);
    ++record().closes;
    return 0;
}

/// From a stream linked below: up the controlling stream.
void lower_read_put(Queue* queue, Message message) {
    // Links are kept by the lower stream's write queue, so its read queue looks up its partner.
    // Messages of an unknown link and M_FLUSH are dropped.
    auto link = std::ranges::find(links, OTHERQ(queue), &MuxLink::lower_write);
    if (link == links.end() || message->type() == M_FLUSH) return;
    putnext(link->upper_read, std::move(message));
}

int echo_init() {
    ++record().loads;
    links.clear();
    unlink_refused = false;
    return 0;
}

int echo_fini() {
    ++record().releases;
    return 0;
}

int echo_attach(DeviceInfo* device, int) {
    ddi_create_minor_node(device, "echo", S_IFCHR, 0, "ddi_pseudo", CLONE_DEV);
    ddi_create_minor_node(device, "echo1", S_IFCHR, 1, "ddi_pseudo", 0);
    return DDI_SUCCESS;
}

int echo_detach(DeviceInfo* device, int) {
    ddi_remove_minor_node(device, nullptr);
    return DDI_SUCCESS;
}

constexpr ModuleInfo info{900, "echo", 0, INFPSZ, 1024, 256};
constexpr QueueInit read_init{nullptr, echo_read_service, echo_open, echo_close, &info};
constexpr QueueInit write_init{echo_write_put, echo_write_service, nullptr, nullptr, &info};
constexpr QueueInit lower_read_init{lower_read_put, nullptr, nullptr, nullptr, &info};
constexpr QueueInit lower_write_init{nullptr, nullptr, nullptr, nullptr, &info};
constexpr StreamTab table{&read_init, &write_init, &lower_read_init, &lower_write_init};

}  // namespace

const ModuleLinkage linkage{"echo",    ModuleKind::driver, &table,      echo_init,
                            echo_fini, echo_attach,        echo_detach, nullptr};

Record& record() {
    static Record seen;
    return seen;
}

void choose_clone_minor(std::uint32_t minor) {
    next_minor = minor;
}

}  // namespace echo

namespace relay {
namespace {

int opened = 0;
int refusal = 0;
Ticks timeout_delay = 0;
int fired = 0;
std::size_t leak = 0;

// Serves both directions: on the read side FLUSHR means this queue and FLUSHW its partner, on the
// write side the reverse. The flush message goes on in either case.
void relay_put(Queue* queue, Message message) {
    if (message->type() == M_FLUSH && !message->empty()) {
        std::uint8_t ours = queue->is_read() ? FLUSHR : FLUSHW;
        std::uint8_t theirs = queue->is_read() ? FLUSHW : FLUSHR;
        if (message->b_rptr[0] & ours) flushq(queue, FLUSHDATA);
        if (message->b_rptr[0] & theirs) flushq(OTHERQ(queue), FLUSHDATA);
        return putnext(queue, std::move(message));
    }
    // An ordinary message goes straight on only when none is queued ahead of it; otherwise it
    // would overtake them.
    if (is_high_priority(message->type()) || (!queue->q_first && canputnext(queue)))
        return putnext(queue, std::move(message));
    putq(queue, std::move(message));
}

void relay_service(Queue* queue) {
    while (Message message = getq(queue)) {
        if (!canputnext(queue)) {
            putbq(queue, std::move(message));
            return;
        }
        putnext(queue, std::move(message));
    }
}

int relay_open(Queue* queue, DeviceNumber*, int, int kind, const Credentials*) {
    if (kind != MODOPEN) return EINVAL;
    if (refusal) return refusal;
    ++opened;
    // std::exchange zeroes the setting as it is used, so the timeout and the allocation below each
    // happen on one open only, whereas `refusal` holds until it is changed.
    if (timeout_delay) timeout([] { ++fired; }, std::exchange(timeout_delay, 0));
    if (leak) kmem_alloc(std::exchange(leak, 0), KM_NOSLEEP);
    qprocson(queue);
    return 0;
}

int relay_close(Queue* queue, int, const Credentials*) {
    qprocsoff(queue);
    return 0;
}

int relay_init() {
    opened = 0;
    return 0;
}

constexpr ModuleInfo info{901, "relay", 0, INFPSZ, 512, 128};
constexpr QueueInit read_init{relay_put, relay_service, relay_open, relay_close, &info};
constexpr QueueInit write_init{relay_put, relay_service, nullptr, nullptr, &info};
constexpr StreamTab table{&read_init, &write_init, nullptr, nullptr};

}  // namespace

const ModuleLinkage linkage{"relay", ModuleKind::module, &table, relay_init, nullptr, nullptr, nullptr, "drv/echo"};

int opened_since_load() {
    return opened;
}

void refuse_opens(int error) {
    refusal = error;
}

void arm_timeout_on_open(Ticks delay) {
    timeout_delay = delay;
}

int timeouts_fired() {
    return fired;
}

void leak_on_open(std::size_t octets) {
    leak = octets;
}

}  // namespace relay

}  // namespace kesta::test
