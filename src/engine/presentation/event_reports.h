// The operator reports of the presentation entity: one binary report record for each connection event of
// interest (established, refused, released, aborted) and for a primitive that does not fit the connection's state.
#pragma once

#include <cstdint>

#include "base/octet_reader.h"
#include "base/octets.h"
#include "engine/kernel/entity.h"

namespace kesta::presentation {

/// What identifies a connection in its reports. The selectors are length-prefixed.
struct ConnectionIdentity {
    int entity = 0;
    int connection = 0;
    int upper_channel = 0;  ///< 0 when none.
    int sap_index = 0;
    OctetSpan sap_selector;
    OctetSpan remote_presentation_selector;
    int lower_sap = 0;
    OctetSpan remote_session_selector;
    OctetSpan remote_transport_selector;
    OctetSpan remote_nsap;
    /// The engine's address of the lower SAP: a total length octet, then the session selector, transport selector
    /// and network address, each length-prefixed; empty when it has none.
    OctetSpan local_address;
    int lower_channel = 0;
    int contexts = 0;
    int acse_context = 0;  ///< 0 on a plain presentation connection.
    std::uint32_t flags = 0;
    std::uint32_t session_requirements = 0;  ///< Proposed and selected, two octets each.
    const kernel::cntcb* counters = nullptr;
};

/// The next length-prefixed string of an address, with its length octet; empty when the address ends before it.
OctetSpan next_address_string(OctetReader& address);

/// What a connection's flags word is made of.
struct ConnectionFlagsParts {
    std::uint8_t session_service = 0;
    bool acse_or_rose = false;
    bool acse_abort_flag = false;
    std::uint16_t state = 0;
    bool context_management = false;
    bool typed_data = false;
    bool simple_encoding = false;  ///< The entity's or the SAP's option, whether or not the contexts let it apply.
    bool x410_mode = false;
    std::uint8_t service = 0;  ///< 6, 28 or 29.
};
std::uint32_t connection_flags(const ConnectionFlagsParts& parts);

/// A primitive that the connection cannot take, from below (`mess3`) or from above (`mess4`). `header_word` is the
/// word of the connection context's kernel header that precedes its number.
void report_unexpected_from_below(int kind, int entity, int connection, std::uint32_t header_word, int code);
void report_unexpected_from_above(int kind, int entity, int connection, std::uint32_t header_word, int code);

/// The cause of a refusal or abort: the side it came from and two reason octets.
struct ReportCause {
    std::uint8_t side = 0;
    std::uint8_t first = 0;
    std::uint8_t second = 0;
};

/// The show record of a connection, `buiid`'s items under class 192.
void report_connection(int kind, const ConnectionIdentity& identity);
void report_established(int kind, const ConnectionIdentity& identity);                        ///< `mess7`
void report_refused(int kind, const ConnectionIdentity& identity, const ReportCause& cause);  ///< `mess8`
void report_released(int kind, const ConnectionIdentity& identity);                           ///< `mess9`
void report_aborted(int kind, const ConnectionIdentity& identity, const ReportCause& cause);  ///< `mess10`

}  // namespace kesta::presentation
