/*
 * Translates X.25 facilities between the coded field and the NPI QOS records, in both directions.
 * Decoding walks the field one facility at a time and stores each in the record chosen by the
 * form, remembering whether the DTE marker has been passed, because some facilities count only
 * after it. Coding goes the other way: the basic facilities first, then those of the form, then
 * the address extensions, all collected by one writer that puts the length octet in front at the
 * end.
 */
#include "modules/stackmux/access/x25/facilities.h"

#include <algorithm>

#include "base/octet_reader.h"
#include "base/octet_writer.h"
#include "base/semi_octets.h"
#include "engine/service/x25_facilities.h"

namespace kesta::x25 {
namespace {

/// A facility field of this size or more, length octet included, cannot be a call's (X.25 clause 7.1: 109 octets).
constexpr std::size_t longest_field = 110;
// Fills the parameter octets for which the QOS record has no value to offer.
constexpr std::uint8_t not_given = 0xFF;

namespace code = service::x25_facility;
using code::fast_select_bit;
using code::restricted_response_bit;
using code::reverse_charging_bit;

// Reads two octets, high one first. The caller makes sure that `first + 1` lies within the
// parameters.
std::int32_t word(OctetSpan parameters, std::size_t first) {
    return parameters[first] << 8 | parameters[first + 1];
}

/// The decoder's view of the record being filled.
class QosFiller {
public:
    // Both records exist as members, but only the one that `form` selects is handed out by
    // `octets`. Code that touches a form's own fields must ask `range()` first, or its values are
    // lost.
    explicit QosFiller(QosForm form) : form_(form) {}

    npi::X25Facilities& x25() { return form_ == QosForm::range ? range_.x25 : selection_.x25; }
    bool range() const { return form_ == QosForm::range; }
    npi::QosRange& range_record() { return range_; }
    npi::QosSelection& selection_record() { return selection_; }
    Octets octets() const { return to_octets(range() ? octets_of(range_) : octets_of(selection_)); }

