// The layer entity `lecb`, its configuration block, its channel and context tables, the connection context `xcb` and
// the counter block `cntcb`.
//
// The kernel calls an entity only through the hooks of its `lecb`, after it has set the current-dispatch globals
// (dispatch.h); entities run to completion and read those globals instead of arguments. The configured entities of
// the stack are assembled outside the kernel, so that a test can assemble its own.
#pragma once

#include <array>
#include <cstdint>
#include <new>
#include <string_view>
#include <type_traits>

#include "engine/kernel/entity_settings.h"

namespace kesta::kernel {

struct chcb;
struct intcb;

/// The head of every entity's configuration block; the kernel reads only the state word.
struct ConfigurationHead {
    void* entity_private = nullptr;
    std::int32_t state = 'a';
    /// What operators show and change of the entity; null when it has none.
    EntitySettings* settings = nullptr;
};

/// The values of a configuration block's state word.
namespace entity_state {
inline constexpr std::int32_t active = 'a';          ///< Takes part in new channels; started by "Start".
inline constexpr std::int32_t closed = 'c';          ///< Also the value while the entity's start call runs.
inline constexpr std::int32_t stop_requested = 'S';  ///< Becomes closed once no channel or context is left.
}  // namespace entity_state

/// Codes of the spec hook.
namespace spec_code {
inline constexpr int boot = -4;
inline constexpr int start = 0;
inline constexpr int stop = -1;
inline constexpr int find_context = -2;
}  // namespace spec_code

/// One slot of a channel or context table. Slot 0 holds only the block reserved by the last successful test.
/// A free slot's value is non-zero (its number, with `fresh_slot` until first used) and its pointer links to the
/// next free slot; a slot in use has value 0 and points at its channel or context.
struct Slot {
    std::int16_t value = 0;
    void* pointer = nullptr;

    bool free() const { return value != 0; }
};
inline constexpr std::uint16_t fresh_slot = 0x8000;

/// Counter block: the counters of an entity or of one connection, zero when made.
struct cntcb {
    std::uint32_t unused = 0;
    std::uint8_t count16 = 0;
    std::uint8_t count32 = 0;
    std::uint16_t* counters16 = nullptr;  ///< Behind the 32-bit counters.
    std::uint32_t* counters32 = nullptr;  ///< Right behind this header.
};

/// Bit of a context's entity word while the context is in use.
inline constexpr std::uint16_t context_in_use = 0x8000;

/// The kernel's head of every connection context; an entity's own context type derives from it. A context is a real
/// object: the kernel makes it zero-filled, constructs it and destroys it (which stops its timers) when it is given
/// back.
struct xcb {
    void* entity_private = nullptr;
    std::uint32_t entity_word_private = 0;
    std::int16_t number = 0;
    std::uint16_t entity_word = 0;  ///< Entity number | `context_in_use`.
    xcb* next = nullptr;
    xcb* previous = nullptr;
    cntcb* counters = nullptr;
};

/// How the kernel makes and ends the contexts of one entity.
struct ContextKind {
    std::int32_t size;
    void (*construct)(void* memory);
    void (*destroy)(xcb* context);
};

/// The context kind of an entity whose connection context is `Context`.
template <class Context>
constexpr ContextKind context_kind() {
    static_assert(std::is_base_of_v<xcb, Context>);
    return {static_cast<std::int32_t>(sizeof(Context)), [](void* memory) { ::new (memory) Context{}; },
            [](xcb* context) { static_cast<Context*>(context)->~Context(); }};
}

/// The hooks through which the kernel reaches an entity.
using EventHook = void (*)();
using ShowHook = void (*)();
using ErrorHook = void (*)();
using SpecHook = int (*)(int code, void* argument);
/// Takes an interaction that could be delivered at once; non-zero when it has taken it.
using DirectCallHook = int (*)(intcb* interaction, chcb* channel);

/// Service bytes of an `lecb` that declare nothing.
inline constexpr std::uint8_t no_service = 0xFF;
/// The maximum PDU header of the boundary entities, whose interactions leave the engine.
inline constexpr std::int16_t boundary_header = -1;

/// Layer entity control block.
struct lecb {
    lecb* next = nullptr;  ///< The next entity upward.
    ConfigurationHead* configuration = nullptr;
    std::int16_t free_channels = 0;  ///< Starts at the configured channel count.
    Slot* free_channel_slots = nullptr;
    chcb* first_channel = nullptr;
    chcb* last_channel = nullptr;
    std::int16_t free_contexts = 0;  ///< Starts at the configured context count.
    Slot* free_context_slots = nullptr;
    xcb* first_context = nullptr;
    xcb* last_context = nullptr;
    std::int16_t trace = 0;  ///< Non-zero: every channel it provides is traced from its creation.
    std::int16_t entity_number = 0;
    EventHook event = nullptr;
    ShowHook show = nullptr;
    ErrorHook error = nullptr;
    SpecHook spec = nullptr;
    std::int16_t configured_channels = 0;
    ContextKind context_kind{};
    Slot* context_table = nullptr;
    std::int16_t configured_contexts = 0;
    std::int16_t maximum_header = 0;  ///< `boundary_header` for `LE_0` and `LE_80` once started.
    /// Its own title: a length-prefixed string whose preceding octet holds its maximum length; null if none.
    std::uint8_t* title = nullptr;
    std::uint8_t kind = 0;  ///< Written into every report header the entity produces.
    std::array<std::uint8_t, 7> service_bytes{no_service, no_service, no_service, no_service,
                                              no_service, no_service, no_service};
    std::array<char, 12> name{};
    /// During a shortage, buffer and frame requests made while it is current are refused at once.
    std::uint8_t reserve_access = 0;
    std::uint8_t spare = 0;
    /// Its channel sides and connectionless interactions run, and its channels are made, during a shortage.
    std::uint8_t shortage_exemption = 0;
    Slot* channel_table = nullptr;
    std::array<std::uint8_t, 2> entity_counters{};   ///< 16-bit, 32-bit.
    std::array<std::uint8_t, 2> context_counters{};  ///< 16-bit, 32-bit.
    std::int16_t contexts_keep_counters = 0;
    /// The most contexts the entity can use, whatever it is configured with; 0: no bound of its own. An entity whose
    /// peers name its connections by their context number has no more than that number's width can carry.
    std::int16_t most_contexts = 0;
    cntcb* counters = nullptr;
    DirectCallHook dcup = nullptr;
    DirectCallHook dcdw = nullptr;

