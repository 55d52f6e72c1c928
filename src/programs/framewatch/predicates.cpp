/*
 * Decides whether a frame passes the parsed filter expression. A short-lived evaluator walks the
 * node tree from its root and puts its questions to a view of the frame, which works out from the
 * raw octets, afresh for each question, where the link, network and transport headers lie. These
 * finders build on one another and yield an empty optional when a header is absent or cut short,
 * which the tests take as no match. The nodes outlive the evaluator, and the tracking tests store
 * what they learn in them, so frames must be passed in the order of capture.
 */
#include "programs/framewatch/predicates.h"

#include <algorithm>
#include <optional>

#include "base/octet_reader.h"
#include "lib/printers/link.h"

namespace kesta::framewatch {

namespace {

constexpr std::size_t mac_header_size = 14;
constexpr std::size_t provider_header_size = 12;

constexpr std::uint8_t pdu_information = 1;
constexpr std::uint8_t cots_provider = 3;
constexpr std::uint8_t clns_provider = 5;
constexpr std::uint8_t x25_provider = 9;
constexpr std::uint8_t hdlc_provider = 10;
constexpr std::uint8_t llc_provider = 11;

constexpr std::uint16_t largest_8023_length = 1500;
constexpr std::uint16_t ip_type = 0x0800;
// The protocol is octet 9 of the IP header, which follows the 14 octets of the MAC header: 14 + 9
// = 23.
constexpr std::size_t ip_protocol_octet = 23;
constexpr std::uint8_t ip_protocol_eon = 80;
constexpr std::uint8_t ip_protocol_tcp = 6;
constexpr std::uint16_t iso_tsap_port = 102;  // RFC 1006
/// The frame octets at which the rfc1006 test reads the two TCP ports.
constexpr std::size_t tcp_source_port_octet = 46;
constexpr std::size_t tcp_destination_port_octet = 48;

constexpr std::uint8_t iso_network_sap = 0xFE;
constexpr std::uint8_t snap_sap = 0xAA;
constexpr std::uint8_t clnp_nlpid = 0x81;
constexpr std::uint8_t esis_nlpid = 0x82;
constexpr std::uint8_t inactive_nlpid = 0x00;
constexpr std::uint8_t clnp_error_report = 0x01;

constexpr std::uint8_t tpdu_cr = 0xE0;
constexpr std::uint8_t tpdu_cc = 0xD0;
constexpr std::uint8_t tpdu_er = 0x70;
constexpr std::uint8_t x25_call_request = 0x0B;

// An offset past the end gives an empty optional. That compares unequal to any octet value, so
// callers can test for a value directly without a length check of their own.
std::optional<std::uint8_t> octet(OctetSpan octets, std::size_t at) {
    if (at >= octets.size()) return std::nullopt;
    return octets[at];
}

std::optional<std::uint16_t> be16_at(OctetSpan octets, std::size_t at) {
    if (at + 2 > octets.size()) return std::nullopt;
    return static_cast<std::uint16_t>(octets[at] << 8 | octets[at + 1]);
}

// An offset equal to the size is allowed and gives an empty span: the header was there with
// nothing after it. None means that the header itself is cut short.
std::optional<OctetSpan> from(OctetSpan octets, std::size_t at) {
    if (at > octets.size()) return std::nullopt;
    return octets.subspan(at);
}

/// Where the headers of one frame lie.
class FrameView {
public:
    explicit FrameView(OctetSpan frame) : frame_(frame) {}

    std::size_t length() const { return frame_.size(); }
    std::optional<std::uint8_t> at(std::size_t offset) const { return octet(frame_, offset); }

    // A provider frame has 14 zero octets where a LAN frame has its MAC header. The size test must
    // stay first, as it keeps begin() + 14 within the span; a shorter frame is no provider frame.
    bool provider() const {
        return frame_.size() >= mac_header_size &&
               std::all_of(frame_.begin(), frame_.begin() + mac_header_size, [](auto o) { return o == 0; });
    }
    std::optional<std::uint16_t> mac_type() const { return be16_at(frame_, 12); }
    // Up to 1500, octets 12 and 13 are an 802.3 length; above that they are a protocol type. So
    // 0x0026 (38) makes a LAN frame and 0x0800 (2048) does not. Zero is what a provider frame
    // holds there.
    bool lan_frame() const {
        auto type = mac_type();
        return type && *type >= 1 && *type <= largest_8023_length && !provider();
    }
    bool mac_type_is(std::uint16_t type) const { return mac_type() == type; }

