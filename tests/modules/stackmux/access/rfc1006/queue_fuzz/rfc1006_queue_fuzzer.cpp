// Drives the RFC 1006 method through the lower STREAMS queues of one linked TCP stream: the byte stream from TCP
// arrives in one block or in several, cut where the input says and with TPKT lengths that may lie, and the read
// service takes it; T-DATA requests go down in slices of a TIDU size the input picks, past flow control the input
// sets, and the write service passes on what was held back. Whatever arrives, each T_DATA_REQ that reaches TCP
// holds no more than the TIDU, and the slices of each TPDU join into one whole TPKT.
//
// The input: an octet for the TIDU size (0 for no limit), one for the high-water mark of TCP's write queue (0 for
// none in reach), one whose low bit connects the context first; then records of a head octet and a body preceded by
// its length, as the head's low three bits choose:
//   0  octets from TCP: the body's first octet says how (bit 0 a bare M_DATA, bit 1 a T_DATA_IND cut short, bit 4 a
//      data block of the wrong type, bits 2-3 how many cuts), the cuts follow, then the octets;
//   1  one DT from TCP, sent as in 0: the first octet says how (bit 5 also leaves the TSDU open), the second adds
//      to the TPKT's length (signed), then the cuts and the user data;
//   2  a T-DATA request of the body, ending the TSDU when head bit 3;
//   3  a T-READY request, and the read service runs;
//   4  TCP takes what waits on its write queue, and the write service runs;
//   5  a control message from TCP: M_PROTO, M_PCPROTO, M_IOCTL, M_SETOPTS or M_ERROR (head bits 3-5), the body its
//      octets;
//   6  a T-DISCONNECT request;
//   7  the engine releases the channel.
#include <cstdlib>
#include <deque>

#include "base/octet_reader.h"
#include "messages/tpi.h"
#include "modules/stackmux/access/rfc1006/fuzz_engine/fuzz_engine.h"
#include "modules/stackmux/access/rfc1006/tcp_queue.h"
#include "platform/streams/message_block.h"
#include "platform/streams/scheduler.h"

namespace {

using namespace kesta;
using namespace kesta::rfc1006;
using streams::Message;
using streams::MessageType;

/// What TCP has been given of the TPDU under way, and the most one T_DATA_REQ may hold.
struct TcpSide {
    std::size_t tidu = 0;  ///< 0 for no limit.
    Octets tpdu;
};
TcpSide tcp_side;

/// A whole TPKT (RFC 1006 clause 6): version 3, and a length that counts exactly its octets.
bool whole_tpkt(const Octets& octets) {
    return octets.size() >= 4 && octets[0] == 3 &&
           static_cast<std::size_t>(octets[2] << 8 | octets[3]) == octets.size();
}

void tcp_put(streams::Queue* queue, Message message) {
    if (message->type() == MessageType::M_PROTO) {
        const auto request = read_record<tpi::TData>({message->b_rptr, message->size()});
        if (request && request->PRIM_type.value() == tpi::T_DATA_REQ) {
            const Octets data = streams::gathered_octets(message->b_cont);
            if (tcp_side.tidu != 0 && data.size() > tcp_side.tidu) std::abort();
            append(tcp_side.tpdu, data);
            // An empty request puts no octet on the connection, so it breaks no TPKT (a T_CONN_CON repeated
            // while connected sends the CR that is no longer waiting: nothing).
            if (request->MORE_flag.value() == 0) {
                if (!tcp_side.tpdu.empty() && !whole_tpkt(tcp_side.tpdu)) std::abort();
                tcp_side.tpdu.clear();
            }
        }
    }
    // Held on TCP's write queue, so that its high-water mark stops the method until TCP takes them.
    streams::putq(queue, std::move(message));
}

/// TCP's write service runs only when the input says TCP takes what waits.
void tcp_service(streams::Queue*) {}

constexpr streams::QueueInit tcp_write_init{tcp_put, tcp_service, nullptr, nullptr, nullptr};

/// The lower write side; what it discards when the connection goes no longer follows what TCP was given.
struct Stream : QueueTcpStream {
    using QueueTcpStream::QueueTcpStream;
    std::vector<TpiMessage> flush() override {
        auto flushed = QueueTcpStream::flush();
        if (!flushed.empty()) tcp_side.tpdu.clear();
        return flushed;
    }
};

/// The octets of the byte stream as a message from TCP, shaped as `how` says and cut at `cuts`.
Message from_tcp(std::uint8_t how, OctetSpan cuts, OctetSpan octets) {
    std::vector<std::size_t> ends;
    for (const std::uint8_t cut : cuts) ends.push_back(cut % (octets.size() + 1));
    std::ranges::sort(ends);
    ends.push_back(octets.size());
    Message data;
    std::size_t from = 0;
    for (const std::size_t end : ends) {
        Message block = streams::message_of(MessageType::M_DATA, octets.subspan(from, end - from));
        if (!data && (how & 0x10) != 0) block->set_type(MessageType::M_PROTO);
        if (data)
            streams::linkb(data, std::move(block));
        else
            data = std::move(block);
        from = end;
    }
    if ((how & 0x01) != 0) return data;
    Octets control = to_octets(octets_of(tpi::TData{tpi::T_DATA_IND, 0}));
    if ((how & 0x02) != 0) control.resize(3);
    Message message = streams::message_of(MessageType::M_PROTO, control);
    streams::linkb(message, std::move(data));
    return message;
}

constexpr MessageType control_types[] = {MessageType::M_PROTO, MessageType::M_PCPROTO, MessageType::M_IOCTL,
                                         MessageType::M_SETOPTS, MessageType::M_ERROR};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OctetReader in{{data, size}};
    const std::uint8_t tidu = in.u8().value_or(0);
    const std::uint8_t high_water = in.u8().value_or(0);
    const bool connect = (in.u8().value_or(0) & 0x01) != 0;
    tcp_side = {tidu, {}};

