// The traffic of real equipment, printed through the RFC 1006 record printer as the tap would deliver it, agrees
// with an outside decoder on every TPDU and SPDU.
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "base/hex.h"
#include "lib/printers/rfc1006_record.h"
#include "printer_fixture.h"
#include "support/paths.h"

namespace kesta::test {
namespace {

// A segment sent from this port is taken as the responder's, which settles its direction when it
// is printed.
constexpr std::uint16_t iso_tsap_port = 102;

/// The lines an outside program prints, or none if it cannot be run.
std::optional<std::vector<std::string>> lines_of(const std::string& command) {
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::vector<std::string> lines;
    std::string line;
    // A line is kept only once its newline arrives.
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        lines.push_back(std::exchange(line, {}));
    }
    // `popen` succeeds even when the shell cannot find the program; that shows only in the exit
    // status, so any status but 0 counts as no result and the tests skip.
    if (pclose(pipe) != 0) return std::nullopt;
    return lines;
}

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in{line};
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    // `getline` yields no field after a final tab, so a line whose last columns are empty comes
    // out short. Padding to nine, the most columns any query here asks for, lets callers index
    // without checking.
    fields.resize(9);
    return fields;
}

// tshark joins several values of one field with commas. An empty field gives no items, so the
// callers' loops add nothing for it.
std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> items;
    std::stringstream in{list};
    for (std::string item; std::getline(in, item, ',');) items.push_back(item);
    return items;
}

// The keys are the TPDU codes as tshark reports them, and the names must be spelled as the
// printers write them, because the two lists are compared as strings. A code not listed makes `at`
// throw.
const std::map<int, std::string> tpdu_names{
    {0x1, "Expedited Data"},
    {0x2, "Expedited Data Acknowledgement"},
    {0x4, "Uni-Data"},
    {0x5, "Reject"},
    {0x6, "Acknowledge"},
    {0x7, "Error PDU"},
    {0x8, "Disconnect Request"},
    {0xC, "Disconnect Confirm"},
    {0xD, "Connect Confirm"},
    {0xE, "Connect Request"},
    {0xF, "Data"},
};

/// The SPDU names by SI, as the first SPDU of a TSDU and as a later one.
std::string spdu_name(int si, bool first) {
    // SI 1 has two meanings, told apart by position: the list 1,1 becomes "Give token" and then
    // "Data transfer".
    const std::map<int, std::string> names{
        {1, first ? "Give token" : "Data transfer"},
        {5, "Expedited data"},
        {8, "Not finished"},
        {9, "Finish"},
        {10, "Disconnect"},
        {12, "Refuse"},
        {13, "Connect"},
        {14, "Accept"},
        {25, "Abort/Activity interrupt"},
        {26, "Abort accept/Activity interrupt ack"},
    };
    auto found = names.find(si);
    // An unlisted SI keeps its number, so that it shows up in the failed comparison.
    return found == names.end() ? "SI " + std::to_string(si) : found->second;
}

// Both decoders are reduced to this form and compared element by element, so the order of the
// capture counts. Transport and session selectors share one list and are told apart by a TSAP or
// SSAP prefix.
struct Decoded {
    std::vector<std::string> tpdus;
    std::vector<std::string> spdus;
    std::vector<std::string> selectors;
};

/// What the outside decoder makes of the capture.
std::optional<Decoded> decoded_outside(const std::string& capture) {
    // The order of the -e options fixes the field indexes used below.
    auto lines = lines_of("tshark -r '" + capture +
                          "' -Y cotp -T fields -e cotp.type -e cotp.src-tsap-bytes -e cotp.dst-tsap-bytes"
                          " -e ses.type -e ses.calling_session_selector -e ses.called_session_selector 2>/dev/null");
    if (!lines) return std::nullopt;
    Decoded decoded;
    for (const auto& line : *lines) {
        auto fields = fields_of(line);
        for (const auto& type : split(fields[0])) decoded.tpdus.push_back(tpdu_names.at(std::stoi(type, nullptr, 16)));
        // The calling selector goes before the called one, as the printed text must also have them
        // for the lists to agree.
        for (int i : {1, 2})
            if (!fields[i].empty()) decoded.selectors.push_back("TSAP " + fields[i]);
        // The flag starts afresh on each line, which treats the SPDUs of one frame as those of one
        // TSDU.
        bool first = true;
        for (const auto& si : split(fields[3])) {
            decoded.spdus.push_back(spdu_name(std::stoi(si), first));
            first = false;
        }
        for (int i : {4, 5})
            if (!fields[i].empty()) decoded.selectors.push_back("SSAP " + fields[i]);
    }
    return decoded;
}

