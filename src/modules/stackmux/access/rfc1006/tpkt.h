// RFC 1006 framing and the four class 0 TPDUs this access method sends (ISO 8073 clause 13): CR, CC, DT and DR.
//
// Every TPDU travels in a TPKT: version 3, a reserved octet and the 16-bit length of the whole packet, then the
// TPDU beginning with its length indicator. The builders give the header octets only; the user data follows them
// as it stands, and the TPKT length written counts it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/octets.h"

namespace kesta::rfc1006 {

inline constexpr std::uint8_t tpkt_version = 3;
inline constexpr std::size_t tpkt_header_size = 4;
/// The TPKT header, LI, the TPDU code and the octet after it: what the decoder reads before it knows the kind.
inline constexpr std::size_t least_header = 7;
inline constexpr std::size_t dt_header_size = 7;
inline constexpr std::size_t cc_header_size = 17;
inline constexpr std::size_t dr_tpkt_size = 11;
/// The fixed part of CR and CC after LI: code, DST-REF, SRC-REF, class and options.
inline constexpr std::uint8_t fixed_part_length = 6;
/// The largest CR accepted, counted without the TPKT header.
inline constexpr std::size_t cr_limit = 128;
/// CR and CC carry at most this much user data (ISO 8073 clause 13.3.4).
inline constexpr std::size_t connect_data_limit = 32;
/// A TPKT cannot count more than 65535 octets, so no DT carries more user data than this.
inline constexpr std::size_t dt_data_ceiling = 0xFFFF - dt_header_size;

/// TPDU codes, the whole octet after LI.
namespace tpdu_code {
inline constexpr std::uint8_t cr = 0xE0;
inline constexpr std::uint8_t cc = 0xD0;
inline constexpr std::uint8_t dt = 0xF0;
inline constexpr std::uint8_t dr = 0x80;
}  // namespace tpdu_code

/// Parameter codes of the variable part of CR and CC.
namespace parameter {
inline constexpr std::uint8_t tpdu_size = 0xC0;
inline constexpr std::uint8_t calling_tsap = 0xC1;
inline constexpr std::uint8_t called_tsap = 0xC2;
inline constexpr std::uint8_t additional_options = 0xC6;
}  // namespace parameter

/// The EOT octet of a DT that ends its TSDU.
inline constexpr std::uint8_t end_of_tsdu = 0x80;

/// Reasons this method gives in a DR.
namespace dr_reason {
inline constexpr std::uint8_t normal = 0;
inline constexpr std::uint8_t unknown_address = 3;
}  // namespace dr_reason

/// TPDU sizes as CR and CC code them: code v stands for 2 to the power v octets, 7 to 16 being valid.
inline constexpr std::uint8_t smallest_size_code = 7;
inline constexpr std::uint8_t largest_size_code = 16;
/// The size this method proposes, and the largest it accepts while large sizes are refused.
inline constexpr std::uint32_t default_tpdu_size = 2048;
inline constexpr std::uint8_t default_size_code = 11;
/// The size assumed for a CR without the parameter when the strict setting is off.
inline constexpr std::uint32_t unstated_tpdu_size = 65536;

/// The code of a TPDU size: 7 plus the number of times size / 128 halves while above 1.
std::uint8_t size_code(std::uint32_t size);
constexpr std::uint32_t size_of_code(std::uint8_t code) {
    return std::uint32_t{1} << code;
}

/// The most user data one DT carries at a negotiated TPDU size.
constexpr std::size_t dt_data_limit(std::uint32_t tpdu_size) {
    return std::min<std::size_t>(tpdu_size - 3, dt_data_ceiling);
}

/// The source references of CR, CC and DR (`RK6Ref`): 1 to 65535, then 1 again. One serves every connection.
class ReferenceCounter {
public:
    std::uint16_t next() {
        if (++last_ == 0) last_ = 1;
        return last_;
    }
    void set_last(std::uint16_t last) { last_ = last; }

private:
    std::uint16_t last_ = 0;
};

/// What a CR carries besides the user data.
struct CrFields {
    std::uint16_t source_reference = 0;
    OctetSpan calling_tsel;
    OctetSpan called_tsel;
    bool propose_size = true;  ///< `RK6_Strict_ISO8073_TpduSzCR`: propose 2048 and no additional options.
};

/// The TPKT header and CR in front of `user_data_length` octets; empty when a TSEL passes 32 octets or the CR
/// would pass 128 octets.
std::optional<Octets> cr_header(const CrFields& fields, std::size_t user_data_length);

/// The TPKT header and CC in front of `user_data_length` octets (at most 32).
Octets cc_header(std::uint16_t peer_reference, std::uint16_t source_reference, std::uint32_t tpdu_size,
                 std::size_t user_data_length);

/// The TPKT header and DT in front of `user_data_length` octets (at most `dt_data_ceiling`).
Octets dt_header(std::size_t user_data_length, bool end_of_tsdu);

/// The TPKT header and DT in front of `user_data_length` octets (at most `dt_data_ceiling`), in place.
using DtHeader = std::array<std::uint8_t, dt_header_size>;
DtHeader dt_header_octets(std::size_t user_data_length, bool end_of_tsdu);

/// Cuts a TSDU of `size` octets into the DTs that carry it at a negotiated TPDU size and hands each to `take` as its
/// header and the offset and length of its slice, with whether it is the last: all but the last full, the last with
/// the EOT octet given. No data gives one empty DT. Stops when `take` answers false, and answers whether every DT was
/// taken.
template <class Take>
bool each_dt_slice(std::size_t size, std::uint32_t tpdu_size, bool end_of_tsdu, Take take) {
    const std::size_t limit = dt_data_limit(tpdu_size);
    std::size_t from = 0;
    do {
        const std::size_t length = std::min(size - from, limit);
        const bool last = from + length == size;
        if (!take(dt_header_octets(length, last && end_of_tsdu), from, length, last)) return false;
        from += length;
    } while (from < size);
    return true;
}

/// `each_dt_slice` over octets at hand: each DT is handed over as its header and its slice of the TSDU.
template <class Take>
bool each_dt(OctetSpan tsdu, std::uint32_t tpdu_size, bool end_of_tsdu, Take take) {
    return each_dt_slice(tsdu.size(), tpdu_size, end_of_tsdu,
                         [&](const DtHeader& header, std::size_t from, std::size_t length, bool last) {
                             return take(header, tsdu.subspan(from, length), last);
                         });
}

/// A TSDU as the DTs that carry it, each in its TPKT, as `each_dt` cuts it.
std::vector<Octets> dt_packets(OctetSpan tsdu, std::uint32_t tpdu_size, bool end_of_tsdu);

/// A whole DR TPDU in its TPKT.
Octets dr_tpkt(std::uint16_t peer_reference, std::uint16_t source_reference, std::uint8_t reason);

}  // namespace kesta::rfc1006