    // The provider header (frame octet 14 on).
    std::optional<std::uint8_t> provider_code() const { return provider() ? at(14) : std::nullopt; }
    std::optional<std::uint8_t> information_type() const { return provider() ? at(15) : std::nullopt; }
    std::optional<std::uint16_t> direction() const { return provider() ? be16_at(frame_, 22) : std::nullopt; }
    bool pdu() const { return information_type() == pdu_information; }
    bool provider_pdu(std::uint8_t code) const { return pdu() && provider_code() == code; }

    // The control part starts at 14 + 12 = 26, and octets 18 and 19 give its length. A length that
    // runs past the frame gives none, so data() can cut behind the control part without another
    // check: a length of 18 puts the data at octet 44.
    std::optional<OctetSpan> pci() const {
        auto length = be16_at(frame_, 18);
        if (!provider() || !length) return std::nullopt;
        auto start = mac_header_size + provider_header_size;
        if (start + *length > frame_.size()) return std::nullopt;
        return frame_.subspan(start, *length);
    }
    std::optional<OctetSpan> data() const {
        auto control = pci();
        if (!control) return std::nullopt;
        return frame_.subspan(mac_header_size + provider_header_size + control->size());
    }

    // LLC (ISO 8802-2): from an LLC provider, or after a real LAN header.
    bool llc_provider_pdu() const { return provider_pdu(llc_provider); }
    std::optional<OctetSpan> llc_frame() const {
        if (llc_provider_pdu()) return data();
        if (lan_frame()) return frame_.subspan(mac_header_size);
        return std::nullopt;
    }
    // The control field decides the size of the header. Its low bit is clear in an information
    // frame, which has two control octets and so a header of 4; a UI frame has one, and a header
    // of 3. The mask 0xEF ignores the poll/final bit, so 0x03 and 0x13 are both UI. Other frames
    // give none.
    std::optional<OctetSpan> llc_user_data() const {
        auto llc = llc_frame();
        if (!llc) return std::nullopt;
        auto control = octet(*llc, 2);
        if (!control) return std::nullopt;
        constexpr std::uint8_t ui = 0x03;
        if ((*control & 0x01) == 0) return from(*llc, 4);
        if ((*control & 0xEF) == ui) return from(*llc, 3);
        return std::nullopt;
    }
    bool llc_information() const {
        auto llc = llc_frame();
        auto control = llc ? octet(*llc, 2) : std::nullopt;
        return control && (*control & 0x01) == 0;
    }
    bool llc_ui_with_saps(std::uint8_t sap) const {
        auto llc = llc_frame();
        if (!llc) return false;
        auto control = octet(*llc, 2);
        // A control octet at offset 2 proves that octets 0 and 1 exist, so the two SAPs can be
        // indexed without a check. Both must be the wanted one.
        return control && (*control & 0xEF) == 0x03 && (*llc)[0] == sap && (*llc)[1] == sap;
    }

    // LAPB from an HDLC provider.
    bool hdlc() const { return provider_pdu(hdlc_provider); }
    std::optional<OctetSpan> hdlc_information() const {
        if (!hdlc()) return std::nullopt;
        auto control = pci();
        auto frame = data();
        if (!control || !frame) return std::nullopt;
        auto header = printers::HdlcPci::read(*control);
        if (!header || !printers::hdlc_is_information(*frame, *header)) return std::nullopt;
        return printers::hdlc_user_data(*frame, *header);
    }

    // X.25 (ISO 8208) packets.
    std::optional<OctetSpan> x25_packet() const {
        if (llc_information()) return llc_user_data();
        if (auto lapb = hdlc_information()) return lapb;
        if (provider_pdu(x25_provider)) return data();
        return std::nullopt;
    }
    // The low bit of the third octet is clear in data packets alone. Bits 5 and 6 of the first
    // octet tell the sequence numbering: 0x10 gives 1 and a header of 3 octets, 0x20 gives 2, the
    // extended form, and a header of 4.
    std::optional<OctetSpan> x25_data_user_data() const {
        auto packet = x25_packet();
        if (!packet) return std::nullopt;
        auto type = octet(*packet, 2);
        if (!type || (*type & 0x01) != 0) return std::nullopt;
        constexpr std::uint8_t extended = 2;
        return from(*packet, (((*packet)[0] >> 4) & 3) == extended ? 4 : 3);
    }

