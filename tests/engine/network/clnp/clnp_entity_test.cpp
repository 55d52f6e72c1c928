// CLNP inside the class 4 entity: echo, sending with segmentation, reassembly and its timer, forwarding, error
// reports, and PDUs that must harm nothing.
#include <gtest/gtest.h>

#include "clnp_fixture.h"
#include "engine/admin/text_commands.h"
#include "engine/kernel/debug_ring.h"
#include "engine/kernel/sap_table.h"
#include "engine/network/clnp/checksum.h"
#include "engine/service/network_unitdata.h"
#include "engine/transport/class4/configuration.h"

namespace kesta::network::clnp::test {
namespace {

using kesta::test::shown;

// A system that is neither our node nor the peer, and the subnetwork address that the routes of
// the forwarding tests give for it.
const Octets far_nsap = hex("49 00 01 03 00 00 00 00 09 01");
const Octets far_mac = hex("02 00 00 00 00 09");

// The term i * 7 alone would repeat every 256 octets; i / 251 shifts the pattern, so that
// exchanged or misplaced segments show up in a comparison. Octet 0 is 0, while octet 1440 is 10080
// + 5 = 10085, which leaves 101 in its low eight bits.
Octets counting(std::size_t size) {
    Octets octets(size);
    for (std::size_t i = 0; i < size; ++i) octets[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return octets;
}

// The high octet comes first, as in CLNP headers; `at + 1` must lie within the octets.
std::uint16_t be16_at(const Octets& octets, std::size_t at) {
    return static_cast<std::uint16_t>(octets[at] << 8 | octets[at + 1]);
}

/// The data of a PDU after its header.
Octets data_of(const Octets& pdu) {
    // Octet 1 is the length of the whole header and therefore the index of the first data octet:
    // 31 in the echo request below. The PDU must be at least that long.
    return Octets(pdu.begin() + pdu[1], pdu.end());
}

bool header_verifies(const Octets& pdu) {
    // The CLNP checksum covers the header alone, so the data is left out here.
    return checksum_verifies(OctetSpan{pdu}.first(pdu[1]));
}

/// The segments of `data` for the user's NSAP, `piece` data octets each.
std::vector<Octets> segments_of(const Octets& data, std::size_t piece, std::uint8_t lifetime = 50) {
    std::vector<Octets> segments;
    // The fixed part, two addresses of ten octets each with its length octet, and the segmentation
    // part: 37 octets. It must match what Pdu builds, or the total length written below would be
    // wrong.
    constexpr std::uint16_t header_length = 9 + 11 + 11 + 6;
    for (std::size_t offset = 0; offset < data.size(); offset += piece) {
        Pdu pdu;
        const std::size_t length = std::min(piece, data.size() - offset);
        // For 3000 octets in pieces of 1440 the segments start at 0, 1440 and 2880; the third has
        // 120 octets and is the one without the more-segments flag.
        const bool last = offset + length == data.size();
        pdu.flags_and_type = static_cast<std::uint8_t>(0xBC | (last ? 0 : flag::more_segments));
        pdu.data = Octets(data.begin() + static_cast<std::ptrdiff_t>(offset),
                          data.begin() + static_cast<std::ptrdiff_t>(offset + length));
        pdu.offset = static_cast<std::uint16_t>(offset);
        // Each segment gives the length of the unsegmented PDU, 37 + 3000 = 3037 in that example,
        // not its own length. Reassembly knows from it when all the data is there.
        pdu.total_length = static_cast<std::uint16_t>(header_length + data.size());
        pdu.lifetime = lifetime;
        segments.push_back(pdu.octets());
    }
    return segments;
}

class Clnp : public ClnpTest {};

/// An echo request from the peer to our NSAP, with eight octets of data.
Octets echo_request() {
    // The header is 0x1F = 31 octets, 9 + 11 + 11, without a segmentation part; with the eight
    // data octets the PDU is 0x27 = 39 long. The checksum field is zero, which means that none is
    // used, so a test may change the addresses without computing it again.
    Octets request = hex("81 1F 01 32 1E 00 27 00 00 0A");
    append(request, our_nsap);
    request.push_back(0x0A);
    append(request, peer_nsap);
    append(request, hex("00 00 00 00 00 00 00 2A"));
    return request;
}

TEST_F(Clnp, AnEchoRequestIsAnsweredWithTheWholeRequestToTheSender) {
    const Octets request = echo_request();
    inject(request);
    ASSERT_EQ(frames.size(), 1u);
    const Octets& reply = frames[0].octets;
    // The reply's header is 0x28 = 40 octets and the PDU 0x4F = 79, which is 40 plus the 39 octets
    // of the returned request. Type octet 9F is an echo reply that may be segmented.
    EXPECT_EQ(shown(OctetSpan{reply}.first(7)), "81 28 01 32 9F 00 4F");
    EXPECT_EQ(frames[0].snpa, peer_mac);
    EXPECT_EQ(frames[0].sap_word, static_cast<std::uint32_t>(attachment << 8 | lan_sap));
    EXPECT_TRUE(header_verifies(reply));
    EXPECT_EQ(data_of(reply), request);
}

// The data of the reply is the request as we would have sent it, to the peer and from our NSAP.
// Its sequence number is at the end of its eight data octets, and record 14 hands back 01 02 from
// there.
TEST_F(Clnp, AnEchoReplyIsReportedWithItsSequenceNumber) {
    Octets returned = hex("81 1F 01 32 1E 00 27 00 00 0A");
    append(returned, peer_nsap);
    returned.push_back(0x0A);
    append(returned, our_nsap);
    append(returned, hex("00 00 00 00 00 00 01 02"));
    Pdu reply;
    reply.flags_and_type = 0x9F;
    reply.destination = our_nsap;
    reply.data = returned;
    inject(reply.octets());
    const auto found = records();
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back().code, 14);
    EXPECT_EQ(shown(found.back().values(0x10F).at(0)), "01 02");
    EXPECT_EQ(found.back().values(0x602).at(0), peer_nsap);
}

TEST_F(Clnp, AnEntityWithATitleOfItsOwnSendsAndTakesEchoesAtIt) {
    const Octets title = hex("49 00 01 02 00 00 00 00 01 77");
    std::uint8_t* storage = kernel::find_entity(41)->title;
    ASSERT_NE(storage, nullptr);
    // The title is stored with its length in the first octet, so both have to be written.
    storage[0] = static_cast<std::uint8_t>(title.size());
    std::ranges::copy(title, storage + 1);
    // An echo request to the title is answered from it.
    Octets request = echo_request();
    // With ten-octet addresses the destination is at octets 10 to 19, behind its length octet at
    // 9, and the source at 21 to 30, behind its length octet at 20. The checks in this file use
    // these offsets throughout.
    std::copy(title.begin(), title.end(), request.begin() + 10);
    inject(request);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Octets(frames[0].octets.begin() + 21, frames[0].octets.begin() + 31), title);
    EXPECT_EQ(data_of(frames[0].octets), request);

