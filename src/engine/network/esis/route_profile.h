// The route X.25 profile: the eight private octets that an SII entry or route record of an X.25 subnetwork appends
// to the DTE address it gives, telling what a call on that route may use. CLNP's circuits and the connection-mode
// network entity read it alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/octets.h"
#include "engine/service/x25_facilities.h"

namespace kesta::network::esis {

/// Private octets of any other number are no profile.
inline constexpr std::size_t route_profile_size = 8;

struct RouteProfile {
    std::uint8_t disabled = 0;                   ///< The call features of `route_disabled` the route does not allow.
    std::uint8_t flags = 0;                      ///< `route_flag`.
    std::array<std::uint8_t, 2> user_group{};    ///< The closed user group; the basic format uses the second octet.
    std::uint8_t packet_sizes = 0;               ///< Low and high semi-octet, each log2 of a size.
    std::array<std::uint8_t, 2> window_sizes{};  ///< The second is the first facility octet.
    std::uint8_t throughput_class = 0;
};

namespace route_disabled {
inline constexpr std::uint8_t receipt_confirmation = 0x01;  ///< Clear: receipt confirmation is asked for.
inline constexpr std::uint8_t throughput = 0x02;
inline constexpr std::uint8_t fast_select = 0x04;
inline constexpr std::uint8_t size_negotiation = 0x08;
}  // namespace route_disabled

namespace route_flag {
inline constexpr std::uint8_t reverse_charging = 0x80;
inline constexpr std::uint8_t user_group = 0x08;  ///< A closed user group applies:
inline constexpr std::uint8_t bilateral = 0x02;   ///< bilateral, else
inline constexpr std::uint8_t extended = 0x01;    ///< in the extended format, else in the basic one.
}  // namespace route_flag

/// The profile that a route's private octets hold, if they are one.
inline std::optional<RouteProfile> route_profile_of(OctetSpan octets) {
    if (octets.size() != route_profile_size) return std::nullopt;
    return RouteProfile{octets[0], octets[1], {octets[2], octets[3]}, octets[4], {octets[5], octets[6]}, octets[7]};
}

/// The closed user group facility of a call (ITU-T X.25 clause 7.2.2): its code and parameter octets.
struct UserGroupFacility {
    std::uint8_t code = 0;
    std::array<std::uint8_t, 2> parameter{};
    std::uint8_t length = 0;
};

/// The closed user group facility a profile asks for, if any.
inline std::optional<UserGroupFacility> user_group_facility(const RouteProfile& profile) {
    namespace facility = service::x25_facility;
    if ((profile.flags & route_flag::user_group) == 0) return std::nullopt;
    if ((profile.flags & route_flag::bilateral) != 0)
        return UserGroupFacility{facility::bilateral_group, profile.user_group, 2};
    if ((profile.flags & route_flag::extended) != 0)
        return UserGroupFacility{facility::closed_group_extended, profile.user_group, 2};
    return UserGroupFacility{facility::closed_group, {profile.user_group[1], 0}, 1};
}

}  // namespace kesta::network::esis
