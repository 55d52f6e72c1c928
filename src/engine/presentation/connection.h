// The presentation connection context `PstConnection`, its states, and the configuration record `CD_60` of the
// presentation entity `LE_60`, which carries ISO 8823 with ACSE (ISO 8650) and ROSE (ISO 9072) inside it.
#pragma once

#include <array>
#include <cstdint>

#include "base/octets.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/channel.h"
#include "engine/kernel/entity.h"
#include "engine/presentation/context_alteration.h"
#include "engine/presentation/data_ppdu_decoder.h"
#include "engine/presentation/object_id_registry.h"
#include "engine/presentation/rose_requests.h"

namespace kesta::presentation {

using kernel::BufferChain;

/// The service number of a presentation SAP, which gives every connection made on it its personality.
namespace personality {
inline constexpr std::uint8_t presentation = 6;  ///< Plain presentation primitives.
inline constexpr std::uint8_t acse = 28;         ///< A-ASSOCIATE, A-RELEASE and A-ABORT around the PPDUs.
inline constexpr std::uint8_t rose = 29;         ///< As ACSE, with remote operations in the data phase.
}  // namespace personality

/// Where a presentation connection stands. The alteration states between are those of context alteration.
namespace connection_state {
inline constexpr std::uint32_t connect_requested = 0x0001;  ///< CP sent, the CPA or CPR awaited.
inline constexpr std::uint32_t connect_indicated = 0x0002;  ///< CP delivered, the user's response awaited.
inline constexpr std::uint32_t data_transfer = 0x0004;
inline constexpr std::uint32_t alter_requested = 0x0008;         ///< AC sent from the data phase.
inline constexpr std::uint32_t alter_answered_crossed = 0x0010;  ///< ACA sent while this side's AC is pending.
inline constexpr std::uint32_t alter_indicated = 0x0020;         ///< AC received, the user's response awaited.
inline constexpr std::uint32_t ready_alter_crossed = 0x0040;     ///< P-READY-ALTER given with an AC crossing.
inline constexpr std::uint32_t alter_crossed = 0x0080;           ///< ACs of both sides pending.
/// ACA received: data waits for the user's P-READY-ALTER, which gives the new defined context set.
inline constexpr std::uint32_t ready_alter_awaited = 0x2000;
/// Data-phase requests wait until none of these bits is set.
inline constexpr std::uint32_t holds_data_back = 0x2003;
/// A state without either bit is past set-up.
inline constexpr std::uint32_t setting_up = connect_requested | connect_indicated;
}  // namespace connection_state

/// The flag byte of `CD_60`.
namespace entity_flag {
/// An object identifier met in a context list and not in the registry is added to it; else it is refused.
inline constexpr std::uint8_t learning = 0x80;
/// Data-phase user data travels without presentation encoding (the SAP's own bit: `sap_flag::simple_encoding`).
inline constexpr std::uint8_t simple_encoding = 0x40;
/// Context lists carry the object identifiers themselves where the registry has no row (`sap_flag::full_names`).
inline constexpr std::uint8_t full_names = 0x20;
inline constexpr std::uint8_t shipped = full_names;
}  // namespace entity_flag

/// Option octet 0 of a presentation SAP.
namespace sap_flag {
inline constexpr std::uint8_t simple_encoding = 0x80;
inline constexpr std::uint8_t full_names = 0x40;
}  // namespace sap_flag

/// Code words of the entity's own aborts.
namespace abort_code {
inline constexpr kernel::CodeWord provider_abort_indication = 0x1407;  ///< P-P-ABORT, up.
inline constexpr std::uint8_t entity_ended = 0xFF;  ///< Both of its reasons when the operator ends it.
}  // namespace abort_code

/// What the entity keeps of the addresses of a connection at set-up.
struct SavedAddresses {
    Octets calling_selector;  ///< Presentation selectors, as they came or went.
    Octets called_selector;
    /// The remote session address: session selector, transport selector and NSAP, each length-prefixed.
    Octets remote_address;
};

/// `PstConnection`: one presentation connection.
struct PstConnection : kernel::xcb {
    std::uint32_t state = 0;
    kernel::chcb* session_channel = nullptr;
    kernel::chcb* user_channel = nullptr;
    std::int32_t presentation_sap = 0;
    std::int32_t session_sap = 0;
    SavedAddresses addresses;

    /// The user data of the data phase, PDV by PDV across indications.
    DataPpduDecoder decoder;
    /// The number of presentation contexts in force, or at P-READY-ALTER the user's choice. Above 1 the user data
    /// is always presentation-encoded.
    std::int32_t context_count = 0;
    /// The contexts this side proposed to add and to delete, until the ACA; their lists in `alteration_chains`.
    std::array<std::int32_t, 2> alteration_words{};

