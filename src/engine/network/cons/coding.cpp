/*
 * Writes and reads the X.25 facility field and the entity's own blocks, both of which are runs of
 * elements made of a code, a length octet where the code does not fix the length, and a parameter.
 * Two coders write the network and the DTE facilities, each within a budget of its own. Both
 * decoders split their input with `read_element` and store what they find in a `Decoded`. On an
 * error they stop at once, and what was stored before it remains.
 */
#include "engine/network/cons/coding.h"

#include "base/octet_reader.h"
#include "engine/service/x25_facilities.h"

namespace kesta::cons {
namespace {

namespace facility = kesta::service::x25_facility;
/// The parameter of the expedited data negotiation facility: bit 0, expedited data wanted.
constexpr std::uint8_t expedited_wanted = 0x01;
/// The bit of the connection's option word that asks for expedited data.
constexpr std::uint16_t expedited_option = 0x0001;
using facility::fixed_parameter_length;

/// One facility or element as received.
struct Element {
    std::uint8_t code;
    // A view into the received field, valid only as long as that field is.
    OctetSpan parameter;
};

/// Reads the next element; empty when it runs past the end of the field.
std::optional<Element> read_element(OctetReader& in) {
    const auto code = in.u8();
    if (!code) return std::nullopt;
    // The code decides the framing: either it fixes the parameter's length, or a length octet
    // comes next. Unknown elements can therefore be stepped over too.
    const auto length = fixed_parameter_length(*code);
    const auto parameter = length ? in.take(*length) : in.length_prefixed();
    if (!parameter) return std::nullopt;
    return Element{*code, *parameter};
}

/// Writes facilities into one coder's budget of `facility_budget` octets.
class FacilityWriter {
public:
    explicit FacilityWriter(Octets& out) : out_(out) {}

