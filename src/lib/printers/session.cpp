/*
 * Prints a TSDU as its chain of session SPDUs and hands the user data inside or behind them to the
 * presentation printer. print_tsdu reads each identifier and length, print_parameters walks the
 * parameters and calls itself for groups, and print_value checks a value against the tables at the
 * top before showing it. An Enclosure item met on the way sets the segment that print_user_data
 * later acts on. Pieces of split data wait in the trace's reassembly queues, which outlive the
 * printer object. An unknown identifier or a length that runs past the data is reported and ends
 * the printing of that TSDU.
 */
#include "lib/printers/session.h"

#include <algorithm>

#include "base/octet_reader.h"
#include "lib/printers/dumps.h"
#include "lib/printers/optional_printers.h"

namespace kesta::printers {

namespace {

/// SPDU identifiers, ISO 8327-1 clause 8.3.
enum Si : std::uint8_t {
    // Named here are the identifiers that the rules below test; the others stand as plain numbers
    // in spdu_kinds.
    give_tokens_or_data = 1,
    expedited_data = 5,
    refuse = 12,
    connect = 13,
    accept = 14,
    overflow_accept = 16,
    activity_resume = 29,
    typed_data = 33,
};

struct SpduKind {
    std::uint8_t si;
    std::string_view name;
};

// An identifier must be listed here to be read at all: print_tsdu stops at one that find_spdu does
// not know, before looking at its length.
constexpr SpduKind spdu_kinds[]{
    {0, "Exception report"},
    {give_tokens_or_data, "Data transfer"},
    {2, "Please tokens"},
    {expedited_data, "Expedited data"},
    {7, "Prepare"},
    {8, "Not finished"},
    {9, "Finish"},
    {10, "Disconnect"},
    {refuse, "Refuse"},
    {connect, "Connect"},
    {accept, "Accept"},
    {15, "Connect data overflow (V2)"},
    {overflow_accept, "Overflow accept (V2)"},
    {21, "Give token confirm"},
    {22, "Give token ack"},
    {25, "Abort/Activity interrupt"},
    {26, "Abort accept/Activity interrupt ack"},
    {activity_resume, "Activity resume"},
    {typed_data, "Typed data"},
    {34, "Resyncronize ack"},
    {41, "Major sync point/Activity end"},
    {42, "Major sync ack/Activity end ack"},
    {45, "Activity start"},
    {48, "Exception data"},
    {49, "Minor sync point"},
    {50, "Minor sync ack"},
    {53, "Resynchronize"},
    {57, "Activity discard"},
    {58, "Activity discard ack"},
    {61, "Capability data"},
    {62, "Capability data ack"},
};

const SpduKind* find_spdu(std::uint8_t si) {
    auto found = std::ranges::find(spdu_kinds, si, &SpduKind::si);
    return found == std::end(spdu_kinds) ? nullptr : found;
}

/// SI 1 is a Give tokens SPDU at the head of a TSDU and a Data transfer SPDU behind it (ISO 8327-1 clause 8.3.3).
std::string_view spdu_name(const SpduKind& kind, bool first) {
    return kind.si == give_tokens_or_data && first ? "Give token" : kind.name;
}

// Says whether the octets after the parameters are this SPDU's own data or the next SPDU. The
// octets 1, 0, 1, 0, 65 show both answers: the first 1 is a Give token, so the second 1 starts a
// new SPDU, a Data transfer, and 65 is its data.
bool carries_user_information(std::uint8_t si, bool first) {
    return (si == give_tokens_or_data && !first) || si == expedited_data || si == typed_data;
}

/// Parameter groups and the codes that hold user data.
enum Pgi : std::uint8_t {
    // Stands for no enclosing group. group_names has no entry 0, so a parameter inside a group
    // never sees this value.
    outside_groups = 0,
    connection_identifier = 1,
    connect_accept_item = 5,
    linking_information = 33,
    // Described in session_parameters rather than group_names, because its value is a reason octet
    // with optional data behind it, not a list of parameters.
    refuse_reason = 50,
    user_data = 193,
    extended_user_data = 194,
};

constexpr std::pair<std::uint8_t, std::string_view> group_names[]{
    {connection_identifier, "Connection identifier"},   {connect_accept_item, "Connect/accept parameters"},
    {linking_information, "Linking info (for AR PDU)"}, {user_data, "User data"},
    {extended_user_data, "Extended user data (V2)"},
};

// An empty result also tells print_parameters that the code is no group and may be a single
// parameter.
std::optional<std::string_view> group_name(std::uint8_t pgi) {
    for (auto [code, name] : group_names)
        if (code == pgi) return name;
    return std::nullopt;
}

/// Where a parameter may stand (ISO 8327-1 clause 8.3, the tables of each SPDU).
enum class Place { reference, connect_accept_item, outside_groups, outside_or_linking, anywhere };

// Selects how print_value reads the octets once place and size have passed. The forms versions,
// prepare_type, enclosure, tokens and resync_type take value[0] unchecked, so their table entries
// need exactly(1).
enum class ValueForm {
    plain,
    bit_names,
    two_sizes,
    versions,
    characters,
    prepare_type,
    enclosure,
    tokens,
    resync_type,
    reason,
};

/// How long a value may be: exactly, or at most.
struct Size {
    // Zero means no limit, as for the activity identifiers, whose entries give no size.
    std::uint16_t octets = 0;
    bool exact = false;
};
constexpr Size exactly(std::uint16_t octets) {
    return {octets, true};
}
constexpr Size at_most(std::uint16_t octets) {
    return {octets, false};
}

struct SessionParameter {
    std::uint8_t pi;
    std::string_view name;
    Place place;
    ValueForm form;
    Size size{};
    // For bit_names: the number of bits, then their names between slashes. A blank name keeps the
    // place of a bit without one, so the Called user token request has 8 bits but four names.
    int bit_count = 0;
    std::string_view bits{};
};

enum Pi : std::uint8_t {
    protocol_version = 22,
    enclosure_item = 25,
    token_setting = 26,
    overflow_sizes = 21,
    protocol_options = 19,
    user_requirements = 20,
};

// Codes must be unique, since find_parameter returns the first match, and must not repeat those of
// group_names, which print_parameters tries first. The two_sizes form needs exactly(4), because
// print_value reads two 16-bit numbers without a check.
constexpr SessionParameter session_parameters[]{
    {9, "Called user reference", Place::reference, ValueForm::plain, at_most(64)},
    {10, "Calling user reference", Place::reference, ValueForm::plain, at_most(64)},
    {11, "Common reference", Place::reference, ValueForm::plain, at_most(64)},
    {12, "Additional reference", Place::reference, ValueForm::plain, at_most(4)},
    {15, "Sync type item (explicit conf expected)", Place::outside_groups, ValueForm::bit_names, exactly(1), 1,
     "/Explicit conf not required - Major without activity end/"},
    {16, "Called user token request", Place::outside_groups, ValueForm::bit_names, exactly(1), 8,
     "//Release//Major-activity//Synchronize-minor//Data/"},
    {17, "Transport disconnect option", Place::outside_groups, ValueForm::bit_names, exactly(1), 4,
     "/No reason/Protocol error/User abort/TP Conn is released/"},
    {protocol_options, "Protocol options", Place::connect_accept_item, ValueForm::bit_names, exactly(1), 1,
     "/Able to receive extended concatenated SPDUs/"},
    {user_requirements, "Session user requirements", Place::outside_groups, ValueForm::bit_names, exactly(2), 11,
     "/Typed/Except/Capabil/NegRel/Activity/Resync/Major sync/Minor sync/Expedited/Duplex/Half-duplex/"},
    {overflow_sizes, "Maximum TSDU size", Place::connect_accept_item, ValueForm::two_sizes, exactly(4)},
    {protocol_version, "Protocol version number", Place::connect_accept_item, ValueForm::versions, exactly(1)},
    {23, "Initial serial number", Place::connect_accept_item, ValueForm::characters, at_most(6)},
    {24, "Prepare type", Place::outside_groups, ValueForm::prepare_type, exactly(1)},
    {enclosure_item, "Enclosure item", Place::outside_groups, ValueForm::enclosure, exactly(1)},
    {token_setting, "Token setting options", Place::connect_accept_item, ValueForm::tokens, exactly(1)},
    {27, "Resync type", Place::anywhere, ValueForm::resync_type, exactly(1)},
    {40, "Old activity id", Place::outside_or_linking, ValueForm::plain},
    {41, "Activity id", Place::outside_groups, ValueForm::plain},
    {42, "Sync point serial number", Place::outside_or_linking, ValueForm::characters, at_most(6)},
    {46, "User data", Place::outside_groups, ValueForm::plain},
    {49, "Reflect parameter", Place::outside_groups, ValueForm::plain},
    {refuse_reason, "Refuse reason code", Place::outside_groups, ValueForm::reason},
    {51, "Calling session selector", Place::outside_groups, ValueForm::plain, at_most(16)},
    {52, "Called session selector", Place::outside_groups, ValueForm::plain, at_most(16)},
    {60, "Data overflow (V2)", Place::outside_groups, ValueForm::plain},
};

const SessionParameter* find_parameter(std::uint8_t pi) {
    auto found = std::ranges::find(session_parameters, pi, &SessionParameter::pi);
    return found == std::end(session_parameters) ? nullptr : found;
}

// Indexed by the reason octet itself, 0 to 2. The provider's reasons below count from 129, so 131
// is the third of them, congestion at connect time.
constexpr std::string_view refuse_reasons[]{
    "Reason not specified ",
    "Rejection by called SS-user due to temporary congestion ",
    "Rejection by called SS-user ",
};
constexpr std::string_view provider_refuse_reasons[]{
    "SSAP identifier unknown ",
    "SS-user not attached to SSAP ",
    "SPM congestion at connect time ",
    "Proposed protocol versions not supported ",
    "Rejection by the SPM; reason not specified ",
    "Rejection by the SPM; implementation restiction stated in the PICS ",
};
constexpr std::uint8_t rejection_by_user = 2;

// The blank entry fills index 0, which print_value refuses, so that types 1 to 4 index the table
// directly.
constexpr std::string_view prepare_types[]{
    "",
    "Prepare for MAJOR SYNC ACK SPDU ",
    "Prepare for RESYNCHRONIZE SPDU ",
    "Prepare for RESYNCHRONIZE ACK SPDU ",
    "Prepare for ABORT SPDU ",
};
constexpr std::string_view resync_types[]{"Resyncronize restart ", "Resyncronize abandon ", "Resyncronize set "};
constexpr std::string_view token_names[]{"Release", "Major/activity", "Synchronize-minor", "Data"};

/// Which piece of segmented user data an SPDU carries, by its Enclosure item (ISO 8327-1 clause 8.3.3.19).
enum class Segment { whole, first, middle, last };

/// Groups inside groups are legal only one deep; a little more room keeps odd but harmless SPDUs readable.
constexpr int deepest_group = 4;

// The printing methods that return bool give false after reporting malformed input, and the
// callers pass that up to print_tsdu; the user data codes are the exception, where
// print_parameters goes on. Ordinary text goes through out, which is tied to the session layer,
// while error messages go straight to trace_.print and do not depend on that layer being shown.
class SpduPrinter {
public:
    explicit SpduPrinter(Trace& trace) : trace_(trace) {}

