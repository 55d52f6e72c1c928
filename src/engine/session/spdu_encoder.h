// The SPDU encoder: one generic coder driven by a parameter template (`scod`), and one builder a SPDU.
//
// Every builder returns the complete TSDU as one engine buffer; the user data chains it is given become part of it
// without being copied (a small one may be copied into the room behind the octets in front of it). An empty result
// means the buffers ran short: nothing was built, and every chain given was released.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <variant>

#include "base/octets.h"
#include "engine/kernel/buffer.h"

namespace kesta::session {

using kernel::BufferChain;

/// What an entry of a parameter template takes.
enum class ParameterKind : std::uint8_t {
    chain,       ///< A buffer chain, with a length by the length rule.
    octet,       ///< One octet, not sent when it equals the default.
    two_octets,  ///< Two octets, not sent when both equal the defaults.
    string,      ///< A string with a one-octet length, not sent when empty.
};

/// One parameter of a template: its code, the defaults of the octet kinds and its kind.
struct TemplateEntry {
    std::uint8_t code;
    std::uint8_t default1;
    std::uint8_t default2;
    ParameterKind kind;
};

/// The value of one template entry; `std::monostate` leaves the parameter out.
using ParameterValue = std::variant<std::monostate, BufferChain, std::uint8_t, std::array<std::uint8_t, 2>, OctetSpan>;

/// Codes an SPDU with identifier `si` from the template entries and their values (one value an entry) in front of
/// what `behind` holds, which stays outside the length indicator (user information, or the SPDU a GT or PT is
/// concatenated with). Empty on a shortage.
BufferChain scod(BufferChain behind, std::uint8_t si, std::span<const TemplateEntry> entries,
                 std::span<ParameterValue> values);

/// The octets of a length by the length rule of ISO 8327-1: one octet up to 254, else 0xFF and two.
Octets coded_length(std::size_t length);

/// The significant decimal digits of a serial number (0 gives "0"), or all six with leading zeros.
Octets serial_text(std::int64_t serial, bool six_digits = false);

/// Puts `octets` in front of the chain (a new buffer when it is empty); false on a shortage, the chain unchanged.
bool prepend(BufferChain& chain, OctetSpan octets);

/// The octets of a chain, in order.
Octets chain_octets(const BufferChain& chain);

/// A new buffer holding the octets, with room in front; empty on a shortage or for no octets.
BufferChain chain_from(OctetSpan octets);

/// What CN and AC carry (`sbldcnac`).
struct ConnectSpdu {
    std::uint8_t si;  ///< CN or AC.
    BufferChain connection_identifier;
    BufferChain user_data;
    std::int64_t initial_serial = -1;  ///< Negative: none.
    std::uint8_t token_setting = 0;
    /// Bits 6-7 the protocol versions, bit 5 extended concatenation, bit 0 the value of parameter 8.
    std::uint8_t flags = 0;
    std::uint8_t token_item = 0;
    std::array<std::uint8_t, 2> requirements{};
    OctetSpan calling;
    OctetSpan called;
    OctetSpan capability;
};
BufferChain sbldcnac(ConnectSpdu spdu);

BufferChain sbldrf2(BufferChain connection_identifier, std::uint8_t srv_options, std::uint8_t transport_disconnect,
                    std::uint8_t reason, BufferChain user_data, OctetSpan capability);
BufferChain sbldfn2(std::uint8_t transport_disconnect, BufferChain user_data);
BufferChain sbldnf(BufferChain user_data);
BufferChain sblddn(BufferChain user_data);
BufferChain sbllab(std::uint8_t transport_disconnect, BufferChain user_data);
BufferChain sbldab(std::uint8_t transport_disconnect, OctetSpan user_data);
BufferChain sbldaa();
BufferChain sbl2gt(std::uint8_t tokens, BufferChain user_data);
BufferChain sbl2gc(BufferChain user_data);
BufferChain sbldpt(std::uint8_t tokens, BufferChain user_data);
/// GT (with the tokens when there are any) and DT in front of the data.
BufferChain sbldta(std::uint8_t tokens, BufferChain data);
BufferChain sbldex(BufferChain data);
BufferChain sbltdt(BufferChain data);
BufferChain sblgta();
/// GT and MIP; bit 7 of `flag_tokens` is the sync type item, the rest the tokens given.
BufferChain sblmip(std::uint8_t flag_tokens, std::int64_t serial, BufferChain user_data);
BufferChain sblmap(std::uint8_t tokens, std::int64_t serial, BufferChain user_data);
BufferChain sbldae(std::uint8_t tokens, std::int64_t serial, BufferChain user_data);
/// GT and MIA, then a DT with `extended_data` when there is some.
BufferChain sblmic(std::uint8_t tokens, BufferChain extended_data, std::int64_t serial, BufferChain user_data);
BufferChain sblmia(std::uint8_t tokens, BufferChain token_data, std::int64_t serial, BufferChain user_data);
/// PT and MAA (which is also AEA).
BufferChain sblaea(std::uint8_t tokens, BufferChain token_data, std::int64_t serial, BufferChain user_data);
BufferChain sbldcd(std::array<std::uint8_t, 2> memory_capacity, OctetSpan capability, BufferChain user_data);
BufferChain sblcda(std::uint8_t tokens, BufferChain token_data, std::uint8_t accept,
                   std::array<std::uint8_t, 2> memory_capacity, OctetSpan capability, BufferChain user_data);
/// A GT or PT (`si_first`) with tokens and data, then AI, AD, AIA or ADA (`si`) with a reason (0xFF: none).
BufferChain sbl2aa(std::uint8_t si_first, std::uint8_t tokens, BufferChain first_data, std::uint8_t si,
                   std::uint8_t reason, BufferChain user_data);
BufferChain sblded(std::uint8_t tokens, BufferChain token_data, std::uint8_t reason, BufferChain user_data);

/// What AS and AR carry.
struct ActivitySpdu {
    std::uint8_t tokens = 0;
    BufferChain linking;  ///< AR: the linking items before the serial number.
    std::int64_t serial = 0;
    std::uint8_t interworking = 0;
    OctetSpan activity_id;
    std::uint8_t document_type = 0;
    OctetSpan capability;
    BufferChain user_data;
};
BufferChain sbldas(ActivitySpdu spdu);
BufferChain sbldar(ActivitySpdu spdu);
/// GT and RS; a token setting of 0xFF is left out, the type is the low 7 bits of `type`.
BufferChain sbldrs(std::uint8_t token_setting, std::uint8_t type, std::int64_t serial, BufferChain user_data);
BufferChain sbldra(std::uint8_t tokens, BufferChain token_data, std::uint8_t token_setting, std::int64_t serial,
                   BufferChain user_data);
BufferChain sbldpr(std::uint8_t prepare_type);

}  // namespace kesta::session
