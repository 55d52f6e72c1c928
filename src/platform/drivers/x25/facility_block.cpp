#include "platform/drivers/x25/facility_block.h"

#include <algorithm>

#include "base/octet_reader.h"
#include "platform/drivers/x25/packet.h"

namespace kesta::xot {
namespace {

namespace xd = x25_driver;

/// Facility codes (X.25 clause 7.3).
namespace code {
constexpr std::uint8_t marker = 0x00;
constexpr std::uint8_t charging = 0x01;  ///< Reverse charging and fast select.
constexpr std::uint8_t throughput = 0x02;
constexpr std::uint8_t closed_group = 0x03;
constexpr std::uint8_t called_modified = 0x08;
constexpr std::uint8_t bilateral_group = 0x41;
constexpr std::uint8_t packet_size = 0x42;
constexpr std::uint8_t window_size = 0x43;
constexpr std::uint8_t rpoa = 0x44;
constexpr std::uint8_t closed_group_extended = 0x47;
constexpr std::uint8_t transit_delay = 0x49;
constexpr std::uint8_t redirection = 0xC3;
constexpr std::uint8_t rpoa_extended = 0xC4;
constexpr std::uint8_t network_user = 0xC6;
}  // namespace code

constexpr std::uint8_t reverse_charging_bit = 0x01;
constexpr std::uint8_t fast_select_bit = 0x80;
constexpr std::uint8_t restricted_bit = 0x40;

void variable(Octets& out, std::uint8_t facility, OctetSpan parameters) {
    out.push_back(facility);
    out.push_back(static_cast<std::uint8_t>(parameters.size()));
    append(out, parameters);
}

/// The facilities of the X.25 part that calls and acceptances share.
Octets common_facilities(const npi::X25Facilities& part) {
    Octets out;
    if (part.fast_select || part.reverse_charging) {
        std::uint8_t value = part.reverse_charging ? reverse_charging_bit : 0;
        if (part.fast_select) value |= part.restricted_response ? fast_select_bit | restricted_bit : fast_select_bit;
        append(out, std::array{code::charging, value});
    }
    // Sizes and windows are asked for by being there: the first octet is the called DTE's direction.
    if (part.packet_size[0] != 0 || part.packet_size[1] != 0)
        append(out, std::array{code::packet_size, part.packet_size[1], part.packet_size[0]});
    if (part.window_size[0] != 0 || part.window_size[1] != 0)
        append(out, std::array{code::window_size, part.window_size[1], part.window_size[0]});
    if (part.cug_kind == npi::closed_group) {
        if (part.cug_index[0] != 0) {
            append(out, std::array{code::closed_group_extended, part.cug_index[0], part.cug_index[1]});
        } else {
            append(out, std::array{code::closed_group, part.cug_index[1]});
        }
    } else if (part.cug_kind == npi::bilateral_group) {
        append(out, std::array{code::bilateral_group, part.cug_index[0], part.cug_index[1]});
    }
    if (part.rpoa_count != 0 && part.rpoa_count <= 4) {
        append(out, std::array{code::rpoa, part.rpoa[0], part.rpoa[1]});
    } else if (part.rpoa_count > 4 && part.rpoa_count <= 2 * sizeof part.rpoa) {
        variable(out, code::rpoa_extended, OctetSpan{part.rpoa, (part.rpoa_count + 1u) / 2});
    }
    if (part.nui_length != 0 && part.nui_length <= sizeof part.nui)
        variable(out, code::network_user, OctetSpan{part.nui, part.nui_length});
    if (part.called_modified != 0) append(out, std::array{code::called_modified, part.called_modified});
    return out;
}

void append_dte_facilities(Octets& out, const npi::X25Facilities& part) {
    if (part.dte_facilities_length != 0 && part.dte_facilities_length <= sizeof part.dte_facilities)
        out.insert(out.end(), part.dte_facilities, part.dte_facilities + part.dte_facilities_length);
}

Octets within_limit(Octets facilities) {
    if (facilities.size() > most_facility_octets) facilities.resize(0);
    return facilities;
}

/// The classes of the throughput facility (X.25 clause 7.2.2.3): the calling-to-called direction in the low half.
std::uint8_t calling_to_called(std::uint8_t classes) {
    return classes & 0x0F;
}
std::uint8_t called_to_calling(std::uint8_t classes) {
    return classes >> 4;
}

/// What a received facility field gives; the DTE facilities from the marker on are kept verbatim.
struct Received {
    npi::X25Facilities part;
    std::optional<std::uint8_t> throughput;
    std::optional<std::uint16_t> delay;
};

Received read_facilities(OctetSpan facilities) {
    Received received;
    npi::X25Facilities& part = received.part;
    OctetReader in{facilities};
    while (!in.empty()) {
        const std::uint8_t facility = *in.u8();
        if (facility == code::marker) {
            // The marker and all behind it.
            const OctetSpan rest = facilities.subspan(in.position() - 1);
            if (rest.size() <= sizeof part.dte_facilities) {
                std::copy(rest.begin(), rest.end(), part.dte_facilities);
                part.dte_facilities_length = static_cast<std::uint8_t>(rest.size());
            }
            break;
        }
        const std::size_t fixed = facility < 0xC0 ? (facility >> 6) + 1u : 0;
        const auto parameters = fixed != 0 ? in.take(fixed) : in.length_prefixed();
        if (!parameters) break;
        const OctetSpan p = *parameters;
        switch (facility) {
        case code::charging:
            part.reverse_charging = (p[0] & reverse_charging_bit) != 0;
            part.fast_select = (p[0] & fast_select_bit) != 0;
            part.restricted_response = part.fast_select && (p[0] & restricted_bit) != 0;
            break;
        case code::throughput: received.throughput = p[0]; break;
        case code::closed_group:
            part.cug_kind = npi::closed_group;
            part.cug_index[0] = 0;
            part.cug_index[1] = p[0];
            break;
        case code::called_modified: part.called_modified = p[0]; break;
        case code::bilateral_group:
        case code::closed_group_extended:
            part.cug_kind = facility == code::bilateral_group ? npi::bilateral_group : npi::closed_group;
            part.cug_index[0] = p[0];
            part.cug_index[1] = p[1];
            break;
        case code::packet_size:
            part.packet_size[0] = p[1];
            part.packet_size[1] = p[0];
            part.presence |= npi::sizes_present;
            break;
        case code::window_size:
            part.window_size[0] = p[1];
            part.window_size[1] = p[0];
            part.presence |= npi::windows_present;
            break;
        case code::rpoa:
            part.rpoa_count = 4;
            part.rpoa[0] = p[0];
            part.rpoa[1] = p[1];
            break;
        case code::transit_delay: received.delay = static_cast<std::uint16_t>(p[0] << 8 | p[1]); break;
        case code::redirection:
            if (p.size() >= 2 && (p[1] + 1u) / 2 <= std::min(sizeof part.redirected, p.size() - 2)) {
                part.redirection_reason = p[0];
                part.redirected_count = p[1];
                std::copy_n(p.begin() + 2, (p[1] + 1u) / 2, part.redirected);
            }
            break;
        case code::rpoa_extended:
            if (p.size() <= sizeof part.rpoa) {
                part.rpoa_count = static_cast<std::uint8_t>(2 * p.size());
                std::copy(p.begin(), p.end(), part.rpoa);
            }
            break;
        case code::network_user:
            if (p.size() <= sizeof part.nui) {
                part.nui_length = static_cast<std::uint8_t>(p.size());
                std::copy(p.begin(), p.end(), part.nui);
            }
            break;
        default: break;
        }
    }
    return received;
}

}  // namespace

Octets call_facilities(const xd::Call& call) {
    Octets out = common_facilities(call.facilities);
    if (call.throughput_present)
        append(out, std::array{code::throughput, static_cast<std::uint8_t>(call.throughput_destination << 4 |
                                                                           (call.throughput_source & 0x0F))});
    if (call.delay_present) {
        const std::uint16_t delay = call.delay.value();
        append(out, std::array{code::transit_delay, static_cast<std::uint8_t>(delay >> 8),
                               static_cast<std::uint8_t>(delay)});
    }
    append_dte_facilities(out, call.facilities);
    return within_limit(std::move(out));
}

Octets accept_facilities(const xd::Accept& accept) {
    Octets out = common_facilities(accept.facilities);
    if (accept.throughput_present)
        append(out, std::array{code::throughput, static_cast<std::uint8_t>(accept.throughput_destination << 4 |
                                                                           (accept.throughput_source & 0x0F))});
    if (accept.delay_present) {
        const std::uint16_t delay = accept.delay.value();
        append(out, std::array{code::transit_delay, static_cast<std::uint8_t>(delay >> 8),
                               static_cast<std::uint8_t>(delay)});
    }
    append_dte_facilities(out, accept.facilities);
    return within_limit(std::move(out));
}

void take_call_facilities(OctetSpan facilities, xd::Call& call) {
    const Received received = read_facilities(facilities);
    call.facilities = received.part;
    if (received.throughput) {
        call.throughput_present = 1;
        call.throughput_destination = calling_to_called(*received.throughput);
        call.throughput_source = called_to_calling(*received.throughput);
    }
    if (received.delay) {
        call.delay_present = 1;
        call.delay = *received.delay;
    }
}

void take_accept_facilities(OctetSpan facilities, xd::Accept& accept) {
    const Received received = read_facilities(facilities);
    accept.facilities = received.part;
    if (received.throughput) {
        accept.throughput_present = 1;
        accept.throughput_destination = calling_to_called(*received.throughput);
        accept.throughput_source = called_to_calling(*received.throughput);
    }
    if (received.delay) {
        accept.delay_present = 1;
        accept.delay = *received.delay;
    }
}

}  // namespace kesta::xot