    // The reply to a request that left from the title is reported, not forwarded.
    frames.clear();
    Octets returned =
        hex("81 1F 01 32 1E 00 27 00 00 0A") + peer_nsap + Octets{0x0A} + title + hex("00 00 00 00 00 00 01 03");
    Pdu reply;
    reply.flags_and_type = 0x9F;
    reply.destination = title;
    reply.data = returned;
    inject(reply.octets());
    // The title is not the NSAP of the user, so the entity must recognise it as its own; otherwise
    // the reply would be treated as a PDU for another system.
    EXPECT_TRUE(frames.empty());
    const auto found = records();
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back().code, 14);
    EXPECT_EQ(shown(found.back().values(0x10F).at(0)), "01 03");
}

// The short-term echo is an ordinary DT whose last address octets mark it: 30 at the answering end
// and 31 at the asking end. The answer exchanges the addresses whole, so it goes from 30 to 31,
// and a DT arriving that way is taken as a reply and not answered again.
TEST_F(Clnp, TheShortTermEchoTurnsTheSelectorsRound) {
    const auto ending = [](Octets nsap, std::uint8_t last) {
        nsap.back() = last;
        return nsap;
    };
    Pdu request;
    request.destination = ending(our_nsap, 30);
    request.source = ending(peer_nsap, 31);
    inject(request.octets());
    ASSERT_EQ(frames.size(), 1u);
    const Octets& answer = frames[0].octets;
    EXPECT_EQ(answer[4] & 0x1F, 0x1C);
    EXPECT_EQ(Octets(answer.begin() + 10, answer.begin() + 20), ending(peer_nsap, 31));
    EXPECT_EQ(Octets(answer.begin() + 21, answer.begin() + 31), ending(our_nsap, 30));
    EXPECT_EQ(data_of(answer), request.octets());
    // A DT type alone would make this user data; the selectors keep it from the user.
    EXPECT_TRUE(indications().empty());

    Pdu reply;
    reply.destination = ending(our_nsap, 31);
    reply.source = ending(peer_nsap, 30);
    Pdu returned;
    returned.data = hex("00 00 00 00 00 00 00 03");
    reply.data = returned.octets();
    inject(reply.octets());
    ASSERT_FALSE(records().empty());
    // The peer is reported with 0 in place of its echo selector, so the record names the system
    // and not the selector.
    EXPECT_EQ(records().back().values(0x602).at(0), ending(peer_nsap, 0));
    EXPECT_EQ(shown(records().back().values(0x10F).at(0)), "03");
    EXPECT_EQ(frames.size(), 1u);
}

