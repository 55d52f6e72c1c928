/*
 * Takes one received TPDU apart and answers with its kind, filling a caller-owned record with the
 * decoded fields. The path runs from the entry function at the end to `run`, which copies the
 * header, checks its lengths and either decodes a CR at once or first finds the connection through
 * the kernel's `spec` hook. The connection's options then decide whether the checksum is verified
 * and which numbering the header has. Fields are read from the header copy, while the buffer chain
 * itself is only cut once a TPDU is accepted or belongs to no connection.
 */
#include "engine/transport/tpdu/tpdu_decoder.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/octet_reader.h"
#include "engine/kernel/engine.h"
#include "engine/transport/tpdu/checksum.h"
#include "engine/transport/tpdu/tpdu_codes.h"
#include "platform/streams/message_block.h"

namespace kesta::transport {
namespace {

using Kind = tabpdu_kind;

/// The header of the longest acceptable TPDU: LI and `largest_li` octets.
constexpr std::size_t header_capacity = largest_li + 1;

/// The parameters permitted in the variable part of each type (ISO 8073 clause 13), besides those a class 4 AK
/// reads itself.
constexpr std::array<std::uint8_t, 1> aut_chk{parameter::checksum};
// `chkvparm` holds every AK to this list or the next one, a class 4 AK included, because `genakea`
// calls it after `read_ak_parameters`.
constexpr std::array<std::uint8_t, 3> aut_tak{parameter::checksum, parameter::subsequence_number,
                                              parameter::flow_control_confirmation};
constexpr std::array<std::uint8_t, 4> aut_tak_alternative{parameter::checksum, parameter::subsequence_number,
                                                          parameter::flow_control_confirmation,
                                                          parameter::alternative_flow_control_confirmation};
constexpr std::array<std::uint8_t, 2> aut_tdr{parameter::checksum, parameter::additional_information};

/// `nego`: the class this system may accept for the class a CR proposes (class 4 as its internal 6).
constexpr std::array<std::uint8_t, 5> nego{0, 0, 2, 3, 6};

/// The least LI of each type in the normal format: the fixed part after LI (ISO 8073 clause 13); 0 for a type this
/// system does not take.
constexpr std::uint8_t least_li(std::uint8_t code, std::uint8_t mode) {
    switch (code & tpdu_code::type_mask) {
    case tpdu_code::cr:
    case tpdu_code::cc:
    case tpdu_code::dr: return 6;
    case tpdu_code::dc: return 5;
    // A class 0 DT has only its code and the EOT octet after LI; the other classes add a two-octet
    // DST-REF.
    case tpdu_code::dt: return mode == 0 ? 2 : 4;
    case tpdu_code::ed:
    case tpdu_code::ak:
    case tpdu_code::ea:
    case tpdu_code::rj:
    // An ER has a length here so that its DST-REF is still filled in, although `decode_found` has
    // no case for it and answers `malformed`.
    case tpdu_code::er: return 4;
    default: return 0;
    }
}

/// Whether a TPDU of this type carries no data, so that only its own octets are cut (and checksummed) and what
/// follows it is another TPDU.
constexpr bool stands_alone(std::uint8_t code) {
    switch (code & tpdu_code::type_mask) {
    case tpdu_code::ea:
    case tpdu_code::rj:
    case tpdu_code::ak:
    case tpdu_code::dc: return true;
    default: return false;
    }
}

std::uint16_t big_endian16(const std::uint8_t* octets) {
    return static_cast<std::uint16_t>(octets[0] << 8 | octets[1]);
}

/// The decoding of one TPDU.
class Decoder {
public:
    // Both references must outlive `run`: what remains in the chain and what was written to the
    // record are the results the caller sees.
    Decoder(BufferChain& nsdu, std::uint8_t mode, tpdu_dec& record) : nsdu_(nsdu), mode_(mode), record_(record) {}

