/*
 * Moves single units of data between connectionless transport streams and the engine, keeping no
 * connection between one unit and the next. Going down, a request is checked, its destination
 * parsed, and its data turned into an engine buffer for the stream's SAP; a destination that
 * cannot be parsed sends the request back up as an error indication. Coming up, the engine's
 * current interaction is matched by TSEL against the streams bound to the SAP, then rebuilt as a
 * message for the stream found. The upward half takes its input from the globals `GIP` and `GSAP`,
 * so it must run while they still describe that indication.
 */
#include "modules/stackmux/tpi/unitdata.h"

#include <algorithm>

#include "base/octet_reader.h"

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/service/transport_primitives.h"
#include "modules/stackmux/binding.h"
#include "modules/stackmux/stream_messages.h"
#include "modules/stackmux/tpi/answers.h"
#include "modules/stackmux/tpi/engine_side.h"
#include "modules/stackmux/tpi/provider.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux::tpi {
namespace {

using namespace streams;
using namespace kesta::tpi;
namespace primitive = service::transport_primitive;

/// The destination of a request: a TSEL of at most 32 octets and an NSAP of at most 20, both inside DEST_length
/// and inside the request.
std::optional<service::UnitdataAddressField> destination_of(const Message& request, const TUnitdataReq& fixed) {
    // The shortest address is two zero length octets, the longest 1 + 32 + 1 + 20 = 54. A negative
    // length fails the first test and so never reaches `part_of`.
    if (fixed.DEST_length < 2 || fixed.DEST_length > static_cast<std::int32_t>(transport_address_size))
        return std::nullopt;
    const auto field = part_of(request, fixed.DEST_offset, fixed.DEST_length);
    if (field.empty()) return std::nullopt;
    // The field is two length-prefixed strings in a row: 02 00 01 03 AA BB CC, with DEST_length 7,
    // gives the TSEL 00 01 and the NSAP AA BB CC.
    OctetReader in{field};
    auto tsel = in.length_prefixed();
    auto nsap = in.length_prefixed();
    if (!tsel || !nsap) return std::nullopt;
    return service::unitdata_address(*tsel, *nsap);
}

// Releases both chains of the current interaction, for the delivery paths that give up before the
// data has been moved into a stream message.
void free_current() {
    kernel::osirelb(kernel::GIP->chain1);
    kernel::osirelb(kernel::GIP->chain2);
}

}  // namespace

// Failures end in three ways. A short request, a bad data size, or a wrong state or device type is
// fatal to the stream; a bad destination is answered and the stream goes on; a failed engine
// buffer loses the unit without an answer.
void OsiTpiUnitdataReq(Queue* queue, Message message, AdmCb& stream) {
    const auto fixed = read_record<TUnitdataReq>(message->data());
    if (!fixed) {
        trace("[OsiTpiUnitdataReq]: message too small");
        return OsiTpiFatal(queue, std::move(message), stream);
    }
    // The data is what hangs behind the first block; the octets of the request header do not count
    // towards the limit.
    const std::size_t data_size = message_size(message->b_cont);
    // Only a connectionless stream's SAP takes unit data.
    if (data_size < 1 || data_size > unitdata_limit || stream.state != TS_IDLE || !is_connectionless(stream)) {
        trace("[OsiTpiUnitdataReq]: data size out of range");
        return OsiTpiFatal(queue, std::move(message), stream);
    }
    const auto destination = destination_of(message, *fixed);
    if (!destination) {
        trace("[OsiTpiUnitdataReq]: invalid remote address");
        return OsiTpiUDErrorInd(queue, std::move(message), bad_destination);
    }
    // The data is detached first because it goes to the engine, while the request block stays here
    // and is freed on its own.
    Message data = unlinkb(message);
    auto buffer = engine_buffer(data);
    if (!buffer) {
        freemsg(std::move(data));
        return freemsg(std::move(message));
    }
    // The first octet of `local_address` is the TSEL length and the TSEL follows it: 02 00 01
    // yields the two octets 00 01.
    CountedOctets<32> local_tsel;
    local_tsel.assign(OctetSpan{stream.local_address.data() + 1, stream.local_address[0]});
    service::xtudta(stream.sap_index, *destination, local_tsel, CountedOctets<8>{}, std::move(*buffer),
                    primitive::unitdata_request);
    freemsg(std::move(message));
    trace("[OsiTpiUnitdataReq]: data xferred");
}

