// CLNP (ISO 8473, full protocol) inside the class 4 entity `LE_41`: reception and its dispatch, sending with
// segmentation, reassembly with its timer, forwarding, error reports and the network echo (RFC 1139). Everything
// runs in the entity's event hook or its timer, under the engine lock.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "base/counted_octets.h"
#include "base/octets.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/network/clnp/header_decoder.h"
#include "engine/network/clnp/routing.h"
#include "engine/transport/class4/network_seam.h"

namespace kesta::network::clnp {

using kernel::BufferChain;
using transport::class4::NsduRequest;

/// How CLNP is set up by the module that assembles the engine.
struct ClnpSettings {
    /// `Osi_RFC1139_Supported`: DT PDUs between the echo selectors 30 and 31 carry the short-term echo (RFC 1139).
    bool short_term_echo = true;
};

/// Puts CLNP behind the class 4 entity's network seam.
void attach_clnp(ClnpSettings settings = {});
/// Whether DT PDUs may carry the short-term echo.
void use_short_term_echo(bool enabled);

struct CircuitCarrier;
/// The carrier of CLNP over X.25 circuits in force.
const CircuitCarrier& carrier();

/// The records CLNP writes on the operator channel: their classes, codes and items.
namespace report {
inline constexpr int done_class = 1;
inline constexpr int failure_class = 2;
inline constexpr int timer_started = 12;  ///< The CLNP timer runs, taking `item::number` off each lifetime per run.
inline constexpr int no_route = 13;       ///< A request of a network user found no route (`ip_rr`).
inline constexpr int echo = 14;           ///< The network echo of "Ping".
inline constexpr int bad_master_sap = 17;
/// The reporter of a command that names no entity.
inline constexpr int kernel_reporter = 99;
/// The command code that item `result` carries below the reason of a failed route.
inline constexpr int no_route_code = 0xE0;

namespace item {
inline constexpr int number = 0x8100;
inline constexpr int result = 0x109;  ///< Reason << 8 | code.
inline constexpr int nsap = 0x602;
inline constexpr int second = 0x10C;
inline constexpr int last = 0x810E;
inline constexpr int echo_sent = 0x10E;       ///< The sequence number of a probe sent.
inline constexpr int echo_answered = 0x10F;   ///< The sequence number of a probe answered.
inline constexpr int unreachable = 0x607;     ///< A probed NSAP without a route.
inline constexpr int probed = 0x608;          ///< A probed NSAP that an error report came back about.
inline constexpr int reporter = 0x609;        ///< The source of that error report.
inline constexpr int discard_reason = 0x502;  ///< Its reason for discard: pointer << 8 | reason.
}  // namespace item
}  // namespace report

/// PDU marks in parameter word 2 of each PDU's buffer.
namespace pdu_mark {
inline constexpr std::int32_t first = 0x80;
inline constexpr std::int32_t last = 0x40;
}  // namespace pdu_mark

/// The header of a PDU being built, with room for the longest this system sends.
struct HeaderImage {
    std::array<std::uint8_t, 254> octets{};
    std::size_t length = 0;
    std::size_t segmentation_at = 0;  ///< The data unit identifier's position; 0 without a segmentation part.

    MutableOctetSpan view() { return MutableOctetSpan{octets}.first(length); }
    void put(std::uint8_t octet) { octets[length++] = octet; }
    void put(OctetSpan more) {
        std::ranges::copy(more, octets.begin() + static_cast<std::ptrdiff_t>(length));
        length += more.size();
    }
    void put16(std::size_t at, std::uint32_t value) {
        octets[at] = static_cast<std::uint8_t>(value >> 8);
        octets[at + 1] = static_cast<std::uint8_t>(value);
    }
};

/// What a header is built from.
struct HeaderPlan {
    std::uint8_t type_octet = 0;  ///< E/R and the type; SP and MS are added as the PDU is cut.
    std::uint8_t lifetime = 0;
    OctetSpan destination;
    OctetSpan source;
    bool segmentation = true;
    std::uint8_t priority = 0;
};

/// The PDUs of one request, sent together at its end or one by one when the entity asks for that.
class Emission {
public:
    /// Whether the PDUs count among those the departure attachment sent: data and echoes do, error reports not.
    enum class Counting : bool { uncounted, counted };

    explicit Emission(const NextHop& hop, std::uint8_t option, Counting counting = Counting::counted)
        : hop_(hop), option_(option), counting_(counting) {}
    Emission(const Emission&) = delete;
    Emission& operator=(const Emission&) = delete;
    ~Emission() { flush(); }