    Kind run();

private:
    Kind decode_found(std::uint8_t options, bool alternative);
    Kind gencrcc(Kind kind, std::uint8_t connection_options);
    Kind genakea(Kind kind, std::uint8_t options, bool alternative);
    Kind gendc();
    Kind gendr();
    Kind gendted(Kind kind, std::uint8_t options, bool alternative);
    std::optional<std::size_t> decoext(std::uint8_t options, bool alternative);
    bool chkvparm(std::size_t fixed, std::span<const std::uint8_t> permitted);
    bool read_ak_parameters(std::size_t fixed, bool alternative);

    /// The octets of the variable part after a fixed part of `fixed` octets (LI not counted).
    OctetSpan variable_part(std::size_t fixed) const { return header().subspan(1 + fixed); }
    OctetSpan header() const { return OctetSpan{header_}.first(li_ + 1U); }
    // Counts from the length taken at the start, not from the chain, so the result stays the same
    // after the header has been cut. For a type that stands alone it would also count the TPDUs
    // that follow.
    std::int32_t user_data_length() const { return length_ - li_ - 1; }
    /// Cuts the header off and hands what follows it to the record as user data.
    void take_user_data() {
        kernel::osiremb(nsdu_, li_ + 1);
        record_.udata = std::move(nsdu_);
    }
    void read_header();
    void fill_references();

