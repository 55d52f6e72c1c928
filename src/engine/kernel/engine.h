// The engine's global control block `GCB`, the current-dispatch globals, the service extension table `srv_ext` and
// the dispatch history.
//
// The engine runs on one thread, one handler at a time. Before the kernel calls an entity it sets the
// current-dispatch globals below, and the entity reads them instead of arguments.
#pragma once

#include <array>
#include <cstdint>

#include "engine/kernel/channel.h"
#include "engine/kernel/entity.h"
#include "engine/kernel/interaction.h"

namespace kesta::kernel {

struct BufferPoolControl;
struct SapEntry;

/// A pool of spare interactions of one form, linked through their forward links.
struct InteractionPool {
    intcb* first = nullptr;
    std::int16_t count = 0;
    std::int16_t ceiling = 0;  ///< Recycled interactions beyond it are freed.
};

/// One of the scheduler's queues: a doubly linked list whose priority elements form its front part.
struct ElementQueue {
    QueueElement* head = nullptr;
    QueueElement* tail = nullptr;
    QueueElement* last_priority = nullptr;

    bool empty() const { return head == nullptr; }
};

/// The configured size of each interaction pool.
inline constexpr std::int16_t default_interaction_pool_size = 20;

/// Global control block.
struct EngineControl {
    lecb* first_entity = nullptr;    ///< `LE_0`; the list runs lowest first.
    lecb* upper_boundary = nullptr;  ///< `LE_80`, which stands for the users above the engine.
    BufferPoolControl* buffer_pools = nullptr;
    std::int16_t engine_buffers = 1;  ///< Non-zero: the start makes the buffer and frame pools.
    /// Its count holds the configured pool size until the start.
    InteractionPool long_pool{nullptr, default_interaction_pool_size, 0};
    ElementQueue active;
    ElementQueue suspended;
    std::int16_t tick_index = 0;
    std::uint16_t tick_length = 0;
    std::int16_t trace_all = 0;           ///< Non-zero: every transfer is traced.
    std::int16_t trace_whole_chains = 1;  ///< Non-zero: the dispatch trace dumps every buffer of a chain.
    std::int16_t trace_dump_size = 1;     ///< Octets dumped of each traced buffer, in units of 128; 0 none.
    InteractionPool short_pool;
    /// Sent by the builders when allocation and pool both fail: the transfer breaks the channel with it.
    intcb spare;

    EngineControl();
};

extern EngineControl GCB;

/// What a service needs of the kernel beyond its SAPs: the primitives that travel as priority, and the static
/// interactions that break a channel when no interaction could be had.
struct ServiceExtension {
    std::int16_t expedited_up;
    std::int16_t expedited_down;
    intcb* error_up;
    intcb* error_down;
};

inline constexpr std::size_t service_count = 30;
/// By service number; null for a service that carries no channels.
extern std::array<ServiceExtension*, service_count> srv_ext;

/// The extension of a service, or null for one that has none.
inline ServiceExtension* service_extension(std::uint8_t service) {
    return service < srv_ext.size() ? srv_ext[service] : nullptr;
}

// The current-dispatch globals.
inline lecb* GLP = nullptr;                ///< The entity being called.
inline intcb* GIP = nullptr;               ///< The interaction being delivered; the receiver clears it to keep it.
inline chcb* GCP = nullptr;                ///< Its channel; null for connectionless interactions and timer expiries.
inline void* GCCP = nullptr;               ///< The current connection context, or the entity's configuration block.
inline ConfigurationHead* GDCP = nullptr;  ///< The configuration block of `GLP`.
inline std::int32_t GSAP = 0;              ///< The SAP index of the interaction.
inline std::int32_t GAM = 0;               ///< The lower access method during a call into one.
inline bcb* GBP = nullptr;                 ///< The current buffer, for the layers.
/// The PDU work area: null until the engine is started and again after it stops.
inline std::uint8_t* LPDUP = nullptr;
inline intcb* HILIGIP = nullptr;  ///< The interaction that leaves the engine.
inline std::uint64_t GTIME = 0;   ///< The engine clock, in ticks.

/// Whether the engine has started and not stopped.
inline bool engine_started() {
    return LPDUP != nullptr;
}

/// The current connection context as the entity's own type, or null when the channel has no context yet (it then
/// holds the entity's configuration block).
template <class Context>
Context* current_connection() {
    if (GCCP == nullptr || GCCP == GDCP) return nullptr;
    return static_cast<Context*>(static_cast<xcb*>(GCCP));
}

/// Whether a buffer shortage holds ordinary work back.
bool shortage_in_force();

/// One entry of the dispatch history.
struct HistoryEntry {
    std::uint16_t sap_index = 0;
    std::uint16_t channel_number = 0;
    std::uint16_t code_word = 0;
};
inline constexpr std::size_t history_length = 32;
struct DispatchHistory {
    std::array<HistoryEntry, history_length> histo{};
    std::size_t idx_histo = 0;  ///< The entry the next dispatch writes.

    HistoryEntry& current() { return histo[idx_histo]; }
    void advance() { idx_histo = (idx_histo + 1) % history_length; }
};
extern DispatchHistory history;

/// The entity with the given number on `GCB`'s list, or null.
lecb* find_entity(int number);

}  // namespace kesta::kernel