/// What the printers make of it: each TCP segment as a record of the tap, both directions of a connection under
/// stream numbers of their own.
std::optional<std::string> printed_by_us(const std::string& capture, const std::vector<std::string_view>& words) {
    // No display filter is set, so every segment with data reaches the printer, including one that
    // holds only part of a TPDU.
    auto lines = lines_of("tshark -r '" + capture +
                          "' -T fields -e tcp.stream -e tcp.srcport -e tcp.seq -e tcp.payload 2>/dev/null");
    if (!lines) return std::nullopt;
    printers::StringSink out;
    printers::Trace trace{out};
    for (auto word : words) printers::apply_display_word(trace.display, word);
    for (const auto& line : *lines) {
        auto fields = fields_of(line);
        // Segments without data, such as bare acknowledgements, make no record, and neither do
        // frames that are not TCP.
        if (fields[3].empty()) continue;
        auto payload = from_hex(fields[3]).value();
        bool from_responder = std::stoi(fields[1]) == iso_tsap_port;
        printers::Rfc1006Record record{
            .stream = static_cast<std::uint32_t>(2 * (std::stoi(fields[0]) + 1) + from_responder),
            .offset = static_cast<std::uint32_t>(std::stoul(fields[2])),
            .received = from_responder,
            .data = payload,
        };
        printers::print_rfc1006_record(trace, record);
    }
    return out.text();
}

Decoded decoded_by_us(const std::string& text) {
    Decoded decoded;
    // The name has to start with a capital right after "bytes, " or "Concatenated with: " and ends
    // at the next comma. A line that goes on with "** " instead therefore yields no name, which is
    // how a refused SPDU drops out of our list.
    std::regex tpdu{R"((?:^TP    .*? bytes, |^TP    Concatenated with: )([A-Z][A-Za-z ]+?), )"};
    std::regex spdu{R"((?:^SES   .*? bytes, |^SES   Concatenated with: )([A-Z][A-Za-z/ ]+?), )"};
    std::regex tsap{R"(^TP    C(?:alling|alled) TSAP-ID = 0x([0-9a-f]+))"};
    // At least one digit is required, matching the outside reading, which skips empty selectors.
    // The 0x stays outside the group because the outside list is expected to have bare digits.
    std::regex ssap{R"(C(?:alling|alled) session selector = 0x([0-9a-f]+))"};
    std::stringstream in{text};
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, tpdu)) decoded.tpdus.push_back(match[1]);
        if (std::regex_search(line, match, spdu)) decoded.spdus.push_back(match[1]);
        if (std::regex_search(line, match, tsap)) decoded.selectors.push_back("TSAP " + match[1].str());
        if (std::regex_search(line, match, ssap)) decoded.selectors.push_back("SSAP " + match[1].str());
    }
    return decoded;
}

// The words choose which layers are printed, and thereby which comparisons the test can make.
struct Capture {
    const char* name;
    std::vector<std::string_view> words;
    std::string_view fault{};  // the one fault the capture holds, which the outside decoder passes over
};

class Captures : public ::testing::TestWithParam<Capture> {};

TEST_P(Captures, AgreeWithAnOutsideDecoder) {
    auto capture = capture_path(GetParam().name);
    if (!capture) GTEST_SKIP() << "no capture " << GetParam().name;
    auto outside = decoded_outside(*capture);
    auto text = printed_by_us(*capture, GetParam().words);
    if (!outside || !text) GTEST_SKIP() << "tshark cannot be run";
    // Our reading is taken before the fault is cut from the text below, so the cutting affects
    // only the search for "** ".
    auto ours = decoded_by_us(*text);
    auto fault = GetParam().fault;
    if (!fault.empty()) {
        // The fault must really be printed. This check does not stop the test, but if the text is
        // missing, `erase` throws on the position `npos`.
        EXPECT_TRUE(holds_in_order(*text, {fault}));
        text->erase(text->find(fault), fault.size());
        // The fault brings a second message with it, 33 characters with its newline. Both have to
        // go, or the next check would trip over them.
        text->erase(text->find("** Session interpretation failed\n"), 33);
    }
    // Every complaint of the printers starts with these characters, so nothing beyond the expected
    // fault may remain.
    EXPECT_EQ(text->find("** "), std::string::npos) << *text;
    EXPECT_EQ(ours.tpdus, outside->tpdus);
    // Without the ses word no session lines are asked for, while tshark may still report SPDUs, so
    // the lists are compared only when it is given.
    if (std::ranges::find(GetParam().words, "ses") != GetParam().words.end()) {
        // The malformed SPDU is the only one that the printers refuse.
        if (!fault.empty()) std::erase(outside->spdus, "Accept");
        // The erasure above takes every Accept from the outside list, so it suits only a capture
        // whose one Accept is the malformed one.
        EXPECT_EQ(ours.spdus, outside->spdus);
    }
    // This comparison is made for the captures without ses too, although the outside list would
    // include their session selectors; a capture added that way must not carry any.
    EXPECT_EQ(ours.selectors, outside->selectors);
}

// The answering side of the substation sends an Accept whose length indicator claims one octet more than the TSDU.
INSTANTIATE_TEST_SUITE_P(Equipment, Captures,
                         ::testing::Values(Capture{"control-centre-link.pcap", {"tp", "ses"}},
                                           Capture{"substation-read.pcap",
                                                   {"tp", "ses"},
                                                   "SES   Rcvd 138 bytes, ** Packet 1 octets too short\n"},
                                           Capture{"controller-status.pcap", {"tp"}},
                                           Capture{"controller-empty-segments.pcap", {"tp"}}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so controller-status.pcap becomes controllerstatuspcap. Two
                             // captures must not shrink to the same name.
                             std::string name = info.param.name;
                             std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                             return name;
                         });