    bool print_tsdu(OctetSpan tsdu) {
        trace_.line_head(lines(), "SES");
        out("%s%d bytes, ", trace_.frame.direction_text, tsdu.size());
        OctetReader in{tsdu};
        // Set only for the SPDU at the head of the TSDU; it decides how SI 1 is named and whether
        // data may follow it.
        bool first = true;
        while (true) {
            auto si = in.u8();
            if (!si) return too_short(1);
            const SpduKind* kind = find_spdu(*si);
            if (!kind) {
                trace_.print("** Not an SPDU identifier: 0x%02x\n", *si);
                return false;
            }
            auto length = read_length(in);
            if (!length) return false;
            // Must come before take, whose result is used unchecked below. A length of 10 with 7
            // octets left reports 3 missing.
            if (in.remaining() < *length) return too_short(*length - in.remaining());
            out("%s, ", spdu_name(*kind, first));
            // Starts afresh for each SPDU, so data without an Enclosure item counts as whole.
            Segment segment = Segment::whole;
            if (*length != 0 && !print_parameters(prefix(0), *in.take(*length), kind->si, outside_groups, 0, segment))
                return false;
            if (in.empty()) {
                out("\n\n");
                return true;
            }
            // User data takes everything that is left, so an SPDU that carries it is the last in
            // its TSDU. Behind the other kinds, the loop reads a new identifier.
            if (carries_user_information(kind->si, first)) {
                print_user_data("Trailing user data", in.take_rest(), segment, kind->si);
                return true;
            }
            trace_.new_line_head(lines(), "SES");
            out("Concatenated with: ");
            first = false;
        }
    }

private:
    bool lines() const { return trace_.shows(Layer::session); }