    streams::QueuePair lower, tcp, head;
    streams::Scheduler scheduler;
    lower.read.q_flag.set(streams::QREADR);
    lower.write.q_next = &tcp.write;
    lower.read.q_next = &head.read;
    tcp.write.q_qinfo = &tcp_write_init;
    tcp.write.q_hiwat = high_water == 0 ? 1 << 20 : high_water * 4u;
    tcp.write.q_flag.set(streams::QPROCSON);

    FuzzEngine user;
    Rfc1006Method method{MethodSettings{}, user};
    Stream stream{&lower.write};
    Rk6Context& context = *method.allocate(stream, {tidu == 0 ? -1 : tidu, 0}, 353);
    auto arrive = [&](Message message) {
        streams::putq(&lower.read, std::move(message));
        read_service(method, context, stream, &lower.read);
    };
    if (connect) {
        const std::uint8_t cc[] = {0x03, 0x00, 0x00, 0x11, 0x0C, 0xD0, 0x00, 0x01, 0x00,
                                   0x09, 0x00, 0xC0, 0x01, 0x0B, 0xC6, 0x01, 0x00};
        const std::uint8_t loopback[] = {0x7F, 0x00, 0x00, 0x01};
        method.connect_request({&user.channels.emplace_back(), 354, 0, as_octets("b"), loopback, {}, {}});
        method.from_tcp(context, {true, to_octets(octets_of(tpi::TBindAck{tpi::T_BIND_ACK, 0, 0, 0})), {}});
        method.from_tcp(context, {false, to_octets(octets_of(tpi::TConnCon{tpi::T_CONN_CON, 0, 0, 0, 0})), {}});
        arrive(from_tcp(0, {}, cc));
    }

    while (!in.empty()) {
        const auto record_head = in.u8();
        const auto body = in.length_prefixed();
        if (!record_head || !body) break;
        OctetReader record{*body};
        switch (*record_head & 0x07) {
        case 0: {
            const std::uint8_t how = record.u8().value_or(0);
            const OctetSpan cuts = record.take_up_to((how >> 2) & 0x03);
            arrive(from_tcp(how, cuts, record.take_rest()));
            break;
        }
        case 1: {
            const std::uint8_t how = record.u8().value_or(0);
            const auto lie = static_cast<std::int8_t>(record.u8().value_or(0));
            const OctetSpan cuts = record.take_up_to((how >> 2) & 0x03);
            const OctetSpan user_data = record.take_rest();
            const std::size_t length = (user_data.size() + 7 + lie) & 0xFFFF;
            Octets dt{0x03,
                      0x00,
                      static_cast<std::uint8_t>(length >> 8),
                      static_cast<std::uint8_t>(length),
                      0x02,
                      0xF0,
                      static_cast<std::uint8_t>((how & 0x20) != 0 ? 0x00 : 0x80)};
            append(dt, user_data);
            arrive(from_tcp(how, cuts, dt));
            break;
        }
        case 2: method.data_request(context, to_octets(*body), (*record_head & 0x08) != 0 ? 0x80 : 0x00); break;
        case 3:
            method.ready_request(context);
            read_service(method, context, stream, &lower.read);
            break;
        case 4:
            streams::flushq(&tcp.write, streams::FLUSHALL);
            write_service(method, context, &lower.write);
            break;
        case 5: {
            const MessageType type = control_types[((*record_head >> 3) & 0x07) % std::size(control_types)];
            arrive(streams::message_of(type, *body));
            break;
        }
        case 6: method.disconnect_request(context); break;
        default: method.channel_released(context); break;
        }
    }
    if (context.state() == ContextState::free && context.bound() && !context.awaiting_unbind()) std::abort();
    streams::flushq(&lower.write, streams::FLUSHALL);
    streams::flushq(&lower.read, streams::FLUSHALL);
    streams::flushq(&tcp.write, streams::FLUSHALL);
    streams::flushq(&head.read, streams::FLUSHALL);
    return 0;
}