    /// The descriptor of the first buffer of the user data last encoded for the connection, and the
    /// end-of-contents octets a ROSE sender still owes.
    RoseSending sending;
    std::int32_t end_of_contents_to_strip = 0;  ///< Octets a ROSE receiver still has to take off.

    /// The agreed session requirements (ISO 8327 functional units), high then low octet.
    std::array<std::uint8_t, 2> session_requirements{};
    std::uint8_t typed_data = 0;      ///< `typed_data_in_use` when S-TYPED-DATA carries AC and ACA.
    bool context_management = false;  ///< Also forbids simple encoding with one context in force.
    bool restoration = false;
    bool initiator = false;  ///< This side sent the connect request.
    std::uint8_t pending_resynchronisation = 0;
    std::uint8_t service = 0;                      ///< `personality`.
    std::uint8_t version = 0;                      ///< Bit 0x80 of the session functional-unit byte, while both set it.
    std::array<std::uint8_t, 2> request_units{};   ///< Of the connect request or indication.
    std::array<std::uint8_t, 2> response_units{};  ///< Of the connect response or confirmation.
    std::uint8_t session_service = 0;              ///< Of the connect request or indication.

    std::uint16_t acse_context = 0;  ///< The identifier of the ACSE context.
    std::uint8_t acse_position = 0;  ///< Its position in the context list.
    /// `abort_data_unbounded` when both sides use session version 2; else an abort carries at most 9 octets.
    std::uint8_t abort_flag = 0;
    std::uint8_t x410_mode = 0;  ///< `x410_transparent` while the connection runs X.410-1984 transparent mode.

    BufferChain setup_chain;
    std::array<BufferChain, 2> alteration_chains;
    AlterationAssembly alteration_parts;  ///< An AC or ACA arriving in several typed-data indications.
    BufferChain held_back;
    BufferChain rose_piece;  ///< The held-back piece of a received APDU.

    /// The registry rows the connection counted or added, given back when it ends.
    ConnectionRows rows;

    static constexpr std::uint8_t typed_data_in_use = 0x04;
    static constexpr std::uint8_t negotiated_release_unit = 0x80;
    static constexpr std::uint8_t abort_data_unbounded = 0x80;
    static constexpr std::uint8_t x410_transparent = 0x40;

    bool is_acse_or_rose() const { return service == personality::acse || service == personality::rose; }
    /// Negotiated release is in use: a release that is not terminated leaves the connection where it was.
    bool negotiated_release() const { return (session_requirements[1] & negotiated_release_unit) != 0; }
    bool past_set_up() const { return (state & connection_state::setting_up) == 0; }
    /// The defined context set rules out Simply-encoded-data (ISO 8823 clause 8.4.2).
    bool full_encoding() const { return context_count > 1 || (context_count == 1 && context_management); }
    /// Clears what context alteration and the data decoder hold, when an exception, an activity's end or a
    /// resynchronisation starts the data phase afresh.
    void reset_data_phase() {
        for (BufferChain& chain : alteration_chains) chain.reset();
        alteration_parts.reset();
        held_back.reset();
        alteration_words = {};
        decoder.reset();
    }
};

/// The one operator parameter of the entity.
namespace parameter {
/// Base-2 logarithm of the largest AC or ACA gathered from several S-TYPED-DATA indications.
inline constexpr int alteration_size_log2 = 0;
inline constexpr std::uint8_t alteration_size_log2_shipped = 12;
}  // namespace parameter

/// `CD_60`: the configuration record of the presentation entity.
struct PresentationConfiguration : kernel::ConfigurationHead {
    std::array<std::uint8_t, 1> values{parameter::alteration_size_log2_shipped};
    std::array<std::uint8_t, 1> flags{entity_flag::shipped};
    kernel::EntitySettings shown;
    ObjectIdRegistry registry;
    bool started = false;

    PresentationConfiguration();
    /// Puts the parameter, the flags and the registry back as shipped.
    void restore_defaults();
    std::uint8_t flag_byte() const { return flags[0]; }
    /// The largest alteration PPDU gathered from parts, in octets.
    std::int64_t largest_alteration() const { return std::int64_t{1} << values[parameter::alteration_size_log2]; }
};

extern PresentationConfiguration CD_60;

/// Index of the entity's and connections' counters.
namespace counter {
inline constexpr int established = 0;
inline constexpr int refused = 1;
inline constexpr int released = 2;
inline constexpr int aborted = 3;
inline constexpr int entity16 = 4;
inline constexpr int octets_sent = 0;
inline constexpr int octets_received = 1;
inline constexpr int from_above = 2;
inline constexpr int from_below = 3;
inline constexpr int data32 = 4;
}  // namespace counter

}  // namespace kesta::presentation