    template <class... Args>
    void out(std::string_view format, const Args&... args) {
        trace_.print_if(Layer::session, format, args...);
    }

    bool too_short(std::size_t missing) {
        trace_.print("** Packet %d octets too short\n", missing);
        return false;
    }

    // The start of a parameter's line: the time, the layer name padded to five characters, then
    // tabs. Nested groups add one more tab to the string they were given.
    std::string prefix(int depth) const {
        return fmt::sprintf("%s%-5.5s ", trace_.time_text, "SES") + std::string(static_cast<std::size_t>(depth), '\t');
    }

    /// An SPDU's length indicator, one octet or 255 and two more (ISO 8327-1 clause 8.2.5).
    std::optional<std::size_t> read_length(OctetReader& in) {
        auto length = in.u8();
        if (!length) {
            too_short(1);
            return std::nullopt;
        }
        // An octet of 10 is the length 10 itself; 255 announces a 16-bit length, so 255, 1, 0
        // means 256.
        if (*length != 255) return *length;
        auto long_length = in.u16();
        if (!long_length) {
            too_short(2 - in.remaining());
            return std::nullopt;
        }
        // The long form is refused where one octet would have done: 255, 0, 20 is an error, not a
        // length of 20.
        if (*long_length < 255) {
            trace_.print("** Bad two octet length indicator = %d\n", *long_length);
            return std::nullopt;
        }
        return *long_length;
    }

