// The entities of the stack, lowest first, as its configuration holds them.
//
// The kernel knows them only by these numbers and sizes. Their hooks, configuration blocks and connection context
// types belong to the layers; the stack's assembly joins the two (`configure`, then the hooks), so that a test can
// assemble other entities instead.
#pragma once

#include <array>
#include <string_view>

#include "engine/kernel/entity.h"

namespace kesta::kernel {

/// Entity numbers.
namespace entity_number {
inline constexpr std::int16_t lower_boundary = 0;       ///< `LE_0`: the lower access methods.
inline constexpr std::int16_t connection_network = 30;  ///< `LE_30`.
inline constexpr std::int16_t transport = 40;           ///< `LE_40`: classes 0 to 4 over the connection-mode service.
inline constexpr std::int16_t clnp = 41;                ///< `LE_41`: CLNP, ES-IS and class 4 transport.
inline constexpr std::int16_t session = 50;             ///< `LE_50`.
inline constexpr std::int16_t presentation = 60;        ///< `LE_60`, with ACSE and ROSE.
inline constexpr std::int16_t upper_boundary = 80;      ///< `LE_80`: the users above the engine.
}  // namespace entity_number

/// The longest title of `LE_41`, which it uses as its network title.
inline constexpr std::size_t clnp_title_maximum = 20;
/// What that title holds until the operator sets it: a mark that the node has no network title of its own.
inline constexpr std::string_view clnp_title_placeholder = "My!";

/// The configured entities; the context kinds are the layers' (`context_kind<T>()`). The boundary entities get
/// their maximum PDU header of -1 at start.
inline constexpr std::array<EntityConfiguration, 7> configured_entities{{
    {entity_number::lower_boundary, 0, "low", 256, 256, {}, 0, {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
    {entity_number::connection_network, 1, "cons", 128, 128, {}, 8, {0x01, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
    {entity_number::transport, 5, "transport", 128, 256, {}, 272, {0x07, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
    {entity_number::clnp, 6, "Transport", 128, 256, {}, 272, {0x07, 0x02, 0x03, 0x02, 0x03, 0xFF, 0x01}},
    {entity_number::session, 10, "session", 128, 128, {}, 152, {0x08, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
    {entity_number::presentation, 16, "pst", 128, 128, {}, 0, {0x06, 0x08, 0xFF, 0xFF, 0xFF, 0x1C, 0x00}},
    {entity_number::upper_boundary, 80, "high", 0, 256, {}, 0, {0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, true, true},
}};

}  // namespace kesta::kernel