    // The network layer.
    std::optional<OctetSpan> net_llc1(std::uint8_t nlpid) const {
        if (!llc_ui_with_saps(iso_network_sap)) return std::nullopt;
        auto user_data = llc_user_data();
        // Empty user data yields an empty optional here, which differs from nlpid, so a returned
        // span has at least its identifier octet.
        if (!user_data || octet(*user_data, 0) != nlpid) return std::nullopt;
        return user_data;
    }
    // Two kinds of provider frame count: a PDU from the CLNS provider, and information type 0 from
    // the LLC provider. The span returned still begins with the identifier octet.
    std::optional<OctetSpan> net_provider(std::uint8_t nlpid) const {
        if (!provider()) return std::nullopt;
        bool carries =
            (pdu() && provider_code() == clns_provider) || (information_type() == 0 && provider_code() == llc_provider);
        auto octets = data();
        if (!carries || !octets || octet(*octets, 0) != nlpid) return std::nullopt;
        return octets;
    }
    std::optional<OctetSpan> clnp_header() const {
        if (auto over_llc = net_llc1(clnp_nlpid)) return over_llc;
        return net_provider(clnp_nlpid);
    }
    bool eon() const { return mac_type_is(ip_type) && at(ip_protocol_octet) == ip_protocol_eon; }

    // The first TPDU of the frame.
    std::optional<OctetSpan> tpdu() const {
        // Octet 1 of a CLNP header is the length of that header, counted from its first octet, so
        // a value of 51 puts the TPDU at octet 51.
        auto after_header_length = [](OctetSpan pdu) -> std::optional<OctetSpan> {
            auto length = octet(pdu, 1);
            return length ? from(pdu, *length) : std::nullopt;
        };
        if (auto clnp = clnp_header()) return after_header_length(*clnp);
        // The inactive network layer has a header of one zero octet, so the TPDU starts right
        // after it.
        if (auto inactive = net_llc1(inactive_nlpid)) return from(*inactive, 1);
        if (auto inactive = net_provider(inactive_nlpid)) return from(*inactive, 1);
        if (provider() && ((information_type() == 0 && provider_code() == clns_provider) ||
                           (pdu() && provider_code() == cots_provider)))
            return data();
        // Over X.25, the first octet of the user data tells the inactive form from a full CLNP
        // header; with another value there is no TPDU to return.
        if (auto user_data = x25_data_user_data()) {
            auto first = octet(*user_data, 0);
            if (first == inactive_nlpid) return from(*user_data, 1);
            if (first == clnp_nlpid) return after_header_length(*user_data);
        }
        return std::nullopt;
    }

    // Addresses.
    std::optional<MacAddress> mac_address(std::size_t offset) const {
        // An LLC provider PDU carries its addresses at the start of the control part, in the same
        // order as a MAC header. Other provider frames are read from their zero header, so both of
        // their addresses come out as zeros.
        OctetSpan source = frame_;
        if (llc_provider_pdu()) {
            auto control = pci();
            if (!control) return std::nullopt;
            source = *control;
        }
        if (offset + 6 > source.size()) return std::nullopt;
        MacAddress address;
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(offset), 6, address.begin());
        return address;
    }
    std::optional<MacAddress> destination_mac() const { return mac_address(0); }
    std::optional<MacAddress> source_mac() const { return mac_address(6); }

    /// The destination and source NSAPs of a CLNP header (ISO 8473 clause 7.3).
    std::optional<std::array<OctetSpan, 2>> nsaps() const {
        auto clnp = clnp_header();
        if (!clnp) return std::nullopt;
        OctetReader in{*clnp};
        constexpr std::size_t address_part = 9;
        // Nine fixed octets stand before the addresses. Each address has its length in front, so
        // the source can be found only once the destination has been read. The spans returned
        // point into the frame.
        if (!in.skip(address_part)) return std::nullopt;
        auto destination = in.length_prefixed();
        auto source = in.length_prefixed();
        if (!destination || !source) return std::nullopt;
        return std::array<OctetSpan, 2>{*destination, *source};
    }

private:
    OctetSpan frame_;
};

class Evaluator {
public:
    Evaluator(Expression& expression, OctetSpan frame) : nodes_(expression.nodes()), frame_(frame) {}

