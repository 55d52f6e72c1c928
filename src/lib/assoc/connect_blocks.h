// The parameter blocks of the A-ASSOCIATE primitives as the presentation entity reads and writes them: `pconT` for
// a request, an accepting response, an indication and an accepted confirmation, `prefT` for a refusal. Both follow
// the 12-octet message header in the first message's control part; every octet a builder leaves is zero.
#pragma once

#include <kesta/assoc.h>

#include <array>
#include <cstdint>

#include "base/endian.h"

namespace kesta::assoc {

/// `pconT`.
struct ConnectBlock {
    std::array<std::uint8_t, 8> reserved0{};
    sbe32 connect_number;     ///< the endpoint's count of blocks built since its connection was reset
    std::uint8_t tokens = 0;  ///< token assignment: a two-bit field a token
    std::array<std::uint8_t, 2> reserved13{};
    std::uint8_t session_options = 0;                ///< version (0xC0), fu0 (0x07), quality (0x18), options (0x20)
    std::uint8_t fu1 = 0;                            ///< functional units 1 to 8 of ISO 8327
    std::array<std::uint8_t, 59> session_address{};  ///< called (down) or calling (up) session address
    std::array<std::uint8_t, 9> presentation_selector{};
    std::array<std::uint8_t, 8> reserved85{};
    std::uint8_t default_abstract_index = 0;
    std::uint8_t default_transfer_index = 0;
    std::uint8_t options = 0;
    std::uint8_t sbm1 = 0;  ///< the segments of the first group that follow the block
    std::uint8_t sbm2 = 0;  ///< those of the second group, which begins with the application context name
    std::array<std::uint8_t, 2> reserved98{};
    sbe32 ap_invocation;  ///< calling (request, indication) or responding (response, confirmation)
    sbe32 ae_invocation;
    sbe32 called_ap_invocation;  ///< request and indication only
    sbe32 called_ae_invocation;
};
static_assert(sizeof(ConnectBlock) == 116);

/// `prefT`.
struct RefusalBlock {
    std::uint8_t reserved0 = 0;
    std::uint8_t session_reason = 0;  ///< `prfses.srfr`, the session's refusal reason (ISO 8327 clause 8.3.4)
    std::array<std::uint8_t, 17> reserved2{};
    std::uint8_t sbm1 = 0;
    std::uint8_t default_context_result = 0;
    std::uint8_t provider_reason = 0;  ///< `prfprr`, the presentation provider reason of a CPR PPDU
    std::uint8_t sbm2 = 0;
    std::uint8_t result = 0;  ///< `arfres`, `arfress` and `arfdiag`: the AARE's result, its source and diagnostic
    std::uint8_t result_source = 0;
    std::uint8_t diagnostic = 0;
    std::array<std::uint8_t, 2> reserved26{};
    sbe32 ap_invocation;  ///< responding
    sbe32 ae_invocation;
};
static_assert(sizeof(RefusalBlock) == 36);

/// The default context result the library sends: no default context was proposed.
inline constexpr std::uint8_t default_context_absent = 15;

/// Bits of `sbm1`/`rbm1` and `sbm2`/`rbm2`.
namespace segment_bit {
inline constexpr std::uint8_t context_list = 0x01;  ///< definition list, or definition result list
inline constexpr std::uint8_t connection_id = 0x02;
inline constexpr std::uint8_t user_data = 0x04;
inline constexpr std::uint8_t context_name = 0x01;  // second group from here
inline constexpr std::uint8_t own_title = 0x02;     ///< calling, or responding, AP title
inline constexpr std::uint8_t own_qualifier = 0x04;
inline constexpr std::uint8_t called_title = 0x08;
inline constexpr std::uint8_t called_qualifier = 0x10;
}  // namespace segment_bit

/// One session token: its two-bit field in the token assignment octet and its bit in the token sets
/// (ISO 8327 clause 8.3.1.13).
struct SessionToken {
    std::uint8_t field;
    std::uint8_t owned;
};
inline constexpr std::array<SessionToken, 4> session_tokens{{{0x03, 0x01}, {0x0c, 0x04}, {0x30, 0x10}, {0xc0, 0x40}}};

/// Every token bit of a token set.
inline constexpr long all_tokens = 0x01 | 0x04 | 0x10 | 0x40;

/// Fills the `pconT` of the current endpoint's A-ASSOCIATE request or accepting response and sets AP_TOKENS_OWNED;
/// 0, or -1 with the reason in the diagnostic.
int build_pcon(const ap_cdata_t* cdata, ConnectBlock& block);

/// Fills the `prefT` of a refusing response; 0, or -1 with the reason in the diagnostic.
int build_pref(const ap_cdata_t* cdata, RefusalBlock& block);

/// The tokens available with the session functional units `fu1` (ISO 8327 clause 7.2); the first options octet
/// `fu0` is traced only.
long tokens_available(std::uint8_t fu0, std::uint8_t fu1);

}  // namespace kesta::assoc