    // Walks a list of code, length and value. In a Connect, the octets 5, 3, 22, 1, 2 open group 5
    // over the last three; the nested call gets pgi 5, finds parameter 22 with one octet in its
    // proper place and prints Version 2. pgi and depth describe the list being walked, while
    // segment belongs to print_tsdu and carries the Enclosure item's answer back to it.
    bool print_parameters(const std::string& prefix, OctetSpan octets, std::uint8_t si, std::uint8_t pgi, int depth,
                          Segment& segment) {
        OctetReader in{octets};
        while (!in.empty()) {
            auto code = *in.u8();
            auto length = in.u8();
            if (!length) {
                trace_.print("%s** Session parameter %d octets too short\n", prefix, 1);
                return false;
            }
            std::size_t size = *length;
            if (*length == 255) {
                auto long_length = in.u16();
                if (!long_length) {
                    trace_.print("%s** Session parameter %d octets too short\n", prefix, 2 - in.remaining());
                    return false;
                }
                if (*long_length < 255) {
                    trace_.print("%s** Bad two octet PGI length: %d\n", prefix, *long_length);
                    return false;
                }
                size = *long_length;
            }
            if (in.remaining() < size) {
                trace_.print("%s** Session parameter %d octets too short\n", prefix, size - in.remaining());
                return false;
            }
            // Counted before take moves the reader on, so the message for an unknown code includes
            // its value.
            std::size_t left = in.remaining() + 1;
            auto value = *in.take(size);
            // These codes must be tested first, as they also appear in the tables used below: the
            // group branch would take user data for nested parameters, and the parameter branch
            // would leave the data behind a refuse reason unprinted. A refused item does not end
            // the walk, since the reader already stands behind it.
            if (code == refuse_reason || code == user_data || code == extended_user_data) {
                if (!print_user_data_item(prefix, code, si, value)) trace_.refused("", value);
            } else if (auto name = group_name(code)) {
                out("\n");
                out("%s%s: ", prefix, *name);
                if (value.empty()) {
                    out("(zero length) ");
                } else if (depth + 1 > deepest_group) {
                    trace_.print("** Parameter groups nested more than %d deep\n", deepest_group);
                    return false;
                } else if (!print_parameters(prefix + '\t', value, si, code, depth + 1, segment)) {
                    return false;
                }
            } else if (const SessionParameter* parameter = find_parameter(code)) {
                out("\n");
                out("%s%s = ", prefix, parameter->name);
                if (!print_value(*parameter, value, si, pgi, segment)) return false;
            } else {
                trace_.print("** Not a parameter: 0x%02x, %d octets left\n", code, left);
                return false;
            }
        }
        return true;
    }