    BufferChain& nsdu_;
    // 0 stands for a class 0 network connection, where a DT has the short format and ED, EA, DC,
    // AK and RJ are refused.
    std::uint8_t mode_;
    tpdu_dec& record_;
    std::int32_t length_ = 0;  ///< `ctpdulb`: the octets of the buffer.
    // As read it may be as large as 255; only after the check in `run` is it at most `largest_li`,
    // which `header` relies on to stay inside the array.
    std::int32_t li_ = 0;
    std::uint8_t code_ = 0;
    // A copy zero-filled beforehand, so an octet the buffer lacks reads as 0. Being a copy, it
    // stays readable after the chain is cut, and `decoext` can reorder it without touching the
    // buffer.
    std::array<std::uint8_t, header_capacity> header_{};
};

/// Clears every field that a TPDU fills, so that nothing of an earlier one remains.
void clear_decoded(tpdu_dec& record) {
    // The network connection and the chain in `rest` outlive a single TPDU. They are set aside
    // before the assignment, which would otherwise overwrite them with empty values.
    void* network_connection = record.nc_ctx;
    BufferChain rest = std::move(record.rest);
    record = {};
    record.nc_ctx = network_connection;
    record.rest = std::move(rest);
}

void Decoder::read_header() {
    kernel::bcb& buffer = *nsdu_;
    buffer.cursor = buffer.first_fragment->b_rptr;
    buffer.cursor_fragment = buffer.first_fragment;
    // Limits the copy to what both the buffer and the array hold. LI has not been checked yet, so
    // it cannot serve as the length here.
    const std::int32_t wanted = std::min<std::int32_t>(length_, header_capacity);
    kernel::osigwkb(buffer, wanted, kernel::Xosicopy, header_.data());
    // The copy may have advanced the cursor; it goes back to the start so that later work on the
    // buffer begins at LI again.
    buffer.cursor = buffer.first_fragment->b_rptr;
    buffer.cursor_fragment = buffer.first_fragment;
    li_ = header_[0];
    // The saved header is the shortest of three lengths: what LI claims, what arrived and what the
    // record has room for. With LI 6 but only 5 octets received, 5 are kept.
    record_.hdr_len = static_cast<std::uint8_t>(
        std::min<std::int32_t>({li_ + 1, length_, static_cast<std::int32_t>(record_.hdr.size())}));
    std::copy_n(header_.begin(), record_.hdr_len, record_.hdr.begin());
}

/// The references that the LI covers and the NSDU holds, so that even the answer to a refused, unknown or malformed
/// TPDU names the right ones.
void Decoder::fill_references() {
    const std::uint8_t least = least_li(code_, mode_);
    if (least == 0 || li_ < least) return;
    // The references lie at octets 2 to 3 and 4 to 5, counting LI as octet 0. A class 0 DT has a
    // least LI of 2 and so leaves `dst_ref` at its cleared value; an AK has 4 and gives only
    // `dst_ref`; a DC has 5 and gives both.
    if (least >= 4 && length_ >= 4) record_.dst_ref = big_endian16(&header_[2]);
    if (least >= 5 && length_ >= 6) record_.src_ref = big_endian16(&header_[4]);
}

Kind Decoder::run() {
    clear_decoded(record_);
    if (!nsdu_) return Kind::malformed;
    length_ = std::max(nsdu_->length, 0);
    if (length_ == 0) return Kind::malformed;
    read_header();
    code_ = header_[1];
    fill_references();
    // The buffer must hold LI itself and the octets it counts: LI 6 needs at least 7 octets. The
    // decoding methods index the header on the strength of this check and the next one.
    if (li_ > largest_li || length_ < 3 || length_ <= li_) return Kind::malformed;
    const std::uint8_t least = least_li(code_, mode_);
    if (least == 0 || li_ < least) return Kind::malformed;

    // A CR has no connection to look up yet, so it leaves before the lookup, and `gencrcc`
    // verifies its checksum itself.
    if ((code_ & tpdu_code::type_mask) == tpdu_code::cr) return gencrcc(Kind::cr, 0);

    // The hook may change `GCCP`, so the caller's context is put back after the lookup. It is
    // replaced by the connection's own only when one was found and the checksum held.
    void* caller_context = kernel::GCCP;
    specpar request{.dst_ref = record_.dst_ref, .decoded = &record_};
    if (kernel::GLP != nullptr && kernel::GLP->spec != nullptr) kernel::GLP->spec(spec_find_connection, &request);
    kernel::GCCP = caller_context;

    if (request.sp_ctx == nullptr) {
        // With no connection, a TPDU that can carry data is given up with its whole buffer. One
        // that stands alone loses only its LI + 1 octets, so a TPDU concatenated behind it is
        // still in the chain for the caller. Other types leave the chain as it is.
        switch (code_ & tpdu_code::type_mask) {
        case tpdu_code::ed:
        case tpdu_code::dr:
        case tpdu_code::cc:
        case tpdu_code::dt: kernel::osirelb(nsdu_); break;
        case tpdu_code::ea:
        case tpdu_code::rj:
        case tpdu_code::ak:
        case tpdu_code::dc: kernel::osiremb(nsdu_, li_ + 1); break;
        default: return Kind::malformed;
        }
        if ((code_ & tpdu_code::type_mask) == tpdu_code::cc) return Kind::cc_unknown;
        if (mode_ == 0) return Kind::malformed;
        return code_ == tpdu_code::dr ? Kind::dr_unknown : Kind::no_connection;
    }

    // For a type that stands alone the sum must stop at the end of its header; the octets of a
    // following TPDU would make a correct checksum fail.
    if ((request.sp_options & class_option::checksum) != 0 && !verchk(*nsdu_, stands_alone(code_) ? li_ + 1 : -1))
        return Kind::checksum_error;
    kernel::GCCP = request.sp_ctx;
    const Kind kind = decode_found(request.sp_options, request.sp_altfmt);
    // A malformed TPDU leaves the caller's context in place, except for a CC, whose connection
    // stays current in `GCCP`. With `protocol_error` the connection stays current too.
    if (kind == Kind::malformed && (code_ & tpdu_code::type_mask) != tpdu_code::cc) kernel::GCCP = caller_context;
    return kind;
}

Kind Decoder::decode_found(std::uint8_t options, bool alternative) {
    const bool multiplexing = mode_ != 0;
    // These types are matched on the whole octet, so a low nibble other than 0 is refused: 0xF0 is
    // a DT, 0xF1 is not. The second switch masks the nibble because CC, AK and RJ may carry credit
    // there: 0x63 is an AK with credit 3.
    switch (code_) {
    case tpdu_code::dt: return gendted(Kind::dt, options, alternative);
    case tpdu_code::dr: return gendr();
    case tpdu_code::ed:
        if (multiplexing) return gendted(Kind::ed, options, alternative);
        break;
    case tpdu_code::ea:
        if (multiplexing) return genakea(Kind::ea, options, alternative);
        break;
    case tpdu_code::dc:
        if (multiplexing) return gendc();
        break;
    default: break;
    }
    switch (code_ & tpdu_code::type_mask) {
    case tpdu_code::cc: {
        const Kind kind = gencrcc(Kind::cc, options);
        // `gencrcc` returns this kind before it takes the user data, so the buffer is still in the
        // chain and is given up here.
        if (kind == Kind::cc_class_too_high) kernel::osirelb(nsdu_);
        return kind;
    }
    case tpdu_code::ak:
        if (multiplexing) return genakea(Kind::ak, options, alternative);
        break;
    case tpdu_code::rj:
        if (multiplexing) return genakea(Kind::rj, options, alternative);
        break;
    default: break;
    }
    // An ER, a DT or ED with a low nibble, or a TPDU of classes 2 to 4 on a class 0 network connection.
    return Kind::malformed;
}

Kind Decoder::gencrcc(Kind kind, std::uint8_t connection_options) {
    const bool is_cr = kind == Kind::cr;
    const std::uint8_t class_octet = header_[6];
    record_.class_opt = class_octet;
    if ((class_octet & wire_class_option::reserved) != 0) return Kind::malformed;
    // Expedited data counts as selected until an additional options parameter says otherwise, and
    // the checksum as used when the class octet has the 0x40 bit.
    std::uint8_t options = class_option::expedited;
    if ((class_octet & wire_class_option::extended_formats) != 0) options |= class_option::extended_formats;
    if ((class_octet & 0x40) != 0) options |= class_option::checksum;
    const std::uint8_t no_flow_control =
        (class_octet & 0x20) != 0 && (class_octet & wire_class_option::no_explicit_flow_control) != 0
            ? class_option::no_explicit_flow_control
            : 0;
    std::uint8_t proposed = class_octet >> 4;
    if (proposed > 4) return is_cr ? Kind::malformed : Kind::cc_class_too_high;

    // Computed while the header is still in the chain. A failure only matters if a checksum
    // parameter turns up below; a class 4 CR without one is not refused for it.
    bool checksum_good = !is_cr || proposed != 4 || verchk(*nsdu_);
    bool checksum_computed_late = false;
    if (proposed == 0 && (user_data_length() != 0 || (code_ & tpdu_code::credit_mask) != 0)) return Kind::malformed;
    if (user_data_length() > connect_data_limit) return Kind::malformed;

    record_.cdt = code_ & tpdu_code::credit_mask;
    // Stands when the TPDU size parameter is absent.
    record_.tpdu_size = default_tpdu_size;
    std::uint8_t alternative_mark = 0;
    bool carries_checksum = false;
    OctetReader in{variable_part(6)};
    while (!in.empty()) {
        if (in.remaining() < 2) return Kind::malformed;
        const std::uint8_t code = *in.u8();
        const std::optional<OctetSpan> taken = in.take(*in.u8());
        if (!taken) return Kind::malformed;
        const OctetSpan value = *taken;
        // An empty value is skipped before the length checks below, so it counts as an absent
        // parameter rather than a malformed one.
        if (value.empty()) continue;
        switch (code) {
        case parameter::acknowledgement_time:
            if (value.size() == 2) record_.ack_time = big_endian16(value.data());
            break;
        case parameter::residual_error_rate:
            if (value.size() == 3) (void)record_.residual_err.assign(value);
            break;
        case parameter::priority:
            if (value.size() == 2) (void)record_.priority.assign(value);
            break;
        case parameter::transit_delay:
            if (value.size() == 8) (void)record_.transit_delay.assign(value);
            break;
        case parameter::throughput:
            if (value.size() == 12 || value.size() == 24) (void)record_.throughput.assign(value);
            break;
        case parameter::reassignment_time:
        case parameter::reassignment_time_alternative:
            // The reassignment time is handed over in `nr`, a field that holds the sequence number
            // for the numbered types.
            if (value.size() == 2) record_.nr = big_endian16(value.data());
            break;
        case parameter::tpdu_size: {
            if (value.size() != 1) return Kind::malformed;
            std::uint8_t size_code = value[0];
            const std::uint8_t largest = proposed == 0 ? largest_class0_size_code : largest_size_code;
            // A size code out of range makes a CC malformed, but in a CR it falls back to code 7,
            // 128 octets. Code 12 is thus accepted from class 2 and turned into 7 for class 0.
            if (size_code < smallest_size_code || size_code > largest) {
                if (!is_cr) return Kind::malformed;
                size_code = smallest_size_code;
            }
            record_.tpdu_size = size_of_code(size_code);
            break;
        }
        case parameter::calling_tsap:
            if (!record_.calling_tsel.assign(value)) return Kind::malformed;
            break;
        case parameter::called_tsap:
            if (!record_.called_tsel.assign(value)) return Kind::malformed;
            break;
        case parameter::checksum:
            carries_checksum = true;
            if (!checksum_good) return Kind::checksum_error;
            break;
        case parameter::version: break;
        case parameter::additional_options:
            if (value.size() != 1 || proposed == 0) return Kind::malformed;
            // The mask can only clear bits: expedited survives if the parameter selects it too.
            // Options 0x05 with a value of 0x00 become 0x04.
            options &=
                (value[0] & additional_option::expedited) | class_option::extended_formats | class_option::checksum;
            if (proposed == 4 && (value[0] & additional_option::no_checksum) != 0) {
                options &= ~class_option::checksum;
            } else if (!is_cr && (connection_options & class_option::checksum) == 0) {
                // `run` has already verified a CC if the connection's options ask for a checksum;
                // otherwise it is done here. The checksum parameter may already have been passed
                // by then, so the result is judged again after the loop.
                checksum_good = verchk(*nsdu_);
                checksum_computed_late = true;
            }
            break;
        case parameter::alternative_classes:
            if (proposed == 0 || !is_cr) return Kind::malformed;
            for (std::uint8_t octet : value) {
                const std::uint8_t alternative = octet >> 4;
                // An alternative may not be above the proposed class, and class 1 is no
                // alternative to class 2. Alternatives 0 and 1 both set the class 0 mark, since
                // `nego` maps class 1 to 0 as well.
                if (alternative > 4 || alternative > proposed || (alternative == 1 && proposed == 2))
                    return Kind::malformed;
                if (alternative <= 1) alternative_mark = class_option::class0_alternative;
            }
            break;
        default:
            // Unknown parameters are collected with their code and length octets, hence the room
            // for two more than the value. One that does not fit is left out without refusing the
            // TPDU.
            if (record_.xparm_len + value.size() < record_.xparm.size() - 1) {
                auto at = record_.xparm.begin() + record_.xparm_len;
                *at++ = code;
                *at++ = static_cast<std::uint8_t>(value.size());
                std::copy(value.begin(), value.end(), at);
                record_.xparm_len = static_cast<std::uint8_t>(record_.xparm_len + value.size() + 2);
            }
            break;
        }
    }
    if (checksum_computed_late && !checksum_good && carries_checksum) return Kind::checksum_error;

    take_user_data();
    std::uint8_t selected = proposed;
    if (is_cr) {
        selected = nego[proposed];
        // Class 1 is answered with class 0, so a size allowed for the proposed class may be too
        // large: code 13 gives 8192, cut here to 2048.
        if (selected == 0) record_.tpdu_size = std::min(record_.tpdu_size, largest_class0_tpdu_size);
    }
    const auto class_part = static_cast<std::uint8_t>(selected << 4 | alternative_mark);
    // A class 4 CR with a class 0 alternative and default options gives 0x60, 0x80 and 0x05,
    // together 0xE5. A CC skips `nego`, so its class 4 stays 0x40. When the class is 0 the whole
    // octet is 0, without options or alternative mark.
    record_.class_opt = (class_part & class_option::class_mask) != 0
                            ? static_cast<std::uint8_t>(class_part | no_flow_control | options)
                            : 0;
    return kind;
}

std::optional<std::size_t> Decoder::decoext(std::uint8_t options, bool alternative) {
    // The result counts the fixed octets with LI, so callers subtract 1 before using it with
    // `variable_part`: 5 is LI, code, DST-REF and a one-octet number.
    if ((options & class_option::extended_formats) == 0) return 5;
    if (li_ < 7) return std::nullopt;
    // AK and RJ carry a 16-bit credit behind the number (ISO 8073 clauses 13.7.3 and 13.8.3).
    const bool has_credit =
        (code_ & tpdu_code::type_mask) == tpdu_code::ak || (code_ & tpdu_code::type_mask) == tpdu_code::rj;
    if (has_credit && li_ < 9) return std::nullopt;
    if (alternative) {
        // The alternative numbering codes number and credit least significant octet first.
        std::reverse(header_.begin() + 4, header_.begin() + 8);
        if (code_ == tpdu_code::ak) std::swap(header_[8], header_[9]);
        std::copy_n(header_.begin(), record_.hdr_len, record_.hdr.begin());
    }
    record_.ext_nr = (std::uint32_t{header_[4]} << 24 | std::uint32_t{header_[5]} << 16 |
                      std::uint32_t{header_[6]} << 8 | header_[7]) &
                     extended_number_mask;
    if (!has_credit) return 8;
    record_.cdt = big_endian16(&header_[8]);
    return 10;
}

bool Decoder::chkvparm(std::size_t fixed, std::span<const std::uint8_t> permitted) {
    // Without this check `variable_part` could start beyond the end of the header.
    if (static_cast<std::size_t>(li_) < fixed) return false;
    OctetReader in{variable_part(fixed)};
    while (!in.empty()) {
        if (in.remaining() < 2) return false;
        const std::uint8_t code = *in.u8();
        if (std::ranges::find(permitted, code) == permitted.end()) return false;
        if (!in.take(*in.u8())) return false;
    }
    // The header is cut only after every parameter has passed, so a refused TPDU keeps it. What is
    // left is the user data or, for a type that stands alone, the next TPDU.
    kernel::osiremb(nsdu_, li_ + 1);
    return true;
}

/// The parameters of a class 4 AK (ISO 8073 clause 13.7.4): the subsequence number and the flow control
/// confirmation, each in the byte order of the connection's numbering.
bool Decoder::read_ak_parameters(std::size_t fixed, bool alternative) {
    // `ack_time` doubles as the subsequence number of an AK, 0 meaning that none was given. Codes
    // not known here are passed over; `chkvparm` refuses them afterwards.
    record_.ack_time = 0;
    record_.fcc = FlowControlConfirmation::absent;
    if (static_cast<std::size_t>(li_) < fixed) return false;
    OctetReader in{variable_part(fixed)};
    while (!in.empty()) {
        if (in.remaining() < 2) return false;
        const std::uint8_t code = *in.u8();
        const std::optional<OctetSpan> value = in.take(*in.u8());
        if (!value) return false;
        if (code == parameter::subsequence_number) {
            if (value->size() != 2) return false;
            // Octets 02 01 are 258 in the alternative numbering and 513 otherwise.
            record_.ack_time = alternative ? (*value)[0] | (*value)[1] << 8 : big_endian16(value->data());
        } else if (code == parameter::flow_control_confirmation ||
                   (alternative && code == parameter::alternative_flow_control_confirmation)) {
            record_.fcc = FlowControlConfirmation::present;
        }
    }
    return true;
}

Kind Decoder::genakea(Kind kind, std::uint8_t options, bool alternative) {
    // Remains so for an EA, an RJ and an AK below class 4; `read_ak_parameters` changes it to
    // absent or present.
    record_.fcc = FlowControlConfirmation::not_examined;
    const std::optional<std::size_t> fixed_with_li = decoext(options, alternative);
    if (!fixed_with_li) return Kind::protocol_error;
    const std::size_t fixed = *fixed_with_li - 1;
    record_.nr = header_[4] & normal_number_mask;
    // In the extended formats the credit is not in the code octet; `decoext` has already stored it
    // for an AK or RJ.
    if ((options & class_option::extended_formats) == 0) record_.cdt = code_ & tpdu_code::credit_mask;
    if (kind == Kind::ak && (options & class_option::class4_marker) != 0 && !read_ak_parameters(fixed, alternative))
        return Kind::protocol_error;
    if (kind == Kind::ea) return chkvparm(fixed, aut_chk) ? kind : Kind::protocol_error;
    const std::span<const std::uint8_t> permitted =
        alternative ? std::span<const std::uint8_t>{aut_tak_alternative} : std::span<const std::uint8_t>{aut_tak};
    return chkvparm(fixed, permitted) ? kind : Kind::protocol_error;
}

Kind Decoder::gendc() {
    return chkvparm(5, aut_chk) ? Kind::dc : Kind::protocol_error;
}

Kind Decoder::gendr() {
    // On a class 0 network connection a DR may not carry any user data; elsewhere the limit is 64
    // octets.
    if (mode_ == 0 && user_data_length() != 0) return Kind::protocol_error;
    if (user_data_length() > disconnect_data_limit) return Kind::protocol_error;
    record_.reason = header_[6];
    if (!chkvparm(6, aut_tdr)) return Kind::protocol_error;
    // `chkvparm` has cut the header, so the chain now holds just the user data.
    record_.udata = std::move(nsdu_);
    return Kind::dr;
}

Kind Decoder::gendted(Kind kind, std::uint8_t options, bool alternative) {
    const std::int32_t data = user_data_length();
    if (mode_ == 0) {
        // A class 0 DT has no variable part, and its number bits must be 0, leaving 0x00 and 0x80
        // as the valid octets.
        if (li_ != 2 || (header_[2] & ~end_of_tsdu) != 0) return Kind::protocol_error;
        if (header_[2] == 0 && data == 0) return Kind::protocol_error;
        record_.eot = header_[2];
        kernel::osiremb(nsdu_, li_ + 1);
    } else {
        if (kind == Kind::ed && (data < 1 || data > expedited_data_limit)) return Kind::protocol_error;
        const std::optional<std::size_t> fixed_with_li = decoext(options, alternative);
        if (!fixed_with_li) return Kind::protocol_error;
        // The mark is the top bit of this octet in each numbering: 0x85 in the normal one is EOT
        // with number 5. The full extended number is in `ext_nr`.
        record_.eot = header_[4] & end_of_tsdu;
        record_.nr = header_[4] & normal_number_mask;
        if (kind == Kind::ed && record_.eot == 0) return Kind::protocol_error;
        // A DT without data is accepted only if it ends a TSDU.
        if (record_.eot == 0 && data == 0) return Kind::protocol_error;
        if (!chkvparm(*fixed_with_li - 1, aut_chk)) return Kind::protocol_error;
    }
    record_.udata = std::move(nsdu_);
    return kind;
}

}  // namespace

// Each call decodes one TPDU with a fresh decoder. User data moves to the record and leaves `nsdu`
// empty; after an EA, RJ, AK or DC, `nsdu` keeps whatever followed it.
tabpdu_kind tdecode(BufferChain& nsdu, std::uint8_t mode, tpdu_dec& record) {
    return Decoder{nsdu, mode, record}.run();
}

}  // namespace kesta::transport
