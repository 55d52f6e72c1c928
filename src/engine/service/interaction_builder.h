// What every builder of a service primitive does: get an interaction, put the primitive's parameter block into it,
// attach the buffer chains and send it.
//
// A parameter block is a wire record (`WireRecord`, base/octets.h) of big-endian fields, laid into the interaction's
// parameter area as it stands; the octets of the area behind it stay zero. A builder such as
//
//     chcb* xtacc(chcb* channel, std::uint8_t options, std::uint32_t size, BufferChain data, CodeWord code) {
//         return send(channel, build(code, TransportAccept{options, {}, size}, std::move(data)));
//     }
//
// serves both directions: the code word says whether it is a response going down or a confirmation going up.
#pragma once

#include <algorithm>

#include "base/octets.h"
#include "engine/kernel/interaction.h"
#include "engine/kernel/transfer.h"

namespace kesta::service {

using kernel::BufferChain;
using kernel::chcb;
using kernel::CodeWord;
using kernel::intcb;

/// An interaction carrying the parameter octets and the two chains, built as every builder builds it: a new block,
/// else the pool of its form, else the spare (which the transfer turns into the breaking of the channel). Octets
/// beyond the parameter area are not taken.
inline intcb* build(CodeWord code, OctetSpan parameters, BufferChain chain1 = {}, BufferChain chain2 = {}) {
    const std::size_t size = std::min(parameters.size(), kernel::parameter_area_size);
    intcb* interaction = kernel::get_interaction(size);
    std::copy_n(parameters.begin(), size, interaction->parameters.begin());
    interaction->parameter_length() = static_cast<std::uint8_t>(size);
    interaction->code_word() = code;
    interaction->chain1 = std::move(chain1);
    interaction->chain2 = std::move(chain2);
    return interaction;
}

/// An interaction carrying a parameter block.
template <WireRecord Parameters>
intcb* build(CodeWord code, const Parameters& parameters, BufferChain chain1 = {}, BufferChain chain2 = {}) {
    static_assert(sizeof(Parameters) <= kernel::parameter_area_size, "a parameter block fits the parameter area");
    return build(code, octets_of(parameters), std::move(chain1), std::move(chain2));
}

/// An interaction without parameters.
inline intcb* build(CodeWord code, BufferChain chain1 = {}, BufferChain chain2 = {}) {
    return build(code, OctetSpan{}, std::move(chain1), std::move(chain2));
}

/// Sends a built interaction over the channel; it and its chains are the receiver's from then on.
inline chcb* send(chcb* channel, intcb* interaction) {
    return kernel::osixfer(interaction, channel);
}

/// Sends a built interaction to a SAP without a channel; 1 accepted, 0 refused (the interaction is then released).
inline int send(int sap_index, intcb* interaction) {
    return kernel::osiyfer(interaction, sap_index);
}

/// The parameter block of an interaction as the receiver reads it; octets past the area read as zeros, so a short
/// block cannot be read beyond what arrived.
template <WireRecord Parameters>
Parameters parameters_of(const intcb& interaction) {
    static_assert(sizeof(Parameters) <= kernel::parameter_area_size, "a parameter block fits the parameter area");
    return read_padded_record<Parameters>(OctetSpan{interaction.parameters}.first(interaction.parameter_length()));
}

}  // namespace kesta::service
