/*
 * Carries TSDUs between a connection-mode stream and the engine under flow control in both
 * directions. Downwards, a ready flag in queue_flags is good for one TSDU and is spent on sending
 * it; its "was" counterpart records that the TSDU then found no engine buffer and is still owed
 * its turn. Data that cannot go waits on the write queue, which OsiTpiTransfert drains when the
 * engine reports readiness and send_kept_data when it walks the queue. Upwards, OsiTpiDTAID makes
 * the indication, and readiness goes back to the engine only when the indication moves on
 * upstream, there or in Tpirusrv.
 */
#include "modules/stackmux/tpi/data_transfer.h"

#include <utility>

#include "engine/kernel/engine.h"
#include "engine/kernel/transfer.h"
#include "engine/service/transport_primitives.h"
#include "modules/stackmux/entry_points.h"
#include "modules/stackmux/run_loop.h"
#include "modules/stackmux/stream_messages.h"
#include "modules/stackmux/tpi/answers.h"
#include "modules/stackmux/tpi/connection.h"
#include "modules/stackmux/tpi/engine_side.h"
#include "modules/stackmux/tpi/indications.h"
#include "modules/stackmux/tpi/provider.h"
#include "platform/streams/kernel_log.h"
#include "platform/streams/kernel_mutex.h"