TEST_F(Clnp, AnEchoToAnAliasOrBetweenTheEchoSelectorsIsAnsweredFromTheNsapItNamed) {
    const auto ending = [](Octets nsap, std::uint8_t last) {
        nsap.back() = last;
        return nsap;
    };
    // The user's SAP is also known by an alias; the answers find the peer only through its NSAP ending in 0.
    const Octets alias_nsap = hex("49 00 01 02 00 00 00 00 03 07");
    // The alias and its selector are local variables that are linked into the SAP table, so they
    // must be unlinked before the test returns.
    kernel::Selector alias_selector = kernel::make_selector(20, alias_nsap);
    kernel::SapAlias alias{&alias_selector};
    kernel::sap_at(user_nsap_sap)->aliases = &alias;
    // The only route is for the NSAP ending in 0, while the requests come from the one ending in
    // 31. The answers can leave only if the echo selector is replaced by 0 for the lookup.
    use_routes({{ending(peer_nsap, 0), peer_mac}});
    const struct {
        const char* form;
        std::uint8_t request_type, reply_type;
        Octets destination;
    } cases[] = {
        {"short-term to the alias", 0x1C, 0x1C, ending(alias_nsap, 30)},
        {"long-term between the selectors", 0x1E, 0x1F, ending(user_nsap, 30)},
    };
    for (const auto& c : cases) {
        frames.clear();
        Pdu request;
        request.flags_and_type =
            static_cast<std::uint8_t>(flag::segmentation_permitted | flag::error_report | c.request_type);
        request.destination = c.destination;
        request.source = ending(peer_nsap, 31);
        inject(request.octets());
        ASSERT_EQ(frames.size(), 1u) << c.form;
        const Octets& answer = frames[0].octets;
        EXPECT_EQ(answer[4] & 0x1F, c.reply_type) << c.form;
        EXPECT_EQ(Octets(answer.begin() + 10, answer.begin() + 20), ending(peer_nsap, 31)) << c.form;
        // The source of the answer is the address that was asked, alias or selector 30 included,
        // so the sender can match it to its request.
        EXPECT_EQ(Octets(answer.begin() + 21, answer.begin() + 31), c.destination) << c.form;
        EXPECT_EQ(frames[0].snpa, peer_mac) << c.form;
        EXPECT_EQ(data_of(answer), request.octets()) << c.form;
    }
    EXPECT_TRUE(indications().empty());
    // `alias` ends with this function, so the SAP must not point to it once the fixture takes the
    // engine down.
    kernel::sap_at(user_nsap_sap)->aliases = nullptr;
}

TEST_F(Clnp, WithoutTheShortTermEchoADtBetweenTheEchoSelectorsIsOrdinaryData) {
    attach_clnp({.short_term_echo = false});
    Pdu request;
    request.destination = our_nsap;
    request.destination.back() = 30;
    request.source = peer_nsap;
    request.source.back() = 31;
    inject(request.octets());
    // Carrying the whole request as its data is what marks an echo answer, so no frame may do so.
    // The check also holds when nothing is sent at all.
    for (const Frame& frame : frames) EXPECT_NE(data_of(frame.octets), request.octets());
}

TEST_F(Clnp, ALongNsduLeavesInSegmentsOfMultiplesOfEightInOneRequest) {
    // Of the 1487 octets the header takes 40, which leaves 1447; rounded down to a multiple of
    // eight that is 1440 data octets for each segment. The 3000 octets go out as 1440 + 1440 +
    // 120.
    use_routes({{peer_nsap, peer_mac, 1487}});
    const Octets data = counting(3000);
    request(peer_nsap, data, 0x85);
    ASSERT_EQ(frames.size(), 3u);
    const std::array<std::size_t, 3> lengths{1440, 1440, 120};
    // FC is BC with the more-segments flag, so only the last segment is without it.
    const std::array<std::uint8_t, 3> types{0xFC, 0xFC, 0xBC};
    Octets joined;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Octets& pdu = frames[i].octets;
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].request, 0);
        EXPECT_EQ(frames[i].snpa, peer_mac);
        EXPECT_EQ(pdu[1], 40);
        EXPECT_EQ(pdu[4], types[i]);
        EXPECT_EQ(be16_at(pdu, 5), pdu.size());
        // The segmentation part follows the addresses: the identifier at 31, the segment offset at
        // 33 and the total length at 35. The total is 40 + 3000 = 3040 in each segment.
        EXPECT_EQ(be16_at(pdu, 33), i * 1440);
        EXPECT_EQ(be16_at(pdu, 35), 3040);
        // The priority option carries 05 for the 0x85 given with the request.
        EXPECT_EQ(shown(OctetSpan{pdu}.subspan(37, 3)), "CD 01 05");
        EXPECT_EQ(data_of(pdu).size(), lengths[i]);
        EXPECT_TRUE(header_verifies(pdu));
        append(joined, data_of(pdu));
    }
    EXPECT_EQ(joined, data);
    // All three PDUs belong to one request to the subnetwork, so the marks tell its first and its
    // last.
    EXPECT_EQ(frames[0].mark, pdu_mark::first);
    EXPECT_EQ(frames[1].mark, 0);
    EXPECT_EQ(frames[2].mark, pdu_mark::last);

    // With the entity's send-at-once flag, each PDU is a request of its own, with the next data unit identifier.
    frames.clear();
    transport::class4::CD_41.flags[0] |= transport::class4::flag0::send_each_dt;
    request(peer_nsap, data);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].request - frames[0].request, 2);
    EXPECT_EQ(be16_at(frames[0].octets, 31), 1);
}

