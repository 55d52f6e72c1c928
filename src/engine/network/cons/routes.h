// Where an outgoing call goes: the X.25 attachment to call on and the DTE address of the next hop, with the X.25
// profile of the route. The routing tables of the network layer answer through `RouteSource`; `RouteTable` is the
// plain source that the entity uses until another is given: configured entries, then the DTE address that an X.121
// NSAP names, over the X.25 SAP above which the calling user stands.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "engine/network/cons/addresses.h"
#include "engine/network/esis/route_profile.h"

namespace kesta::cons {

/// Route lookup failures, as the user sees them in N-DISCONNECT.
namespace route_error {
inline constexpr int no_attachment = 7;
inline constexpr int no_mode = 8;
inline constexpr int no_route = 11;
inline constexpr int other = 32;
}  // namespace route_error

/// The private octets of a route that describe its X.25 profile; its disabled features are those of `profile_bit`.
using network::esis::RouteProfile;
namespace route_flag = network::esis::route_flag;

/// An X.25 attachment of the entity: the subnetwork SAP and what it allows.
struct Attachment {
    int sap = -1;
    SnAddress own_address = own_dte_address;
    /// A non-zero low semi-octet makes the attachment unusable for calls.
    std::uint16_t word = 0;
    std::uint16_t allowed = 0xFFFF;  ///< Features of `profile_bit` the attachment allows.
};

/// One route found.
struct RouteAnswer {
    int cookie = 0;  ///< Where a search for the next route continues.
    Attachment attachment;
    SnAddress next_hop;
    std::optional<RouteProfile> profile;
};

/// What the network layer's routing gives the entity.
class RouteSource {
public:
    virtual ~RouteSource() = default;
    /// The route to `nsap` for a user of SAP `upper_sap`, after the route with cookie `after` (0: the first); one of
    /// `route_error` when there is none.
    virtual std::variant<RouteAnswer, int> route(OctetSpan nsap, int upper_sap, int after) = 0;
    /// The attachment of a subnetwork SAP, for incoming calls.
    virtual Attachment attachment(int sap) = 0;
    /// Time passes for the routing tables' own timers, in half-seconds.
    virtual void advance_timers(int half_seconds) { (void)half_seconds; }
};

/// Configured routes by NSAP prefix, in the order given, then X.121 NSAPs.
class RouteTable : public RouteSource {
public:
    struct Entry {
        Octets prefix;
        SnAddress next_hop;
        std::optional<RouteProfile> profile;
        int sap = -1;  ///< -1: the X.25 SAP above which the user stands.
    };

    void add(Entry entry) { entries_.push_back(std::move(entry)); }
    void set_attachment(const Attachment& attachment);
    void clear();

    std::variant<RouteAnswer, int> route(OctetSpan nsap, int upper_sap, int after) override;
    Attachment attachment(int sap) override;

private:
    std::vector<Entry> entries_;
    std::vector<Attachment> attachments_;
};

/// The source the entity asks; the entity's own `RouteTable` unless another was given.
RouteSource& route_source();
/// Gives the entity another source; null puts its own back.
void set_route_source(RouteSource* source);
/// The entity's own table.
RouteTable& own_routes();

}  // namespace kesta::cons