    bool evaluate(int index) {
        Node& node = nodes_[static_cast<std::size_t>(index)];
        const FrameView& f = frame_;
        switch (node.predicate) {
        // The right side is skipped when the left decides, and this matters to tracking tests: in
        // "clnp and tpref +" the tpref node sees, and learns from, just the frames that clnp lets
        // through.
        case Predicate::and_: return evaluate(node.left) && evaluate(node.right);
        case Predicate::or_: return evaluate(node.left) || evaluate(node.right);
        // A test whose header is missing is false, so "not nsap" with an address also selects
        // frames that have no CLNP header at all.
        case Predicate::not_: return !evaluate(node.left);
        case Predicate::all: return true;
        case Predicate::provider: return f.provider();
        case Predicate::pdu: return f.provider() && f.pdu();
        case Predicate::pdu_in: return f.provider() && f.pdu() && f.direction() == 1;
        case Predicate::pdu_out: return f.provider() && f.pdu() && f.direction() == 2;
        case Predicate::multicast: return multicast();
        case Predicate::llc: return f.llc_provider_pdu() || f.lan_frame() || f.hdlc();
        case Predicate::hdlc: return f.hdlc();
        case Predicate::x25:
        // The link type alone decides here; no X.25 packet has to be found in the frame.
        case Predicate::cons: return f.llc_provider_pdu() || f.lan_frame() || f.hdlc() || f.provider_pdu(x25_provider);
        case Predicate::snap: return f.llc_ui_with_saps(snap_sap);
        case Predicate::eon: return f.eon();
        case Predicate::rfc1006: return rfc1006();
        // An X.25 data packet counts whatever its first user octet is, while clnp_er does look at
        // that octet.
        case Predicate::clnp: return f.clnp_header() || f.x25_data_user_data() || f.eon();
        case Predicate::clnp_er: return clnp_error_report_seen();
        case Predicate::esis: return f.net_llc1(esis_nlpid) || f.net_provider(esis_nlpid) || f.x25_data_user_data();
        case Predicate::inactive: return f.net_llc1(inactive_nlpid) || f.net_provider(inactive_nlpid);
        case Predicate::tp_er: {
            auto tpdu = f.tpdu();
            auto code = tpdu ? octet(*tpdu, 1) : std::nullopt;
            return code && (*code & 0xF0) == tpdu_er;
        }
        // A frame too short for the address gives an empty optional, which equals no address.
        // std::get throws if the argument holds another type, so the parser must store for each
        // predicate the type that is read here.
        case Predicate::dstmac: return f.destination_mac() == std::get<MacAddress>(node.argument);
        case Predicate::srcmac: return f.source_mac() == std::get<MacAddress>(node.argument);
        case Predicate::mac: {
            auto& wanted = std::get<MacAddress>(node.argument);
            return f.source_mac() == wanted || f.destination_mac() == wanted;
        }
        case Predicate::betweenmac: {
            auto& pair = std::get<std::array<MacAddress, 2>>(node.argument);
            auto destination = f.destination_mac();
            auto source = f.source_mac();
            return (destination == pair[0] && source == pair[1]) || (destination == pair[1] && source == pair[0]);
        }
        case Predicate::dstnsap: return nsap_is(0, std::get<Nsap>(node.argument));
        case Predicate::srcnsap: return nsap_is(1, std::get<Nsap>(node.argument));
        case Predicate::nsap: {
            auto& wanted = std::get<Nsap>(node.argument);
            return nsap_is(0, wanted) || nsap_is(1, wanted);
        }
        case Predicate::betweennsap: {
            auto& pair = std::get<std::array<Nsap, 2>>(node.argument);
            return (nsap_is(0, pair[0]) && nsap_is(1, pair[1])) || (nsap_is(0, pair[1]) && nsap_is(1, pair[0]));
        }
        // Both limits are inclusive: a frame of 60 octets passes "greater 60" and "less 60" alike.
        case Predicate::greater: return static_cast<long>(f.length()) >= std::get<long>(node.argument);
        case Predicate::less: return static_cast<long>(f.length()) <= std::get<long>(node.argument);
        case Predicate::byte: return byte(std::get<NumberPair>(node.argument));
        case Predicate::x25lcn: return x25lcn(node);
        case Predicate::tpref: return tpref(node);
        }
        return false;
    }

private:
    bool multicast() const {
        auto first = frame_.llc_provider_pdu() ? frame_.destination_mac() : frame_.mac_address(0);
        // The low bit of the first address octet marks a group address, so the broadcast address
        // passes too.
        return first && ((*first)[0] & 0x01) != 0;
    }

    bool rfc1006() const {
        return frame_.mac_type_is(ip_type) && frame_.at(ip_protocol_octet) == ip_protocol_tcp &&
               (port_at(tcp_destination_port_octet) == iso_tsap_port ||
                port_at(tcp_source_port_octet) == iso_tsap_port);
    }
    std::optional<std::uint16_t> port_at(std::size_t offset) const {
        auto high = frame_.at(offset);
        auto low = frame_.at(offset + 1);
        if (!high || !low) return std::nullopt;
        return static_cast<std::uint16_t>(*high << 8 | *low);
    }