// Segmentation does not help here: even with the shortest header the total length would be 65515 +
// 37 = 65552, beyond the 65535 that its sixteen-bit field can hold.
TEST_F(Clnp, AnNsduTooLongForTheLengthFieldsIsDropped) {
    use_routes({{peer_nsap, peer_mac, 1487}});
    request(peer_nsap, counting(65535 - 20));
    EXPECT_TRUE(frames.empty());
}

TEST_F(Clnp, SegmentsInAnyOrderAndRepeatedAreDeliveredOnce) {
    const Octets data = counting(3000);
    const std::vector<Octets> segments = segments_of(data, 1440);
    // The three rounds use the same segments with the same identifier, so a finished reassembly
    // must leave nothing behind for the next round. The second round repeats a segment before the
    // last one arrives, and its data must not be counted twice.
    for (const std::vector<int>& order : {std::vector{2, 0, 1}, std::vector{0, 1, 1, 2}, std::vector{1, 0, 2}}) {
        deliveries.clear();
        for (int index : order) inject(segments[static_cast<std::size_t>(index)]);
        const auto delivered = indications();
        ASSERT_EQ(delivered.size(), 1u) << ::testing::PrintToString(order);
        EXPECT_EQ(delivered[0].chain1, data);
        EXPECT_EQ(delivered[0].sap_index, user_nsap_sap);
    }
    EXPECT_TRUE(frames.empty());
}

TEST_F(Clnp, ManySmallSegmentsJoinInOrderWhicheverEndTheyArriveAt) {
    const Octets data = counting(96);
    const std::vector<Octets> segments = segments_of(data, 1);
    // The even segments apart, out of order; then the odd ones from both ends towards the middle, each joining the
    // run before it, itself and the run behind it.
    std::vector<std::size_t> order;
    // This yields 2, 0, 6, 4 and so on up to 94, 92: 48 runs of one octet with a gap behind each,
    // so that nothing can be joined yet.
    for (std::size_t index = 0; index < segments.size(); index += 4) order.insert(order.end(), {index + 2, index});
    // The pairs are 1 and 95, then 3 and 93, up to 47 and 49, which makes 48 odd segments. Segment
    // 95 is the last and has only a run before it; the others close a gap between two runs.
    for (std::size_t low = 1, high = segments.size() - 1; low < high; low += 2, high -= 2)
        order.insert(order.end(), {low, high});
    for (std::size_t index : order) inject(segments[index]);
    const auto delivered = indications();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].chain1, data);
}

TEST_F(Clnp, OverlappingOrOverlongSegmentsEndTheReassemblyWithAReport) {
    const Octets data = counting(3000);
    std::vector<Octets> segments = segments_of(data, 1440);
    std::vector<Octets> overlapping = segments_of(data, 1000);
    inject(segments[0]);
    // The first segment covers octets 0 to 1439 and this one 1000 to 1999. They share 440 octets
    // without being the same segment, so it is not a repetition that could be ignored.
    inject(overlapping[1]);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(shown(reason_option(frames[0].octets)), "C1 02 C0 00");
    EXPECT_EQ(frames[0].snpa, peer_mac);
    // The remaining segments start a new reassembly that never completes: nothing is delivered.
    inject(segments[1]);
    inject(segments[2]);
    EXPECT_TRUE(indications().empty());

    Pdu past_end;
    past_end.flags_and_type = 0xBC;
    // The data would end at 2992 + 16 = 3008 while the total length allows 3000. An identifier of
    // its own keeps this PDU apart from the reassembly that the segments above have left open.
    past_end.offset = 2992;
    past_end.total_length = 37 + 3000;
    past_end.data = counting(16);
    past_end.identifier = 7;
    inject(past_end.octets());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(shown(reason_option(frames[1].octets)), "C1 02 C0 00");
}

