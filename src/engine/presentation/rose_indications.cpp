#include "engine/presentation/rose_indications.h"

#include <algorithm>
#include <cstring>

#include "engine/asn1/decoder.h"
#include "engine/presentation/acse_release.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/pdv_descriptor.h"
#include "engine/presentation/rose/rose_coders.h"

namespace kesta::presentation {
namespace {

using kernel::intcb;

constexpr std::uint8_t indefinite_length = 0x80;
constexpr std::int32_t end_of_contents_octets = 2;
constexpr PdvDescriptor middle_piece = 0x01;
constexpr PdvDescriptor last_piece = 0x61;
constexpr std::uint8_t most_problem_code = 15;
constexpr int problem_kind_shift = 4;

/// The identifier octets of the four APDUs (X.229 ROSEapdus, [1] to [4]).
namespace apdu_tag {
constexpr std::uint8_t invoke = 0xA1;
constexpr std::uint8_t result = 0xA2;
constexpr std::uint8_t error = 0xA3;
constexpr std::uint8_t reject = 0xA4;
}  // namespace apdu_tag

/// What the decoder exits of one received APDU share with the indication decoders; one engine, one call at a time.
struct HaltState {
    bool halted = false;        ///< The APDU is incomplete in this indication: stop after its operation or error value.
    bool stopped = false;       ///< An exit stopped the decoding for that reason.
    std::int64_t consumed = 0;  ///< Octets of the piece the decoder had taken when it stopped.
    std::int32_t inner_end_octets = 0;  ///< End-of-contents octets of an RO-RESULT's inner sequence.
};
HaltState halt;

/// The received piece in hand: its descriptor and context identifier, as the data decoder left them.
struct Piece {
    PdvDescriptor descriptor = 0;
    std::uint16_t context = 0;
};

bool has(PdvDescriptor descriptor, std::uint16_t bit) {
    return (descriptor & bit) != 0;
}

/// Rewrites the indication's parameter area as `parameters`, keeping the session's token octet at 0 and clearing
/// the rest of the area.
template <class Parameters>
void rewrite(intcb& indication, kernel::CodeWord code, Parameters parameters) {
    parameters.token = indication.parameters[0];
    std::fill(indication.parameters.begin(), indication.parameters.end(), 0);
    std::memcpy(indication.parameters.data(), &parameters, sizeof parameters);
    indication.parameter_length() = sizeof parameters;
    indication.code_word() = code;
}

/// An RO-REJECT indication made here for a received APDU this entity does not accept.
void reject_locally(intcb& indication, std::uint8_t problem, std::uint16_t context, PdvDescriptor descriptor) {
    RejectIndication reject;
    reject.generated_here = 1;
    reject.problem = problem;
    reject.invoke_id_absent = 1;
    reject.context = context;
    reject.data_indication = descriptor;
    rewrite(indication, rose_code::reject_indication, reject);
}

/// The badly structured APDU: nothing of it goes up.
RoseReceipt reject_badly_structured(intcb& indication, const Piece& piece) {
    indication.chain1.reset();
    indication.chain2.reset();
    reject_locally(indication, local_reject::badly_structured_apdu, piece.context, 0);
    return RoseReceipt::deliver;
}

/// The operation or error value of a decoded APDU: the local value, or 0 with the global one in chain 1.
std::int32_t local_value(std::int32_t form, std::int32_t local, BufferChain& global, intcb& indication) {
    if (form == static_cast<std::int32_t>(RoseValueForm::global)) {
        indication.chain1 = std::move(global);
        return 0;
    }
    return local;
}

/// Decodes an invoke, result or error APDU; `decode` runs the decoder and fills the indication from its values.
template <class Decode>
RoseReceipt decode_operation(PstConnection& connection, intcb& indication, const Piece& piece, Decode decode) {
    rewind(*indication.chain2);
    const Octets octets = first_buffer_octets(indication.chain2);
    BufferChain input = std::move(indication.chain2);
    halt = {.halted = !has(piece.descriptor, pdv::user_data_ends)};
    const Decoded decoded = decode(input);
    input.reset();
    const bool stopped = !decoded && decoded.error == asn1::AsnError::asneEXIT && halt.halted && halt.stopped;
    if (!decoded && !stopped) return reject_badly_structured(indication, piece);
    if (stopped) {
        // The rest of the piece begins the argument, result or parameter, which RO-Data indications carry on.
        indication.chain2.reset();
        const auto from = static_cast<std::size_t>(std::clamp<std::int64_t>(halt.consumed, 0, std::ssize(octets)));
        const OctetSpan rest = OctetSpan{octets}.subspan(from);
        const BufferStatus kept =
            rest.empty() ? make_empty_buffer(connection.rose_piece) : make_buffer(connection.rose_piece, rest);
        if (kept != BufferStatus::done) return reject_badly_structured(indication, piece);
        connection.end_of_contents_to_strip += halt.inner_end_octets;
    }
    return RoseReceipt::deliver;
}

RoseReceipt invoke(PstConnection& connection, intcb& indication, const Piece& piece) {
    RoivDecoded values;
    return decode_operation(connection, indication, piece, [&](BufferChain& input) {
        const Decoded decoded = DROIV(input, values, halt.halted);
        if (!decoded && !halt.stopped) return decoded;
        InvokeIndication parameters;
        parameters.linked_present = values.linked_id_present != 0 ? 1 : 0;
        parameters.linked_id = values.linked_id_present != 0 ? values.linked_id : 0;
        parameters.invoke_id = values.invoke_id;
        parameters.local_value =
            local_value(values.operation_form, values.local_operation, values.global_operation, indication);
        parameters.context = piece.context;
        parameters.data_indication = piece.descriptor;
        if (decoded && values.argument_present != 0) indication.chain2 = std::move(values.argument);
        rewrite(indication, rose_code::invoke_indication, parameters);
        return decoded;
    });
}

/// What RO-RESULT and RO-ERROR indications carry alike, pointing into the decoder's values.
struct AnswerFields {
    std::int32_t invoke_id = 0;
    bool value_present = false;  ///< The operation or error value; an RO-RESULT may carry none.
    std::int32_t form = 0;
    std::int32_t local = 0;
    BufferChain* global = nullptr;
    bool data_present = false;
    BufferChain* data = nullptr;
};

/// An RO-RESULT or RO-ERROR indication: `decoder` decodes the APDU into `Values`, `fields` tells where they are.
template <class Values, class Fields>
RoseReceipt answer(PstConnection& connection, intcb& indication, const Piece& piece, kernel::CodeWord code,
                   Decoded (*decoder)(BufferChain&, Values&, bool), Fields fields) {
    Values values;
    return decode_operation(connection, indication, piece, [&](BufferChain& input) {
        const Decoded decoded = decoder(input, values, halt.halted);
        if (!decoded && !halt.stopped) return decoded;
        const AnswerFields carried = fields(values);
        ResultIndication parameters;
        parameters.invoke_id = carried.invoke_id;
        if (carried.value_present)
            parameters.local_value = local_value(carried.form, carried.local, *carried.global, indication);
        parameters.context = piece.context;
        parameters.data_indication = piece.descriptor;
        if (decoded && carried.data_present) indication.chain2 = std::move(*carried.data);
        rewrite(indication, code, parameters);
        return decoded;
    });
}

RoseReceipt result(PstConnection& connection, intcb& indication, const Piece& piece) {
    return answer<RorsDecoded>(connection, indication, piece, rose_code::result_indication, DRORS, [](RorsDecoded& v) {
        const bool present = v.result_present != 0;
        return AnswerFields{v.invoke_id,         present, v.operation_form, v.local_operation,
                            &v.global_operation, present, &v.result};
    });
}

RoseReceipt error(PstConnection& connection, intcb& indication, const Piece& piece) {
    return answer<RoerDecoded>(connection, indication, piece, rose_code::error_indication, DROER, [](RoerDecoded& v) {
        return AnswerFields{v.invoke_id, true, v.error_form, v.local_error, &v.global_error, v.parameter_present != 0,
                            &v.parameter};
    });
}

/// The problem code of a decoded reject, by its kind; none outside X.229's kinds or over four bits.
std::optional<std::uint8_t> problem_of(const RorjDecoded& values) {
    std::int32_t code = 0;
    switch (static_cast<RejectProblem>(values.problem)) {
    case RejectProblem::general: code = values.general_problem; break;
    case RejectProblem::invoke: code = values.invoke_problem; break;
    case RejectProblem::return_result: code = values.return_result_problem; break;
    case RejectProblem::return_error: code = values.return_error_problem; break;
    default: return std::nullopt;
    }
    if (code < 0 || code > most_problem_code) return std::nullopt;
    return static_cast<std::uint8_t>((values.problem << problem_kind_shift) | code);
}

/// A reject from the peer; one that does not decode ends the association.
RoseReceipt reject(intcb& indication, const Piece& piece) {
    rewind(*indication.chain2);
    BufferChain input = std::move(indication.chain2);
    RorjDecoded values;
    const Decoded decoded = DRORJ(input, values);
    input.reset();
    const auto problem = decoded ? problem_of(values) : std::nullopt;
    if (!problem) return RoseReceipt::abort;
    RejectIndication parameters;
    parameters.problem = *problem;
    parameters.invoke_id_absent = values.invoke_id_form == 1 ? 0 : 1;
    parameters.invoke_id = values.invoke_id_form == 1 ? values.invoke_id : 0;
    parameters.context = piece.context;
    rewrite(indication, rose_code::reject_indication, parameters);
    return RoseReceipt::deliver;
}

/// The first piece of an APDU, by its identifier octet.
RoseReceipt first_piece(PstConnection& connection, intcb& indication, const Piece& piece) {
    // A new APDU ends whatever an earlier one left behind.
    connection.rose_piece.reset();
    rewind(*indication.chain2);
    const Octets octets = first_buffer_octets(indication.chain2);
    const std::uint8_t tag = !octets.empty() ? octets[0] : 0;
    const std::uint8_t length = octets.size() > 1 ? octets[1] : 0;
    connection.end_of_contents_to_strip = length == indefinite_length ? end_of_contents_octets : 0;
    switch (tag) {
    case apdu_tag::invoke: return invoke(connection, indication, piece);
    case apdu_tag::result: return result(connection, indication, piece);
    case apdu_tag::error: return error(connection, indication, piece);
    case apdu_tag::reject: return reject(indication, piece);
    default: return RoseReceipt::abort;
    }
}

/// Marks a buffer as an RO-Data piece of the context.
void mark(BufferChain& buffer, PdvDescriptor descriptor, std::uint16_t context) {
    buffer->pri1 = descriptor;
    buffer->pri2 = context;
}

/// A middle piece goes up in place of the one held back, and is held back itself.
RoseReceipt middle_piece_of(PstConnection& connection, intcb& indication, const Piece& piece) {
    if (!connection.rose_piece) {
        indication.chain2.reset();
        return RoseReceipt::discard;
    }
    BufferChain delivered = std::exchange(connection.rose_piece, std::move(indication.chain2));
    mark(delivered, middle_piece, piece.context);
    indication.chain2 = std::move(delivered);
    return RoseReceipt::deliver;
}

/// The last piece joins the one held back, without the end-of-contents octets that close the APDU.
RoseReceipt last_piece_of(PstConnection& connection, intcb& indication, const Piece& piece) {
    if (!connection.rose_piece) {
        indication.chain2.reset();
        return RoseReceipt::discard;
    }
    rewind(*connection.rose_piece);
    rewind(*indication.chain2);
    Octets whole = first_buffer_octets(connection.rose_piece);
    const Octets tail = first_buffer_octets(indication.chain2);
    whole.insert(whole.end(), tail.begin(), tail.end());
    connection.rose_piece.reset();
    const auto cut =
        static_cast<std::size_t>(std::clamp<std::int64_t>(connection.end_of_contents_to_strip, 0, std::ssize(whole)));
    whole.resize(whole.size() - cut);
    connection.end_of_contents_to_strip = 0;
    BufferChain joined;
    const BufferStatus made = whole.empty() ? make_empty_buffer(joined) : make_buffer(joined, whole);
    if (made != BufferStatus::done) return RoseReceipt::abort;
    mark(joined, last_piece, piece.context);
    indication.chain2 = std::move(joined);
    return RoseReceipt::deliver;
}

}  // namespace

RoseReceipt receive_rose_data(PstConnection& connection, intcb& indication) {
    BufferChain& data = indication.chain2;
    if (!data) return RoseReceipt::discard;
    const Piece piece{descriptor_of(*data), context_identifier_of(*data)};
    // Only user data that is exactly one PDV, beginning and ending with it, carries an APDU or a piece of one.
    const bool one_value = data->next == nullptr &&
                           has(piece.descriptor, pdv::user_data_begins) == has(piece.descriptor, pdv::first_part) &&
                           has(piece.descriptor, pdv::last_part) == has(piece.descriptor, pdv::user_data_ends);
    if (!one_value) {
        reject_locally(indication, local_reject::unrecognised_apdu, piece.context, piece.descriptor);
        return RoseReceipt::deliver;
    }
    if (has(piece.descriptor, pdv::user_data_begins)) return first_piece(connection, indication, piece);
    if (has(piece.descriptor, pdv::user_data_ends)) return last_piece_of(connection, indication, piece);
    return middle_piece_of(connection, indication, piece);
}

void rose_exit(int code, asn1::AsnSpecBlock* block) {
    if (block == nullptr) return;
    switch (code) {
    case rose_exit_code::operation_value:
    case rose_exit_code::error_value:
        block->sbanswer = halt.halted ? 1 : 0;
        if (halt.halted) {
            halt.stopped = true;
            halt.consumed = asn1::decoder_position();
        }
        return;
    case rose_exit_code::result_invoke_id: {
        // The sequence after the invoke identifier holds the result; its own indefinite length owes two octets.
        if (halt.halted && asn1::decoder_peek(1) == indefinite_length) halt.inner_end_octets += end_of_contents_octets;
        const std::int32_t value = block->sbdata != nullptr ? *static_cast<const std::int32_t*>(block->sbdata) : 0;
        const bool extreme =
            value == std::numeric_limits<std::int32_t>::max() || value == std::numeric_limits<std::int32_t>::min();
        block->sbanswer = extreme ? 1 : 0;
        return;
    }
    default: return;
    }
}

}  // namespace kesta::presentation