    bool clnp_error_report_seen() const {
        auto is_error_report = [](OctetSpan clnp) {
            // The type is in the low five bits of octet 4, below three flag bits: 0x81 & 0x1F = 1
            // is an error report.
            auto type = octet(clnp, 4);
            return type && (*type & 0x1F) == clnp_error_report;
        };
        if (auto clnp = frame_.clnp_header(); clnp && is_error_report(*clnp)) return true;
        auto user_data = frame_.x25_data_user_data();
        return user_data && octet(*user_data, 0) == clnp_nlpid && is_error_report(*user_data);
    }

    bool nsap_is(std::size_t which, const Nsap& wanted) const {
        auto nsaps = frame_.nsaps();
        // The index follows the order of nsaps(): 0 is the destination, 1 the source.
        return nsaps && same_octets((*nsaps)[which], wanted.octets);
    }

    bool byte(const NumberPair& test) const {
        // A negative offset has to be refused before the cast, which would turn it into a huge
        // one. An offset past the end of the frame does not match either.
        if (test.first < 0) return false;
        auto found = frame_.at(static_cast<std::size_t>(test.first));
        if (!found) return false;
        auto value = static_cast<std::uint8_t>(test.second & 0xFF);
        switch (test.separator) {
        case '<': return *found < value;
        case '=': return *found == value;
        case '>': return *found > value;
        case '&': return (*found & value) != 0;
        case '|': return (*found | value) != 0;
        default: return false;
        }
    }

    /// The tracking form follows the first call set up after the start.
    bool x25lcn(Node& node) const {
        auto packet = frame_.x25_packet();
        if (!packet || packet->size() < 3) return false;
        // The channel has twelve bits: the low four of the first octet, then the whole second one.
        // Octets 0x12 0x34 give 0x234 = 564.
        long channel = ((*packet)[0] & 0x0F) << 8 | (*packet)[1];
        // Until a call request passes, no frame is selected. Its channel then replaces the
        // argument and the mark is cleared, so from the next frame on the node acts as if that
        // number had been typed. std::get below relies on the long stored here.
        if (node.typed == '+') {
            if ((*packet)[2] != x25_call_request) return false;
            node.argument = channel;
            node.typed = '\0';
            return true;
        }
        return channel == std::get<long>(node.argument);
    }

    /// The tracking form follows the first transport connection set up: its CR, repeated CRs, its CC, and then
    /// every TPDU to either end.
    bool tpref(Node& node) const {
        auto tpdu = frame_.tpdu();
        if (!tpdu || tpdu->size() < 4) return false;
        auto& t = *tpdu;
        auto& references = std::get<NumberPair>(node.argument);
        long destination = t[2] << 8 | t[3];
        std::uint8_t code = t[1] & 0xF0;
        bool has_source = t.size() >= 6;
        long source = has_source ? t[4] << 8 | t[5] : -1;
        // Without a source reference a CR or CC cannot teach the node anything. Refusing it before
        // the switch keeps the -1 from being stored as a reference.
        if ((code == tpdu_cr || code == tpdu_cc) && !has_source) return false;
        // The typed character holds the state. A CR with source 5 sets first to 5 and moves '+' to
        // '-'; a CC to 5 with source 9 sets second to 9 and moves on to ' '. From then on TPDUs to
        // 5 or 9 match. A node typed as "5:9" starts in the default branch.
        switch (node.typed) {
        case '+':
            if (code != tpdu_cr) return false;
            references.first = source;
            node.typed = '-';
            return true;
        case '-':
            if (code == tpdu_cr) return source == references.first;
            if (code == tpdu_cc && destination == references.first) {
                references.second = source;
                node.typed = ' ';
                return true;
            }
            return false;
        default: return destination == references.first || destination == references.second;
        }
    }

    // A reference, not a copy: the evaluator lasts for one frame, and what the tracking tests
    // store must still be there for the next.
    std::vector<Node>& nodes_;
    FrameView frame_;
};

}  // namespace

bool selects(Expression& expression, OctetSpan frame) {
    // An expression without a root has nothing to test, so it selects every frame. The check also
    // keeps -1 from being used as an index.
    if (expression.root() < 0) return true;
    return Evaluator{expression, frame}.evaluate(expression.root());
}

}  // namespace kesta::framewatch