    // Checks a parameter against both the group around it and the SPDU it is in. Parameter 22
    // passes in a Refuse even outside a group, while parameter 19 fails there, because it needs
    // the Connect/Accept item of a Connect or Accept.
    static bool in_place(Place place, std::uint8_t si, std::uint8_t pgi, std::uint8_t pi) {
        bool connect_or_accept = si == refuse || si == connect || si == accept;
        switch (place) {
        case Place::reference:
            return (pgi == connection_identifier && connect_or_accept) ||
                   (pgi == linking_information && si == activity_resume);
        case Place::connect_accept_item: {
            bool in_item = pgi == connect_accept_item && (si == connect || si == accept);
            // Three parameters may also stand in other SPDUs, and there the enclosing group is not
            // looked at.
            if (pi == overflow_sizes) return in_item || si == overflow_accept;
            if (pi == protocol_version) return in_item || si == refuse || si == overflow_accept;
            if (pi == token_setting) return in_item || si == refuse;
            return in_item;
        }
        case Place::outside_groups: return pgi == outside_groups;
        case Place::outside_or_linking:
            return pgi == outside_groups || (pgi == linking_information && si == activity_resume);
        case Place::anywhere: return true;
        }
        return true;
    }

    // Called for a place that in_place has refused. The two outside places share the default text,
    // and anywhere is never refused.
    static std::string_view misplaced_text(Place place) {
        switch (place) {
        case Place::reference: return "** SI/PGI/PI mismatch for reference PI\n";
        case Place::connect_accept_item: return "** SI/PGI/PI mismatch for Connect/Accept item PGI\n";
        default: return "** PI unexpectedly part of PGI\n";
        }
    }

    bool bad_length(std::size_t length) {
        trace_.print("** Bad length on parameter: %d\n", length);
        return false;
    }