    void put(std::uint8_t code, OctetSpan parameter) {
        // One octet for the code, one more for the length if the code does not fix it, then the
        // parameter: 5 octets of variable length cost 7.
        const std::size_t size = 1 + (fixed_parameter_length(code) ? 0 : 1) + parameter.size();
        if (size > left_) {
            // An element that does not fit is left out whole, never cut. Later and smaller ones
            // may still be written, but the flag stays set, so `result` reports the loss at the
            // end.
            full_ = true;
            return;
        }
        left_ -= size;
        put_element(out_, code, parameter);
    }
    void put(std::uint8_t code, std::uint8_t value) { put(code, OctetSpan{&value, 1}); }
    int result() const { return full_ ? coding_error::no_room : coding_error::none; }

private:
    Octets& out_;
    // Counts only what this writer adds. Octets that were already in `out` do not reduce it.
    std::size_t left_ = facility_budget;
    bool full_ = false;
};

template <std::size_t Capacity>
bool keep(CountedOctets<Capacity>& field, OctetSpan parameter) {
    // False means that the parameter does not fit the field, which callers report as malformed.
    return field.assign(parameter);
}

std::array<std::uint8_t, 2> pair_of(OctetSpan parameter) {
    // Checks no length, so it may only be used for codes whose parameter has two octets.
    return {parameter[0], parameter[1]};
}

/// One facility of the network part of the field (X.25 clause 7.2).
int decode_network_facility(const Element& element, Decoded& decoded) {
    const OctetSpan p = element.parameter;
    switch (element.code) {
    case facility::reverse_charging:
        // The bit can only switch the flag on. A clear bit leaves the value that was there before.
        if ((p[0] & facility::reverse_charging_bit) != 0) decoded.profile.reverse_charging = true;
        if ((p[0] & facility::fast_select_bit) != 0) {
            // Fast select with restriction on the response is not a service this entity can give.
            if ((p[0] & facility::restricted_response_bit) != 0) return coding_error::malformed;
            decoded.flags.fast_select = true;
        }
        return 0;
    case facility::throughput: decoded.qos.throughput_class = p[0]; return 0;
    case facility::closed_group:
    case facility::closed_group_outgoing:
    case facility::bilateral_group:
    case facility::closed_group_extended:
    case facility::closed_group_outgoing_extended:
        // A nonzero length shows that a group was already stored: a field may name one user group,
        // in whichever form. The code is kept along with it, so that a call coded from this
        // profile uses the same form.
        if (decoded.profile.user_group_length != 0) return coding_error::malformed;
        decoded.profile.user_group_code = element.code;
        decoded.profile.user_group_length = static_cast<std::uint8_t>(p.size());
        std::copy(p.begin(), p.end(), decoded.profile.user_group.begin());
        return 0;
    case facility::called_modified: decoded.information.address_modified = p[0]; return 0;
    case facility::packet_size: decoded.qos.packet_sizes = pair_of(p); return 0;
    case facility::window_size: decoded.qos.window_sizes = pair_of(p); return 0;
    case facility::transit_delay: decoded.qos.transit_delay = pair_of(p); return 0;
    case facility::call_duration: return keep(decoded.information.call_duration, p) ? 0 : coding_error::malformed;
    case facility::segment_count: return keep(decoded.information.segment_count, p) ? 0 : coding_error::malformed;
    case facility::redirection: return keep(decoded.information.redirection, p) ? 0 : coding_error::malformed;
    case facility::monetary_unit: return keep(decoded.information.monetary_unit, p) ? 0 : coding_error::malformed;
    // Facilities that are not handled are ignored, not refused. This also covers DTE codes that
    // arrive before any marker.
    default: return 0;
    }
}

/// One CCITT-specified DTE facility (X.25 annex G).
int decode_dte_facility(const Element& element, Decoded& decoded) {
    const OctetSpan p = element.parameter;
    switch (element.code) {
    case facility::minimum_throughput: decoded.qos.minimum_throughput_class = p[0]; return 0;
    case facility::expedited:
        // Only bit 0 of the parameter is looked at.
        if ((p[0] & expedited_wanted) != 0) decoded.flags.expedited = true;
        return 0;
    case facility::called_extension: return keep(decoded.extensions.called, p) ? 0 : coding_error::malformed;
    case facility::calling_extension: return keep(decoded.extensions.calling, p) ? 0 : coding_error::malformed;
    case facility::end_to_end_delay: return keep(decoded.qos.end_to_end_delay, p) ? 0 : coding_error::malformed;
    case facility::priority: return keep(decoded.qos.priority, p) ? 0 : coding_error::malformed;
    case facility::protection: return keep(decoded.qos.protection, p) ? 0 : coding_error::malformed;
    default: return 0;
    }
}

// The marker's parameter other than `facility::dte_marker` opens facilities of another network, which are skipped.

}  // namespace

void put_element(Octets& out, std::uint8_t code, OctetSpan parameter) {
    out.push_back(code);
    // The length must fit one octet; callers keep parameters within 255.
    if (!fixed_parameter_length(code)) out.push_back(static_cast<std::uint8_t>(parameter.size()));
    append(out, parameter);
}

// The profile bits decide which facilities may appear at all, and the kind of packet narrows them
// further. A value that is not set is simply not written. The result tells whether everything
// fitted the budget.
int code_network_facilities(Octets& out, const QosRecord& qos, const CallProfile* profile,
                            const FacilityInformation& information, const CodingSituation& situation) {
    FacilityWriter writer{out};
    const auto bits = situation.profile_bits;
    const bool call = situation.packet == CodingSituation::Packet::call;
    if ((bits & profile_bit::size_negotiation) != 0) {
        if (qos.packet_sizes) writer.put(facility::packet_size, *qos.packet_sizes);
        if (qos.window_sizes) writer.put(facility::window_size, *qos.window_sizes);
    }
    if ((bits & profile_bit::throughput) != 0 && qos.throughput_class)
        writer.put(facility::throughput, *qos.throughput_class);
    // A user group is written on a call only. Without a stored code the length picks the form: 1
    // octet gives the basic closed group, any other length the extended one.
    if (call && profile != nullptr && profile->user_group_length != 0) {
        const std::uint8_t code = profile->user_group_code != 0     ? profile->user_group_code
                                  : profile->user_group_length == 1 ? facility::closed_group
                                                                    : facility::closed_group_extended;
        writer.put(code, OctetSpan{profile->user_group}.first(std::min<std::size_t>(profile->user_group_length, 2)));
    }
    if ((bits & profile_bit::x25_1984) != 0) {
        if (call) {
            if (qos.transit_delay) writer.put(facility::transit_delay, *qos.transit_delay);
            if (information.charging_request) writer.put(facility::charging_information, *information.charging_request);
            if (!information.user_identification.empty())
                writer.put(facility::network_user, information.user_identification.view());
        } else if (information.address_modified) {
            // Goes only into packets other than a call, whereas the three facilities above go only
            // into a call.
            writer.put(facility::called_modified, *information.address_modified);
        }
    }
    return writer.result();
}

int code_dte_facilities(Octets& out, const QosRecord& qos, const AddressExtensions& extensions,
                        const CodingSituation& situation) {
    // A fresh writer, so the DTE facilities have the full budget whatever the network facilities
    // used. No marker is written here, although `decode_facilities` understands these codes only
    // behind one.
    FacilityWriter writer{out};
    if (situation.packet == CodingSituation::Packet::call && qos.minimum_throughput_class)
        writer.put(facility::minimum_throughput, *qos.minimum_throughput_class);
    if (!qos.end_to_end_delay.empty()) writer.put(facility::end_to_end_delay, qos.end_to_end_delay.view());
    if (!extensions.called.empty()) writer.put(facility::called_extension, extensions.called.view());
    if (!extensions.calling.empty()) writer.put(facility::calling_extension, extensions.calling.view());
    if ((situation.profile_bits & profile_bit::priority_protection) != 0) {
        if (!qos.priority.empty()) writer.put(facility::priority, qos.priority.view());
        if (!qos.protection.empty()) writer.put(facility::protection, qos.protection.view());
    }
    // Written only when expedited data is wanted, so its absence means no.
    if ((situation.option & expedited_option) != 0) writer.put(facility::expedited, expedited_wanted);
    return writer.result();
}

int decode_facilities(OctetSpan field, Decoded& decoded) {
    // No field at all is valid and leaves `decoded` as it was.
    if (field.empty()) return 0;
    if (field.size() > longest_decoded_field) return coding_error::malformed;
    // Every facility behind the length octet is read, and each must end inside what arrived.
    OctetReader in{field.subspan(1)};
    // Facilities before the first marker belong to the network part. Each marker switches the part
    // for all that follows, until the next one.
    enum class Part { network, other_network, dte } part = Part::network;
    while (!in.empty()) {
        const auto element = read_element(in);
        if (!element) return coding_error::malformed;
        if (element->code == facility::marker) {
            // Any parameter other than the DTE marker starts a part whose facilities are skipped,
            // though they must still be framed correctly.
            part = element->parameter[0] == facility::dte_marker ? Part::dte : Part::other_network;
            if (part == Part::dte) decoded.flags.dte_marker = true;
            continue;
        }
        // Comes after the marker test, so a skipped part can still be ended by another marker.
        if (element->code == facility::extended || part == Part::other_network) continue;
        const int result =
            part == Part::network ? decode_network_facility(*element, decoded) : decode_dte_facility(*element, decoded);
        if (result != 0) return result;
    }
    return 0;
}

// A block has neither a leading length octet nor parts, and unlike in the facility field an
// unknown code makes it malformed. When an element occurs twice, the later one replaces the
// earlier.
int decode_block(OctetSpan block, Decoded& decoded, std::optional<OctetSpan>& user_data) {
    // Reset first, so that a caller reusing the variable cannot take old data for this block's.
    // Once set, it is a view into `block` and must not outlive it.
    user_data.reset();
    if (block.size() > longest_decoded_field) return coding_error::malformed;
    OctetReader in{block};
    while (!in.empty()) {
        const auto element = read_element(in);
        if (!element) return coding_error::malformed;
        const OctetSpan p = element->parameter;
        switch (element->code) {
        case facility::minimum_throughput: decoded.qos.minimum_throughput_class = p[0]; break;
        case block_element::message_type: decoded.flags.block_type = static_cast<BlockType>(p[0]); break;
        case block_element::disconnect_indicator: decoded.flags.disconnect_indicator = p[0]; break;
        case block_element::diagnostic: decoded.flags.diagnostic = p[0]; break;
        // Presence alone counts; the parameter is not looked at.
        case block_element::block_follows: decoded.flags.block_follows = true; break;
        case facility::called_extension:
            if (!keep(decoded.extensions.called, p)) return coding_error::malformed;
            break;
        case facility::calling_extension:
            if (!keep(decoded.extensions.calling, p)) return coding_error::malformed;
            break;
        case facility::end_to_end_delay:
            if (!keep(decoded.qos.end_to_end_delay, p)) return coding_error::malformed;
            break;
        // An element with an empty parameter still sets the value, so empty user data differs from
        // none.
        case block_element::user_data: user_data = p; break;
        default: return coding_error::malformed;
        }
    }
    return 0;
}

}  // namespace kesta::cons
