// What the wire fuzzer sends: sequences of the units a caller sends on one network (TPKTs over RFC 1006, Ethernet
// frames of CLNP and ES-IS, XOT records of X.25 packets), the mutations it makes of them, the repairs that let a
// mutated unit reach the layers above the one it damages (lengths and checksums made to agree again), and the
// files in which it keeps an input that did harm, to be sent again by a test.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/octets.h"

namespace kesta::test {

/// How a network frames what a caller sends.
enum class Framing {
    tpkt,      ///< RFC 1006 clause 6: version 3, a reserved octet, the packet's length; a class 0 TPDU.
    ethernet,  ///< IEEE 802.3 with an LLC header (DSAP and SSAP 0xFE, UI): a CLNP or ES-IS PDU.
    xot,       ///< RFC 1613: version 0, the packet's length; an X.25 packet whose data may be a CLNP PDU.
};

/// The name of a framing in a kept input's file, and back.
std::string_view name_of(Framing framing);
std::optional<Framing> framing_named(std::string_view name);

/// What a caller sends on one connection, call or exchange, one unit after another.
using Sequence = std::vector<Octets>;

/// Where a unit's own framing ends and what it carries begins.
std::size_t payload_offset(Framing framing);

/// Makes a unit's lengths agree with its size again (the TPKT's, the 802.3 length field, the XOT record's, CLNP's
/// segment and total lengths) and refills every checksum it carries (the ISO 8473 header checksum, ES-IS's, and
/// class 4's ISO 8073 checksum parameter), so that a mutation deeper in is read rather than dropped at the door.
void repair(Framing framing, Octets& unit);

/// The source reference of a CC that the unit carries (ISO 8073 clause 13.4), if it carries one.
std::optional<std::uint16_t> confirmed_reference(Framing framing, OctetSpan unit);
/// Whether the unit carries a DR (ISO 8073 clause 13.5).
bool carries_disconnect_request(Framing framing, OctetSpan unit);
/// Addresses every DR the unit carries to the node's reference `own` from the peer's `peer`, refilling the checksum
/// of those whose checksum held before.
void address_disconnect(Framing framing, Octets& unit, std::uint16_t own, std::uint16_t peer);
/// Gives every DR the unit carries that has no checksum parameter one (ISO 8073 clause 13.5.3), as a peer of a
/// connection that uses the checksum sends it, and repairs the unit, which fills it.
void add_disconnect_checksum(Framing framing, Octets& unit);
/// Makes `address` the source NSAP of the CLNP PDU the unit carries, of whatever length, and repairs the unit.
void set_source_address(Framing framing, Octets& unit, OctetSpan address);

/// Puts `now` in place of the destination reference `was` in every TPDU the unit carries but a CR, refilling the
/// checksum of those whose checksum held before.
void replace_reference(Framing framing, Octets& unit, std::uint16_t was, std::uint16_t now);

/// Replaces every occurrence of `from` in the unit's payload by `to`, of the same size.
void replace_octets(Framing framing, Octets& unit, OctetSpan from, OctetSpan to);

/// Makes mutated sequences from a corpus of real ones, from a seeded generator so that a run can be repeated.
class Mutator {
public:
    /// The first `favoured` sequences of the corpus (those recorded from the samples, which the node under attack
    /// serves whole) are mutated three times in four.
    Mutator(Framing framing, std::vector<Sequence> corpus, std::size_t favoured, std::uint32_t seed);

    /// A mutant of one sequence of the corpus: some units damaged (octets flipped, set, inserted, removed, repeated
    /// or spliced from another unit; a length made to disagree; a BER INTEGER given a telling value, a BER length
    /// made indefinite, long or too large), some units left out, repeated or swapped, the sequence perhaps cut
    /// short; the damaged units mostly repaired.
    Sequence next();

private:
    void damage(Octets& unit);
    void damage_once(Octets& unit, std::size_t from);
    void damage_integer(Octets& unit, std::size_t from);
    void damage_length(Octets& unit, std::size_t from);
    std::optional<std::size_t> pick_tag(const Octets& unit, std::size_t from, std::uint8_t tag);
    const Octets& any_unit();

    Framing framing_;
    std::vector<Sequence> corpus_;
    std::size_t favoured_;
    std::mt19937 random_;
};

/// An input kept because something failed after it: its network, what failed, and the units it sent.
struct KeptInput {
    Framing framing = Framing::tpkt;
    std::string failure;
    Sequence units;
    /// The reference of the recorded CC that the units' class 4 TPDUs carry, which a later run replaces by its own.
    std::optional<std::uint16_t> reference;
};

/// Writes a kept input as text: one line for the network, one for what failed, one for the reference if it has
/// one, one line of hex a unit.
std::string to_text(const KeptInput& input);
/// Reads back the inputs of a text that holds one or more, in order; empty when the text holds none or is not one.
std::vector<KeptInput> kept_inputs_from(std::string_view text);

}  // namespace kesta::test