    bool print_value(const SessionParameter& parameter, OctetSpan value, std::uint8_t si, std::uint8_t pgi,
                     Segment& segment) {
        if (!in_place(parameter.place, si, pgi, parameter.pi)) {
            trace_.print_text(misplaced_text(parameter.place));
            return false;
        }
        auto size = parameter.size;
        if (size.octets != 0 && (size.exact ? value.size() != size.octets : value.size() > size.octets))
            return bad_length(value.size());
        switch (parameter.form) {
        case ValueForm::plain: print_plain(value); break;
        case ValueForm::bit_names: {
            // Reads the whole value as one number. The entries of this form fix it at one or two
            // octets, so it is never empty.
            unsigned bits = static_cast<unsigned>(*OctetReader{value}.number(value.size()));
            // Keeps the single bit that has a name, so 3 becomes 1.
            if (parameter.pi == protocol_options) bits &= 1;
            out("%s, ", bit_names(trace_, parameter.bit_count, parameter.bits, bits));
            break;
        }
        case ValueForm::two_sizes: {
            OctetReader in{value};
            out("%d (initiator-responder), ", *in.u16());
            out("%d (responder-initiator), ", *in.u16());
            break;
        }
        case ValueForm::versions:
            // Bit 0 stands for version 1 and bit 1 for version 2: 3 prints both, 0 prints neither,
            // and any higher bit is refused.
            if (value[0] > 3) {
                trace_.print("** Bad version number: %d\n", value[0]);
                return false;
            }
            if (value[0] & 2) out("Version 2, ");
            if (value[0] & 1) out("Version 1");
            break;
        case ValueForm::characters: {
            std::string text;
            for (auto octet : value) text += octet >= 0x20 && octet < 0x7F ? static_cast<char>(octet) : '.';
            out("%s", text);
            break;
        }
        case ValueForm::prepare_type:
            if (value[0] == 0 || value[0] >= std::size(prepare_types)) {
                trace_.print("** Bad Prepare type parameter %d\n", value[0]);
                return false;
            }
            out("%s", prepare_types[value[0]]);
            break;
        case ValueForm::enclosure: segment = print_enclosure(value[0]); break;
        case ValueForm::tokens: print_tokens(value[0]); break;
        case ValueForm::resync_type:
            if (value[0] >= std::size(resync_types)) {
                trace_.print("** Bad Resync type parameter %d\n", value[0]);
                return false;
            }
            out("%s", resync_types[value[0]]);
            break;
        case ValueForm::reason:
            // The entry for the refuse reason sets no size, so an empty value has to be caught
            // here before value[0] is read.
            if (value.empty()) return bad_length(0);
            print_reason(value[0]);
            // Only reason 2 may have data behind it. The reported length leaves out the reason
            // octet: four octets starting with reason 1 report 3.
            if (value[0] != rejection_by_user && value.size() > 1) return bad_length(value.size() - 1);
            break;
        }
        return true;
    }

    void print_plain(OctetSpan value) {
        if (value.empty()) {
            out("(zero length) ");
        } else if (lines()) {
            print_plain_value(trace_, value);
        }
    }

    // Bit 0 marks the first piece and bit 1 the last, so 3 means data in a single piece. Higher
    // bits are ignored.
    Segment print_enclosure(std::uint8_t value) {
        switch (value & 3) {
        case 3: out("First and Last "); return Segment::whole;
        case 1: out("First fragment "); return Segment::first;
        case 0: out("Middle fragment "); return Segment::middle;
        default: out("Last fragment "); return Segment::last;
        }
    }

    void print_tokens(std::uint8_t value) {
        if (!lines()) return;
        for (int token = 0; token < 4; ++token) {
            // Each token has two bits, the first token in the highest pair. The value 0x1B is 00
            // 01 10 11, which prints Release I, Major/activity R, Synchronize-minor ? and nothing
            // for Data.
            switch (value >> (6 - 2 * token) & 3) {
            case 0: out("%s I, ", token_names[token]); break;
            case 1: out("%s R, ", token_names[token]); break;
            case 2: out("%s ?, ", token_names[token]); break;
            default: break;
            }
        }
    }

    void print_reason(std::uint8_t reason) {
        constexpr std::uint8_t first_provider_reason = 129;
        if (reason < std::size(refuse_reasons))
            out("%s", refuse_reasons[reason]);
        else if (reason >= first_provider_reason &&
                 reason - first_provider_reason < std::ssize(provider_refuse_reasons))
            out("%s", provider_refuse_reasons[reason - first_provider_reason]);
        else
            out("Unknown reason: 0x%x ", reason);
    }