namespace kesta::stackmux::tpi {
namespace {

using namespace streams;
using namespace kesta::tpi;
namespace primitive = service::transport_primitive;

constexpr std::size_t engine_buffer_size = 104;
/// The bit of a connection's negotiated class/options that gives it expedited data.
constexpr std::uint8_t expedited_option = 0x01;

/// Holds the queue's lock around taking a message out of its middle and putting it back; a caller that holds it
/// already is warned of and goes on without it.
class QueueLock {
public:
    QueueLock(Queue* queue, std::string_view owner) : mutex_(QLOCK(queue)) {
        if (mutex_ != nullptr && mutex_owned(mutex_)) {
            streams::cmn_err(streams::CE_WARN, "[%s]:Mutex already owned", owner);
            // Forgetting the mutex keeps the destructor from releasing a lock that the caller took
            // and still relies on.
            mutex_ = nullptr;
        } else if (mutex_ != nullptr) {
            mutex_enter(mutex_);
        }
    }
    ~QueueLock() {
        if (mutex_ != nullptr) mutex_exit(mutex_);
    }
    // A copy would leave the mutex a second time.
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

private:
    KernelMutex* mutex_;
};

// The lock covers only the removal; the message is sent after it has been given up again.
Message take_from(Queue* queue, MessageBlock* message, std::string_view owner) {
    QueueLock lock{queue, owner};
    return rmvq(queue, message);
}

// `before` is the successor the message had when it was taken out, so it returns to its old place.
// For the last message that is null, and insq then appends.
void put_back(Queue* queue, MessageBlock* before, Message message, std::string_view owner) {
    QueueLock lock{queue, owner};
    insq(queue, before, std::move(message));
}

bool is_request(const MessageBlock& message, Primitive primitive) {
    // The size is tested first because primitive_of reads the primitive's number from the
    // message's octets.
    return message.type() == M_PROTO && message.size() >= sizeof(TPrimitiveOnly) && primitive_of(message) == primitive;
}

bool is_normal_data(const MessageBlock& message) {
    return message.type() == M_DATA || is_request(message, T_DATA_REQ);
}

/// The value octet of a T-DATA request: the end of the TSDU unless the user said more follows.
std::uint8_t end_of_tsdu_of(const MessageBlock& message) {
    // A plain M_DATA has no header that could announce more, so each one is a whole TSDU.
    if (message.type() == M_DATA) return service::end_of_tsdu;
    // Only a MORE_flag of exactly 1 leaves the TSDU open: 1 gives 0, while 0 or 2 gives
    // end_of_tsdu.
    return read_padded_record<TData>(message.data()).MORE_flag == 1 ? 0 : service::end_of_tsdu;
}

/// Sends a TSDU down on the stream's connection: its data made an engine buffer, its header freed. False, with the
/// TSDU whole in `message` again, when no buffer could be had.
bool send_tsdu(AdmCb& stream, Message& message, bool expedited) {
    const bool plain = message->type() == M_DATA;
    // This has to be read before the message is taken apart below, as the flag lies in its header
    // block. An expedited TSDU is sent with 0 whatever its header says.
    const std::uint8_t end = expedited ? 0 : end_of_tsdu_of(*message);
    // A T_DATA_REQ's header block is set aside; a plain M_DATA is all data.
    Message header = plain ? Message{} : std::exchange(message, Message{});
    Message data = plain ? std::exchange(message, Message{}) : unlinkb(header);
    auto buffer = engine_buffer(data);
    if (!buffer) {
        if (plain) {
            message = std::move(data);
        } else {
            // The caller puts the message back on a queue or keeps it for a retry, so header and
            // data must be one message again, in the shape the next attempt expects.
            message = std::move(header);
            linkb(message, std::move(data));
        }
        return false;
    }
    freemsg(std::move(header));
    kernel::xferb(tpi_record(stream).channel, std::move(*buffer), {}, end,
                  expedited ? primitive::expedited_request : primitive::data_request);
    return true;
}

/// Registers the stream for the retry of a TSDU kept on its write queue.
void register_for_buffers(AdmCb& stream, kernel::BufcallFlags flags) {
    // The TSDU stays on the write queue, so the retry is registered with an empty message and only
    // brings the stream's turn back. Where the message itself is to be held, keep_for_retry is
    // used instead.
    Message none;
    kernel::KmxBufcall(stream.retry, none, nullptr, static_cast<std::int32_t>(engine_buffer_size), flags);
}

void clear(TpiRecord& record, std::uint16_t flag) {
    record.queue_flags &= static_cast<std::uint16_t>(~flag);
}

bool has(const TpiRecord& record, std::uint16_t flag) {
    return (record.queue_flags & flag) != 0;
}

bool write_queue_empty(const AdmCb& stream) {
    return stream.write_queue->q_first == nullptr;
}

/// The first T_EXDATA_REQ from `from` on.
MessageBlock* next_expedited(MessageBlock* from) {
    while (from != nullptr && !is_request(*from, T_EXDATA_REQ)) from = from->b_next;
    return from;
}

// One flag serves all streams. A readiness reported while a transfer is running still sets its bit
// in queue_flags before it is turned away, so the running loop finds it if it is for the same
// stream.
bool iTpiTransfertCtl = false;

/// Sends the queued expedited TSDUs while the entity is ready for them; false when the transfer must end.
bool transfer_expedited(AdmCb& stream) {
    TpiRecord& record = tpi_record(stream);
    Queue* queue = stream.write_queue;
    while (record.expedited_queued > 0) {
        // Each TSDU needs a readiness of its own, so a second round sends only if another one came
        // in during the first. A TSDU that is merely owed its turn (was_expedited_ready) is not
        // sent from here; send_owed_expedited does that.
        if (!has(record, queue_flag::expedited_ready)) {
            trace("[OsiTpiTransfert]: QW_EXRDY flag not set.");
            return false;
        }
        MessageBlock* found = next_expedited(queue->q_first);
        // The count and the queue disagree. Resetting the count lets normal data pass again, which
        // send_kept would otherwise hold back.
        if (found == nullptr) {
            streams::cmn_err(streams::CE_WARN, "[OsiTpiTransfert]: No expedited data in queue");
            record.expedited_queued = 0;
            clear(record, queue_flag::was_expedited_ready);
            return true;
        }
        // Noted before the removal, because the message's place in the queue is lost with it.
        MessageBlock* following = found->b_next;
        Message message = take_from(queue, found, "OsiTpiTransfert");
        // Spent before the send, so that a readiness reported during the send is not wiped out
        // afterwards.
        clear(record, queue_flag::expedited_ready);
        if (!send_tsdu(stream, message, true)) {
            put_back(queue, following, std::move(message), "OsiTpiTransfert");
            record.queue_flags |= queue_flag::was_expedited_ready;
            register_for_buffers(stream, kernel::BC_IN);
            return false;
        }
        clear(record, queue_flag::was_expedited_ready);
        // Counted down only once the engine has the TSDU; after a failure it is back on the queue
        // and still counts.
        --record.expedited_queued;
        trace("[OsiTpiTransfert]: expedited data recalled.");
    }
    return true;
}

void transfer_normal(AdmCb& stream) {
    TpiRecord& record = tpi_record(stream);
    Queue* queue = stream.write_queue;
    for (MessageBlock* at = queue->q_first; at != nullptr;) {
        // Either flag will do here: an owed turn counts as much as a fresh readiness. With three
        // T_DATA_REQ queued and `ready` set, the first goes, both flags are then clear and the
        // other two stay, unless a new readiness came in during the send.
        if (!has(record, queue_flag::ready) && !has(record, queue_flag::was_ready)) {
            trace("[OsiTpiTransfert]: QW_RDY and QW_WAS_RDY not set.");
            return;
        }
        MessageBlock* following = at->b_next;
        // Other requests keep their place on the queue for send_kept_data.
        if (!is_normal_data(*at)) {
            at = following;
            continue;
        }
        Message message = take_from(queue, at, "OsiTpiTransfert");
        clear(record, queue_flag::ready);
        if (!send_tsdu(stream, message, false)) {
            put_back(queue, following, std::move(message), "OsiTpiTransfert");
            record.queue_flags |= queue_flag::was_ready;
            register_for_buffers(stream, kernel::BC_IN);
            return;
        }
        clear(record, queue_flag::was_ready);
        trace("[OsiTpiTransfert]: normal data recalled");
        at = following;
    }
}

/// Sends the next kept expedited TSDU that an owed expedited readiness is for; false when the service ends.
bool send_owed_expedited(Queue* queue, AdmCb& stream, MessageBlock* at, bool& restart) {
    TpiRecord& record = tpi_record(stream);
    MessageBlock* found = next_expedited(at);
    if (found == nullptr) {
        streams::cmn_err(streams::CE_WARN, "[Tpiwusrv]: No exp data in queue");
        // With nothing left to send, the owed turn is dropped too; send_kept then goes on with its
        // own message, as `restart` is still false.
        clear(record, queue_flag::was_expedited_ready);
        record.expedited_queued = 0;
        return true;
    }
    trace("[Tpiwusrv]: found an expedited in queue.");
    MessageBlock* following = found->b_next;
    Message message = take_from(queue, found, "Tpiwusrv");
    if (!send_tsdu(stream, message, true)) {
        // was_expedited_ready stays set, so the next service run finds the turn still owed.
        put_back(queue, following, std::move(message), "Tpiwusrv");
        register_for_buffers(stream, {kernel::BC_IN, kernel::BC_SRV});
        return false;
    }
    clear(record, queue_flag::was_expedited_ready);
    --record.expedited_queued;
    trace("[Tpiwusrv]: expedited data recalled");
    // The TSDU just sent may be the very message the walk stands on or the one it noted as next.
    // Both pointers are therefore stale, and the walk has to begin again at the head.
    restart = true;
    return true;
}

/// What the write service's data walk does with one message.
enum class Step { next, restart, end };

Step send_kept(Queue* queue, AdmCb& stream, MessageBlock* at) {
    TpiRecord& record = tpi_record(stream);
    // An owed expedited TSDU goes first, even if it lies further down the queue than the message
    // the walk has reached.
    if (has(record, queue_flag::was_expedited_ready)) {
        bool restart = false;
        if (!send_owed_expedited(queue, stream, at, restart)) return Step::end;
        if (restart) return Step::restart;
    } else {
        trace("[Tpiwusrv]: QW_WAS_EXRDY flag not set.");
    }
    if (record.expedited_queued > 0 && !has(record, queue_flag::expedited_ready)) {
        // Normal data does not overtake expedited data that waits.
        trace("[Tpiwusrv]: END - no QW_EXRDY flag.");
        return Step::end;
    }
    const bool owed = has(record, queue_flag::was_ready);
    if (owed) {
        // The owed turn is made an ordinary readiness again, so that the code below spends it like
        // any other; if the buffer is missing once more, it is turned back into an owed one.
        record.queue_flags |= queue_flag::ready;
        clear(record, queue_flag::was_ready);
    }
    if (!has(record, queue_flag::ready)) {
        trace("[Tpiwusrv]: QW_RDY flag not set.");
        return Step::next;
    }
    if (!is_normal_data(*at)) {
        if (owed) trace("[Tpiwusrv]: Something wrong -- please check");
        return Step::end;
    }
    MessageBlock* following = at->b_next;
    Message message = take_from(queue, at, "Tpiwusrv");
    clear(record, queue_flag::ready);
    if (!send_tsdu(stream, message, false)) {
        put_back(queue, following, std::move(message), "Tpiwusrv");
        record.queue_flags |= queue_flag::was_ready;
        register_for_buffers(stream, {kernel::BC_IN, kernel::BC_SRV});
        return Step::end;
    }
    trace("[Tpiwusrv]: normal data recalled");
    // The readiness is used up, so the walk merely steps over later normal data unless a new one
    // has arrived.
    return Step::next;
}

void refuse_misplaced(Queue* queue, MessageBlock* at) {
    trace("[Tpiwusrv]:M_PROTO of type %d unexpected", primitive_of(*at));
    streams::cmn_err(streams::CE_WARN, "[Tpiwusrv]: Unexpected M_PROTO");
    // The message is dropped without an answer to the user; the warning and the trace line are its
    // only sign.
    OsiFreemsg(take_from(queue, at, "Tpiwusrv"));
}

/// Sends a normal TSDU when the entity is ready for one and nothing waits before it on the write queue; otherwise the
/// TSDU waits there for the next readiness, or for the buffer retry when no engine buffer could be had. True when it
/// went to the engine.
bool send_or_hold_normal_data(AdmCb& stream, Message message, std::string_view routine) {
    TpiRecord& record = tpi_record(stream);
    // The queue is tested as well as the flag: a TSDU sent while earlier ones wait would arrive
    // out of order.
    if (!write_queue_empty(stream) || !has(record, queue_flag::ready)) {
        trace("[%s]: data enqueued because of RDY flag", routine);
        putq(stream.write_queue, std::move(message));
        return false;
    }
    clear(record, queue_flag::ready);
    if (!send_tsdu(stream, message, false)) {
        // The readiness was already spent, so it is noted as owed; otherwise the kept TSDU would
        // have to wait for another one from the engine.
        record.queue_flags |= queue_flag::was_ready;
        keep_for_retry(stream, std::move(message), engine_buffer_size, Origin::put_procedure);
        return false;
    }
    return true;
}

/// Whether the peer has ended the connection while the disconnect indication that tells the user so is held for
/// buffers: the engine released the channel as it sent that indication, so what the user sends meanwhile goes
/// nowhere, as it goes nowhere once the stream is idle.
bool ended_below(const AdmCb& stream) {
    // The -1 stands for the stream's own connection, where a listener's indication would be named
    // by its sequence number. OsiTpiDisconReq uses the same convention.
    return disconnection_held(stream, -1);
}

}  // namespace

void OsiTpiDta(Queue* /*queue*/, Message message, AdmCb& stream) {
    // An idle stream and empty data are ignored rather than punished: the user may have written
    // before learning that the connection ended. In other states outside data transfer, such as
    // TS_WCON_CREQ, the data is a fatal error.
    if (stream.state == TS_IDLE || message_size(message.get()) == 0) return OsiFreemsg(std::move(message));
    if (stream.state != TS_DATA_XFER) return OsiTpiFatal(stream.write_queue, std::move(message), stream);
    if (ended_below(stream)) return OsiFreemsg(std::move(message));
    send_or_hold_normal_data(stream, std::move(message), "OsiTpiDta");
}

void OsiTpiDataAndExpReq(Queue* queue, Message message, AdmCb& stream, bool expedited) {
    const std::size_t data_size = message_size(message->b_cont);
    // This comes before the state is looked at, so a short request or one without data is fatal
    // even on an idle stream. OsiTpiDta, by contrast, ignores empty data.
    if (message->size() < sizeof(TData) || data_size == 0) return OsiTpiFatal(queue, std::move(message), stream);
    if (stream.state == TS_IDLE) return OsiFreemsg(std::move(message));
    if (stream.state != TS_DATA_XFER) return OsiTpiFatal(queue, std::move(message), stream);
    if (ended_below(stream)) return OsiFreemsg(std::move(message));
    TpiRecord& record = tpi_record(stream);

    // Slot 0 has the options of the stream's own connection. With class_options 0x41 expedited
    // data is allowed; with 0x40 it is refused by a T_ERROR_ACK and the connection goes on.
    if (expedited && (record.slots[0].options.class_options & expedited_option) == 0) {
        // The connection has no expedited data: the transport entity would end it for the request.
        trace("[OsiTpiDataAndExp]: no expedited data on this connection");
        if (!send_error_ack(queue, message, T_EXDATA_REQ, TNOTSUPPORT)) OsiFreemsg(std::move(message));
        return;
    }
    // Normal data is passed on piece by piece, each with its own end mark. Expedited data is
    // instead gathered below until the user's last piece has come.
    if (!expedited) {
        if (send_or_hold_normal_data(stream, std::move(message), "OsiTpiDataAndExp"))
            trace("[OsiTpiDataAndExp]: data xferred");
        return;
    }

    const std::size_t held = record.expedited_fragment ? message_size(record.expedited_fragment->b_cont) : 0;
    // The limit is on the whole TSDU, so the pieces gathered so far count along with the new one.
    if (held + data_size > expedited_limit) return OsiTpiFatal(queue, std::move(message), stream);
    // Read now, since the header is freed or moved away in the next step.
    const bool more = read_padded_record<TData>(message->data()).MORE_flag == 1;
    if (record.expedited_fragment) {
        // Only the first piece's header is kept. Its MORE_flag still says 1, which does no harm
        // because send_tsdu ignores the flag for expedited data.
        linkb(record.expedited_fragment, unlinkb(message));
        freemsg(std::move(message));
    } else {
        record.expedited_fragment = std::move(message);
    }
    if (more) return;
    Message tsdu = std::move(record.expedited_fragment);
    // Earlier expedited TSDUs must go first, but normal data on the write queue is no reason to
    // wait.
    if (!has(record, queue_flag::expedited_ready) || record.expedited_queued != 0) {
        trace("[OsiTpiDataAndExp]: expe enqueued because of EXRDY");
        // The count has to match the T_EXDATA_REQ messages waiting to be sent: the transfer loop
        // runs on it, and send_kept holds normal data back while it is above zero.
        ++record.expedited_queued;
        putq(stream.write_queue, std::move(tsdu));
        return;
    }
    clear(record, queue_flag::expedited_ready);
    if (!send_tsdu(stream, tsdu, true)) {
        record.queue_flags |= queue_flag::was_expedited_ready;
        ++record.expedited_queued;
        keep_for_retry(stream, std::move(tsdu), engine_buffer_size, Origin::put_procedure);
        return;
    }
    trace("[OsiTpiDataAndExp]: expe xferred");
}

void OsiTpiDTAID(AdmCb& stream) {
    const bool expedited = kernel::GIP->code_word() == primitive::expedited_indication;
    Message indication = allocb(sizeof(TData), BPRI_MED);
    if (!indication) {
        Message none;
        // The engine's message is handed over for the retry, and GIP is cleared so that it no
        // longer refers to it.
        kernel::KmxBufcall(stream.retry, none, kernel::GIP, static_cast<std::int32_t>(sizeof(TData)), kernel::BC_OUT);
        kernel::GIP = nullptr;
        return;
    }
    TData header;
    header.PRIM_type = expedited ? T_EXDATA_IND : T_DATA_IND;
    // This mirrors end_of_tsdu_of: a first parameter of 0 on normal data means that more follows
    // and gives 1. An expedited indication is whole and gives 0.
    header.MORE_flag = !expedited && kernel::GIP->parameters[0] == 0 ? 1 : 0;
    indication->b_wptr = std::ranges::copy(octets_of(header), indication->b_wptr).out;
    indication->set_type(M_PROTO);
    linkb(indication, stream_data(kernel::GIP->chain1));
    if (!canputnext(stream.read_queue)) {
        // No readiness is returned for an indication that waits here. That keeps the engine from
        // sending further data of this kind until Tpirusrv has moved it on.
        putq(stream.read_queue, std::move(indication));
        return;
    }
    putnext(stream.read_queue, std::move(indication));
    kernel::xfer(tpi_record(stream).channel, 0,
                 expedited ? primitive::expedited_ready_request : primitive::ready_request);
}

void OsiTpiRDYID(AdmCb& stream) {
    // Set before the transfer, so that the readiness survives when nothing is queued or the
    // transfer is turned away; the next TSDU can then go at once.
    tpi_record(stream).queue_flags |= queue_flag::ready;
    OsiTpiTransfert(stream);
}

void OsiTpiEXRID(AdmCb& stream) {
    tpi_record(stream).queue_flags |= queue_flag::expedited_ready;
    OsiTpiTransfert(stream);
}

void OsiTpiTransfert(AdmCb& stream) {
    if (iTpiTransfertCtl) {
        trace("[OsiTpiTransfert]: reenter issue.");
        return;
    }
    iTpiTransfertCtl = true;
    // Clears the flag on the early return below as well. It is made only after the reentry test,
    // so a call that was turned away does not clear the flag of the one still running.
    struct Release {
        ~Release() { iTpiTransfertCtl = false; }
    } release;
    if (stream.write_queue == nullptr || tpi_record(stream).channel == nullptr) return;
    // Normal data moves only when no expedited TSDU is left waiting.
    if (transfer_expedited(stream)) transfer_normal(stream);
}

// False comes only from a disconnect or unbind request that returned false. Data left waiting for
// readiness or buffers still gives true.
bool send_kept_data(Queue* queue, AdmCb& stream) {
    trace("[Tpiwusrv]: data transfer state .");
    for (MessageBlock* at = queue->q_first; at != nullptr;) {
        MessageBlock* following = at->b_next;
        const bool request = at->type() == M_PROTO && at->size() >= sizeof(TPrimitiveOnly);
        Step step = Step::next;
        if (request) {
            const TpiRecord& record = tpi_record(stream);
            switch (primitive_of(*at)) {
            case T_DISCON_REQ:
                if (!OsiTpiDisconReq(queue, take_from(queue, at, "Tpiwusrv"), stream, Origin::write_service))
                    return false;
                ActivateKesta();
                // Handling the request may have changed the queue, so the noted successor is not
                // used.
                step = Step::restart;
                break;
            case T_UNBIND_REQ:
                if (!OsiTpiUnbindReq(queue, take_from(queue, at, "Tpiwusrv"), stream, Origin::write_service))
                    return false;
                step = Step::restart;
                break;
            case T_DATA_REQ:
                if (has(record, queue_flag::ready) || has(record, queue_flag::was_ready)) {
                    step = send_kept(queue, stream, at);
                } else {
                    trace("[Tpiwusrv]: normal ready flags not set.");
                }
                break;
            case T_EXDATA_REQ:
                if (has(record, queue_flag::expedited_ready) || has(record, queue_flag::was_expedited_ready)) {
                    step = send_kept(queue, stream, at);
                } else {
                    trace("[Tpiwusrv]: expe ready flags not set.");
                }
                break;
            default: refuse_misplaced(queue, at); break;
            }
        } else if (at->type() == M_DATA) {
            // No flag is tested for plain data, as send_kept makes its own checks.
            step = send_kept(queue, stream, at);
        }
        if (step == Step::end) return true;
        // A disconnect or an unbind ends the data phase; the rest of the queue is the management walk's.
        if (stream.state != TS_DATA_XFER) return true;
        at = step == Step::restart ? queue->q_first : following;
    }
    return true;
}

void Tpirusrv(Queue* queue) {
    AdmCb* stream = block_of(queue);
    if (stream == nullptr) return;
    if (!is_tpi(stream->device_type)) {
        streams::cmn_err(streams::CE_WARN, "read Up Serv unknown am(%d)", stream->device_type);
        return;
    }
    // The readiness sent in one pass can bring new indications once the engine has run, so passes
    // are repeated until one sends none.
    for (;;) {
        act_for_users();
        bool readiness_sent = false;
        while (Message message = getq(queue)) {
            if (!canputnext(queue)) {
                // Back at the head, so that the order is kept for the next run.
                putbq(queue, std::move(message));
                break;
            }
            // Looked up afresh for each message. Without a channel, what is queued still goes up
            // to the user, but no readiness is sent for it.
            kernel::chcb* channel = stream->record<TpiRecord>() != nullptr ? tpi_record(*stream).channel : nullptr;
            if (channel != nullptr && message->type() == M_PROTO) {
                const std::int32_t kind = primitive_of(*message);
                if (kind == T_DATA_IND || kind == T_EXDATA_IND) {
                    // This is the readiness that OsiTpiDTAID withheld when it queued the
                    // indication; normal and expedited data are each answered with their own kind.
                    kernel::xfer(channel, 0,
                                 kind == T_DATA_IND ? primitive::ready_request : primitive::expedited_ready_request);
                    readiness_sent = true;
                }
            }
            putnext(queue, std::move(message));
        }
        if (!readiness_sent) return;
        ActivateKesta();
    }
}

}  // namespace kesta::stackmux::tpi
