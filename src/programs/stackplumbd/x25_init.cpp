#include "programs/stackplumbd/x25_init.h"

#include <fmt/format.h>

#include "messages/npi.h"

namespace kesta::plumb {
namespace {

using namespace kesta::npi;

constexpr int scratch_room = 128;

/// `doputmsg`.
bool put_request(Plumbing& plumbing, DeviceEntry& entry, OctetSpan request) {
    if (entry.stream >= 0 && plumbing.streams.put(entry.stream, request, std::nullopt) >= 0) return true;
    plumbing.warn("stackplumbd: Putmsg failed during NPI initialization");
    plumbing.close(entry);
    return false;
}

/// `dogetmsg`: the control part of the answer, whose surplus is read and dropped.
std::optional<Octets> read_answer(Plumbing& plumbing, DeviceEntry& entry, int room) {
    std::optional<Octets> control;
    if (entry.stream >= 0) {
        auto answer = plumbing.streams.get(entry.stream, room, -1);
        // The head of the answer is what counts; a longer one (the bound address after an N_BIND_ACK) is drained.
        auto head = std::move(answer.control);
        while (answer.result == more_control_left) answer = plumbing.streams.get(entry.stream, scratch_room, -1);
        if (answer.result == 0) control = head ? std::move(*head) : Octets{};
    }
    if (control) return control;
    plumbing.warn("stackplumbd: getmsg of NPI BIND_ACK failed");
    plumbing.close(entry);
    return std::nullopt;
}

/// A whole answer of the expected primitive.
template <class Answer>
std::optional<Answer> expected(const std::optional<Octets>& control, Primitive primitive) {
    auto answer = control ? read_record<Answer>(*control) : std::nullopt;
    if (!answer || answer->PRIM_type.value() != primitive) return std::nullopt;
    return answer;
}

/// Makes sure the mapping module sits on the stream, with the trace module above it when asked.
bool push_modules(Plumbing& plumbing, DeviceEntry& entry) {
    int found = plumbing.streams.find(entry.stream, "nlmap");
    if (found < 0) {
        plumbing.warn("stackplumbd: ioclt I_FIND failed ");
        return false;
    }
    if (found > 0) return true;
    if (plumbing.streams.push(entry.stream, "nlmap") < 0) {
        plumbing.warn("stackplumbd: Failed to push NPI module");
        return false;
    }
    if (plumbing.settings.push_npi_trace) {
        bool pushed = plumbing.streams.push(entry.stream, "trc") >= 0;
        plumbing.debug(pushed ? "push trc module over npi\n" : "Unable to push trc over npi\n");
    }
    return true;
}

bool bind(Plumbing& plumbing, DeviceEntry& entry) {
    const auto& options = entry.options;
    NBindReq request;
    request.ADDR_length = static_cast<std::int32_t>(options.address.size());
    request.ADDR_offset = sizeof request;
    request.CONIND_number = options.conind;
    request.BIND_flags = x25_bind_flags(options, plumbing.settings.match_only);
    Octets message = to_octets(octets_of(request));
    append(message, options.address);
    if (plumbing.settings.debug) {
        std::string shown = fmt::format("N_BIND_REQ (ADDR_length = {} BIND_flags = {}):\n", request.ADDR_length.value(),
                                        request.BIND_flags.value());
        for (auto octet : options.address) shown += fmt::format("0x{:x} ", octet);
        plumbing.debug(shown + "\n");
    }
    put_request(plumbing, entry, message);
    auto ack = expected<NBindAck>(read_answer(plumbing, entry, sizeof(NBindAck)), N_BIND_ACK);
    if (!ack) {
        plumbing.warn("stackplumbd: Failed to bind to NPI driver");
        return false;
    }
    entry.x25.token = static_cast<std::uint32_t>(ack->TOKEN_value.value());
    entry.x25.listen_count = static_cast<std::uint32_t>(ack->CONIND_number.value());
    plumbing.debug(fmt::format("Receive TOKEN_value = {} CONIND_number = {}\n", ack->TOKEN_value.value(),
                               ack->CONIND_number.value()));
    return true;
}

void ask_sizes(Plumbing& plumbing, DeviceEntry& entry) {
    NPrimitiveOnly request{N_INFO_REQ};
    put_request(plumbing, entry, octets_of(request));
    auto ack = expected<NInfoAck>(read_answer(plumbing, entry, sizeof(NInfoAck)), N_INFO_ACK);
    if (!ack) return plumbing.warn("stackplumbd: NPI error during initialization");
    entry.x25.nidu_size = static_cast<std::uint32_t>(ack->NIDU_size.value());
    entry.x25.nsdu_size = static_cast<std::uint32_t>(ack->NSDU_size.value());
}

}  // namespace

std::int32_t x25_bind_flags(const config::DeviceOptions& options, bool match_only) {
    std::int32_t flags = options.conind == 0 ? TOKEN_REQUEST : match_only ? 0 : DEFAULT_LISTENER;
    if (options.address_is_default) flags |= DEFAULT_LISTENER;
    return flags;
}

void initialise_x25(Plumbing& plumbing, DeviceEntry& entry) {
    if (push_modules(plumbing, entry) && bind(plumbing, entry)) ask_sizes(plumbing, entry);
}

}  // namespace kesta::plumb
