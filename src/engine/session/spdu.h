// The SPDUs of ISO 8327 as this entity codes and accepts them: identifiers, parameter codes, the length rule and the
// limits of user data.
#pragma once

#include <cstdint>

namespace kesta::session {

/// SPDU identifiers (ISO 8327-1).
namespace si {
inline constexpr std::uint8_t give_tokens = 1;  ///< GT; also DT.
inline constexpr std::uint8_t data = 1;
inline constexpr std::uint8_t please_tokens = 2;  ///< PT.
inline constexpr std::uint8_t expedited = 5;
inline constexpr std::uint8_t prepare = 7;
inline constexpr std::uint8_t not_finished = 8;
inline constexpr std::uint8_t finish = 9;
inline constexpr std::uint8_t disconnect = 10;
inline constexpr std::uint8_t refuse = 12;
inline constexpr std::uint8_t connect = 13;
inline constexpr std::uint8_t accept = 14;
inline constexpr std::uint8_t give_control = 21;
inline constexpr std::uint8_t give_control_ack = 22;
inline constexpr std::uint8_t abort = 25;  ///< AB; also AI.
inline constexpr std::uint8_t activity_interrupt = 25;
inline constexpr std::uint8_t abort_accept = 26;  ///< AA; also AIA.
inline constexpr std::uint8_t activity_interrupt_ack = 26;
inline constexpr std::uint8_t activity_resume = 29;
inline constexpr std::uint8_t typed_data = 33;
inline constexpr std::uint8_t resynchronize_ack = 34;
inline constexpr std::uint8_t major_sync = 41;      ///< MAP; also AE.
inline constexpr std::uint8_t major_sync_ack = 42;  ///< MAA; also AEA.
inline constexpr std::uint8_t activity_start = 45;
inline constexpr std::uint8_t exception_data = 48;
inline constexpr std::uint8_t minor_sync = 49;
inline constexpr std::uint8_t minor_sync_ack = 50;
inline constexpr std::uint8_t resynchronize = 53;
inline constexpr std::uint8_t activity_discard = 57;
inline constexpr std::uint8_t activity_discard_ack = 58;
inline constexpr std::uint8_t capability_data = 61;
inline constexpr std::uint8_t capability_data_ack = 62;
inline constexpr std::uint8_t exception_report = 0;
}  // namespace si

/// Parameter identifiers (PI and PGI).
namespace pi {
inline constexpr std::uint8_t connection_identifier = 1;
inline constexpr std::uint8_t connect_accept_item = 5;
inline constexpr std::uint8_t srv_options = 8;
inline constexpr std::uint8_t sync_type = 15;
inline constexpr std::uint8_t token_item = 16;
inline constexpr std::uint8_t transport_disconnect = 17;
inline constexpr std::uint8_t protocol_options = 19;
inline constexpr std::uint8_t session_user_requirements = 20;
inline constexpr std::uint8_t tsdu_maximum_size = 21;
inline constexpr std::uint8_t version_number = 22;
inline constexpr std::uint8_t initial_serial_number = 23;
inline constexpr std::uint8_t prepare_type = 24;
inline constexpr std::uint8_t token_setting = 26;
inline constexpr std::uint8_t resync_type = 27;
inline constexpr std::uint8_t linking_information = 33;
inline constexpr std::uint8_t interworking = 40;
inline constexpr std::uint8_t activity_identifier = 41;
inline constexpr std::uint8_t serial_number = 42;
inline constexpr std::uint8_t accept_parameter = 44;
inline constexpr std::uint8_t memory_capacity = 45;
inline constexpr std::uint8_t minor_ack_user_data = 46;
inline constexpr std::uint8_t document_type = 48;
inline constexpr std::uint8_t reflect_parameter = 49;
inline constexpr std::uint8_t reason_code = 50;
inline constexpr std::uint8_t calling_selector = 51;
inline constexpr std::uint8_t called_selector = 52;
inline constexpr std::uint8_t capability = 65;
inline constexpr std::uint8_t user_data = 193;
inline constexpr std::uint8_t extended_user_data = 194;
}  // namespace pi

/// Bits of the transport disconnect parameter (PI 17).
namespace disconnect_bit {
inline constexpr std::uint8_t release = 0x01;  ///< Clear: keep the transport connection.
inline constexpr std::uint8_t user_abort = 0x02;
inline constexpr std::uint8_t protocol_error = 0x04;
inline constexpr std::uint8_t no_reason = 0x08;
}  // namespace disconnect_bit

/// Prepare types of the PR SPDU (PI 24).
namespace prepare {
inline constexpr std::uint8_t major_sync_ack = 1;
inline constexpr std::uint8_t resynchronize = 2;
inline constexpr std::uint8_t resynchronize_ack = 3;
inline constexpr std::uint8_t abort = 4;
}  // namespace prepare

/// User data an SPDU may carry: 512 octets in version 1 (ISO 8327-1), 10240 in version 2, in CN
/// with version 2 as extended user data (PGI 194).
inline constexpr std::size_t version1_user_data = 512;
inline constexpr std::size_t version2_user_data = 10240;

/// The value of the connection identifier (PGI 1) of CN, AC and RF at most: the called and calling SS-user
/// references, the common reference and the additional reference information, each at its longest with its item
/// header (ISO 8327-1).
inline constexpr std::size_t longest_connection_identifier = 138;

/// The value of an AR's linking information (PGI 33) at most: its references, the old activity identifier and the
/// serial number, each at its longest with its item header (ISO 8327-1).
inline constexpr std::size_t longest_linking_information = 220;

/// Protocol version bits, as the SPDU and the context keep them.
namespace version {
inline constexpr std::uint8_t one = 0x01;
inline constexpr std::uint8_t two = 0x02;
}  // namespace version

/// Token bits (the token item, and the "Tk" octet of the primitives).
namespace token {
inline constexpr std::uint8_t data = 0x01;
inline constexpr std::uint8_t minor = 0x04;
inline constexpr std::uint8_t major = 0x10;  ///< Major/activity token.
inline constexpr std::uint8_t release = 0x40;
inline constexpr std::uint8_t all = data | minor | major | release;
}  // namespace token

/// Functional units, low octet of the session user requirements (ISO 8327-1).
namespace fu {
inline constexpr std::uint8_t half_duplex = 0x01;
inline constexpr std::uint8_t duplex = 0x02;
inline constexpr std::uint8_t expedited = 0x04;
inline constexpr std::uint8_t minor_sync = 0x08;
inline constexpr std::uint8_t major_sync = 0x10;
inline constexpr std::uint8_t resynchronize = 0x20;
inline constexpr std::uint8_t activity = 0x40;
inline constexpr std::uint8_t negotiated_release = 0x80;
inline constexpr std::uint8_t any_sync = minor_sync | major_sync | resynchronize;
}  // namespace fu

/// Functional units, high octet.
namespace fu_high {
inline constexpr std::uint8_t capability_data = 0x01;
inline constexpr std::uint8_t exceptions = 0x02;
inline constexpr std::uint8_t typed_data = 0x04;
inline constexpr std::uint8_t symmetric_sync = 0x08;
inline constexpr std::uint8_t data_separation = 0x10;
inline constexpr std::uint8_t negotiable = capability_data | exceptions | typed_data;
inline constexpr std::uint8_t carried_by_transport = symmetric_sync | data_separation;
}  // namespace fu_high

/// The tokens (one bit each) that the functional units make available.
constexpr std::uint8_t available_tokens(std::uint8_t low_units) {
    std::uint8_t tokens = 0;
    if (low_units & fu::half_duplex) tokens |= token::data;
    if (low_units & fu::minor_sync) tokens |= token::minor;
    if (low_units & (fu::major_sync | fu::activity)) tokens |= token::major;
    if (low_units & fu::negotiated_release) tokens |= token::release;
    return tokens;
}

/// The same as two-bit masks of a token setting: each token bit is the low bit of its pair.
constexpr std::uint8_t token_setting_mask(std::uint8_t low_units) {
    return static_cast<std::uint8_t>(available_tokens(low_units) * 3);
}
static_assert(token_setting_mask(0xFF) == 0xFF && token_setting_mask(fu::minor_sync) == 0x0C);

/// Whether no token of a setting stands at 3 (not allowed).
constexpr bool token_setting_valid(std::uint8_t setting) {
    for (int pair = 0; pair < 4; ++pair) {
        if (((setting >> (2 * pair)) & 3) == 3) return false;
    }
    return true;
}

/// The tokens of a setting that stand on the initiator's side (value 0), as token bits, among those masked.
constexpr std::uint8_t initiator_tokens(std::uint8_t setting, std::uint8_t mask) {
    std::uint8_t tokens = 0;
    for (int pair = 0; pair < 4; ++pair) {
        const std::uint8_t pair_mask = static_cast<std::uint8_t>(3 << (2 * pair));
        if ((mask & pair_mask) && (setting & pair_mask) == 0) tokens |= static_cast<std::uint8_t>(1 << (2 * pair));
    }
    return tokens;
}

/// The highest serial number (six decimal digits).
inline constexpr std::int64_t serial_maximum = 999999;

/// Whether a serial number fits the six digits of an SPDU. V(M) itself may pass the highest one after a point
/// numbered 999999; no SPDU may then carry it.
inline constexpr bool serial_in_range(std::int64_t serial) {
    return serial >= 0 && serial <= serial_maximum;
}

}  // namespace kesta::session