// The lifetime counts half seconds, so 11 gives the reassembly 5.5 seconds: it is still there
// after tick(5) and gone one tick later. Nothing but the first segment has arrived by then, and
// the two that come afterwards cannot complete the data.
TEST_F(Clnp, AnUnfinishedReassemblyExpiresWithItsFirstSegmentsLifetime) {
    const std::vector<Octets> segments = segments_of(counting(3000), 1440, 11);
    inject(segments[0]);
    frames.clear();
    tick(5);
    EXPECT_TRUE(frames.empty());
    tick(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(shown(reason_option(frames[0].octets)), "C1 02 A1 00");
    // Type 1 without any flags: an error report.
    EXPECT_EQ(frames[0].octets[4], 0x01);
    inject(segments[1]);
    inject(segments[2]);
    EXPECT_TRUE(indications().empty());
}

TEST_F(Clnp, RefusedPdusAreReportedToTheirSourceWhenTheyAskForIt) {
    // The route back to the peer is learned from a PDU it delivered.
    inject(Pdu{}.octets());
    ASSERT_EQ(indications().size(), 1u);
    struct Case {
        const char* name;
        Octets pdu;
        const char* reason;
        const char* priority;  ///< The report's priority option: the refused PDU's, once its options were read.
    };
    Pdu urgent;
    urgent.options = hex("CD 01 07");
    Octets bad_checksum = urgent.octets();
    // Octet 8 is the second of the two checksum octets; changing one bit of it leaves the other
    // fields readable.
    bad_checksum[8] ^= 0x01;
    Pdu short_lived = urgent;
    short_lived.lifetime = 1;
    Pdu old_version = urgent;
    Octets version_two = old_version.octets();
    version_two[2] = 2;
    // The checksum no longer fits the changed version octet. Zero in both octets means that none
    // is used, so the PDU is refused for its version and not for its checksum.
    version_two[7] = version_two[8] = 0;
    Pdu twice_priority;
    // The second priority makes the PDU invalid, but the first has been read by then, so the
    // report carries 01.
    twice_priority.options = hex("CD 01 01 CD 01 02");
    for (const Case& c : {Case{"checksum", bad_checksum, "C1 02 02 00", "CD 01 07"},
                          Case{"lifetime", short_lived.octets(), "C1 02 A0 00", "CD 01 07"},
                          Case{"version", version_two, "C1 02 B1 00", "CD 01 00"},
                          Case{"duplicate option", twice_priority.octets(), "C1 02 07 00", "CD 01 01"}}) {
        SCOPED_TRACE(c.name);
        frames.clear();
        inject(c.pdu);
        ASSERT_EQ(frames.size(), 1u);
        const Octets& er = frames[0].octets;
        EXPECT_EQ(er[4], 0x01);
        EXPECT_EQ(shown(reason_option(er)), c.reason);
        EXPECT_EQ(shown(option_of(er, option::priority)), c.priority);
        EXPECT_EQ(frames[0].snpa, peer_mac);
        EXPECT_EQ(shown(OctetSpan{er}.subspan(7, 2)), "00 00") << "no checksum, though the subnetwork's DTs have one";
        EXPECT_EQ(Octets(er.begin() + 10, er.begin() + 20), peer_nsap);
        // The report brings back the refused PDU whole and as it arrived, even with its wrong
        // checksum.
        EXPECT_EQ(data_of(er), c.pdu);
    }
}

/// Empties the engine's debug text ring.
void clear_debug_texts() {
    // The texts are read as a string from the start of the ring, so the write position goes back
    // there and a terminator makes the string empty.
    kernel::debug_ring.write_texte = kernel::debug_ring.begin_texte;
    *kernel::debug_ring.write_texte = '\0';
}

// None of these PDUs may cause a report, so the debug text is the only trace of their loss. The
// whole ring is compared with a single text, which also shows that each PDU is released just once;
// therefore the ring is emptied before each case.
TEST_F(Clnp, APduDiscardedWithoutAReportIsNotedInTheDebugTexts) {
    inject(Pdu{}.octets());
    ASSERT_EQ(indications().size(), 1u);
    Pdu quiet;
    quiet.flags_and_type = 0x9C;  // no E/R
    quiet.lifetime = 1;
    Pdu elsewhere;
    // This NSAP belongs to another system. The option 0x80 given with it marks a PDU that came in
    // on a group address, and such a PDU is neither forwarded nor reported.
    elsewhere.destination = hex("49 00 01 02 00 00 00 00 03 01");
    struct Case {
        const char* name;
        Octets pdu;
        std::uint8_t option;
    };
    for (const Case& c : {Case{"expired without E/R", quiet.octets(), 0}, Case{"one octet", hex("81"), 0},
                          Case{"another protocol", hex("42 00 00"), 0},
                          Case{"to a group address, for another system", elsewhere.octets(), 0x80}}) {
        SCOPED_TRACE(c.name);
        clear_debug_texts();
        frames.clear();
        inject(c.pdu, c.option);
        EXPECT_TRUE(frames.empty());
        EXPECT_EQ(indications().size(), 1u);
        EXPECT_EQ(std::string{kernel::debug_ring.begin_texte}, "prctr42 : case 1, release \n");
    }
    // A PDU delivered leaves no such text.
    clear_debug_texts();
    inject(Pdu{}.octets());
    EXPECT_EQ(indications().size(), 2u);
    EXPECT_EQ(std::string{kernel::debug_ring.begin_texte}, "");
}

TEST_F(Clnp, BrokenPdusHarmNothing) {
    Octets reserved = Pdu{}.octets();
    // The header lengths that follow are 255, then 3, which is less than the fixed part of 9, then
    // four octets more than the whole PDU. Believing one of them would mean reading outside the
    // PDU or the header.
    reserved[1] = 255;
    Octets too_short = Pdu{}.octets();
    too_short[1] = 3;
    Octets beyond = Pdu{}.octets();
    beyond[1] = static_cast<std::uint8_t>(beyond.size() + 4);
    Pdu long_addresses;
    long_addresses.destination = Octets(28, 0x49);
    long_addresses.source = Octets(28, 0x39);
    Pdu too_long_addresses;
    too_long_addresses.destination = Octets(29, 0x49);
    for (const Octets& pdu : {reserved, too_short, beyond, long_addresses.octets(), too_long_addresses.octets(),
                              hex("81"), hex("81 40"), hex("42 00 00"), hex("00")}) {
        inject(pdu);
        // Each PDU comes a second time as if sent to a group address, since that is handled
        // differently.
        inject(pdu, 0x80);
    }
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(indications().empty());
    EXPECT_EQ(stops, 0);

    // The entity still answers an echo request.
    inject(echo_request());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(shown(OctetSpan{frames[0].octets}.first(7)), "81 28 01 32 9F 00 4F");
}

TEST_F(Clnp, AnotherSystemsPduIsForwardedAndCutAgainForTheNextSubnetwork) {
    use_routes({{far_nsap, far_mac, 1487}, {peer_nsap, peer_mac, 1487}});
    Pdu pdu;
    pdu.destination = far_nsap;
    pdu.data = counting(4000);
    pdu.flags_and_type = 0xBC;
    // The three option octets bring the header to 40, so each segment has room for 1440 data
    // octets; with 37 octets of header it would be 1448. The 4000 octets are cut into 1440 + 1440
    // + 1120.
    pdu.options = hex("CD 01 00");
    inject(pdu.octets());
    ASSERT_EQ(frames.size(), 3u);
    const std::array<std::size_t, 3> lengths{1440, 1440, 1120};
    Octets joined;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const Octets& sent = frames[i].octets;
        EXPECT_EQ(frames[i].snpa, far_mac);
        // Forwarding takes one unit off the lifetime of 50. The header changes with it, so the
        // checksum has to be brought up to date, which header_verifies() checks below.
        EXPECT_EQ(sent[3], 49);
        EXPECT_EQ(sent[4], i < 2 ? 0xFC : 0xBC);
        EXPECT_EQ(be16_at(sent, 33), i * 1440);
        EXPECT_EQ(data_of(sent).size(), lengths[i]);
        EXPECT_TRUE(header_verifies(sent));
        append(joined, data_of(sent));
    }
    EXPECT_EQ(joined, pdu.data);

    // One that may not be segmented is refused with "segmentation needed but not permitted".
    frames.clear();
    Pdu whole;
    whole.destination = far_nsap;
    // 3C is a DT that asks for error reports but does not permit segmentation; its 2000 data
    // octets do not fit into 1487. The report needs the route to the peer given above.
    whole.flags_and_type = 0x3C;
    whole.data = counting(2000);
    inject(whole.octets());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].snpa, peer_mac);
    EXPECT_EQ(shown(reason_option(frames[0].octets)), "C1 02 05 00");

    // Nothing goes on from a group address, and a destination without a route is reported.
    frames.clear();
    Pdu to_group = pdu;
    to_group.data = counting(16);
    inject(to_group.octets(), 0x80);
    EXPECT_TRUE(frames.empty());
    Pdu nowhere;
    nowhere.destination = hex("49 00 07");
    inject(nowhere.octets());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(shown(reason_option(frames[0].octets)), "C1 02 81 00");
}

