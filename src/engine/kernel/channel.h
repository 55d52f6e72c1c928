// The channel `chcb`: the connection between the user entity and the provider entity of one SAP.
//
// A channel has two sides of the same layout. The user side holds the interactions travelling up to the SAP's user;
// the provider side those travelling down to its provider. A side stands on the scheduler's active or suspended
// queue while interactions wait on it. Only the user side's state letter and channel number are used.
#pragma once

#include <cstdint>

#include "engine/kernel/interaction.h"

namespace kesta::kernel {

struct chcb;
struct lecb;

/// Magic of both sides of a channel.
inline constexpr std::uint32_t channel_magic = 0xFFCCBCCB;

/// Bits of a side's flags, besides the element kind.
namespace side_flag {
/// User side: the channel is traced. Provider side: the interaction being transferred is traced.
inline constexpr std::uint8_t traced = 0x01;
inline constexpr std::uint8_t suspended = 0x02;  ///< Stands on the suspended queue.
inline constexpr std::uint8_t active = 0x04;     ///< Stands on the active queue.
inline constexpr std::uint8_t stopped = 0x40;    ///< Stopped by its receiver until `ChanActive`.
}  // namespace side_flag

/// The state letters of a channel.
enum class ChannelState : std::uint8_t {
    released = 0,     ///< Waits to be freed at the end of the scheduler run.
    created = 'C',    ///< Nothing sent yet.
    requested = 'a',  ///< A connection request waits undelivered.
    connected = 'A',
    closing = 'c',      ///< One direction has ended.
    both_closing = 'd'  ///< The kernel broke the channel towards both entities.
};

/// One side of a channel: an element of the scheduler's queues with its own queue of waiting interactions.
struct ChannelSide : QueueElement {
    intcb* first_waiting = nullptr;
    intcb* last_waiting = nullptr;
    /// Made current as `GCCP` when an interaction of this side is dispatched: the receiving entity's connection
    /// context, or its configuration block until it attaches one.
    void* context = nullptr;
    lecb* entity = nullptr;  ///< The receiving entity.
    chcb* channel = nullptr;

    bool has(std::uint8_t flag) const { return (flags & flag) != 0; }
    void set(std::uint8_t flag, bool on = true) { flags = on ? flags | flag : flags & ~flag; }
    bool empty() const { return first_waiting == nullptr; }
};

/// Channel control block.
struct chcb {
    ChannelSide user;      ///< Interactions travelling up to the SAP's user.
    ChannelSide provider;  ///< Interactions travelling down to the SAP's provider.
    chcb* next_channel = nullptr;
    chcb* previous_channel = nullptr;
    std::int32_t sap_index = 0;

    ChannelState state() const { return static_cast<ChannelState>(user.own_octet); }
    void set_state(ChannelState state) { user.own_octet = static_cast<std::uint8_t>(state); }
    std::uint16_t number() const { return user.own_word; }
    bool traced() const { return user.has(side_flag::traced); }
    /// The side on which interactions sent by `sender` wait: the user side when the sender is the provider.
    ChannelSide& receiving_side(const lecb* sender) { return sender == provider.entity ? user : provider; }
    ChannelSide& other_side(const ChannelSide& side) { return &side == &user ? provider : user; }
};

/// Stops the engine (magic mismatch) unless both sides of `channel` carry the channel magic.
void check_magic(const chcb& channel);

}  // namespace kesta::kernel
