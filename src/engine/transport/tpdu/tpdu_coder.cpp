#include "engine/transport/tpdu/tpdu_coder.h"

#include <array>
#include <initializer_list>

#include "base/octet_writer.h"
#include "engine/kernel/octet_strings.h"
#include "engine/transport/tpdu/checksum.h"
#include "engine/transport/tpdu/tpdu_codes.h"

namespace kesta::transport {
namespace {

/// `pchk`: the checksum parameter with its value zeroed, as it is summed.
constexpr std::array<std::uint8_t, 4> pchk{parameter::checksum, 2, 0, 0};
/// The most octets a header may have: LI is one octet and 255 is reserved (ISO 8073 clause 13.2.1).
constexpr std::size_t header_limit = 255;
constexpr std::uint8_t version_1 = 0x01;

/// One parameter of a variable part; an empty value leaves it out.
struct Parameter {
    std::uint8_t code;
    OctetSpan value;
};

/// A TPDU header being assembled: LI, then the fixed part, then the variable part.
class Header {
public:
    /// Starts with the fixed part after LI.
    explicit Header(OctetSpan fixed) { out_.u8(0).octets(fixed); }

    /// Adds the checksum parameter, first of the variable part.
    void add_checksum() {
        checksum_at_ = out_.size() + 2;
        out_.octets(pchk);
    }
    void add(std::initializer_list<Parameter> parameters) {
        for (const Parameter& parameter : parameters)
            if (!parameter.value.empty()) out_.u8(parameter.code).length_prefixed(parameter.value);
    }
    void add_ready_coded(OctetSpan octets) { out_.octets(octets); }

    /// Sets LI, fills in the checksum over the header and `covered` (null: the header alone) and prepends the header
    /// to the chain.
    BufferStatus prepend(BufferChain& chain, const kernel::bcb* covered) {
        if (!out_.ok()) return BufferStatus::shortage;
        MutableOctetSpan header = out_.written();
        header[0] = static_cast<std::uint8_t>(header.size() - 1);
        if (checksum_at_ != 0) codchk(header, checksum_at_, covered);
        const auto size = static_cast<std::int32_t>(header.size());
        if (kernel::osispcb(chain, -size) != BufferStatus::done) return BufferStatus::shortage;
        kernel::osigwkb(*chain, size, kernel::Xcopyosi, header.data());
        return BufferStatus::done;
    }

private:
    std::array<std::uint8_t, header_limit> area_{};
    OctetWriter out_{area_};
    std::size_t checksum_at_ = 0;
};

/// `tcod`: completes a header with the checksum, the parameters and the ready-coded ones, and prepends it. The data
/// is first joined into one buffer: a TPDU leaves as one NSDU, and its checksum covers all of it.
BufferStatus tcod(BufferChain& chain, OctetSpan fixed, std::initializer_list<Parameter> parameters,
                  const HeaderAdditions& additions) {
    Header header{fixed};
    if (additions.cd_chksum) header.add_checksum();
    header.add(parameters);
    header.add_ready_coded(additions.tcdtrsp);
    chain = kernel::single_buffer(std::move(chain));
    return header.prepend(chain, chain.get());
}

/// The fixed part of a TPDU that carries a sequence number: code, DST-REF, the number with its mark, and for an AK
/// of the extended numberings the credit.
class NumberedFixedPart {
public:
    NumberedFixedPart(std::uint8_t code, std::uint16_t dst_ref) { out_.u8(code).u16(dst_ref); }
    NumberedFixedPart(const NumberedFixedPart&) = delete;
    NumberedFixedPart& operator=(const NumberedFixedPart&) = delete;