TEST_F(Clnp, AShortTermEchoForAnotherSystemIsRelayedOnItsNsapWithoutTheEchoSelector) {
    Octets far_base = far_nsap;
    far_base.back() = 0;
    // The route knows the far system by the NSAP ending in 0, so the lookup must replace the
    // selector 30 by 0.
    use_routes({{far_base, far_mac, 1487}, {peer_nsap, peer_mac, 1487}});
    Pdu request;
    request.destination = far_nsap;
    request.destination.back() = 30;
    request.source = peer_nsap;
    request.source.back() = 31;
    inject(request.octets());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].snpa, far_mac);
    // Only the lookup uses the base NSAP; the PDU itself keeps selector 30, or the far system
    // would not recognise it as a short-term echo.
    EXPECT_EQ(Octets(frames[0].octets.begin() + 10, frames[0].octets.begin() + 20), request.destination);
    EXPECT_EQ(data_of(frames[0].octets), request.data);
}

// The report goes to the source of the probe, which ends in 31, while the route is for the NSAP
// ending in 0. As with the probes themselves, the selector is replaced for the lookup and stays in
// the PDU that is sent.
TEST_F(Clnp, AnErrorReportAboutAnotherSystemsShortTermProbeIsRelayedOnItsNsapWithoutTheEchoSelector) {
    Octets far_base = far_nsap;
    far_base.back() = 0;
    use_routes({{far_base, far_mac, 1487}});
    Pdu probe;
    probe.destination = user_nsap;
    probe.destination.back() = 30;
    probe.source = far_nsap;
    probe.source.back() = 31;
    Pdu report;
    report.flags_and_type = 0x01;
    report.destination = probe.source;
    report.options = hex("C1 02 8A 00");
    report.data = probe.octets();
    inject(report.octets());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].snpa, far_mac);
    EXPECT_EQ(Octets(frames[0].octets.begin() + 10, frames[0].octets.begin() + 20), probe.source);
}