    /// Appends a facility to the DTE facilities, the marker first; false when they do not fit.
    bool append_dte_facility(std::uint8_t facility, OctetSpan parameters, bool variable) {
        // These facilities are kept in coded form, so that they can be put back into a field
        // unchanged. The first one pays for the marker as well: a variable facility with 3
        // parameter octets needs 2 + 1 + 1 + 3 = 7 octets, and a second one like it needs 5 more.
        // The room is checked before anything is written, so a refusal leaves the record as it
        // was.
        npi::X25Facilities& part = x25();
        std::size_t length = part.dte_facilities_length;
        const std::size_t needed = (length == 0 ? 2 : 0) + 1 + (variable ? 1 : 0) + parameters.size();
        if (length + needed > sizeof part.dte_facilities) return false;
        if (length == 0) {
            part.dte_facilities[length++] = code::marker;
            part.dte_facilities[length++] = code::dte_marker;
        }
        part.dte_facilities[length++] = facility;
        if (variable) part.dte_facilities[length++] = static_cast<std::uint8_t>(parameters.size());
        std::copy(parameters.begin(), parameters.end(), part.dte_facilities + length);
        part.dte_facilities_length = static_cast<std::uint8_t>(length + parameters.size());
        return true;
    }

private:
    QosForm form_;
    npi::QosRange range_;
    npi::QosSelection selection_;
};

// The record has room for one group, so a later group facility in the same field replaces an
// earlier one.
void set_group(npi::X25Facilities& part, std::uint8_t kind, std::uint8_t high, std::uint8_t low) {
    part.cug_kind = kind;
    part.cug_index[0] = high;
    part.cug_index[1] = low;
}

/// Takes one facility into the record; false when it is malformed.
bool take_facility(QosFiller& qos, std::uint8_t facility, OctetSpan parameters, bool after_marker, bool variable) {
    // The cases that index the parameters without a size test rely on the fixed length the caller
    // has taken for that facility; those of variable length test it themselves.
    npi::X25Facilities& part = qos.x25();
    switch (facility) {
    case code::reverse_charging:
        part.reverse_charging = (parameters[0] & reverse_charging_bit) != 0;
        // The restricted response bit has a meaning only with fast select, so without that it is
        // ignored.
        if ((parameters[0] & fast_select_bit) != 0) {
            part.fast_select = 1;
            part.restricted_response = (parameters[0] & restricted_response_bit) != 0;
        }
        return true;
    case code::throughput: {
        // The calling direction is in the low half and the called one in the high half. An octet
        // of 0xDA gives class 10, 9600 bit/s, for calling and class 13, 64000 bit/s, for called.
        const std::int32_t calling = npi_throughput[low_half(parameters[0])];
        const std::int32_t called = npi_throughput[high_half(parameters[0])];
        if (qos.range()) {
            qos.range_record().throughput_calling_target = calling;
            qos.range_record().throughput_called_target = called;
        } else {
            qos.selection_record().throughput_calling = calling;
            qos.selection_record().throughput_called = called;
        }
        return true;
    }
    case code::closed_group:
    // A one-octet index is stored with a high octet of 0, which the coder later takes as the sign
    // for the short form.
    case code::closed_group_outgoing: set_group(part, npi::closed_group, 0, parameters[0]); return true;
    case code::called_modified: part.called_modified = parameters[0]; return true;
    case code::minimum_throughput:
        // Outside its place after the marker, or for the selection form, which has no minimum, the
        // facility is passed over without failing the field.
        if (after_marker && qos.range()) {
            qos.range_record().throughput_calling_minimum = npi_throughput[low_half(parameters[0])];
            qos.range_record().throughput_called_minimum = npi_throughput[high_half(parameters[0])];
        }
        return true;
    case code::expedited:
    case code::called_extension:
    case code::calling_extension: return qos.append_dte_facility(facility, parameters, variable);
    case code::bilateral_group: set_group(part, npi::bilateral_group, parameters[0], parameters[1]); return true;
    case code::packet_size:
        part.packet_size[0] = parameters[1];
        part.packet_size[1] = parameters[0];
        return true;
    case code::window_size:
        part.window_size[0] = parameters[1];
        part.window_size[1] = parameters[0];
        return true;
    case code::rpoa_basic:
        // The count is in digits, four of them in the two octets.
        part.rpoa_count = 4;
        part.rpoa[0] = parameters[0];
        part.rpoa[1] = parameters[1];
        return true;
    case code::closed_group_extended:
    case code::closed_group_outgoing_extended:
        set_group(part, npi::closed_group, parameters[0], parameters[1]);
        return true;
    case code::transit_delay:
        // The range form takes its delays from the end-to-end facility only, so this one is
        // dropped there.
        if (!qos.range()) qos.selection_record().transit_delay = word(parameters, 0);
        return true;
    case code::redirection: {
        if (parameters.size() < 2) return false;
        const std::uint8_t count = parameters[1];
        // The second octet counts digits, two of which share an octet: a count of 5 needs 3
        // octets, so at least 5 parameter octets in all. Both the record's field and the received
        // parameters must hold them before anything is stored.
        const std::size_t octets = (count + 1u) / 2;
        if (octets > sizeof part.redirected || octets > parameters.size() - 2) return false;
        part.redirection_reason = parameters[0];
        part.redirected_count = count;
        if (count >= 2) {
            std::copy_n(parameters.begin() + 2, octets, part.redirected);
            // With an odd count the last low semi-octet is padding and is cleared.
            if (count % 2 == 1) part.redirected[octets - 1] &= high_semi_octet;
        }
        return true;
    }
    case code::rpoa_extended: {
        // A longer list is cut to what the record holds, and the digit count is cut with it so
        // that the two agree.
        const std::size_t octets = std::min(parameters.size(), sizeof part.rpoa);
        part.rpoa_count = static_cast<std::uint8_t>(std::min<std::size_t>(2 * parameters.size(), 2 * sizeof part.rpoa));
        std::copy_n(parameters.begin(), octets, part.rpoa);
        return true;
    }
    case code::network_user:
        if (parameters.size() > sizeof part.nui) return false;
        part.nui_length = static_cast<std::uint8_t>(parameters.size());
        std::copy(parameters.begin(), parameters.end(), part.nui);
        return true;
    case code::end_to_end_delay:
        // Before the marker the facility is ignored, even if its parameters are too short.
        if (!after_marker) return true;
        if (parameters.size() < 4) return false;
        if (qos.range()) {
            // The first two octets are skipped; the target follows them, and a maximum comes last
            // only when there are exactly 6 octets.
            qos.range_record().transit_delay_target = word(parameters, 2);
            if (parameters.size() == 6) qos.range_record().transit_delay_maximum = word(parameters, 4);
        } else {
            qos.selection_record().transit_delay = word(parameters, 2);
        }
        return true;
    case code::priority:
    case code::protection: return false;
    // An unknown facility can be passed over because the caller has already taken its parameters
    // off the reader.
    default: return true;
    }
}

/// Walks the facilities of a field whose length octet is right; false at the first malformed one.
bool decode_facilities(QosFiller& qos, OctetSpan facilities) {
    OctetReader reader{facilities};
    bool after_marker = false;
    while (!reader.empty()) {
        const std::uint8_t facility = *reader.u8();
        // An extended code is refused before its parameters are looked for, which ends the walk.
        if (facility == code::extended) return false;
        const auto fixed = code::fixed_parameter_length(facility);
        // A facility without a fixed length carries its own length octet. Either way nothing is
        // returned when fewer octets remain than are needed, and the field is malformed.
        const auto parameters = fixed ? reader.take(*fixed) : reader.length_prefixed();
        if (!parameters) return false;
        const OctetSpan values = *parameters;
        if (facility == code::marker) {
            // Only the DTE marker is accepted; a marker with any other value makes the field
            // malformed.
            if (values[0] != code::dte_marker) return false;
            after_marker = true;
            continue;
        }
        // `!fixed` tells the record's DTE facilities whether to write the length octet again,
        // since it is no longer part of `values`.
        if (!take_facility(qos, facility, values, after_marker, !fixed)) return false;
    }
    return true;
}

/// The facility field being coded.
class FieldWriter {
public:
    void add(std::initializer_list<std::uint8_t> octets) { add(OctetSpan{octets.begin(), octets.size()}); }
    // A facility is passed here whole, code and parameters together, so one that does not fit is
    // dropped whole and the walk over the rest stays in step. A smaller one that comes later may
    // still be added.
    void add(OctetSpan octets) {
        // A facility that would make the field longer than its length octet can say is left out.
        if (facilities_.size() + octets.size() > UINT8_MAX) return;
        append(facilities_, octets);
    }
    void variable(std::uint8_t facility, OctetSpan parameters) {
        Octets whole{facility, static_cast<std::uint8_t>(parameters.size())};
        append(whole, parameters);
        add(whole);
    }
    /// The marker, before the first facility that follows it.
    void marker() {
        // The octets go out at most once from here, so each facility that belongs behind the
        // marker can simply call this first.
        if (!marked_) add({code::marker, code::dte_marker});
        marked_ = true;
    }
    Octets field() const {
        // Without facilities there is no field at all, rather than a field with a length octet of
        // 0.
        if (facilities_.empty()) return {};
        Octets field{static_cast<std::uint8_t>(facilities_.size())};
        append(field, facilities_);
        return field;
    }

private:
    Octets facilities_;
    bool marked_ = false;
};

void code_basic_facilities(FieldWriter& out, const npi::X25Facilities& part) {
    // Three flags share one parameter octet, so a single facility is written when at least one of
    // them is set.
    if (part.fast_select || part.restricted_response || part.reverse_charging) {
        std::uint8_t value = 0;
        if (part.fast_select) value |= fast_select_bit;
        if (part.restricted_response) value |= restricted_response_bit;
        if (part.reverse_charging) value |= reverse_charging_bit;
        out.add({code::reverse_charging, value});
    }
    if (part.presence & npi::sizes_present) out.add({code::packet_size, part.packet_size[0], part.packet_size[1]});
    if (part.presence & npi::windows_present) out.add({code::window_size, part.window_size[0], part.window_size[1]});
    // A length beyond the record's own array is treated as no value, so that a bad count in the
    // record never reads past it. The other counted fields below are guarded in the same way.
    if (part.nui_length != 0 && part.nui_length <= sizeof part.nui)
        out.variable(code::network_user, OctetSpan{part.nui, part.nui_length});
    if (part.rpoa_count != 0 && part.rpoa_count <= 2 * sizeof part.rpoa) {
        // Up to 4 digits fit the two octets of the basic form. More take the extended one, where 5
        // digits occupy (5 + 1) / 2 = 3 octets.
        if (part.rpoa_count <= 4) {
            out.add({code::rpoa_basic, part.rpoa[0], part.rpoa[1]});
        } else {
            out.variable(code::rpoa_extended, OctetSpan{part.rpoa, (part.rpoa_count + 1u) / 2});
        }
    }
    if (part.cug_kind == npi::closed_group) {
        // The high octet decides the form: an index of {0, 7} goes out as the one-octet facility
        // with 7, and {1, 7} as the extended one with both octets.
        if (part.cug_index[0] != 0) {
            out.add({code::closed_group_extended, part.cug_index[0], part.cug_index[1]});
        } else {
            out.add({code::closed_group, part.cug_index[1]});
        }
    } else if (part.cug_kind == npi::bilateral_group) {
        out.add({code::bilateral_group, part.cug_index[0], part.cug_index[1]});
    }
    if (part.called_modified != 0) out.add({code::called_modified, part.called_modified});
    // The alternate reason is used only when the first is 0; with both 0 no redirection is coded,
    // whatever the digit count says.
    const std::uint8_t reason =
        part.redirection_reason != 0 ? part.redirection_reason : part.redirection_reason_alternate;
    const std::size_t redirected = (part.redirected_count + 1u) / 2;
    if (reason != 0 && redirected <= sizeof part.redirected) {
        Octets parameters{reason, part.redirected_count};
        parameters.insert(parameters.end(), part.redirected, part.redirected + redirected);
        out.variable(code::redirection, parameters);
    }
    // This string is copied as it stands and begins with its own marker, so the basic facilities,
    // which belong before a marker, must all be written by now.
    if (part.dte_facilities_length != 0 && part.dte_facilities_length <= sizeof part.dte_facilities)
        out.add(OctetSpan{part.dte_facilities, part.dte_facilities_length});
}

bool given(std::int32_t value) {
    return value != npi::QOS_UNKNOWN;
}

// Packs the classes as the decoder unpacks them, called in the high half: 9600 calling and 64000
// called give 0xDA. A rate that is not in the table is coded as class 0.
std::uint8_t throughput_classes(std::int32_t calling, std::int32_t called) {
    return static_cast<std::uint8_t>(npidcthru(called) << 4 | npidcthru(calling));
}

void code_range_facilities(FieldWriter& out, const npi::QosRange& qos) {
    // One octet holds both directions, so the facility is left out unless both rates are known.
    if (given(qos.throughput_calling_target) && given(qos.throughput_called_target)) {
        out.marker();
        out.add({code::throughput, throughput_classes(qos.throughput_calling_target, qos.throughput_called_target)});
    }
    if (given(qos.throughput_calling_minimum) && given(qos.throughput_called_minimum)) {
        out.marker();
        out.add({code::minimum_throughput,
                 throughput_classes(qos.throughput_calling_minimum, qos.throughput_called_minimum)});
    }
    if (given(qos.transit_delay_target)) {
        out.marker();
        const auto target = static_cast<std::uint16_t>(qos.transit_delay_target.value());
        // The target sits behind two filler octets, where the decoder looks for it. A target of
        // 300 is coded as FF FF 01 2C, and a maximum of 500 adds 01 F4, making the 6 octets by
        // which the decoder recognises a maximum. Only the low 16 bits of each value are sent.
        Octets parameters{not_given, not_given, static_cast<std::uint8_t>(target >> 8),
                          static_cast<std::uint8_t>(target)};
        if (given(qos.transit_delay_maximum)) {
            const auto maximum = static_cast<std::uint16_t>(qos.transit_delay_maximum.value());
            parameters.push_back(static_cast<std::uint8_t>(maximum >> 8));
            parameters.push_back(static_cast<std::uint8_t>(maximum));
        }
        out.variable(code::end_to_end_delay, parameters);
    }
    // A field with this facility cannot be read back by `npicdqos`, which stops at it and reports
    // the field as malformed.
    if (given(qos.priority_target)) {
        out.marker();
        const Octets parameters{static_cast<std::uint8_t>(qos.priority_target.value()),  not_given, not_given,
                                static_cast<std::uint8_t>(qos.priority_minimum.value()), not_given, not_given};
        out.variable(code::priority, parameters);
    }
}

// An accepted call has one agreed value for each quality, so there are no minimum rates and the
// delay facility stays at 4 octets.
void code_selection_facilities(FieldWriter& out, const npi::QosSelection& qos) {
    if (given(qos.throughput_calling) && given(qos.throughput_called)) {
        out.marker();
        out.add({code::throughput, throughput_classes(qos.throughput_calling, qos.throughput_called)});
    }
    if (given(qos.transit_delay)) {
        out.marker();
        const auto delay = static_cast<std::uint16_t>(qos.transit_delay.value());
        const Octets parameters{not_given, not_given, static_cast<std::uint8_t>(delay >> 8),
                                static_cast<std::uint8_t>(delay)};
        out.variable(code::end_to_end_delay, parameters);
    }
    if (given(qos.priority)) {
        out.marker();
        out.variable(code::priority, Octets{static_cast<std::uint8_t>(qos.priority.value())});
    }
}

void code_extension(FieldWriter& out, std::uint8_t facility, const AddressExtension* extension) {
    // A length of 1 is just the digit count, which is what the conversion of a record without an
    // extension yields; nothing is coded for it.
    if (extension == nullptr || extension->length <= 1) return;
    out.marker();
    out.variable(facility, extension->view());
}

}  // namespace

std::uint8_t npidcthru(std::int32_t rate) {
    // The table has several entries of 0, and the first match wins, so a rate of 0 gives class 0;
    // 9600 gives 10.
    for (std::size_t throughput_class = 0; throughput_class < std::size(npi_throughput); ++throughput_class)
        if (npi_throughput[throughput_class] == rate) return static_cast<std::uint8_t>(throughput_class);
    return 0;
}

DecodedQos npicdqos(const OctetSpan* field, QosForm form) {
    QosFiller qos{form};
    if (field == nullptr) return {};
    // The size includes the length octet, so 109 octets pass and 110 do not. No record is returned
    // in that case.
    if (field->size() >= longest_field) return {FacilityDecoding::too_long, {}};
    // The length octet must match the octets that follow exactly. A field of the single octet 0 is
    // valid and yields a record with its initial values, while a view with no octets is malformed.
    const bool whole = !field->empty() && (*field)[0] == field->size() - 1;
    const bool decoded = whole && decode_facilities(qos, field->subspan(1));
    return {decoded ? FacilityDecoding::decoded : FacilityDecoding::malformed, qos.octets()};
}

Octets npidcqos(OctetSpan record, QosForm form, const AddressExtension* calling, const AddressExtension* called) {
    FieldWriter out;
    if (form == QosForm::range) {
        if (record.size() < sizeof(npi::QosRange)) return {};
        const auto qos = read_padded_record<npi::QosRange>(record);
        code_basic_facilities(out, qos.x25);
        code_range_facilities(out, qos);
    } else {
        if (record.size() < sizeof(npi::QosSelection)) return {};
        const auto qos = read_padded_record<npi::QosSelection>(record);
        code_basic_facilities(out, qos.x25);
        code_selection_facilities(out, qos);
    }
    // The extensions come last because they belong behind the marker, which is written here if no
    // QOS value has brought it yet.
    code_extension(out, code::calling_extension, calling);
    code_extension(out, code::called_extension, called);
    return out.field();
}

}  // namespace kesta::x25