    NumberedFixedPart& number(std::uint8_t mark, std::uint32_t nr, Numbering numbering) {
        if (numbering == Numbering::normal) {
            out_.u8(static_cast<std::uint8_t>(mark | (nr & normal_number_mask)));
            return *this;
        }
        const std::uint32_t value = (nr & extended_number_mask) | (mark != 0 ? extended_mark : 0);
        if (numbering == Numbering::extended)
            out_.u32(value);
        else
            little_endian(value, 4);
        return *this;
    }
    NumberedFixedPart& credit(std::uint16_t cdt, Numbering numbering) {
        if (numbering == Numbering::extended) out_.u16(cdt);
        if (numbering == Numbering::alternative) little_endian(cdt, 2);
        return *this;
    }
    OctetSpan octets() const { return out_.written(); }

private:
    void little_endian(std::uint32_t value, int width) {
        for (int shift = 0; shift < width * 8; shift += 8) out_.u8(static_cast<std::uint8_t>(value >> shift));
    }

    std::array<std::uint8_t, 9> area_{};
    OctetWriter out_{area_};
};

/// The credit nibble of the code octet: only the normal numbering carries it there.
std::uint8_t code_with_credit(std::uint8_t code, std::uint16_t cdt, Numbering numbering) {
    return numbering == Numbering::normal ? static_cast<std::uint8_t>(code | (cdt & tpdu_code::credit_mask)) : code;
}

}  // namespace

BufferStatus tblddr(BufferChain& chain, std::uint16_t dst_ref, std::uint16_t src_ref, std::uint8_t reason,
                    const HeaderAdditions& additions) {
    std::array<std::uint8_t, 6> fixed{};
    OctetWriter{fixed}.u8(tpdu_code::dr).u16(dst_ref).u16(src_ref).u8(reason);
    return tcod(chain, fixed, {}, additions);
}

BufferStatus tblddc(BufferChain& chain, std::uint16_t dst_ref, std::uint16_t src_ref,
                    const HeaderAdditions& additions) {
    std::array<std::uint8_t, 5> fixed{};
    OctetWriter{fixed}.u8(tpdu_code::dc).u16(dst_ref).u16(src_ref);
    return tcod(chain, fixed, {}, additions);
}

BufferStatus tbldrj(BufferChain& chain, std::uint16_t dst_ref, std::uint8_t cdt, std::uint32_t nr) {
    NumberedFixedPart fixed{code_with_credit(tpdu_code::rj, cdt, Numbering::normal), dst_ref};
    fixed.number(0, nr, Numbering::normal);
    return Header{fixed.octets()}.prepend(chain, nullptr);
}

BufferStatus tbldak(BufferChain& chain, std::uint16_t dst_ref, std::uint16_t cdt, std::uint32_t nr,
                    const HeaderAdditions& additions, Numbering numbering) {
    NumberedFixedPart fixed{code_with_credit(tpdu_code::ak, cdt, numbering), dst_ref};
    fixed.number(0, nr, numbering).credit(cdt, numbering);
    // An AK carries no data: its checksum covers the header alone.
    Header header{fixed.octets()};
    if (additions.cd_chksum) header.add_checksum();
    header.add_ready_coded(additions.tcdtrsp);
    return header.prepend(chain, nullptr);
}

BufferStatus tbldea(BufferChain& chain, std::uint16_t dst_ref, std::uint32_t nr, const HeaderAdditions& additions,
                    Numbering numbering) {
    NumberedFixedPart fixed{tpdu_code::ea, dst_ref};
    fixed.number(0, nr, numbering);
    return tcod(chain, fixed.octets(), {}, additions);
}

BufferStatus tbld0dt(BufferChain& chain, std::uint8_t eot) {
    // `hdta0`: a class 0 DT has no DST-REF, and its TPDU-NR is always 0.
    const std::array<std::uint8_t, 2> fixed{tpdu_code::dt, static_cast<std::uint8_t>(eot & end_of_tsdu)};
    return Header{fixed}.prepend(chain, nullptr);
}

BufferStatus tbld2dt(BufferChain& chain, std::uint16_t dst_ref, std::uint8_t eot, std::uint32_t nr, bool cd_chksum,
                     Numbering numbering) {
    NumberedFixedPart fixed{tpdu_code::dt, dst_ref};
    fixed.number(static_cast<std::uint8_t>(eot & end_of_tsdu), nr, numbering);
    return tcod(chain, fixed.octets(), {}, {.cd_chksum = cd_chksum});
}

BufferStatus tblded(BufferChain& chain, std::uint16_t dst_ref, std::uint32_t nr, const HeaderAdditions& additions,
                    Numbering numbering) {
    NumberedFixedPart fixed{tpdu_code::ed, dst_ref};
    fixed.number(end_of_tsdu, nr, numbering);
    return tcod(chain, fixed.octets(), {}, additions);
}

BufferStatus tblder(BufferChain& chain, std::uint16_t dst_ref, std::uint8_t cause, OctetSpan invalid,
                    const HeaderAdditions& additions) {
    std::array<std::uint8_t, 4> fixed{};
    OctetWriter{fixed}.u8(tpdu_code::er).u16(dst_ref).u8(cause);
    return tcod(chain, fixed, {{parameter::invalid_tpdu, invalid}}, additions);
}

BufferStatus tbldud(BufferChain& chain, OctetSpan calling, OctetSpan called, bool cd_chksum) {
    constexpr std::array<std::uint8_t, 1> fixed{0x40};
    return tcod(chain, fixed, {{parameter::calling_tsap, calling}, {parameter::called_tsap, called}},
                {.cd_chksum = cd_chksum});
}

BufferChain copy_of(const BufferChain& tpdu) {
    BufferChain copy;
    if (tpdu && kernel::osicpyb(copy, *tpdu) != BufferStatus::done) copy.reset();
    return copy;
}

BufferStatus tbldcrcc(BufferChain& chain, const ConnectFields& fields, const HeaderAdditions& additions) {
    const std::uint8_t opts = fields.opts;
    auto class_octet = static_cast<std::uint8_t>(
        (opts & (class_option::class_mask | class_option::extended_formats)) |
        ((opts & class_option::no_explicit_flow_control) != 0 ? wire_class_option::no_explicit_flow_control : 0));
    auto code = static_cast<std::uint8_t>(fields.code | (fields.cdt & tpdu_code::credit_mask));

    const std::array<std::uint8_t, 1> plpdu{size_code(fields.size)};
    std::array<std::uint8_t, 1> pvn{version_1};
    std::array<std::uint8_t, 1> paos{};
    std::array<std::uint8_t, 2> pcla{};
    OctetSpan version, options, alternatives;
    if (opts != 0) {
        paos[0] = opts & additional_option::expedited;
        if ((opts & class_option::class4_marker) != 0 && (opts & class_option::checksum) == 0)
            paos[0] |= additional_option::no_checksum;
        options = paos;
        if (fields.code == tpdu_code::cr) {
            version = pvn;
            std::size_t count = 0;
            if ((opts & class_option::class0_alternative) != 0) pcla[count++] = 0x00;
            if ((opts & class_option::class_mask) == class_option::class4_or_3) pcla[count++] = class_option::class3;
            alternatives = OctetSpan{pcla}.first(count);
        } else if ((class_octet & wire_class_option::no_explicit_flow_control) != 0) {
            code &= tpdu_code::type_mask;
        }
    }
    // Class 4 travels as 0x40 (ISO 8073 clause 13.3.3); 0x60 and 0x70 are only this system's codings.
    if ((opts & class_option::class4_marker) != 0) class_octet &= 0x4F;

    std::array<std::uint8_t, 6> fixed{};
    OctetWriter{fixed}.u8(code).u16(fields.dst_ref).u16(fields.src_ref).u8(class_octet);
    return tcod(chain, fixed,
                {{parameter::tpdu_size, plpdu},
                 {parameter::version, version},
                 {parameter::additional_options, options},
                 {parameter::alternative_classes, alternatives},
                 {parameter::calling_tsap, fields.calling},
                 {parameter::called_tsap, fields.called}},
                additions);
}

}  // namespace kesta::transport