    void add(BufferChain pdu, std::int32_t mark);
    void flush();

private:
    NextHop hop_;
    std::uint8_t option_;
    Counting counting_;
    BufferChain first_;
    kernel::bcb* last_ = nullptr;
};

/// Cuts an NSDU into PDUs under `header` for the hop and adds them to `out`; false when it could not (too long,
/// or memory), and the NSDU is gone either way.
bool send_pdus(BufferChain nsdu, HeaderImage& header, const NextHop& hop, Emission& out, std::uint8_t type);

/// How a PDU is cut: the largest PDU of the subnetwork, whether its headers carry a checksum, the offset of its
/// first octet in the NSDU, and the type octet of its last piece (the others add MS).
struct Segmentation {
    std::uint32_t largest_pdu = 0;
    bool checksum = false;
    std::uint32_t offset = 0;
    std::uint8_t last_type = 0;
};

/// Cuts data with a segmentation part in `header` into PDUs no longer than the largest, each but the last a multiple
/// of 8 octets of data and none of them shorter than 8; false when it could not, and the data is gone either way.
bool send_segments(BufferChain data, HeaderImage& header, const Segmentation& plan, Emission& out);

/// Puts the header in front of the PDU's data; on a shortage the PDU is released.
void put_in_front(BufferChain& pdu, OctetSpan header);

/// Starts the data unit identifiers again at the entity's start.
void reset_sending();

/// Builds the fixed part, the addresses, the segmentation part (without its values) and the priority option.
HeaderImage build_header(const HeaderPlan& plan);

/// The next data unit identifier of the entity.
std::uint16_t next_data_unit_identifier();

/// `ip_tit`: the entity's title, length-prefixed, or "My!".
OctetSpan entity_title();

/// The entity's title is one the operator gave it, not the placeholder it holds until then.
bool has_own_title();

/// The network SAP's own address for a request SAP; empty when it has none.
OctetSpan own_address(int sap);

/// `cmp_nsap`: the address by which a network SAP is known on subnetwork `subnetwork` of its ES-IS block: on
/// subnetwork n its alias n (counted from 1) when that alias is given and not empty, else its own address.
OctetSpan cmp_nsap(int sap, std::size_t subnetwork);

/// `ip_send`: the NSDUs of the transport or of a connectionless-network user.
void send_nsdus(NsduRequest request);

/// `ip_esend`: an error report to `destination` about a PDU, carrying `content`; dropped without a route back.
void send_error_report(std::uint32_t sap_word, OctetSpan destination, BufferChain content, std::uint8_t priority,
                       Reason reason);

/// Hands a complete NSDU to the user of the local network SAP `sap`.
void deliver_locally(int sap, std::uint32_t sap_word, OctetSpan source, OctetSpan destination, BufferChain data,
                     std::uint8_t option, std::uint8_t report_reason = 0);

/// Counts into the attachment of `sap_word`.
void count(std::uint32_t sap_word, Counter counter, std::uint32_t amount = 1);

/// The lifetime this system gives the PDUs it originates, in units of 500 ms.
std::uint8_t default_lifetime();

/// A received DT or echo PDU split from its header: what reassembly, forwarding and echo need of it.
struct ReceivedPdu {
    ClnpHeader header;
    BufferChain header_chain;  ///< The header octets as received.
    BufferChain data;
    std::uint32_t sap_word = 0;  ///< The arrival subnetwork SAP and attachment.
    CountedOctets<20> snpa;      ///< The previous hop.
    std::uint8_t cast = 0;
};

/// The reassembly's answer: a whole NSDU, or what became of the segment.
struct Reassembled {
    std::optional<Verdict> verdict;  ///< Set when there is no NSDU yet (or at all).
    BufferChain data;
    Nsap source;
};

/// `ip_reass`: a segment of an NSDU for the local network SAP `sap`.
Reassembled reassemble(ReceivedPdu& pdu, int sap);
/// Releases every context (at boot, and when the engine stops).
void clear_reassembly();
/// `ip_init`: arms the CLNP timer at the entity's start.
void start_timer();

/// What becomes of an error report about an echo (RFC 1139).
enum class EchoErrorFate {
    not_about_echo,    ///< Handled as any error report.
    taken,             ///< Reported to the operator (about a probe of ours) or dropped; the caller releases it.
    relay,             ///< About another system's long-term probe: relayed as an echo is.
    relay_short_term,  ///< About another system's short-term probe: relayed on its NSAP without the echo selector.
};

/// `ip_f_dt` and `ip_f_er`: a PDU for another system, or with `about` an error report about another system's echo
/// (`ping_relay_er`). A verdict to report or discard when it cannot go on.
std::optional<Verdict> forward(ReceivedPdu& pdu, EchoErrorFate about = EchoErrorFate::not_about_echo);

/// Registers "Ping" with the operator's commands, once, and numbers the probes of this run from 1.
void register_ping();
/// An error report, with the octets it returns, that arrived on the subnetwork SAP: an error report about an echo
/// request this system sent (either form) is reported to the operator; one about an echo reply is never passed on.
EchoErrorFate take_echo_error(const ReceivedPdu& report, OctetSpan returned, int subnetwork_sap);

/// Whether a DT PDU carries the short-term echo (RFC 1139): to an NSAP ending in 30 from one ending in 31 (a
/// request), or to one ending in 31 (a reply).
bool is_short_term_echo(const ClnpHeader& header);
/// Whether a PDU is an echo request or reply of either form.
bool is_echo(const ClnpHeader& header);
/// The route of an echo. The short-term form routes on the NSAP without its echo selector: last octet 0, else the
/// first last octet that has a route; a long-term echo between the echo selectors routes on the NSAP with last
/// octet 0 alone (`selector_free`).
Route route_echo(RouteQuery query, bool short_term, bool selector_free = false);
/// Whether an echo PDU names this system's NSAPs without their last octet: the short-term form, or a long-term
/// echo from an NSAP ending in 31 to one ending in 30.
bool ignores_echo_selector(const ClnpHeader& header);
/// `ping_local_nsap`: the network SAP below the subnetwork SAP that an echo to `nsap` is for, or -1. A network
/// SAP's address or one of its aliases names it (a wildcard SAP over its own length), compared without the last
/// octets when `ignore_last`; otherwise the entity's own title names the first network SAP too.
int echo_sap(int subnetwork_sap, OctetSpan nsap, bool ignore_last);

/// The echo of a PDU to or from a local NSAP: a request is answered with the whole request as data.
void answer_echo(ReceivedPdu& pdu, BufferChain nsdu, int sap);

}  // namespace kesta::network::clnp
