#include "engine/session/spdu_decoder.h"

#include <algorithm>
#include <optional>

#include "base/octet_reader.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/service/session_primitives.h"
#include "engine/session/context.h"
#include "engine/session/spdu.h"
#include "engine/session/spdu_encoder.h"

namespace kesta::session {
namespace {

using kernel::BufferStatus;
namespace si_up = kesta::service::session_indication;

constexpr std::uint8_t long_length_mark = 0xFF;
constexpr std::size_t longest_serial = 6;
constexpr std::size_t longest_selector = 16;
constexpr std::size_t longest_connect_accept_item = 25;
constexpr std::size_t longest_connect_accept_sub_item = 6;
constexpr std::size_t longest_capability = 256;
constexpr std::size_t longest_v1_abort_data = 9;
constexpr std::size_t longest_abort_reflect = 9;
constexpr std::size_t longest_sub_item75 = 512;
constexpr std::size_t kept_capability_octets = 15;
constexpr std::size_t any_length = 0xFFFF;
constexpr std::uint8_t highest_capability_sub_item = 75;
constexpr std::uint8_t capability_flags_item = 74;
constexpr std::uint8_t capability_marker_item = 75;
constexpr std::array<std::uint8_t, 4> capability_marker{0x9B, 0x31, 0x20, 0x4B};
/// The first parameter of a CN or AC may not be a bare reference item (ISO 8327-1: they belong in
/// PGI 1).
constexpr std::uint8_t first_reference_item = 9;
constexpr std::uint8_t last_reference_item = 15;

/// The serial number of a text of digits, or -2 when an octet is not a digit (`sdecsn`).
std::int64_t sdecsn(OctetSpan digits) {
    std::int64_t value = 0;
    for (std::uint8_t digit : digits) {
        if (digit < '0' || digit > '9') return -2;
        value = value * 10 + (digit - '0');
    }
    return value;
}

/// The outcome of a parameter search.
enum class Search { found, absent, error };

struct Parameter {
    Search result = Search::absent;
    std::size_t offset = 0;  ///< Of the value, from the start of the TSDU.
    OctetSpan value;

    bool found() const { return result == Search::found; }
    bool error() const { return result == Search::error; }
};

/// A SPDU header: identifier and the extent of its parameter field.
struct Header {
    std::uint8_t si = 0;
    std::size_t field_start = 0;
    std::size_t field_length = 0;

    std::size_t end() const { return field_start + field_length; }
};

class Decoder {
public:
    Decoder(spdurec& record, const kernel::bcb& tsdu, OctetSpan whole) : record_(record), tsdu_(tsdu), whole_(whole) {}

    SpduKind run();

private:
    std::optional<Header> header_at(std::size_t offset, bool long_length_allowed = true) const;
    void enter(const Header& header);
    Parameter slkfor(std::uint8_t code, std::size_t minimum, std::size_t maximum);
    /// The transport disconnect parameter: the keep flag, and its octet where the SPDU's reason is that octet (AB).
    bool lkreus(bool mandatory, std::uint8_t* octet = nullptr);
    bool one_octet(std::uint8_t code, std::uint8_t& into);
    bool two_octets(std::uint8_t code, std::array<std::uint8_t, 2>& into);
    bool refuses_one_octet(std::uint8_t code);
    bool sdeccpt();
    bool serial_number(bool mandatory);
    bool user_data_into(std::uint8_t code, BufferChain& into, bool last);
    bool field_done() const { return field_.empty(); }
    bool ends_tsdu() const { return current_.end() == whole_.size(); }
    BufferChain slice(std::size_t offset, std::size_t length);
    BufferChain rest_from(std::size_t offset) { return slice(offset, whole_.size() - offset); }

    SpduKind sdcnac(SpduKind kind);
    bool connect_accept_item();
    SpduKind sdcogt();
    SpduKind sdcopt();
    SpduKind sync_point(const Header& header);
    SpduKind sdcasr(SpduKind kind);
    bool linking_information();
    SpduKind dcrsra(SpduKind kind);
    SpduKind sdcex(SpduKind kind);
    SpduKind release_spdu(SpduKind kind);
    SpduKind abort_spdu();
    SpduKind prepare_spdu();