TEST_F(Clnp, AnErrorReportForALocalNsapReachesItsUser) {
    Pdu report;
    report.flags_and_type = 0x01;
    report.options = hex("C1 02 80 00");
    report.data = Pdu{}.octets();
    inject(report.octets());
    const auto delivered = indications();
    ASSERT_EQ(delivered.size(), 1u);
    // The user gets the refused PDU as the data of an indication, without the header of the
    // report.
    EXPECT_EQ(delivered[0].chain1, report.data);
    // This empty record serves only to give the size of its `remote` field for the offset in the
    // next line.
    const auto parameters = kesta::service::NetworkUnitdata{};
    EXPECT_EQ(delivered[0].parameters.at(4 + sizeof parameters.remote), 0xC0);
    EXPECT_TRUE(frames.empty());
}

TEST_F(Clnp, AUserOfASapBeyond255IsGivenWhatComesForItsNsap) {
    // Mounted SAPs take indexes up to 1100: such a SAP is named by its whole index, not by its low octet.
    constexpr int high_sap = 0x12C;
    const Octets high_nsap = hex("49 00 01 02 00 00 00 00 01 07");
    kernel::SapEntry& high = add_sap({.index = high_sap,
                                      .user = user_entity,
                                      .provider = 41,
                                      .parent = lan_sap,
                                      .service = kernel::service::connectionless_network,
                                      .selector = high_nsap});
    // The engine has started: the SAP joins its parent's children as a mount puts it there.
    kernel::SapEntry& parent = *kernel::sap_at(lan_sap);
    // The new SAP goes to the head of the list. It must take over the old head before the parent
    // points to it, or it would become its own sibling and the rest of the list would be lost.
    high.next_sibling = parent.first_child;
    parent.first_child = high_sap;
    Pdu from_peer;
    from_peer.destination = high_nsap;
    inject(from_peer.octets());
    // A datagram of the user on SAP 131 for that NSAP stays in the node.
    request(high_nsap, hex("0A 0B 0C"));
    const auto delivered = indications();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].sap_index, high_sap);
    EXPECT_EQ(delivered[0].chain1, from_peer.data);
    EXPECT_EQ(delivered[1].sap_index, high_sap);
    EXPECT_EQ(delivered[1].chain1, hex("0A 0B 0C"));
    EXPECT_TRUE(frames.empty());
}

}  // namespace
}  // namespace kesta::network::clnp::test