    std::int32_t state() const { return configuration->state; }
    bool is_active() const { return state() == entity_state::active; }
    bool is_boundary() const { return maximum_header == boundary_header; }
    std::string_view entity_name() const { return name.data(); }
};

/// What an entity's configuration consists of, as the stack or a test assembles it.
struct EntityConfiguration {
    std::int16_t number;
    std::uint8_t kind;
    std::string_view name;
    std::int16_t channels;
    std::int16_t contexts;
    ContextKind context_kind;
    std::int16_t maximum_header;
    std::array<std::uint8_t, 7> service_bytes;
    bool reserve_access = false;
    bool shortage_exemption = false;
    std::int16_t most_contexts = 0;  ///< `lecb::most_contexts`.
};

/// Room for an entity's own title: its maximum length, then the title as a length-prefixed string, which
/// `lecb::title` points at.
template <std::size_t Maximum>
class TitleStorage {
public:
    static_assert(Maximum <= 0xFF);

    /// Holds `initial` again, which must fit.
    void reset(std::string_view initial) {
        octets_.fill(0);
        octets_[0] = static_cast<std::uint8_t>(Maximum);
        octets_[1] = static_cast<std::uint8_t>(initial.size());
        for (std::size_t at = 0; at < initial.size() && at < Maximum; ++at)
            octets_[2 + at] = static_cast<std::uint8_t>(initial[at]);
    }

    std::uint8_t* title() { return octets_.data() + 1; }

private:
    std::array<std::uint8_t, Maximum + 2> octets_{};
};

/// Fills the configuration fields of `entity`; its hooks and configuration block are the caller's to set.
void configure(lecb& entity, const EntityConfiguration& configuration);

/// Gives `entity` `contexts` contexts, or as many as it can use.
void size_contexts(lecb& entity, int contexts);

}  // namespace kesta::kernel
