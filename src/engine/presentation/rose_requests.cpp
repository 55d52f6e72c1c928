#include "engine/presentation/rose_requests.h"

#include "engine/presentation/chain_editing.h"
#include "engine/presentation/pdv_descriptor.h"
#include "engine/presentation/rose/rose_coders.h"
#include "engine/service/interaction_builder.h"

namespace kesta::presentation {
namespace {

constexpr std::uint32_t complete_in_request = 0x20;
/// A single-ASN1-type value that begins the PDV and the user data; with the end marks, the whole of it.
constexpr PdvDescriptor first_of_user_data = 0x19;
constexpr PdvDescriptor ends_user_data = pdv::last_part | pdv::user_data_ends;
constexpr PdvDescriptor middle_piece = 0x01;
constexpr PdvDescriptor last_piece = 0x61;
constexpr std::uint8_t invoke_end_octets = 2;
constexpr std::uint8_t result_end_octets = 4;  ///< The APDU and its inner sequence.
constexpr std::uint8_t most_problem_code = 15;
constexpr kernel::CodeWord kept_code_bit = 0x80;

RoseValue value_of(BufferChain& global, std::int32_t local) {
    if (global) return std::move(global);
    return local;
}

std::optional<BufferChain> argument_of(BufferChain& data, bool incomplete) {
    if (!data && !incomplete) return std::nullopt;
    return std::move(data);
}

/// Makes the request the P-DATA request of the coded APDU, which travels with the token octet.
void become_data_request(kernel::intcb& request, BufferChain apdu, PdvDescriptor descriptor, std::uint32_t context) {
    apdu->pri1 = descriptor;
    apdu->pri2 = static_cast<std::int32_t>(context);
    request.chain1.reset();
    request.chain2 = std::move(apdu);
    request.code_word() = rose_code::data_request | (request.code_word() & kept_code_bit);
    std::fill(request.parameters.begin() + 1, request.parameters.end(), 0);
    request.parameter_length() = 1;
}

bool code_reject(kernel::intcb& request) {
    const auto parameters = service::parameters_of<RejectRequest>(request);
    const int kind = parameters.problem >> 4;
    const int code = parameters.problem & 0x0F;
    if (kind < static_cast<int>(RejectProblem::general) || kind > static_cast<int>(RejectProblem::return_error) ||
        code > most_problem_code)
        return false;
    BufferChain apdu;
    if (!CRORJ({parameters.invoke_id.value(), static_cast<RejectProblem>(kind), code}, apdu)) return false;
    become_data_request(request, std::move(apdu), first_of_user_data | ends_user_data, parameters.context);
    return true;
}

}  // namespace

bool code_rose_request(kernel::intcb& request, RoseSending& sending) {
    if (sending.apdu_open()) return false;
    const int code = kernel::primitive_of(request.code_word());
    if (code == kernel::primitive_of(rose_code::reject_request)) return code_reject(request);

    BufferChain global = std::move(request.chain1);
    BufferChain data = std::move(request.chain2);
    BufferChain apdu;
    std::uint32_t context = 0;
    bool incomplete = false;
    std::uint8_t owed = 0;
    bool coded = false;
    if (code == kernel::primitive_of(rose_code::invoke_request)) {
        const auto parameters = service::parameters_of<InvokeRequest>(request);
        incomplete = (parameters.data_indication & complete_in_request) == 0;
        context = parameters.context;
        owed = invoke_end_octets;
        RoivParameters invoke{incomplete, parameters.invoke_id, std::nullopt, value_of(global, parameters.local_value),
                              argument_of(data, incomplete)};
        if (parameters.linked_present != 0) invoke.linked_id = parameters.linked_id.value();
        coded = CROIV(std::move(invoke), apdu);
    } else if (code == kernel::primitive_of(rose_code::result_request) ||
               code == kernel::primitive_of(rose_code::error_request)) {
        const auto parameters = service::parameters_of<ResultRequest>(request);
        incomplete = (parameters.data_indication & complete_in_request) == 0;
        context = parameters.context;
        if (code == kernel::primitive_of(rose_code::result_request)) {
            owed = result_end_octets;
            RorsParameters result{incomplete, parameters.invoke_id, std::nullopt};
            if (auto carried = argument_of(data, incomplete))
                result.result = RorsParameters::Result{value_of(global, parameters.local_value), std::move(*carried)};
            coded = CRORS(std::move(result), apdu);
        } else {
            owed = invoke_end_octets;
            coded = CROER({incomplete, parameters.invoke_id, value_of(global, parameters.local_value),
                           argument_of(data, incomplete)},
                          apdu);
        }
    }
    if (!coded) return false;
    sending.owed_end_octets = incomplete ? owed : 0;
    become_data_request(request, std::move(apdu), incomplete ? first_of_user_data : first_of_user_data | ends_user_data,
                        context);
    return true;
}

bool code_rose_data(kernel::intcb& request, const RoseSending& sending) {
    if (!sending.apdu_open() || !request.chain2) return false;
    BufferChain& piece = request.chain2;
    const bool last = (descriptor_of(*piece) & pdv::user_data_ends) != 0;
    if (last) {
        const Octets end_of_contents(sending.owed_end_octets, 0x00);
        const std::int32_t context = piece->pri2;
        if (put_behind(piece, end_of_contents) == BufferStatus::shortage) return false;
        piece->pri2 = context;
    }
    piece->pri1 = last ? last_piece : middle_piece;
    return true;
}

}  // namespace kesta::presentation