    // Relies on the tables: group_names must keep both user data codes and session_parameters the
    // refuse reason, since the lookups are used unchecked. Data held in a parameter is passed on
    // as whole, whatever the Enclosure item said.
    bool print_user_data_item(const std::string& prefix, std::uint8_t code, std::uint8_t si, OctetSpan value) {
        if (code != refuse_reason) {
            print_user_data(*group_name(code), value, Segment::whole, si);
            return true;
        }
        out("\n");
        out("%s%s = ", prefix, find_parameter(refuse_reason)->name);
        Segment unused = Segment::whole;
        if (!print_value(*find_parameter(refuse_reason), value, si, outside_groups, unused)) return false;
        // print_value has made sure of at least one octet, so the reason can be cut off; what
        // remains may be empty.
        print_user_data("Refuse user data", value.subspan(1), Segment::whole, si);
        return true;
    }

    /// Session user data goes to the presentation printer when a layer above is decoded; the pieces of data that
    /// Enclosure items split are joined first, per connection and direction.
    void print_user_data(std::string_view label, OctetSpan data, Segment segment, std::uint8_t si) {
        auto presentation = optional_printers.presentation;
        std::string label_text{label};
        trace_.new_line_head(lines(), "SES");
        // Without decoding above this layer, pieces of split data are shown one by one and never
        // enter the queues.
        if (!trace_.shows(above_session) || !presentation) {
            if (trace_.display.user_data_dump) {
                out("%d bytes %s:\n", data.size(), label_text);
                trace_.dump(data);
            } else {
                out("%d bytes %s\n", data.size(), label_text);
            }
            out("\n");
            return;
        }
        if (segment == Segment::whole) {
            out("%d bytes %s:\n", data.size(), label_text);
            print_presentation(data, si);
            return;
        }
        // One queue a transport connection and direction, apart from those of the transport printer.
        constexpr std::uint32_t session_queue = 0xFFFFFFFE;
        constexpr std::uint32_t session_connections = 0xFFFFFFF8;
        // The direction is part of the key so that the two sides of a connection do not join each
        // other's pieces.
        std::uint32_t connection =
            static_cast<std::uint32_t>(trace_.frame.direction) ^ trace_.frame.transport_reference ^ session_connections;
        // The old and the new key are the same, so the queue keeps its name and pieces join in the
        // order in which they are printed. The returned text is empty unless queues were
        // discarded.
        trace_.print_text(trace_.queues.enqueue(session_queue, connection, connection, data));
        // Indexed by Segment, so the order must follow that enum; whole has already returned
        // above.
        constexpr std::string_view segment_names[]{"", "First segment\n", "Middle segment\n", "Last segment\n"};
        out("%d bytes %s: ", data.size(), label_text);
        out("%s", segment_names[static_cast<int>(segment)]);
        if (segment != Segment::last) return;
        auto joined = trace_.queues.dequeue(session_queue, connection);
        // The queue is missing when enqueue has just discarded it, for instance because the piece
        // would have taken it past most_octets.
        if (!joined || joined->empty()) {
            trace_.print_text("** dequeue failed\n");
            return;
        }
        print_presentation(*joined, si);
    }

    // Needs the presentation printer to be set, which print_user_data has checked. A refusal is
    // reported with the data but does not change the result of print_tsdu.
    void print_presentation(OctetSpan data, std::uint8_t si) {
        if (!optional_printers.presentation(trace_, data, si)) trace_.refused("** BER interpretation failed\n", data);
    }

    Trace& trace_;
};

}  // namespace

// A fresh printer serves each call; what must last from one TSDU to the next, the queued pieces,
// is held by the trace, so the same trace has to be passed for all segments.
bool print_session(Trace& trace, OctetSpan tsdu) {
    return SpduPrinter{trace}.print_tsdu(tsdu);
}

}  // namespace kesta::printers