    spdurec& record_;
    const kernel::bcb& tsdu_;
    OctetSpan whole_;
    std::size_t limit_ = version1_user_data;
    Header current_;
    OctetSpan field_octets_;
    OctetReader field_;
    std::uint8_t versions_ = 0;  ///< Proposed or accepted by PGI 5 of CN, AC, RF.
    bool shortage_ = false;
};

std::optional<Header> Decoder::header_at(std::size_t offset, bool long_length_allowed) const {
    OctetReader in{whole_.subspan(std::min(offset, whole_.size()))};
    if (in.remaining() < 2) return std::nullopt;
    Header header{*in.u8(), 0, *in.u8()};
    if (header.field_length == long_length_mark) {
        if (!long_length_allowed) return std::nullopt;
        auto length = in.u16();
        if (!length || *length < long_length_mark) return std::nullopt;
        header.field_length = *length;
    }
    header.field_start = offset + in.position();
    if (header.field_length > in.remaining()) return std::nullopt;
    return header;
}

void Decoder::enter(const Header& header) {
    current_ = header;
    field_octets_ = whole_.subspan(header.field_start, header.field_length);
    field_ = OctetReader{field_octets_};
}

Parameter Decoder::slkfor(std::uint8_t code, std::size_t minimum, std::size_t maximum) {
    const Parameter missing{minimum > 0 ? Search::error : Search::absent};
    while (!field_.empty()) {
        const std::size_t start = field_.position();
        if (field_.remaining() < 2) return {Search::error};
        const std::uint8_t found_code = *field_.u8();
        std::size_t length = *field_.u8();
        if (length == long_length_mark) {
            auto long_length = field_.u16();
            if (!long_length || *long_length < long_length_mark) return {Search::error};
            length = *long_length;
        }
        if (length > field_.remaining()) return {Search::error};
        if (found_code > code) {
            field_ = OctetReader{field_octets_};
            field_.skip(start);
            return missing;
        }
        if (found_code == code) {
            const std::size_t offset = current_.field_start + field_.position();
            const OctetSpan value = *field_.take(length);
            if (length == 0 && minimum == 0) return {Search::absent};
            if (length < minimum || length > maximum) return {Search::error};
            return {Search::found, offset, value};
        }
        field_.skip(length);
    }
    return missing;
}

bool Decoder::lkreus(bool mandatory, std::uint8_t* octet) {
    const Parameter found = slkfor(pi::transport_disconnect, mandatory ? 1 : 0, 1);
    if (found.error()) return false;
    if (found.found()) {
        if (octet != nullptr) *octet = found.value[0];
        if ((found.value[0] & disconnect_bit::release) == 0) record_.sdflag = 1;
    }
    return true;
}

bool Decoder::one_octet(std::uint8_t code, std::uint8_t& into) {
    const Parameter found = slkfor(code, 0, 1);
    if (found.found()) into = found.value[0];
    return !found.error();
}

bool Decoder::two_octets(std::uint8_t code, std::array<std::uint8_t, 2>& into) {
    const Parameter found = slkfor(code, 0, 2);
    if (found.error() || (found.found() && found.value.size() != 2)) return false;
    if (found.found()) into = {found.value[0], found.value[1]};
    return true;
}

bool Decoder::refuses_one_octet(std::uint8_t code) {
    const Parameter found = slkfor(code, 0, any_length);
    return found.error() || (found.found() && found.value.size() == 1);
}

bool Decoder::sdeccpt() {
    record_.sdext.length = 1;
    record_.sdext.octets[0] = 0;
    const Parameter found = slkfor(pi::capability, 0, longest_capability);
    if (found.error()) return false;
    if (!found.found()) return true;
    std::uint8_t flags = 0;
    OctetReader items{found.value};
    while (items.remaining() > 2) {
        const std::uint8_t code = *items.u8();
        std::size_t length = *items.u8();
        if (length == long_length_mark) {
            auto long_length = items.u16();
            if (!long_length) break;
            length = *long_length;
        }
        if (length > items.remaining() || code > highest_capability_sub_item) break;
        const OctetSpan value = *items.take(length);
        if (code == capability_marker_item) {
            if (length <= longest_sub_item75 && std::search(value.begin(), value.end(), capability_marker.begin(),
                                                            capability_marker.end()) != value.end()) {
                flags |= capability_flag::item75_marker;
            }
            break;
        }
        if (code == capability_flags_item && !value.empty()) {
            flags = static_cast<std::uint8_t>((flags & ~capability_flag::item74_bit0) |
                                              (value[0] & capability_flag::item74_bit0));
        }
    }
    const std::size_t kept = std::min(found.value.size(), kept_capability_octets);
    record_.sdext.length = static_cast<std::uint8_t>(kept + 1);
    record_.sdext.octets[0] = flags;
    std::copy_n(found.value.begin(), kept, record_.sdext.octets + 1);
    return true;
}

bool Decoder::serial_number(bool mandatory) {
    const Parameter found = slkfor(pi::serial_number, mandatory ? 1 : 0, longest_serial);
    if (found.error()) return false;
    if (found.found()) record_.sdsn = sdecsn(found.value);
    return true;
}

bool Decoder::user_data_into(std::uint8_t code, BufferChain& into, bool last) {
    const Parameter found = slkfor(code, 0, limit_);
    if (found.error()) return false;
    if (last && !field_done()) return false;
    if (found.found()) into = slice(found.offset, found.value.size());
    return !shortage_;
}

BufferChain Decoder::slice(std::size_t offset, std::size_t length) {
    BufferChain part;
    if (length == 0) return part;
    if (kernel::osicpyb(part, tsdu_) != BufferStatus::done) {
        shortage_ = true;
        return {};
    }
    if (offset > 0) kernel::osiremb(part, static_cast<std::int32_t>(offset));
    if (kernel::osistlb(part, static_cast<std::int32_t>(length)) != BufferStatus::done) {
        shortage_ = true;
        return {};
    }
    return part;
}

SpduKind Decoder::run() {
    record_.sdhdrlen = static_cast<std::uint8_t>(std::min(whole_.size(), record_.sdhdr.size()));
    std::copy_n(whole_.begin(), record_.sdhdrlen, record_.sdhdr.begin());
    limit_ = (record_.sdver & version::two) ? version2_user_data : version1_user_data;
    const auto header = header_at(0);
    if (!header) return SpduKind::refused;
    enter(*header);
    const std::uint8_t spdu_si = header->si;
    if ((spdu_si == si::connect || spdu_si == si::accept) && !field_octets_.empty() &&
        field_octets_[0] >= first_reference_item && field_octets_[0] <= last_reference_item) {
        return SpduKind::refused;
    }
    switch (spdu_si) {
    case si::give_tokens: return sdcogt();
    case si::please_tokens: return sdcopt();
    case si::typed_data:
    case si::expedited: {
        if (ends_tsdu()) return SpduKind::refused;
        record_.sdudata = rest_from(current_.end());
        if (shortage_) return SpduKind::refused;
        return spdu_si == si::typed_data ? SpduKind::typed_data : SpduKind::expedited;
    }
    default: break;
    }
    if (!ends_tsdu()) return SpduKind::refused;
    switch (spdu_si) {
    case si::prepare: return prepare_spdu();
    case si::connect: return sdcnac(SpduKind::connect);
    case si::accept: return sdcnac(SpduKind::accept);
    case si::refuse: return sdcnac(SpduKind::refuse);
    case si::finish: return release_spdu(SpduKind::finish);
    case si::disconnect: return release_spdu(SpduKind::disconnect);
    case si::not_finished: return release_spdu(SpduKind::not_finished);
    case si::abort: return abort_spdu();
    case si::give_control:
        if (record_.sdver & version::two) {
            const Parameter found = slkfor(pi::user_data, 0, limit_);
            if (found.found()) record_.sdaux = slice(found.offset, found.value.size());
        }
        return shortage_ ? SpduKind::refused : SpduKind::give_control;
    case si::abort_accept: return field_done() ? SpduKind::abort_accept : SpduKind::refused;
    case si::give_control_ack: return field_done() ? SpduKind::give_control_ack : SpduKind::refused;
    default: return SpduKind::refused;
    }
}

SpduKind Decoder::prepare_spdu() {
    const Parameter found = slkfor(pi::prepare_type, 1, 1);
    if (!found.found()) return SpduKind::refused;
    switch (found.value[0]) {
    case prepare::major_sync_ack: return SpduKind::prepare_major_sync_ack;
    case prepare::resynchronize: return SpduKind::prepare_resynchronize;
    case prepare::resynchronize_ack: return SpduKind::prepare_resynchronize_ack;
    case prepare::abort: return SpduKind::prepare_abort;
    default: return SpduKind::refused;
    }
}

SpduKind Decoder::release_spdu(SpduKind kind) {
    if (!lkreus(false) || refuses_one_octet(pi::version_number)) return SpduKind::refused;
    if (!user_data_into(pi::user_data, record_.sdudata, false)) return SpduKind::refused;
    return kind;
}

SpduKind Decoder::abort_spdu() {
    if (!lkreus(true, &record_.sdreason)) return SpduKind::refused;
    if (refuses_one_octet(pi::version_number)) return SpduKind::refused;
    const Parameter reflect = slkfor(pi::reflect_parameter, 0, longest_abort_reflect);
    if (reflect.error() || (reflect.found() && !(record_.sdreason & disconnect_bit::protocol_error))) {
        return SpduKind::refused;
    }
    const Parameter data = slkfor(pi::user_data, 0, (record_.sdver & version::two) ? limit_ : longest_v1_abort_data);
    if (data.error() || (data.found() && !(record_.sdreason & disconnect_bit::user_abort))) return SpduKind::refused;
    if (data.found()) {
        if (record_.sdver & version::two) {
            record_.sdudata = slice(data.offset, data.value.size());
            if (shortage_) return SpduKind::refused;
        } else {
            record_.sdabudata.assign(data.value);
        }
    }
    return SpduKind::abort;
}

bool Decoder::connect_accept_item() {
    const Parameter item = slkfor(pi::connect_accept_item, 0, longest_connect_accept_item);
    if (item.error()) return false;
    if (!item.found()) {
        versions_ = version::one;
        return true;
    }
    versions_ = 0;
    bool protocol_options = false;
    OctetReader in{item.value};
    while (!in.empty()) {
        auto code = in.u8();
        auto length = in.u8();
        if (!code || !length || *length > longest_connect_accept_sub_item) return false;
        auto value = in.take(*length);
        if (!value) return false;
        if (value->empty()) continue;
        switch (*code) {
        case pi::protocol_options:
            record_.sdpopt = (*value)[0] & 1;
            protocol_options = true;
            break;
        case pi::tsdu_maximum_size: break;
        case pi::version_number: versions_ = (*value)[0] & 3; break;
        case pi::initial_serial_number: record_.sdsn = sdecsn(*value); break;
        case pi::token_setting: record_.sdtkset = (*value)[0]; break;
        default: return false;
        }
    }
    return protocol_options;
}

SpduKind Decoder::sdcnac(SpduKind kind) {
    const Parameter identifier = slkfor(pi::connection_identifier, 0, longest_connection_identifier);
    if (identifier.error()) return SpduKind::refused;
    if (identifier.found()) record_.sdaux = slice(identifier.offset, identifier.value.size());
    if (!connect_accept_item()) return SpduKind::refused;
    if (kind == SpduKind::connect) {
        record_.sdver = versions_;
        limit_ = version1_user_data;
    } else if (kind == SpduKind::accept) {
        record_.sdver &= versions_;
        if (record_.sdver == (version::one | version::two)) record_.sdver = version::two;
        limit_ = (record_.sdver & version::two) ? version2_user_data : version1_user_data;
    }
    if (record_.sdver == 0) return SpduKind::refused;
    if (!one_octet(pi::srv_options, record_.sdpi8) || !one_octet(pi::token_item, record_.sdtoken) || !lkreus(false) ||
        !two_octets(pi::session_user_requirements, record_.sdsur)) {
        return SpduKind::refused;
    }
    if (kind == SpduKind::refuse) {
        const Parameter reason = slkfor(pi::reason_code, 0, limit_ + 1);
        if (reason.error()) return SpduKind::refused;
        if (reason.found()) {
            record_.sdreason = reason.value[0];
            record_.sdudata = slice(reason.offset + 1, reason.value.size() - 1);
        }
    } else {
        const Parameter calling = slkfor(pi::calling_selector, 0, longest_selector);
        if (calling.error()) return SpduKind::refused;
        if (calling.found()) record_.sdcalling.assign(calling.value);
        const Parameter called = slkfor(pi::called_selector, 0, longest_selector);
        if (called.error()) return SpduKind::refused;
        if (called.found()) record_.sdcalled.assign(called.value);
    }
    if (kind == SpduKind::accept && (record_.sdsur[1] & fu::half_duplex) && (record_.sdsur[1] & fu::duplex)) {
        return SpduKind::refused;
    }
    if (!sdeccpt()) return SpduKind::refused;
    if (kind == SpduKind::refuse) return field_done() && !shortage_ ? kind : SpduKind::refused;
    const Parameter data = slkfor(pi::user_data, 0, limit_);
    if (data.error()) return SpduKind::refused;
    if (data.found()) {
        record_.sdudata = slice(data.offset, data.value.size());
    } else if (kind == SpduKind::connect && (versions_ & version::two)) {
        const Parameter extended = slkfor(pi::extended_user_data, 0, version2_user_data);
        if (extended.error() || (extended.found() && extended.value.size() < version1_user_data)) {
            return SpduKind::refused;
        }
        if (extended.found()) record_.sdudata = slice(extended.offset, extended.value.size());
    }
    // The user data is the last parameter (ISO 8327-1); nothing may trail it.
    if (!field_done()) return SpduKind::refused;
    return shortage_ ? SpduKind::refused : kind;
}

SpduKind Decoder::sdcogt() {
    const Parameter tokens = slkfor(pi::token_item, 0, 1);
    if (tokens.error()) return SpduKind::refused;
    if (tokens.found()) {
        record_.sdtoken = tokens.value[0] & record_.sdtkmask;
        if (record_.sdtoken == 0) return SpduKind::refused;
    }
    if (!field_done()) {
        if (!(record_.sdver & version::two)) return SpduKind::refused;
        const Parameter data = slkfor(pi::user_data, 1, limit_);
        if (!data.found() || !field_done() || !ends_tsdu()) return SpduKind::refused;
        record_.sdaux = slice(data.offset, data.value.size());
        return shortage_ ? SpduKind::refused : SpduKind::give_tokens;
    }
    if (ends_tsdu()) return record_.sdtoken != 0 ? SpduKind::give_tokens : SpduKind::lone_token_spdu;
    // The SPDU behind the GT is read from the TSDU itself, wherever the GT's parameters left it.
    const auto second = header_at(current_.end());
    if (!second) return SpduKind::refused;
    enter(*second);
    switch (second->si) {
    case si::data:
        if (second->field_length != 0 || ends_tsdu()) return SpduKind::refused;
        record_.sdudata = rest_from(current_.end());
        return shortage_ ? SpduKind::refused : SpduKind::data;
    case si::minor_sync:
    case si::minor_sync_ack:
    case si::major_sync: return sync_point(*second);
    case si::activity_start: return sdcasr(SpduKind::activity_start);
    case si::activity_resume: return sdcasr(SpduKind::activity_resume);
    default: break;
    }
    if (record_.sdtoken != 0) return SpduKind::refused;
    switch (second->si) {
    case si::activity_interrupt:
    case si::activity_discard: {
        if (!one_octet(pi::reason_code, record_.sdreason) || !ends_tsdu()) return SpduKind::refused;
        const bool interrupt = second->si == si::activity_interrupt;
        record_.sdprim = interrupt ? si_up::activity_interrupt : si_up::activity_discard;
        record_.sdstate = interrupt ? state::resynchronize_indicated : state::discard_indicated;
        return sdcex(interrupt ? SpduKind::activity_interrupt : SpduKind::activity_discard);
    }
    case si::resynchronize: return dcrsra(SpduKind::resynchronize);
    case si::capability_data:
        if (!two_octets(pi::memory_capacity, record_.sdcapa) || !sdeccpt() ||
            !user_data_into(pi::user_data, record_.sdudata, true) || !ends_tsdu()) {
            return SpduKind::refused;
        }
        return SpduKind::capability_data;
    default: return SpduKind::refused;
    }
}

SpduKind Decoder::sync_point(const Header& header) {
    std::uint8_t sync_type = 0;
    if (!one_octet(pi::sync_type, sync_type)) return SpduKind::refused;
    record_.sdflag = static_cast<std::uint8_t>((sync_type & 1) << 7);
    if (!serial_number(true)) return SpduKind::refused;
    const std::uint8_t data_code = header.si == si::minor_sync_ack ? pi::minor_ack_user_data : pi::user_data;
    if (!user_data_into(data_code, record_.sdudata, true)) return SpduKind::refused;
    if (!ends_tsdu()) {
        // Extended concatenation: a DT with user information may follow (ISO 8327-1).
        const auto data = header_at(current_.end(), false);
        if (!data || data->si != si::data || data->end() == whole_.size()) return SpduKind::refused;
        record_.sdaux = rest_from(data->end());
        if (shortage_) return SpduKind::refused;
    }
    switch (header.si) {
    case si::minor_sync: return SpduKind::minor_sync;
    case si::minor_sync_ack: record_.sdtoken |= 0x80; return SpduKind::minor_sync_ack;
    default: return record_.sdflag ? SpduKind::major_sync : SpduKind::activity_end;
    }
}

bool Decoder::linking_information() {
    const Parameter linking = slkfor(pi::linking_information, 3, longest_linking_information);
    if (!linking.found()) return false;
    OctetReader items{linking.value};
    std::size_t before_serial = 0;
    int items_before = 0;
    while (!items.empty()) {
        const std::size_t start = items.position();
        auto code = items.u8();
        auto length_octet = items.u8();
        if (!code || !length_octet) return false;
        std::size_t length = *length_octet;
        if (length == long_length_mark) {
            auto high = items.u8();
            auto low = items.u8();
            if (!high || !low || *high != 0) return false;
            length = *low;
        }
        auto value = items.take(length);
        if (!value) return false;
        if (*code == pi::serial_number) {
            if (!items.empty() || value->empty() || value->size() > longest_serial || items_before == 0) return false;
            record_.sdsn = sdecsn(*value);
            if (record_.sdsn == -2) return false;
            before_serial = start;
            record_.sdaux = slice(linking.offset, before_serial);
            return !shortage_;
        }
        ++items_before;
    }
    return false;
}

SpduKind Decoder::sdcasr(SpduKind kind) {
    const bool resume = kind == SpduKind::activity_resume;
    record_.sdprim = resume ? si_up::activity_resume_or_resynchronize : si_up::activity_start;
    if (resume && (!linking_information() || !ends_tsdu())) return SpduKind::refused;
    const Parameter interworking = slkfor(pi::interworking, 0, longest_serial);
    if (interworking.error()) return SpduKind::refused;
    if (interworking.found()) record_.sdflag = interworking.value[0];
    const Parameter id = slkfor(pi::activity_identifier, 1, 6);
    if (!id.found()) return SpduKind::refused;
    record_.sdactid.assign(id.value);
    if (!one_octet(pi::document_type, record_.sdpi48) || !sdeccpt()) return SpduKind::refused;
    if (!user_data_into(pi::user_data, record_.sdudata, false) || !ends_tsdu()) return SpduKind::refused;
    return kind;
}

SpduKind Decoder::dcrsra(SpduKind kind) {
    record_.sdtkset = 0xFF;
    if (!one_octet(pi::token_setting, record_.sdtkset)) return SpduKind::refused;
    if (kind == SpduKind::resynchronize) {
        const Parameter type = slkfor(pi::resync_type, 1, 1);
        if (!type.found() || type.value[0] > 2) return SpduKind::refused;
        record_.sdflag = type.value[0];
    }
    if (!serial_number(true) || !user_data_into(pi::user_data, record_.sdudata, true) || !ends_tsdu()) {
        return SpduKind::refused;
    }
    return kind;
}

SpduKind Decoder::sdcex(SpduKind kind) {
    if (record_.sdver & version::two) {
        BufferChain data;
        if (!user_data_into(pi::user_data, data, false) || !ends_tsdu()) return SpduKind::refused;
        if (data) record_.sdaux = std::move(data);
    }
    return kind;
}

SpduKind Decoder::sdcopt() {
    const Parameter tokens = slkfor(pi::token_item, 0, 1);
    if (tokens.error()) return SpduKind::refused;
    if (tokens.found()) record_.sdtoken = tokens.value[0] & record_.sdtkmask;
    if (!user_data_into(pi::user_data, record_.sdaux, true)) return SpduKind::refused;
    if (record_.sdtoken == 0) record_.sdaux.reset();
    if (ends_tsdu()) return record_.sdtoken != 0 ? SpduKind::please_tokens : SpduKind::lone_token_spdu;
    const auto second = header_at(current_.end());
    if (!second) return SpduKind::refused;
    enter(*second);
    switch (second->si) {
    case si::minor_sync_ack:
    case si::major_sync_ack: {
        const std::uint8_t data_code = second->si == si::minor_sync_ack ? pi::minor_ack_user_data : pi::user_data;
        if (!serial_number(true) || !user_data_into(data_code, record_.sdudata, true) || !ends_tsdu()) {
            return SpduKind::refused;
        }
        return second->si == si::minor_sync_ack ? SpduKind::minor_sync_ack : SpduKind::major_sync_ack;
    }
    case si::resynchronize_ack: return dcrsra(SpduKind::resynchronize_ack);
    case si::exception_report: {
        record_.sdprim = si_up::provider_exception;
        // The reflected octets are whatever the SPDU holds (ISO 8327-1).
        const Parameter reflect = slkfor(pi::reflect_parameter, 1, any_length);
        return reflect.found() && ends_tsdu() ? SpduKind::exception_report : SpduKind::refused;
    }
    case si::exception_data: {
        record_.sdprim = si_up::user_exception;
        const Parameter reason = slkfor(pi::reason_code, 1, 1);
        if (!reason.found()) return SpduKind::refused;
        record_.sdreason = reason.value[0];
        if (!user_data_into(pi::user_data, record_.sdudata, true) || !ends_tsdu()) return SpduKind::refused;
        return SpduKind::exception_data;
    }
    case si::activity_discard_ack:
        record_.sdprim = si_up::activity_discard_confirm;
        record_.sdstate = state::discarding;
        if (!ends_tsdu()) return SpduKind::refused;
        return sdcex(SpduKind::activity_discard_ack);
    case si::activity_interrupt_ack:
        record_.sdprim = si_up::activity_interrupt_confirm;
        record_.sdstate = state::resynchronizing;
        if (!ends_tsdu()) return SpduKind::refused;
        return sdcex(SpduKind::activity_interrupt_ack);
    case si::capability_data_ack: {
        const Parameter accept = slkfor(pi::accept_parameter, 0, 6);
        if (accept.error()) return SpduKind::refused;
        if (accept.found()) record_.sdpopt = accept.value[0];
        record_.sdcapa = {0x00, 0x01};
        if (!two_octets(pi::memory_capacity, record_.sdcapa)) return SpduKind::refused;
        record_.sdcapa[0] &= 0x0F;
        if (!sdeccpt() || !user_data_into(pi::user_data, record_.sdudata, true) || !ends_tsdu()) {
            return SpduKind::refused;
        }
        return SpduKind::capability_data_ack;
    }
    default: return SpduKind::refused;
    }
}

}  // namespace

SpduKind sdecode(spdurec& record, BufferChain tsdu) {
    const std::uint8_t mask = record.sdtkmask;
    const std::uint8_t versions = record.sdver;
    record = spdurec{};
    record.sdtkmask = mask;
    record.sdver = versions;
    tsdu = kernel::single_buffer(std::move(tsdu));
    if (!tsdu) return SpduKind::refused;
    const Octets whole = chain_octets(tsdu);
    Decoder decoder{record, *tsdu, whole};
    const SpduKind kind = decoder.run();
    if (kind == SpduKind::refused) {
        record.sdaux.reset();
        record.sdudata.reset();
    }
    return kind;
}

}  // namespace kesta::session
