// The checks a received CLNP PDU's header passes before the PDU is delivered, reassembled, forwarded or answered:
// the fixed part, the addresses, the segmentation part, the options, the lifetime and the checksum (ISO 8473
// clauses 7.2 to 7.5 and 6.2, in the order of clause 6.10's error processing). A PDU that fails is discarded, or
// answered with an error report when it asked for one and is neither an error report nor an echo reply.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "base/counted_octets.h"
#include "base/octets.h"
#include "engine/network/clnp/pdu_format.h"

namespace kesta::network::clnp {

/// What the dispatcher does with a received PDU (the low octet of a decoding result).
enum class Action : std::uint8_t {
    report = 0,                  ///< Send an error report with the reason.
    discard = 1,                 ///< Release it.
    handled = 2,                 ///< Its data went elsewhere: only the header is released.
    deliver = 3,                 ///< To the SAP in the work area.
    deliver_without_header = 4,  ///< It came on a connectionless network SAP and has no CLNP header.
};

/// The counters of the arrival attachment that a refused PDU counts in.
enum class Refusal : std::uint8_t {
    none,
    header_error,  ///< 16-bit counter 1.
    lifetime,      ///< 16-bit counter 5.
    unsupported,   ///< 16-bit counter 6: version or security.
};

/// The result of a check: what becomes of the PDU, the ISO 8473 reason (with `report`, or kept with `discard`), and
/// the counter it goes into.
struct Verdict {
    Action action = Action::discard;
    Reason reason = Reason::not_specified;
    Refusal counted = Refusal::none;
    /// The priority option read before the refusal, which an error report about the PDU carries.
    std::uint8_t priority = 0;

    /// The result word: the action in the low octet, the reason in the next.
    std::uint16_t word() const {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(reason) << 8 | static_cast<std::uint8_t>(action));
    }
    friend bool operator==(const Verdict&, const Verdict&) = default;
};

using Nsap = CountedOctets<longest_nsap>;

/// A header that passed every check.
struct ClnpHeader {
    std::uint8_t header_length = 0;
    PduType type = PduType::dt;
    std::uint8_t flags = 0;     ///< Octet 4 without the type.
    std::uint8_t lifetime = 0;  ///< After this hop's decrement.
    std::uint16_t segment_length = 0;
    std::uint16_t total_length = 0;
    std::uint16_t segment_offset = 0;
    std::uint16_t data_unit_identifier = 0;
    bool segmented = false;  ///< It has a segmentation part.
    bool last = true;        ///< The last or only segment.
    Nsap destination;
    Nsap source;
    /// An error report may be sent about it: E/R set, and not an ER or echo reply.
    bool reports_allowed = false;
    std::optional<std::uint8_t> priority;  ///< The priority option's value, without its top bit.
    /// The reason-for-discard option: the reason, then the pointer to the octet in error.
    std::optional<std::array<std::uint8_t, 2>> discard_reason;

    /// Never 0: a header as long as its PDU is refused.
    std::uint16_t data_length() const { return static_cast<std::uint16_t>(segment_length - header_length); }
};

/// The header of a PDU, or what becomes of it.
using HeaderDecoding = std::variant<ClnpHeader, Verdict>;

/// Decodes the header of a CLNP PDU (first octet 0x81) of `pdu_length` octets, whose first octets are `octets`
/// (at least the header, or the whole PDU when it is shorter than its length indicator says).
HeaderDecoding decode_header(OctetSpan octets, std::size_t pdu_length);

/// The header an error report returns in its data, as far as the data holds it: the first two octets, and the rest
/// only when the data holds the whole of it by its length indicator; empty when the data is shorter than two.
std::optional<OctetSpan> returned_header(OctetSpan data);

}  // namespace kesta::network::clnp
