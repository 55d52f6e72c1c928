// Sending NSDUs (ISO 8473 clauses 6.1 to 6.8): the route, the header, segmentation to the departure subnetwork's
// largest SDU, and the N-UNITDATA requests that carry the PDUs. Data is split off the NSDU's buffers, never copied.
#include <algorithm>

#include "engine/kernel/configured_entities.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_words.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/network/clnp/checksum.h"
#include "engine/network/clnp/circuit_seam.h"
#include "engine/network/clnp/network_entity.h"
#include "engine/service/network_unitdata.h"
#include "engine/transport/class4/configuration.h"

namespace kesta::network::clnp {
namespace {

using namespace kernel;
namespace seam = transport::class4;
namespace clns = kesta::service::clns_primitive;

/// The length fields of a PDU are 16 bits wide.
constexpr std::size_t longest_pdu = 0xFFFF;
/// Segment data lengths are multiples of 8, and no segment but the last is shorter (clause 6.8).
constexpr std::int32_t segment_unit = 8;
// Goes into the option as its length octet, and must equal the number of value octets that
// `build_header` puts behind it.
constexpr std::uint8_t priority_option_length = 1;

// Next data unit identifier. It is shared by all sending through this code and wraps from 65535 to
// 0.
std::uint16_t data_unit_counter = 0;
/// The title of an entity that has none: the placeholder, length-prefixed.
constexpr std::array<std::uint8_t, 4> untitled{3, 'M', 'y', '!'};
// Only the length is checked here. `has_own_title` compares the characters themselves, so the
// literal above and the placeholder must change together.
static_assert(clnp_title_placeholder.size() == untitled[0]);

/// Puts `header` in front of the PDU's data.
bool prepend(BufferChain& pdu, OctetSpan header) {
    // The length is negated to ask for room ahead of the data, and the header is then written at
    // the new start of the chain. On failure nothing is released here: the PDU stays with the
    // caller, who has to dispose of it.
    const auto length = static_cast<std::int32_t>(header.size());
    if (osispcb(pdu, -length) != BufferStatus::done) return false;
    osigwkb(*pdu, length, Xcopyosi, header.data());
    return true;
}

/// Fills in the segment's length, offset and checksum, and puts the header in front of its data.
bool finish_segment(BufferChain& part, HeaderImage& header, bool checksum, std::uint8_t type_octet,
                    std::uint32_t offset) {
    // The same header image serves one segment after another, so every field that differs between
    // segments is set again here. With a header of 60 octets and 440 octets of data the segment
    // length is 500; without data it is the header's length alone.
    const std::uint32_t length = header.length + static_cast<std::uint32_t>(part ? part->length : 0);
    header.octets[octet::flags_and_type] = type_octet;
    header.put16(octet::segment_length, length);
    // Clears what the previous segment left, so that an old checksum neither enters the new sum
    // nor stays in a PDU sent without one. The sum is taken last, because a later change to any
    // header field would make it wrong.
    header.put16(octet::checksum, 0);
    // The segmentation part holds the identifier at +0, this offset at +2 and the total length at
    // +4. A position of 0 means that the header has no such part.
    if (header.segmentation_at != 0) header.put16(header.segmentation_at + 2, offset);
    if (checksum) write_checksum(header.view());
    return prepend(part, header.view());
}

/// The octets of a prefixed address field, for the N-UNITDATA builder.
kesta::service::NetworkAddressField prefixed(OctetSpan address) {
    // Cut to the field's capacity so that the assignment fits. Callers pass on a pointer to the
    // field's `length`, so they must keep the returned field in a local until the call is over.
    kesta::service::NetworkAddressField field;
    (void)field.assign(address.first(std::min(address.size(), kesta::service::NetworkAddressField::capacity)));
    return field;
}

/// `ip_rr`: the operator learns that a request found no route.
void report_no_route(OctetSpan local, OctetSpan destination, std::uint8_t reason) {
    // Both addresses go out under the same item code, so only their order tells them apart: local
    // first, then destination.
    osibhdr(GLP->kind, GLP->entity_number, report::failure_class, report::no_route);
    osibint(report::item::result, reason << 8 | report::no_route_code);
    osibbstr(report::item::nsap, local);
    osibbstr(report::item::nsap, destination);
    osibint(report::item::second, 1);
    osibint(report::item::last, 0);
    osibflush(0);
}

/// A request without a route: its first NSDU goes back to the user when it asked for reports.
void refuse_request(NsduRequest& request, OctetSpan source, std::uint8_t reason) {
    // A request that wants no report, or has no data to return, ends here with its whole chain
    // released.
    if ((request.option & seam::nsdu_option::error_report) == 0 || !request.data) {
        osirelb(request.data);
        return;
    }
    // Cuts the chain behind the first NSDU. The others are dropped, and only the first one travels
    // back.
    BufferChain rest{std::exchange(request.data->next, nullptr)};
    osirelb(rest);
    report_no_route(source, request.destination, reason);
    // The reason sits in the second octet: reason 3 is stored as 0x0300.
    request.data->pri1 = reason << 8;
    const int sap = static_cast<int>(request.sap_word & 0xFF);
    // The addresses change places: the destination that could not be reached becomes the source of
    // what the user receives, and the user's own address becomes the destination.
    deliver_locally(sap, request.sap_word, request.destination, source, std::move(request.data),
                    seam::nsdu_option::error_report | seam::nsdu_option::data_only, reason);
}

}  // namespace

// Takes over one PDU, which must not be null. Its `next` link must be null too, because `last_`
// will point at this very buffer and the following call overwrites that link.
void Emission::add(BufferChain pdu, std::int32_t mark) {
    pdu->pri2 = mark;
    if (counting_ == Counting::counted) count(hop_.sap_word, Counter::pdus_sent);
    bcb* buffer = pdu.release();
    if (!first_)
        first_.reset(buffer);
    else
        last_->next = buffer;
    last_ = buffer;
    // With this flag set the chain never grows beyond one PDU.
    if (transport::class4::CD_41.flag(0, transport::class4::flag0::send_each_dt)) flush();
}

// Hands over everything collected so far and does nothing when there is nothing. The carrier is
// asked first; when there is none, or it declines, the chain goes as one N-UNITDATA request to the
// hop's SAP, with the SNPA as remote address.
void Emission::flush() {
    if (!first_) return;
    // The tail pointer owns nothing and would dangle once the chain is handed over.
    last_ = nullptr;
    if (carrier().send != nullptr && carrier().send(first_, hop_)) return;
    const kesta::service::NetworkAddressField snpa = prefixed(hop_.snpa.view());
    kesta::service::xnudta(hop_.sap_word, &snpa.length, std::move(first_), option_, clns::unitdata_request, nullptr);
}

std::uint16_t next_data_unit_identifier() {
    // Returns the value before the increment, so the first identifier after `reset_sending` is 0.
    return data_unit_counter++;
}

OctetSpan entity_title() {
    // The title is stored with its length in front, and the returned view includes that octet: a
    // title of 5 characters gives 6 octets.
    if (GLP != nullptr && GLP->title != nullptr && GLP->title[0] != 0) return OctetSpan{GLP->title, 1u + GLP->title[0]};
    return untitled;
}

bool has_own_title() {
    // The length octet is left out of the comparison. An entity configured with the placeholder
    // text itself therefore counts as having no title.
    return !same_octets(entity_title().subspan(1), as_octets(clnp_title_placeholder));
}

std::uint8_t default_lifetime() {
    return static_cast<std::uint8_t>(transport::class4::CD_41.value(transport::class4::setting::lifetime));
}

OctetSpan own_address(int sap) {
    // An unknown SAP gives an empty address, as does one without a selector. The result is a view
    // of the stored selector, not a copy.
    if (sap_at(sap) == nullptr) return {};
    const std::uint8_t* selector = osismap(sap);
    return selector != nullptr ? OctetSpan{selector + 1, selector[0]} : OctetSpan{};
}

// Subnetwork 0 stands for the SAP's own address and n for the n-th alias. For 3 the loop steps
// twice from the first alias and ends on the third. A list that is too short, or an alias without
// an address, falls back on the own address.
OctetSpan cmp_nsap(int sap, std::size_t subnetwork) {
    const SapEntry* entry = sap_at(sap);
    if (entry == nullptr) return {};
    const OctetSpan own = entry->selector != nullptr ? entry->selector->octets() : OctetSpan{};
    if (subnetwork == 0) return own;
    const SapAlias* alias = entry->aliases;
    for (std::size_t n = 1; alias != nullptr && n < subnetwork; ++n) alias = alias->next;
    if (alias != nullptr && alias->selector != nullptr && alias->selector->length() != 0)
        return alias->selector->octets();
    return own;
}

void count(std::uint32_t sap_word, Counter counter, std::uint32_t amount) {
    // Counting is optional: without a hook the call has no effect.
    if (routing().count != nullptr) routing().count(sap_word, counter, amount);
}

// The order of the `put` calls is the layout of the header, and the `octet` positions patched
// later depend on it. Address lengths go into single octets, so the caller must have limited them,
// as `send_nsdus` does.
HeaderImage build_header(const HeaderPlan& plan) {
    HeaderImage header;
    header.put(nlpid::clnp);
    // Holds the place of the length indicator, which is known only when all parts are in.
    header.put(0);
    header.put(protocol_version);
    header.put(plan.lifetime);
    header.put(plan.type_octet);
    // Room for the segment length and the checksum, two octets each, which `finish_segment` fills
    // in.
    header.put(std::array<std::uint8_t, 4>{});
    header.put(static_cast<std::uint8_t>(plan.destination.size()));
    header.put(plan.destination);
    header.put(static_cast<std::uint8_t>(plan.source.size()));
    header.put(plan.source);
    if (plan.segmentation) {
        // Must be noted before the part is put. The fixed part and the addresses come first, so a
        // real position is never 0 and 0 can mean that there is none.
        header.segmentation_at = header.length;
        // Drawn once per header, so all segments made from it carry the same identifier, high
        // octet first. The offset and total length behind it start as zeros.
        const std::uint16_t identifier = next_data_unit_identifier();
        header.put(std::array<std::uint8_t, segmentation_part_size>{static_cast<std::uint8_t>(identifier >> 8),
                                                                    static_cast<std::uint8_t>(identifier)});
    }
    header.put(std::array<std::uint8_t, 3>{option::priority, priority_option_length,
                                           static_cast<std::uint8_t>(plan.priority & 0x7F)});
    // Two addresses of 20 octets and no segmentation part give 9 + 21 + 21 + 3 = 54.
    header.octets[octet::length_indicator] = static_cast<std::uint8_t>(header.length);
    return header;
}

// Takes the NSDU over in any case: it ends up in `out` or is released. Depending on the hop's
// subset and the header it leaves as an inactive-subset PDU, as one whole PDU or as segments.
bool send_pdus(BufferChain nsdu, HeaderImage& header, const NextHop& hop, Emission& out, std::uint8_t type) {
    const std::int32_t data_length = nsdu ? nsdu->length : 0;
    // Counts user data without headers, and does so before the checks below, so an NSDU refused
    // there is included.
    count(hop.sap_word, Counter::octets_sent, static_cast<std::uint32_t>(data_length));
    // The inactive subset has a header of a single octet. The prepared `header` is not used at
    // all.
    if (hop.subset == subset::inactive) {
        constexpr std::array<std::uint8_t, 1> inactive_header{nlpid::inactive_subset};
        if (!prepend(nsdu, inactive_header)) {
            osirelb(nsdu);
            return false;
        }
        out.add(std::move(nsdu), pdu_mark::first | pdu_mark::last);
        return true;
    }
    // The total length covers header and data and has to fit 16 bits: behind a header of 60 octets
    // at most 65475 octets of data can go.
    const std::size_t whole = header.length + static_cast<std::size_t>(data_length);
    if (whole > longest_pdu) {
        osirelb(nsdu);
        return false;
    }
    // Of the prepared flags only the error report request is kept. The segmentation flags are
    // added anew for the PDUs they apply to.
    const auto base = static_cast<std::uint8_t>((header.octets[octet::flags_and_type] & flag::error_report) | type);
    if (header.segmentation_at == 0) {
        if (!finish_segment(nsdu, header, (hop.flags & subnetwork_flag::checksum) != 0, base, 0)) {
            osirelb(nsdu);
            return false;
        }
        out.add(std::move(nsdu), pdu_mark::first | pdu_mark::last);
        return true;
    }
    // The total length is that of the unsegmented PDU. It is the same in every segment, so it is
    // set once before the split.
    header.put16(header.segmentation_at + 4, static_cast<std::uint32_t>(whole));
    const auto permitted = static_cast<std::uint8_t>(base | flag::segmentation_permitted);
    const bool checksum = (hop.flags & subnetwork_flag::checksum) != 0;
    return send_segments(std::move(nsdu), header, {hop.largest_pdu, checksum, 0, permitted}, out);
}

// Data of 1000 octets behind a header of 60, with a largest PDU of 500, leaves as 440, 440 and 120
// octets at offsets 0, 440 and 880. Offsets count on from `plan.offset`, and the last segment gets
// `plan.last_type` as it stands. On failure the remaining data is released, while segments already
// added stay in `out`.
bool send_segments(BufferChain data, HeaderImage& header, const Segmentation& plan, Emission& out) {
    const auto header_length = static_cast<std::int32_t>(header.length);
    const auto largest = static_cast<std::int32_t>(plan.largest_pdu);
    std::int32_t remaining = data ? data->length : 0;
    std::uint32_t offset = plan.offset;
    std::int32_t mark = pdu_mark::first;
    while (remaining + header_length > largest) {
        // Rounds the room behind the header down to a multiple of 8, since every segment but the
        // last must have such a length.
        std::int32_t piece = (largest - header_length) / segment_unit * segment_unit;
        // Keeps the last segment from falling below 8 octets. With room for 440 and 445 left, a
        // full piece would leave 5; taking 432 leaves 13.
        if (remaining - piece < segment_unit) piece -= segment_unit;
        // The header leaves no room for a unit: a largest PDU of 64 with a header of 60 gives 4 /
        // 8 = 0. Without this check the loop would make no progress.
        if (piece <= 0) {
            osirelb(data);
            return false;
        }
        BufferChain part;
        BufferChain rest;
        if (osifrgb(part, rest, data, piece) != BufferStatus::done) {
            osirelb(data);
            return false;
        }
        data = std::move(rest);
        if (!finish_segment(part, header, plan.checksum, plan.last_type | flag::more_segments, offset)) {
            osirelb(part);
            osirelb(data);
            return false;
        }
        out.add(std::move(part), mark);
        // Only the first PDU of an NSDU carries the `first` mark. An NSDU that needs no split
        // skips the loop and gets `first` and `last` together.
        mark = 0;
        offset += static_cast<std::uint32_t>(piece);
        remaining -= piece;
    }
    if (!finish_segment(data, header, plan.checksum, plan.last_type, offset)) {
        osirelb(data);
        return false;
    }
    out.add(std::move(data), mark | pdu_mark::last);
    return true;
}

void deliver_locally(int sap, std::uint32_t sap_word, OctetSpan source, OctetSpan destination, BufferChain data,
                     std::uint8_t option, std::uint8_t report_reason) {
    // Takes `data` over, and releases it when the SAP does not exist. In the word built below, SAP
    // 5 with a `sap_word` of 0x0312 gives 0x0305, while SAP 300 gives 0x012C.
    const SapEntry* entry = sap_at(sap);
    if (entry == nullptr) {
        osirelb(data);
        return;
    }
    // The word names the SAP in its low octet and the arrival attachment above it; a SAP beyond 255 (a mounted one)
    // fills the word alone, and is given the interaction by its whole index.
    const std::uint32_t word =
        sap <= 0xFF ? (sap_word & 0xFF00) | static_cast<std::uint32_t>(sap) : static_cast<std::uint32_t>(sap);
    // The user is this entity itself, so the NSDU goes straight to its transport side without an
    // N-UNITDATA indication.
    if (entry->user == GLP) {
        seam::deliver_nsdu({word, source, destination, option, report_reason, std::move(data)});
        return;
    }
    const kesta::service::NetworkAddressField remote = prefixed(source);
    const kesta::service::NetworkAddressField local = prefixed(destination);
    const auto indication_option =
        static_cast<std::uint8_t>((option & seam::nsdu_option::error_report) != 0 ? 0xC0 : option & 0x3F);
    // From the receiving user's side the source is the remote address and the destination the
    // local one.
    kesta::service::xnudta(word, &remote.length, std::move(data), indication_option, clns::unitdata_indication,
                           &local.length, sap);
}

void send_nsdus(NsduRequest request) {
    const int request_sap = static_cast<int>(request.sap_word & 0xFF);
    const SapEntry* sap = sap_at(request_sap);
    if (sap == nullptr) {
        osirelb(request.data);
        return;
    }
    // Another entity provides this SAP, so the request is passed on as it came. A null local
    // address tells a missing source apart from an empty one.
    if (sap->provider != GLP) {
        const kesta::service::NetworkAddressField remote = prefixed(request.destination);
        const kesta::service::NetworkAddressField local = prefixed(request.source);
        kesta::service::xnudta(request.sap_word, &remote.length, std::move(request.data), request.option,
                               clns::unitdata_request, request.source.empty() ? nullptr : &local.length);
        return;
    }
    ++MYCOUNTERIP2AH;
    // Used for refusals and local delivery. The source for a subnetwork is chosen separately, once
    // the route is known.
    const OctetSpan source = request.source.empty() ? own_address(request_sap) : request.source;
    if (request.destination.size() > longest_nsap || source.size() > longest_nsap) {
        osirelb(request.data);
        return;
    }
    const Route route = routing().resolve({request.sap_word, request.destination, false, request.hint});
    switch (route.outcome) {
    case Route::Outcome::none: refuse_request(request, source, route.reason); return;
    case Route::Outcome::local:
        while (request.data) {
            BufferChain nsdu{request.data.release()};
            // Unlinks each NSDU before it is given away, so that one delivery cannot take the rest
            // of the chain along.
            request.data.reset(std::exchange(nsdu->next, nullptr));
            deliver_locally(route.local_sap, 0, source, request.destination, std::move(nsdu),
                            static_cast<std::uint8_t>(request.option & 0x3F));
        }
        return;
    case Route::Outcome::subnetwork: break;
    }
    // Without an address of its own choosing, the user is known on the departure subnetwork by the alias it has
    // there, as the end system hellos announce it.
    const OctetSpan departure_source =
        request.source.empty() ? cmp_nsap(request_sap, route.hop.subnetwork) : request.source;
    // The alias may differ from the address checked above, so its length is checked as well.
    if (departure_source.size() > longest_nsap) {
        osirelb(request.data);
        return;
    }
    const bool reports = (request.option & seam::nsdu_option::error_report) != 0;
    HeaderPlan plan{static_cast<std::uint8_t>((reports ? flag::error_report : 0) | static_cast<int>(PduType::dt)),
                    default_lifetime(),
                    request.destination,
                    departure_source,
                    route.hop.subset >= subset::full,
                    static_cast<std::uint8_t>(request.option & 0x7F)};
    // One emission gathers the PDUs of all NSDUs in the request.
    Emission out{route.hop, static_cast<std::uint8_t>(request.option & 0x7F)};
    while (request.data) {
        BufferChain nsdu{request.data.release()};
        request.data.reset(std::exchange(nsdu->next, nullptr));
        ++MYCOUNTERTPAH;
        // Built anew for each NSDU, since each needs its own identifier and sending alters the
        // image. An NSDU that cannot be sent is released by `send_pdus`, and the loop goes on with
        // the next.
        HeaderImage header = build_header(plan);
        (void)send_pdus(std::move(nsdu), header, route.hop, out, static_cast<std::uint8_t>(PduType::dt));
    }
}

void reset_sending() {
    data_unit_counter = 0;
}

void put_in_front(BufferChain& pdu, OctetSpan header) {
    // Gives no result: a PDU that cannot take the header is released instead of being left without
    // one.
    if (!prepend(pdu, header)) osirelb(pdu);
}

}  // namespace kesta::network::clnp
