/*
 * Sends periodic tick messages up any number of open streams, up to one per unit, from a single
 * timer that runs every half second. A stream's start request, as an M_PROTO message or an ioctl,
 * sets the unit's period and starts the shared clock if it is idle; each run of the clock counts
 * the running units forward and sends a tick to those that are due. The clock re-arms itself after
 * each run and is stopped when the last stream closes. Unit and clock state is guarded by
 * `TICKERLOCK`, which a thread may take again while holding it.
 */
#include "modules/ticker/ticker.h"

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "base/octets.h"
#include "messages/stream_ioctls.h"
#include "messages/ticker_protocol.h"
#include "platform/streams/kernel_log.h"
#include "platform/streams/kernel_mutex.h"
#include "platform/streams/scheduler.h"

namespace kesta::ticker {

// A unit's position here is also its `index` and its minor device number.
std::array<TickerUnit, ticker_units> tickerdev;

namespace {

using streams::Message;
using streams::Queue;

// Streams now open. At 0 the clock is stopped; any other value makes `tickerrelease` refuse.
std::uint16_t bind_queues = 0;
bool open_blocked = false;
const streams::DeviceInfo* ticker_dev_info = nullptr;
streams::KernelMutex TICKERLOCK;
// Holds nested inside the first one, so it is 0 while the lock is held just once.
std::int32_t TickerLckCpt = 0;
streams::TimeoutId clock_timeout_id = 0;
/// Set while the clock waits for kernel memory to arm its next run.
streams::BufcallId clock_retry_id = 0;
// Stays true across runs, whether the next one waits for the timeout or for memory. It keeps a
// second start from arming a second timer beside the first, which would make the units tick too
// fast.
bool clock_running = false;

constexpr streams::Ticks clock_interval = streams::hz / 2;
constexpr std::uint8_t protocol_error = 71;  // EPROTO
constexpr int invalid = 22;                  // EINVAL
constexpr int character_device = 0x2000;     // S_IFCHR

/// Holds `TICKERLOCK` for a scope, with the engine lock's recursion convention.
class [[nodiscard]] TickerLock {
public:
    // Only a nested hold is counted. With two guards in one thread the count goes to 1, the inner
    // destructor brings it back to 0, and the outer one releases the mutex. The count needs no
    // protection of its own, since only the owner changes it.
    TickerLock() {
        if (streams::mutex_owned(&TICKERLOCK)) {
            ++TickerLckCpt;
        } else {
            streams::mutex_enter(&TICKERLOCK);
        }
    }
    ~TickerLock() {
        if (TickerLckCpt != 0) {
            --TickerLckCpt;
        } else {
            streams::mutex_exit(&TICKERLOCK);
        }
    }
    TickerLock(const TickerLock&) = delete;
    TickerLock& operator=(const TickerLock&) = delete;
};

TickerUnit* unit_of(Queue* queue) {
    return static_cast<TickerUnit*>(queue->q_ptr);
}

// Stores the number of clock runs to skip before each tick. A period of 3 is kept as 2: two runs
// only count and the third sends the tick, 1.5 seconds after the count began. A period of 0 wraps
// to 65535, one tick in 65536 runs. Starting a running unit begins its count anew.
void start_unit(TickerUnit& unit, std::uint16_t period) {
    unit.period_less_one = static_cast<std::uint16_t>(period - 1);
    unit.count = 0;
    unit.state = UnitState::running;
}

// The unit goes back to open, not free: it still belongs to its stream, and a clone open must not
// pick it.
void stop_unit(TickerUnit& unit) {
    unit.period_less_one = 0;
    unit.count = 0;
    unit.state = UnitState::open;
}

// Schedules one run only, so each run has to call this again. Callers hold the lock, as the two
// ids are shared with `osi_clock`.
void arm_clock(const char* when) {
    clock_timeout_id = streams::timeout([] { osi_clock(clock_run); }, clock_interval);
    if (clock_timeout_id != 0) return;
    // A shortage of kernel memory would stop every timer of the engine for good: the clock goes on once memory
    // can be had again.
    clock_retry_id = streams::bufcall(1, streams::BPRI_HI, [] {
        // This runs later from the memory callback, outside the caller's hold, so it takes the
        // lock itself. The id is cleared first because the callback is spent, and a stop must not
        // cancel it.
        TickerLock lock;
        clock_retry_id = 0;
        arm_clock("RETRY");
    });
    if (clock_retry_id == 0)
        streams::cmn_err(streams::CE_WARN, "timeout failure (%s), timer driver cannot recover.", when);
}

/// Turns a request block into its answer: a new code and the request's value (or `value`).
void answer_in_place(streams::MessageBlock& block, TickerCode code, std::optional<std::uint16_t> value = {}) {
    // Without `value` the request's own value stays, so the answer to a start repeats the period
    // that was asked for.
    auto message = *read_record<TickerMsg>(block.data().first(sizeof(TickerMsg)));
    message.code = code;
    if (value) message.value = *value;
    std::copy_n(octets_of(message).begin(), sizeof(message), block.b_rptr);
}

/// Anything the driver does not take: a one-octet M_ERROR of EPROTO, with any continuation still attached.
void protocol_refusal(Queue* queue, Message message) {
    message->b_rptr = message->b_datap->db_base;
    message->b_wptr = message->b_rptr;
    // The error octet needs a block that has room and no other holder; otherwise a new one is
    // allocated and takes over the continuation. If that allocation fails, no error is sent.
    if (message->b_datap->size() == 0 || message->shared()) {
        Message error = streams::allocb(1, streams::BPRI_HI);
        if (!error) return;
        streams::linkb(error, streams::unlinkb(message));
        message = std::move(error);
    }
    *message->b_wptr++ = protocol_error;
    message->set_type(streams::M_ERROR);
    streams::qreply(queue, std::move(message));
}

// The caller has checked that the first block holds a whole `TickerMsg`, which is why the record
// is dereferenced without a test.
void protocol_request(Queue* queue, Message message, TickerUnit& unit) {
    const auto request = *read_record<TickerMsg>(message->data().first(sizeof(TickerMsg)));
    switch (request.code.value()) {
    case TickerCode::start:
        // The answer is sent before the clock is started, and both happen under the caller's lock,
        // so a clock run cannot put a tick ahead of the answer.
        start_unit(unit, request.value);
        answer_in_place(*message, TickerCode::start_done);
        streams::freemsg(streams::unlinkb(message));
        streams::qreply(queue, std::move(message));
        osi_clock(clock_start);
        return;
    case TickerCode::stop:
        stop_unit(unit);
        answer_in_place(*message, TickerCode::stop_done);
        streams::freemsg(streams::unlinkb(message));
        streams::qreply(queue, std::move(message));
        return;
    default: answer_in_place(*message, TickerCode::refused, refused_value); streams::qreply(queue, std::move(message));
    }
}

// A positive answer drops the data and sets the count to 0, since nothing is returned to the user;
// a negative one leaves both as they came and carries the error code.
void ioctl_answer(Queue* queue, Message message, bool positive, int error = 0) {
    auto block = *read_record<streams::IoctlBlock>(message->data().first(sizeof(streams::IoctlBlock)));
    block.ioc_error = positive ? 0 : error;
    if (positive) {
        block.ioc_count = 0;
        streams::freemsg(streams::unlinkb(message));
    }
    std::copy_n(octets_of(block).begin(), sizeof(block), message->b_rptr);
    message->set_type(positive ? streams::M_IOCACK : streams::M_IOCNAK);
    streams::qreply(queue, std::move(message));
}

void ioctl_request(Queue* queue, Message message, TickerUnit& unit) {
    // The length is cut to what the block holds, so a short block gives no record and is refused
    // instead of being read past its end.
    const auto block =
        read_record<streams::IoctlBlock>(message->data().first(std::min(message->size(), sizeof(streams::IoctlBlock))));
    if (!block) return protocol_refusal(queue, std::move(message));
    // Only the low 16 bits of the command select the operation.
    switch (static_cast<TickerCode>(block->ioc_cmd.value() & 0xFFFF)) {
    case TickerCode::start: {
        const streams::MessageBlock* data = message->b_cont;
        // The period needs two octets, and both must lie in the first continuation block; two
        // blocks of one octet each are refused with EINVAL.
        if (block->ioc_count < 2 || data == nullptr || data->size() < 2)
            return ioctl_answer(queue, std::move(message), false, invalid);
        // The period arrives high octet first: 01 02 is 258.
        start_unit(unit, static_cast<std::uint16_t>(data->b_rptr[0] << 8 | data->b_rptr[1]));
        ioctl_answer(queue, std::move(message), true);
        osi_clock(clock_start);
        return;
    }
    case TickerCode::stop: stop_unit(unit); return ioctl_answer(queue, std::move(message), true);
    default: return ioctl_answer(queue, std::move(message), false, invalid);
    }
}

// Follows the STREAMS rule for the end of a stream: flush the write side if asked, then turn the
// message round only if the read side is to be flushed too. An empty message flushes nothing.
void flush(Queue* queue, Message message) {
    const std::uint8_t which = message->empty() ? 0 : *message->b_rptr;
    if (which & streams::FLUSHW) streams::flushq(queue, streams::FLUSHDATA);
    if (!(which & streams::FLUSHR)) return;
    // Before the message goes up, its FLUSHW bit is cleared, because the write side has been dealt
    // with here.
    streams::flushq(streams::RD(queue), streams::FLUSHDATA);
    *message->b_rptr = static_cast<std::uint8_t>(which & ~streams::FLUSHW);
    streams::qreply(queue, std::move(message));
}

// Holds the lock over the whole request, so the helpers below it run with the lock held, and their
// calls to `osi_clock` take it a second time.
void tickerwput(Queue* queue, Message message) {
    TickerLock lock;
    TickerUnit* unit = unit_of(queue);
    if (unit == nullptr) return;
    switch (message->type()) {
    case streams::M_PROTO:
        if (message->size() < sizeof(TickerMsg)) return protocol_refusal(queue, std::move(message));
        return protocol_request(queue, std::move(message), *unit);
    case streams::M_IOCTL: return ioctl_request(queue, std::move(message), *unit);
    case streams::M_FLUSH: return flush(queue, std::move(message));
    default: return protocol_refusal(queue, std::move(message));
    }
}

void tickerrsrv(Queue*) {}

// A clone open takes the first free unit; any other open asks for the unit of its minor number. A
// unit serves one stream at a time, so opening a busy one fails with ENXIO.
int tickeropen(Queue* queue, streams::DeviceNumber* device, int, int sflag, const streams::Credentials*) {
    TickerLock lock;
    if (open_blocked) return ENXIO;
    int number = -1;
    if (sflag == streams::CLONEOPEN) {
        for (const TickerUnit& unit : tickerdev) {
            if (unit.state == UnitState::free) {
                number = unit.index;
                break;
            }
        }
    } else {
        number = static_cast<int>(streams::getminor(*device));
    }
    // A clone open that found no free unit arrives here with -1 and is refused by the same test as
    // a minor number out of range.
    if (number < 0 || number >= ticker_units) return ENXIO;
    TickerUnit& unit = tickerdev[static_cast<std::size_t>(number)];
    if (unit.state != UnitState::free) return ENXIO;
    unit.state = UnitState::open;
    unit.rq = streams::RD(queue);
    unit.wq = streams::WR(queue);
    unit.rq->q_ptr = &unit;
    unit.wq->q_ptr = &unit;
    ++bind_queues;
    *device = streams::makedevice(streams::getmajor(*device), static_cast<std::uint32_t>(number));
    // Put and service procedures may run from this point, so both queues must already point to the
    // unit.
    streams::qprocson(queue);
    return 0;
}

int tickerclose(Queue* queue, int, const streams::Credentials*) {
    // Comes before the lock is taken and the unit released, so that no put or service procedure is
    // still using the queues when their pointers are cleared.
    streams::qprocsoff(queue);
    TickerLock lock;
    TickerUnit* unit = unit_of(queue);
    if (unit == nullptr) return 0;
    --bind_queues;
    unit->state = UnitState::free;
    unit->rq = nullptr;
    unit->wq = nullptr;
    queue->q_ptr = nullptr;
    streams::OTHERQ(queue)->q_ptr = nullptr;
    // The clock runs on while any stream is open, even if no unit is running; only the last close
    // stops it.
    if (bind_queues == 0) osi_clock(clock_stop);
    return 0;
}

/// One run of the clock: the ticks that fall due, built under the lock and handed up after it.
void run_clock() {
    std::vector<std::pair<Queue*, Message>> due;
    {
        TickerLock lock;
        for (TickerUnit& unit : tickerdev) {
            if (unit.state != UnitState::running) continue;
            if (unit.count < unit.period_less_one) {
                ++unit.count;
                continue;
            }
            Message tick;
            // A tick is built only if the stream can take it.
            if (streams::canput(unit.rq))
                tick = streams::message_of(streams::M_PROTO, octets_of(TickerMsg{TickerCode::tick, be16{unit.missed}}));
            if (tick) {
                unit.missed = 0;
                due.emplace_back(unit.rq, std::move(tick));
            } else {
                // A full stream or a failed allocation counts as a missed tick. The next attempt
                // comes a whole period later, and the first tick that gets through reports how
                // many were missed: after two failures it carries 2 and the counter returns to 0.
                ++unit.missed;
            }
            unit.count = 0;
        }
        arm_clock("TICK");
    }
    // The lock is released by now because `putnext` enters the module above, which may send a
    // request straight back down.
    for (auto& [queue, tick] : due) streams::putnext(queue, std::move(tick));
}

int ticker_init() {
    tickerinit();
    return 0;
}

// A nonzero result (EBUSY) keeps the module loaded while streams are open.
int ticker_fini() {
    return tickerrelease();
}

int tickeridentify(streams::DeviceInfo* device) {
    return std::string_view{streams::ddi_get_name(device)} == "ticker" ? 0 : -1;
}

// The lock is created here and destroyed in `tickerdetach`, so the stream procedures depend on the
// device being attached.
int tickerattach(streams::DeviceInfo* device, int command) {
    if (command != streams::DDI_ATTACH) return streams::DDI_FAILURE;
    const auto instance = static_cast<std::uint32_t>(streams::ddi_get_instance(device));
    if (streams::ddi_create_minor_node(device, "ticker", character_device, instance, "ddi_pseudo",
                                       streams::CLONE_DEV) != streams::DDI_SUCCESS) {
        streams::ddi_remove_minor_node(device, nullptr);
        return streams::DDI_FAILURE;
    }
    streams::ddi_report_dev(device);
    ticker_dev_info = device;
    streams::mutex_init(&TICKERLOCK, "tickermutex", streams::MUTEX_DRIVER, nullptr);
    return streams::DDI_SUCCESS;
}

int tickerdetach(streams::DeviceInfo* device, int command) {
    if (command != streams::DDI_DETACH) return streams::DDI_FAILURE;
    streams::ddi_remove_minor_node(device, nullptr);
    streams::mutex_destroy(&TICKERLOCK);
    ticker_dev_info = nullptr;
    return streams::DDI_SUCCESS;
}

/// The information routine: the device handle once the node is attached, and instance 0 at any time.
int tickergetinfo(streams::DeviceInfoQuery query, streams::DeviceNumber, const streams::DeviceInfo** info,
                  int* instance) {
    return streams::single_instance_info(query, ticker_dev_info, info, instance);
}

const streams::ModuleInfo ositmr{0, "ositmr", 4, 4, 8, 4};
// STREAMS takes the open and close procedures from the read side, so the write side names only its
// put procedure.
const streams::QueueInit read_side{nullptr, tickerrsrv, tickeropen, tickerclose, &ositmr};
const streams::QueueInit write_side{tickerwput, nullptr, nullptr, nullptr, &ositmr};

}  // namespace

// The one entry to the clock: requests start it, the last close stops it, and the timeout calls it
// for each run. Starting a running clock or stopping an idle one has no effect.
void osi_clock(int command) {
    switch (command) {
    case clock_start: {
        TickerLock lock;
        if (clock_running) return;
        arm_clock("START");
        // Waiting for memory counts as running too, because the callback will arm the timeout.
        clock_running = clock_timeout_id != 0 || clock_retry_id != 0;
        return;
    }
    case clock_stop: {
        // One thread runs every procedure here, so no clock run can be in progress while the lock is held.
        TickerLock lock;
        if (!clock_running) return;
        if (clock_timeout_id != 0) streams::untimeout(clock_timeout_id);
        // The id is zeroed as it is cancelled, so a later start does not take the old one for a
        // pending callback.
        if (clock_retry_id != 0) streams::unbufcall(std::exchange(clock_retry_id, 0));
        clock_running = false;
        return;
    }
    case clock_run: return run_clock();
    default: return;
    }
}

// Resets everything to the state before the first open. Pending timers are forgotten, not
// cancelled, so the clock must be stopped when this is called.
void tickerinit() {
    for (std::size_t i = 0; i < tickerdev.size(); ++i) tickerdev[i] = TickerUnit{.index = static_cast<std::int32_t>(i)};
    bind_queues = 0;
    open_blocked = false;
    clock_running = false;
    clock_timeout_id = 0;
    clock_retry_id = 0;
}

// Opens are blocked before the count is looked at, so none can slip in between. If streams are
// still open the block is lifted again; on success it stays until `tickerinit`.
int tickerrelease() {
    open_blocked = true;
    if (bind_queues != 0) {
        open_blocked = false;
        return EBUSY;
    }
    return 0;
}

const streams::StreamTab tickerinfo{&read_side, &write_side, nullptr, nullptr};

const streams::ModuleLinkage ticker_linkage{
    .name = "ticker",
    .kind = streams::ModuleKind::driver,
    .table = &tickerinfo,
    .init = ticker_init,
    .fini = ticker_fini,
    .attach = tickerattach,
    .detach = tickerdetach,
    .depends_on = nullptr,
    .identify = tickeridentify,
    .getinfo = tickergetinfo,
};

}  // namespace kesta::ticker