/// The presentation and ACSE view of an association: each APDU's type, the presentation selectors, and the
/// presentation context identifiers and abstract syntaxes of the PPDUs.
struct Association {
    // Each list runs through the whole capture in order, with no link between an APDU and the
    // contexts printed near it.
    std::vector<std::string> apdus;
    std::vector<std::string> selectors;
    std::vector<std::string> contexts;
    std::vector<std::string> abstract_syntaxes;
};

std::optional<Association> association_outside(const std::string& capture) {
    // Nine columns are asked for, the full width `fields_of` provides; a tenth would need its
    // padding raised.
    auto lines = lines_of("tshark -r '" + capture +
                          "' -Y 'pres or acse' -T fields -e acse.aarq_element -e acse.aare_element"
                          " -e acse.rlrq_element -e acse.rlre_element -e acse.abrt_element"
                          " -e pres.calling_presentation_selector -e pres.called_presentation_selector"
                          " -e pres.presentation_context_identifier -e pres.abstract_syntax_name 2>/dev/null");
    if (!lines) return std::nullopt;
    // The names stand in the order of the first five columns, so the column index picks the name,
    // and they must match what the ACSE printer writes.
    constexpr const char* apdu_names[]{"A-Associate-Request", "A-Associate-Response", "A-Release-Request",
                                       "A-Release-Response", "A-Abort"};
    Association association;
    for (const auto& line : *lines) {
        auto fields = fields_of(line);
        // Only whether the column is filled matters, not its value. A frame adds at most one APDU
        // of each kind.
        for (int i = 0; i < 5; ++i)
            if (!fields[i].empty()) association.apdus.push_back(apdu_names[i]);
        for (int i : {5, 6})
            if (!fields[i].empty()) association.selectors.push_back(fields[i]);
        for (const auto& identifier : split(fields[7])) association.contexts.push_back(identifier);
        for (const auto& name : split(fields[8])) association.abstract_syntaxes.push_back(name);
    }
    return association;
}

Association association_by_us(const std::string& text) {
    std::regex apdu{R"(^ACSE +(A-[A-Za-z-]+)$)"};
    // The printer gives a selector as spaced pairs followed by "<", for instance "00 01 <". With
    // the spaces removed this is 0001, the form compared with tshark's.
    std::regex selector{R"(^PRES +Call(?:ing|ed)-presentation-selector = ((?:[0-9a-f]{2} )+)<)"};
    std::regex context{R"(^PRES +Presentation-context-identifier = ([0-9]+))"};
    // Only a dotted number in angle brackets is taken, so a syntax printed in another form would
    // be missing from our list and fail the comparison.
    std::regex syntax{R"(^PRES +Abstract-syntax-name = <([0-9.]+)>)"};
    Association association;
    std::stringstream in{text};
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, apdu)) association.apdus.push_back(match[1]);
        if (std::regex_search(line, match, selector)) {
            auto digits = match[1].str();
            std::erase(digits, ' ');
            association.selectors.push_back(digits);
        }
        if (std::regex_search(line, match, context)) association.contexts.push_back(match[1]);
        if (std::regex_search(line, match, syntax)) association.abstract_syntaxes.push_back(match[1]);
    }
    return association;
}

class Associations : public ::testing::TestWithParam<const char*> {};

TEST_P(Associations, PrintThroughAcseAsAnOutsideDecoderSeesThem) {
    auto capture = capture_path(GetParam());
    if (!capture) GTEST_SKIP() << "no capture " << GetParam();
    auto outside = association_outside(*capture);
    // Only the upper two layers are shown, since the patterns read nothing but PRES and ACSE
    // lines.
    auto text = printed_by_us(*capture, {"pres", "acse"});
    if (!outside || !text) GTEST_SKIP() << "tshark cannot be run";
    auto ours = association_by_us(*text);
    // Two empty lists would agree, so the outside decoder must have found at least one APDU for
    // the comparison to mean something.
    EXPECT_FALSE(outside->apdus.empty());
    EXPECT_EQ(ours.apdus, outside->apdus) << *text;
    EXPECT_EQ(ours.selectors, outside->selectors);
    EXPECT_EQ(ours.contexts, outside->contexts);
    EXPECT_EQ(ours.abstract_syntaxes, outside->abstract_syntaxes);
    // Narrower than the search for "** " in the other test, as only trouble in the BER decoding
    // counts. substation-read.pcap, whose session fault is expected there, runs here as well.
    EXPECT_EQ(text->find("** BER"), std::string::npos) << *text;
}

INSTANTIATE_TEST_SUITE_P(Equipment, Associations, ::testing::Values("control-centre-link.pcap", "substation-read.pcap"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // The cast is needed because `isalnum` is undefined for a negative
                             // value, which a plain `char` can have.
                             std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                             return name;
                         });

}  // namespace
}  // namespace kesta::test
