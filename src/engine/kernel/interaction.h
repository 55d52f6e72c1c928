// The interaction `intcb`: the one unit of work between layer entities, and the head that it shares with the channel
// sides on the scheduler's queues.
//
// An entity never calls another. It builds an interaction, names a primitive in its code word, and hands it to the
// kernel over a channel (`osixfer`, transfer.h) or to a SAP (`osiyfer`); the scheduler delivers it later to the
// receiving entity's event hook (scheduler.h). The buffer chains of an interaction belong to whoever holds it.
#pragma once

#include <array>
#include <cstdint>

#include "engine/kernel/buffer.h"

namespace kesta::kernel {

struct SapEntry;

/// What travels in a code word: direction, phase and primitive number.
using CodeWord = std::uint16_t;

namespace code {
inline constexpr CodeWord down = 0x2000;         ///< Travels to the SAP's provider entity.
inline constexpr CodeWord up = 0x1000;           ///< Travels to the SAP's user entity.
inline constexpr CodeWord orderly_end = 0x0800;  ///< Connection refused, release completed.
inline constexpr CodeWord abrupt_end = 0x0400;   ///< Disconnect, abort; always priority.
inline constexpr CodeWord data_phase = 0x0200;   ///< Leaves the channel state as it is.
inline constexpr CodeWord set_up = 0x0100;       ///< Makes the channel connected when delivered.
inline constexpr CodeWord primitive_mask = 0x007F;
inline constexpr CodeWord ends = orderly_end | abrupt_end;
}  // namespace code

/// The primitive number: the index into the receiver's handler table and into the interface trace tables.
constexpr int primitive_of(CodeWord word) {
    return word & code::primitive_mask;
}
constexpr bool is_data_phase(CodeWord word) {
    return (word & code::data_phase) != 0;
}
constexpr bool is_set_up(CodeWord word) {
    return (word & code::set_up) != 0;
}
/// An interaction in neither the set-up nor the data phase closes its side of the channel.
constexpr bool is_end(CodeWord word) {
    return (word & (code::set_up | code::data_phase)) == 0;
}
constexpr bool is_abrupt_end(CodeWord word) {
    return (word & (code::abrupt_end | code::data_phase)) == code::abrupt_end;
}
constexpr bool travels_up(CodeWord word) {
    return (word & code::up) != 0;
}

/// Bits of the flags octet that every queue element begins with. Bits 3 and 4 give the element's kind.
namespace element {
inline constexpr std::uint8_t priority = 0x80;  ///< Queued after the last priority element, not at the tail.
inline constexpr std::uint8_t kind_mask = 0x18;
inline constexpr std::uint8_t bare_interaction = 0x00;
inline constexpr std::uint8_t user_side = 0x08;
inline constexpr std::uint8_t provider_side = 0x18;
}  // namespace element

/// The head shared by everything that stands on the active and suspended queues: a bare interaction or one side of
/// a channel. The octet and the word after the flags are the element's own.
struct QueueElement {
    std::uint32_t magic = 0;
    QueueElement* next = nullptr;  ///< Forward link on the queue that holds the element.
    std::uint8_t flags = 0;
    std::uint8_t own_octet = 0;        ///< Interaction: parameter length. Channel side: the channel state.
    std::uint16_t own_word = 0;        ///< Interaction: code word. Channel side: the channel number.
    QueueElement* previous = nullptr;  ///< Backward link on the active or suspended queue.

    std::uint8_t kind() const { return flags & element::kind_mask; }
    bool is_priority() const { return (flags & element::priority) != 0; }
};

/// Magic of an interaction in use, and of one that lies in a pool (top bit cleared).
inline constexpr std::uint32_t interaction_magic = 0xFF1CB1CB;
inline constexpr std::uint32_t pooled_interaction_magic = 0x7F1CB1CB;

/// Bits of an interaction's flags, besides the priority and the element kind.
namespace interaction_flag {
inline constexpr std::uint8_t priority = element::priority;
inline constexpr std::uint8_t static_block = 0x40;  ///< Never pooled or freed: the spare and the error interactions.
inline constexpr std::uint8_t engine = 0x20;        ///< Made or pooled by the engine.
inline constexpr std::uint8_t traced = 0x04;        ///< Its dispatch goes to the dispatch trace.
inline constexpr std::uint8_t short_form = 0x02;    ///< Its parameter block has at most `short_form_limit` octets.
/// The spare interaction of `GCB`: a builder found no memory.
inline constexpr std::uint8_t spare = static_block | engine;
inline constexpr std::uint8_t pooled_long = engine;
inline constexpr std::uint8_t pooled_short = engine | short_form;
}  // namespace interaction_flag

/// Parameter blocks of at most this many octets travel in a short-form interaction.
inline constexpr std::size_t short_form_limit = 4;
/// Every interaction has room for the largest parameter block, whatever its form; unused octets read 0.
inline constexpr std::size_t parameter_area_size = 128;

/// Interaction control block.
struct intcb : QueueElement {
    /// The SAP a connectionless transfer is addressed to; null for interactions on a channel.
    SapEntry* sap = nullptr;
    BufferChain chain1;
    BufferChain chain2;
    std::array<std::uint8_t, parameter_area_size> parameters{};

    std::uint8_t& parameter_length() { return own_octet; }
    std::uint8_t parameter_length() const { return own_octet; }
    CodeWord& code_word() { return own_word; }
    CodeWord code_word() const { return own_word; }
    bool has(std::uint8_t flag) const { return (flags & flag) != 0; }
    bool is_static() const { return has(interaction_flag::static_block); }
    bool is_spare() const { return (flags & interaction_flag::spare) == interaction_flag::spare; }
    bool is_short_form() const { return has(interaction_flag::short_form); }
    bool is_traced() const { return has(interaction_flag::traced); }
};

/// Stops the engine (magic mismatch) unless `interaction` is an interaction in use.
void check_magic(const intcb& interaction);

}  // namespace kesta::kernel