// The answer is built in the request's own block where possible, so that reporting an error needs
// no new memory in the usual case.
void OsiTpiUDErrorInd(Queue* queue, Message request, std::int32_t error_type) {
    const auto fixed = read_padded_record<TUnitdataReq>(request->data());
    // Only what lies inside the request is echoed; a part that does not is reported empty.
    const auto destination = part_of(request, fixed.DEST_offset, fixed.DEST_length);
    const auto options = part_of(request, fixed.OPT_offset, fixed.OPT_length);
    // Both parts are copied out before anything else, since they lie in the request, whose block
    // is about to be overwritten or freed.
    const Octets echoed_destination = to_octets(destination);
    const Octets echoed_options = to_octets(options);
    const std::size_t size = sizeof(TUderrorInd) + echoed_destination.size() + echoed_options.size();
    Message data = unlinkb(request);
    Message answer;
    // A shared block must not be overwritten, as its other holder would see the change. The size
    // compared is that of the whole data block, not of the octets in use.
    if (request->shared() || request->b_datap->size() < size) {
        answer = allocb(size, BPRI_MED);
        freemsg(std::move(request));
        if (!answer) {
            trace("[OsiTpiUDErrorInd]: ALLOCB failure");
            return freemsg(std::move(data));
        }
        trace("[OsiTpiUDErrorInd]: allocate a new message.");
        freemsg(std::move(data));
    } else {
        trace("[OsiTpiUDErrorInd]: reuse unit data request message.");
        answer = std::move(request);
        // Writing starts at the base of the block, because the size test counted on all of it.
        answer->b_rptr = answer->b_datap->db_base;
        linkb(answer, std::move(data));
    }
    answer->b_wptr = answer->b_rptr + size;
    std::fill(answer->b_rptr, answer->b_wptr, 0);
    TUderrorInd header;
    header.DEST_length = static_cast<std::int32_t>(echoed_destination.size());
    header.DEST_offset = static_cast<std::int32_t>(sizeof header);
    header.OPT_length = static_cast<std::int32_t>(echoed_options.size());
    // The options directly follow the destination: a destination of 7 octets puts them 7 octets
    // after the end of the header.
    header.OPT_offset = static_cast<std::int32_t>(sizeof header + echoed_destination.size());
    header.ERROR_type = error_type;
    std::uint8_t* at = std::ranges::copy(octets_of(header), answer->b_rptr).out;
    at = std::ranges::copy(echoed_destination, at).out;
    std::ranges::copy(echoed_options, at);
    answer->set_type(M_PROTO);
    qreply(queue, std::move(answer));
}

// An indication that no stream matches is dropped and its chains are freed; nothing is sent back.
// The first matching stream in the bound list gets it, and the search ends there.
void deliver_unitdata() {
    const auto parameters = read_padded_record<service::TransportUnitdata>(kernel::GIP->parameters);
    if (kernel::sap_at(kernel::GSAP) == nullptr || !parameters.local_tsel.valid()) return free_current();
    const OctetSpan called = parameters.local_tsel.view();
    for (AdmCb* stream = bound_streams(kernel::GSAP).first; stream != nullptr; stream = stream->bound_next) {
        // The lengths must agree before the octets are compared, or a called TSEL of 00 01 would
        // also match a stream bound to 00 01 05.
        if (!is_connectionless(*stream) || stream->local_address[0] != called.size()) continue;
        if (std::equal(called.begin(), called.end(), stream->local_address.begin() + 1)) return OsiTpiUDTID(*stream);
    }
    free_current();
}

void OsiTpiUDTID(AdmCb& stream) {
    const auto parameters = read_padded_record<service::TransportUnitdata>(kernel::GIP->parameters);
    const auto source = service::read_unitdata_address(parameters.remote);
    if (!source || !parameters.qos.valid()) return free_current();
    // The 2 stands for the two length octets: a TSEL of 2 and an NSAP of 3 octets make 7.
    const std::size_t source_length = source->tsel.size() + source->nsap.size() + 2;
    const OctetSpan qos = parameters.qos.view();
    const std::size_t size = sizeof(TUnitdataInd) + source_length + qos.size() + 1;
    Message indication = allocb(size, BPRI_MED);
    if (!indication) return free_current();
    std::fill_n(indication->b_wptr, size, 0);
    indication->b_wptr += size;
    indication->set_type(M_PROTO);
    TUnitdataInd header;
    header.SRC_length = static_cast<std::int32_t>(source_length);
    header.SRC_offset = static_cast<std::int32_t>(sizeof header);
    header.OPT_length = static_cast<std::int32_t>(qos.size());
    header.OPT_offset = static_cast<std::int32_t>(sizeof header + source_length);
    std::uint8_t* at = std::ranges::copy(octets_of(header), indication->b_rptr).out;
    // The source address is passed on in its encoded form, cut to the length worked out from the
    // parsed parts.
    at = std::ranges::copy(parameters.remote.octets, parameters.remote.octets + source_length, at).out;
    *at++ = static_cast<std::uint8_t>(qos.size());
    std::ranges::copy(qos, at);
    // From here the message carries the data of `chain1`, so only `chain2` is released and
    // `free_current` must no longer be called.
    linkb(indication, stream_data(kernel::GIP->chain1));
    kernel::osirelb(kernel::GIP->chain2);
    if (canputnext(stream.read_queue)) {
        trace("[OsiTpiUDTID]: (%x) passed upstreams (%d)", stream.number, size);
        return putnext(stream.read_queue, std::move(indication));
    }
    // The user is not reading, so the indication waits on the stream's own read queue; the limit
    // keeps a stalled reader from tying up ever more buffers.
    const std::size_t waiting = qsize(stream.read_queue);
    if (waiting <= unitdata_backlog) {
        trace("[OsiTpiUDTID]: (%x) enqueued (%d)", stream.number, waiting);
        putq(stream.read_queue, std::move(indication));
        return;
    }
    trace("[OsiTpiUDTID]: QUEUE is FULL ===> Discarded");
}

}  // namespace kesta::stackmux::tpi
