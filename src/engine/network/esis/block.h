// The ES-IS block: all that the network layer knows of the subnetworks behind one subnetwork SAP group (ISO 9542),
// with its routing configuration. The CLNP entity has one for each of its LAN SAPs; the CONS entity one for each
// group of X.25 SAPs.
//
// The block holds no clock and does no I/O of its own: time comes in through its entity's timer list, and what it
// sends leaves through its `EsisPort`.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/octets.h"
#include "engine/network/esis/records.h"
#include "engine/network/esis/route_records.h"
#include "engine/network/esis/timer_list.h"

namespace kesta::network::esis {

struct EsisBlock;

/// What the block needs of its entity.
class EsisPort {
public:
    virtual ~EsisPort() = default;
    /// Whether the entity is active: hellos are sent only then.
    virtual bool active() const = 0;
    /// The NSAPs of this system to announce in ESH PDUs on the attachment's subnetwork, at most `most`.
    virtual std::vector<Address> announced_nsaps(const EsisBlock& block, const Attachment& attachment,
                                                 std::size_t most) = 0;
    /// Sends an ES-IS PDU through the attachment to an SNPA: an N-UNITDATA request with the attachment's SAP word.
    virtual void send(const EsisBlock& block, const Attachment& attachment, OctetSpan snpa, Octets pdu) = 0;
};

/// One subnetwork as the block is created with it.
struct SubnetworkDescription {
    unsigned type = 0;
    std::uint16_t features = 0;
    std::uint8_t partial = 0;
    std::vector<Address> attachment_names;  ///< One per attachment, 1 to 4.
};

/// The most subnetworks a block describes.
inline constexpr std::size_t most_subnetworks = 128;

/// The subnetworks of a LAN SAP (ISO 8348 SNPA description of the parent SAP): semi-octet k of `description`, from
/// the high half of its first octet, describes subnetwork k: its value / 4 the type and its value % 4 + 1 the number
/// of attachments. The attachment names are `names` in order, empty once they run out. A semi-octet naming a type
/// that does not exist describes a subnetwork of type 0.
std::vector<SubnetworkDescription> describe_subnetworks(OctetSpan description, unsigned count,
                                                        std::span<const Address> names);

/// The sizes of a block's pools.
struct BlockSizes {
    std::size_t routing_entries = 256;
    std::size_t route_cache = 128;
    std::size_t route_records = 256;
};

struct EsisBlock {
    /// The most addresses one ESH announces.
    static constexpr std::size_t most_announced = 10;
    /// A received holding time beyond this is cut to it (the timers are 16-bit signed).
    static constexpr std::uint16_t longest_holding_time = 32767;

    EsisBlock(std::uint16_t sap, std::span<const SubnetworkDescription> subnetworks, OctetSpan title, TimerList& timers,
              BlockSizes sizes = {});
    EsisBlock(const EsisBlock&) = delete;
    EsisBlock& operator=(const EsisBlock&) = delete;

    std::uint16_t sap = 0;
    Address title;  ///< The network entity title of this system, carried in ISH PDUs.
    std::uint8_t configuration = 0;
    std::uint16_t relay_sap = 0;
    TimerList& timers;
    EsisPort* port = nullptr;

    std::vector<std::unique_ptr<Subnetwork>> subnetworks;
    std::vector<std::unique_ptr<Attachment>> attachments;

    // Routing rules.
    Pool<RoutingEntry> entry_pool;
    std::list<std::unique_ptr<RoutingEntry>> prefix_entries;  ///< Ascending "Id".
    std::list<std::unique_ptr<RoutingEntry>> exact_entries;   ///< Newest first.
    std::vector<RouteRecord> route_records;                   ///< Record n at place n - 1.
    std::vector<RouteRecord*> free_routes;
    std::uint16_t route_stamps = 0;  ///< `recb_uniq`.
    std::uint32_t route_memory = 0;  ///< `E2Imgrout`.

    RouteCache cache;

    Attachment* attachment(std::size_t number) {
        return number < attachments.size() ? attachments[number].get() : nullptr;
    }
    /// The first subnetwork that a selector names (by index, or by key with bit 15), or null.
    Subnetwork* select(std::int32_t selector) const;

    // ES and IS tables.
    /// `EEsCre`: records an NSAP at an SNPA; a timer of 0 asks for a locked element, or, with `zero_withdraws`
    /// (a received hello), withdraws the SNPA.
    TableError record_end_system(Subnetwork& subnetwork, OctetSpan nsap, int timer, std::uint16_t holding_time,
                                 OctetSpan snpa, bool zero_withdraws = false);
    /// `EIsCre`: as `record_end_system`, but a timer of 0 withdraws the SNPA rather than locking it.
    TableError record_intermediate_system(Subnetwork& subnetwork, OctetSpan title, int timer,
                                          std::uint16_t holding_time, OctetSpan snpa);
    /// `EElKil`: drops one SNPA element, and its entry with the last one.
    void remove_element(SnpaElement& element);

    // Attachments.
    /// `E2IULx` ("laup"): 0, 1 already up, 4 no such attachment; an SNPA, when given, replaces the name.
    std::uint8_t attachment_up(std::size_t number, std::optional<OctetSpan> snpa);
    /// `E2IDLa` ("ladown"): 0, 1 already down, 4 no such attachment.
    std::uint8_t attachment_down(std::size_t number);

    /// A new route stamp, 1 to 63.
    std::uint8_t next_route_stamp();
    /// `Efrecb`: the route record with that identifier, or null.
    RouteRecord* route_by_identifier(std::uint16_t identifier);

private:
    TableError record_station(Subnetwork& subnetwork, StationTable& table, TimerKind kind, OctetSpan key, int timer,
                              std::uint16_t holding_time, OctetSpan snpa, bool zero_withdraws);
    void arm_element(SnpaElement& element, TimerKind kind, int timer);
    void send_is_hello(Attachment& attachment);
    void send_es_hello(Attachment& attachment);
};

}  // namespace kesta::network::esis
