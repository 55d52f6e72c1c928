// The module's life: load and unload, the open and close of a pushed stream, and the blocks for ready requests.
#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/octet_writer.h"
#include "modules/flowgate/gate.h"
#include "modules/flowgate/trace.h"

namespace kesta::flowgate {

using namespace streams;

namespace {

/// The module's state, made at load and gone at unload.
std::optional<ModuleState> module;

/// `Type` of the ready request that the module sends down: an OPI event message.
constexpr std::uint16_t ready_request_type = kesta::opi::message_type::MSG_OSIPI | kesta::opi::message_type::MSG_EVENT;

/// Why an open failed, in its log text.
constexpr int no_free_block = 1;

/// Whether `pacer` admits a line due at `now`; the first line it leaves out of a window arms `window`, the timer
/// that runs `end` when the window ends.
template <class End>
bool admitted(LinePacer& pacer, TimeoutId& window, Ticks now, End end) {
    switch (pacer.admit(now)) {
    case LinePacer::Admission::write: return true;
    case LinePacer::Admission::first_left_out:
        window = timeout(
            [&window, end] {
                // Cleared before `end` runs, because the timer has fired and close or unload must
                // not find an id to cancel.
                window = 0;
                end();
            },
            std::max<Ticks>(pacer.window_end() - now, 1));
        return false;
    case LinePacer::Admission::leave_out: return false;
    }
    return false;
}

bool module_admits(Ticks now) {
    auto& gate = state();
    return admitted(gate.reports, gate.report_window, now, end_module_report_window);
}

// Compares the whole state byte: a free block holds 0x01 alone, while a newly opened stream holds
// 0x02 | 0x04 = 0x06. The block is not reserved here, so the caller must change its write state
// before the next search.
ControlBlock* fc_get_cb() {
    for (auto& block : state().blocks)
        if (block.write_state == write_flag::free) return &block;
    return nullptr;
}

int fcgate_open(Queue* queue, DeviceNumber*, int, int kind, const Credentials*) {
    trace("Entering fcgate_open: q= 0x%x.", address(queue));
    if (kind != MODOPEN) return ENXIO;
    auto& gate = state();
    if (gate.first_open) {
        for (auto& block : gate.blocks) block = {};
        gate.retries.clear();
        gate.first_open = false;
    }
    auto* block = fc_get_cb();
    if (!block) {
        // A program that holds every block can try again and again: its lines are bounded too.
        if (module_admits(lbolt())) report("fcgate_open: open failed, reason= %d", no_free_block);
        return ENOSR;
    }
    *block = {};
    block->write_state = write_flag::initial;
    block->read_state = read_flag::initial;
    queue->q_ptr = WR(queue)->q_ptr = block;
    // An ordinary message put on either queue no longer schedules its service procedure, so held
    // messages wait until the queue is enabled or drained explicitly.
    noenable(queue);
    noenable(WR(queue));
    ++gate.open_streams;
    // Comes last, because the put procedures may run from here on and reach the control block
    // through `q_ptr`.
    qprocson(queue);
    return 0;
}

int fcgate_close(Queue* queue, int, const Credentials*) {
    trace("Entering fcgate_close: q= 0x%x.", address(queue));
    // Comes first, so that no put or service procedure uses the block while it is taken apart.
    qprocsoff(queue);
    auto& gate = state();
    gate.spare_blocks.clear();
    auto& block = block_of(queue);
    if (block.reading(read_flag::retry_pending)) fc_unbufcall(queue);
    // The timer's callback refers to this block, so it is cancelled before another stream can get
    // the block. The call below then writes the count that the timer would have written.
    if (block.report_window != 0) untimeout(std::exchange(block.report_window, 0));
    end_report_window(block);
    flushq(queue, FLUSHALL);
    flushq(WR(queue), FLUSHALL);
    block.write_state = write_flag::free;
    --gate.open_streams;
    return 0;
}

int fcgate_init() {
    module.emplace(fc_rsrv);
    return 0;
}

int fcgate_fini() {
    // The queues of open streams point into the module's blocks, so the state has to outlive the
    // last close.
    if (module && module->open_streams != 0) return EBUSY;
    if (module) {
        module->retries.clear();
        // Cancelled while the state still exists, since the callback writes to it; the last count
        // is also written before the reset.
        if (module->report_window != 0) untimeout(std::exchange(module->report_window, 0));
        end_module_report_window();
    }
    module.reset();
    return 0;
}

/// Fails a stream that cannot even wait for memory: the application is told with an M_ERROR.
void fail_stream(Queue* queue, Message waiting) {
    // `rmvq` has already taken the waiting message off the queue, so this flush does not free it.
    flushq(queue, FLUSHALL);
    flushq(WR(queue), FLUSHALL);
    // Only the first block is reused, so the error message needs no new memory at a moment when
    // there is none.
    freemsg(unlinkb(waiting));
    waiting->b_rptr = waiting->b_datap->db_base;
    waiting->b_wptr = waiting->b_rptr;
    *waiting->b_wptr++ = 0xFF;
    waiting->set_type(M_ERROR);
    putnext(queue, std::move(waiting));
}

constexpr ModuleInfo info{flowgate_log, "fcgate", 0, INFPSZ, high_water, low_water};
constexpr QueueInit read_init{fc_rput, fc_rsrv, fcgate_open, fcgate_close, &info};
// STREAMS takes the open and close procedures from the read side, so they are null here.
constexpr QueueInit write_init{fc_wput, fc_wsrv, nullptr, nullptr, &info};
constexpr StreamTab table{&read_init, &write_init, nullptr, nullptr};
constexpr ModuleLinkage module_linkage{"fcgate", ModuleKind::module, &table, fcgate_init, fcgate_fini, nullptr,
                                       nullptr,  "drv/stackmux",     nullptr};

}  // namespace

ModuleState& state() {
    return *module;
}

const ModuleLinkage& linkage() {
    return module_linkage;
}

std::optional<Classified> classify(const MessageBlock& message) {
    auto header = read_record<kesta::opi::MessageHeader>(message.data());
    // Without a full header there is no category, and the read procedures pass such a message on
    // unpaced.
    if (!header) return std::nullopt;
    return Classified{header->Type, header->Event, fc_cat(header->Event)};
}

Message fc_allocb(std::size_t size, BufferPriority priority, Queue* queue, Message& waiting, int caller) {
    trace("Entering fc_allocb: size= %d, pri= %d, q= 0x%x, caller= %d.", size, static_cast<int>(priority),
          address(queue), caller);
    if (auto block = allocb(size, priority)) return block;
    auto& gate = state();
    if (!gate.spare_blocks.empty()) {
        auto spare = std::move(gate.spare_blocks.front());
        gate.spare_blocks.erase(gate.spare_blocks.begin());
        return spare;
    }
    report("fc_allocb: call bufcall, size= %d, pri= %d", size, static_cast<int>(priority));
    // `waiting` is empty once the message is queued, so the plain pointer is kept for `rmvq` to
    // find it again if the retry fails.
    auto* kept = waiting.get();
    if (caller == 0)
        putq(queue, std::move(waiting));
    else
        putbq(queue, std::move(waiting));
    auto& block = block_of(queue);
    block.read_state |= read_flag::retry_pending;
    set_water_marks(WR(queue), 0, 0);
    // Non-zero means the retry is arranged. The message stays queued, and the pending flag makes
    // `read_paced` queue later ones behind it.
    if (gate.retries.add(queue, size, priority) != 0) {
        trace("fc_allocb: fc_bufcall() pending.");
        return {};
    }
    report("fc_allocb: fc_bufcall() failed, size= %d, pri= %d", size, static_cast<int>(priority));
    fail_stream(queue, rmvq(queue, kept));
    return {};
}

void fcm_send_rdy(Queue* queue, FcCategory category, Message block) {
    trace("Entering fcm_send_rdy: q= 0x%x, cat= %d, mp = 0x%x", address(queue), static_cast<int>(category),
          address(block.get()));
    if (!block) return report("fcm_send_rdy: message pointer is NULL");
    auto event = category == FcCategory::expedited ? OPI_EXPEDITED_READY_REQUEST : OPI_READY_REQUEST;
    // The block may be an old ready indication, so its continuation and contents are dropped
    // before the header is written.
    freemsg(unlinkb(block));
    block->b_rptr = block->b_wptr = block->b_datap->db_base;
    block->set_type(M_PCPROTO);
    kesta::opi::MessageHeader request{ready_request_type, static_cast<kesta::opi::EventCode>(event), 0, 0, 0, 0};
    block->append(octets_of(request));
    putnext(WR(queue), std::move(block));
}

bool admit_report(Queue* queue) {
    auto& block = block_of(queue);
    const Ticks now = lbolt();
    // The stream's bound is asked first, so a line it refuses uses up nothing of the module's.
    return admitted(block.reports, block.report_window, now, [&block] { end_report_window(block); }) &&
           module_admits(now);
}

void end_report_window(ControlBlock& block) {
    // With nothing left out, the module's pacer is not asked at all.
    if (const std::uint32_t left_out = block.reports.end_window(); left_out != 0 && module_admits(lbolt()))
        report("fcgate: %u more lines of one stream left out in %d seconds.", left_out,
               static_cast<int>(block.reports.limits().window / hz));
}

void end_module_report_window() {
    auto& gate = state();
    // Written without asking `module_admits`, so this count cannot itself be left out.
    if (const std::uint32_t left_out = gate.reports.end_window(); left_out != 0)
        report("fcgate: %u more lines of its streams left out in %d seconds.", left_out,
               static_cast<int>(gate.reports.limits().window / hz));
}

void fc_unbufcall(Queue* queue) {
    if (!queue) return report("fc_unbufcall: q pointer is NULL!");
    state().retries.cancel(queue);
    auto& block = block_of(queue);
    // With the flag gone, `read_paced` no longer queues indications on account of the retry.
    block.read_state = static_cast<std::uint8_t>(block.read_state & ~read_flag::retry_pending);
    set_water_marks(WR(queue), high_water, low_water);
}

}  // namespace kesta::flowgate