namespace kesta::network::clnp::test {
namespace {

class Ping : public ClnpTest {
protected:
    // Runs the engine after the command, so frames and records are complete on return. The result
    // only tells whether the command was accepted: a ping with a bad SAP still gives true, and the
    // refusal is found in a record.
    bool ping(const std::string& text) {
        std::string help;
        const bool done = admin::osicommand(text, help);
        run();
        return done;
    }
    /// The values of an item in the records with that code, in order.
    std::vector<Octets> items(int code, std::uint16_t tag) const {
        // Values of several records are joined into one list, so a count of 1 means one value in
        // all the records of the test so far.
        std::vector<Octets> found;
        for (const auto& record : records())
            if (record.code == code)
                for (const Octets& value : record.values(tag)) found.push_back(value);
        return found;
    }
};

TEST_F(Ping, AProbeLeavesAsAnEchoRequestAndItsErrorReportIsShown) {
    ASSERT_TRUE(ping("ping 49000102000000000201 ? 4"));
    ASSERT_EQ(frames.size(), 1u);
    const Octets& probe = frames[0].octets;
    // The test has given no route to the peer, so the probe leaves for a group address, as the
    // lowest bit of 09 shows.
    EXPECT_EQ(frames[0].snpa, hex("09 00 2B 00 00 04"));
    // BE is an echo request that permits segmentation and asks for error reports; the second part
    // of the test depends on that request for reports.
    EXPECT_EQ(probe[4], 0xBE);
    EXPECT_EQ(Octets(probe.begin() + 10, probe.begin() + 20), peer_nsap);
    EXPECT_EQ(Octets(probe.begin() + 21, probe.begin() + 31), our_nsap);
    // The data ends with the sequence number, 01 for the first probe, and the record shown to the
    // operator carries the same number.
    EXPECT_EQ(shown(data_of(probe)), "00 00 00 00 00 00 00 01");
    ASSERT_EQ(items(14, 0x10E).size(), 1u);
    EXPECT_EQ(shown(items(14, 0x10E)[0]), "01");

    Pdu report;
    report.flags_and_type = 0x01;
    report.destination = our_nsap;
    report.options = hex("C1 02 81 07");
    report.data = probe;
    inject(report.octets());
    ASSERT_EQ(items(14, 0x608).size(), 1u);
    EXPECT_EQ(items(14, 0x608)[0], peer_nsap);
    EXPECT_EQ(items(14, 0x609)[0], peer_nsap);
    // The option has the reason 81 followed by 07, while the record gives the two octets in the
    // opposite order.
    EXPECT_EQ(shown(items(14, 0x502)[0]), "07 81");
    EXPECT_TRUE(indications().empty());
}

TEST_F(Ping, TheShortTermFormSendsADtBetweenTheEchoSelectors) {
    ASSERT_TRUE(ping("ping 49000102000000000201 ? ? S"));
    ASSERT_EQ(frames.size(), 1u);
    const Octets& probe = frames[0].octets;
    EXPECT_EQ(probe[4], 0xBC);
    // Both addresses lose their last octet 01: the destination gets 1E = 30 and the source 1F =
    // 31, the selectors by which a DT is recognised as a short-term echo.
    EXPECT_EQ(shown(OctetSpan{probe}.subspan(10, 10)), "49 00 01 02 00 00 00 00 02 1E");
    EXPECT_EQ(shown(OctetSpan{probe}.subspan(21, 10)), "49 00 01 02 00 00 00 00 01 1F");
    EXPECT_EQ(shown(data_of(probe)), "00 00 00 00 00 00 00 01");
}

TEST_F(Ping, AnErrorReportAboutAShortTermProbeIsShownAndOneAboutAReplyGoesNowhere) {
    ASSERT_TRUE(ping("ping 49000102000000000201 ? ? S"));
    ASSERT_EQ(frames.size(), 1u);
    const Octets probe = frames[0].octets;
    Pdu report;
    report.flags_and_type = 0x01;
    // Octets 21 to 30 are the source of the probe, so the report is addressed to our NSAP with
    // selector 31 and not to a user.
    report.destination = Octets(probe.begin() + 21, probe.begin() + 31);
    report.options = hex("C1 02 8A 00");
    report.data = probe;
    inject(report.octets());
    ASSERT_EQ(items(14, 0x608).size(), 1u);
    EXPECT_EQ(shown(items(14, 0x608)[0]), "49 00 01 02 00 00 00 00 02 1E");
    EXPECT_EQ(shown(items(14, 0x502)[0]), "00 8A");

    // A reply of ours that could not be delivered: neither reported to a user nor passed on.
    Pdu returned_reply = Pdu{};
    returned_reply.flags_and_type = 0x9F;
    returned_reply.destination = peer_nsap;
    returned_reply.source = user_nsap;
    // The destination is the NSAP of a user, and a report about a DT would be delivered there. The
    // echo reply inside shows that no user sent it, so the report ends in the entity and the
    // counts stay as they were.
    report.destination = user_nsap;
    report.data = returned_reply.octets();
    inject(report.octets());
    EXPECT_TRUE(indications().empty());
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_EQ(items(14, 0x608).size(), 1u);
}

TEST_F(Ping, OurOwnNsapAnswersAtOnceAndABadSapIsRefused) {
    // The destination is our own NSAP, so request and answer stay within the node: one record
    // shows the probe, another the answer, and no frame leaves.
    ASSERT_TRUE(ping("ping 49000102000000000101"));
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(items(14, 0x10E).size(), 1u);
    ASSERT_EQ(items(14, 0x602).size(), 1u);
    EXPECT_EQ(items(14, 0x602)[0], our_nsap);
    ASSERT_TRUE(ping("ping 49000102000000000201 131"));
    EXPECT_TRUE(frames.empty());
    ASSERT_EQ(items(17, 0x8100).size(), 1u);
    // The refusal names the SAP that was given: 0x83 is 131.
    EXPECT_EQ(shown(items(17, 0x8100)[0]), "00 83");
}

}  // namespace
}  // namespace kesta::network::clnp::test
