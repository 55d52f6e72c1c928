/*
 * Puts TPI primitives into streams opened on the provider's devices and compares the answers,
 * rendered as text, with exact expected lists. Most exchanges go through the fixture's request and
 * bind, which yield the list of answers. Where a message is meant to end the stream, the test uses
 * put and get directly: the put itself succeeds and the EPROTO appears at the next get. Such a
 * stream is of no further use, so that step stands last in its test or gets a stream of its own.
 * Addresses and selectors are shared between the streams of one test, which is why the order of
 * binds, unbinds and closes matters.
 */
#include <gtest/gtest.h>

#include "tpi_fixture.h"

namespace kesta::test {
namespace {

using TpiProviderTest = TpiTest;

// The answer is eleven words, 44 octets. Its tenth word is the state, which is 0 on an unbound
// stream and TS_IDLE after the bind further down, while the other ten stay as they were.
TEST_F(TpiProviderTest, InformationIsAnsweredByDeviceTypeInEveryStateAndOnlyAtHighPriority) {
    auto connection = open("vcdev");
    EXPECT_EQ(request(connection, words({tpi::T_INFO_REQ}), std::nullopt, true),
              std::vector{shown_words({16, -1, 16, 32, 64, 54, 6, 32768, 1, 0, 0})});
    // A request of 44 octets or more is answered in its own block, with nothing of it left behind.
    EXPECT_EQ(request(connection, words({tpi::T_INFO_REQ}) + Octets(60, 0xEE), std::nullopt, true),
              std::vector{shown_words({16, -1, 16, 32, 64, 54, 6, 32768, 1, 0, 0})});
    // A connectionless device differs in the sizes after the first word and in the ninth word, 3
    // here against 1 above, so the figures must follow the device and not be shared by the
    // provider's streams.
    auto datagrams = open("cltsdev");
    EXPECT_EQ(request(datagrams, words({tpi::T_INFO_REQ}), std::nullopt, true),
              std::vector{shown_words({16, 32768, -2, -2, -2, 54, 6, 32768, 3, 0, 0})});
    ASSERT_EQ(bind(datagrams, {}).size(), 1u);
    EXPECT_EQ(request(datagrams, words({tpi::T_INFO_REQ}), std::nullopt, true),
              std::vector{shown_words({16, 32768, -2, -2, -2, 54, 6, 32768, 3, tpi::TS_IDLE, 0})});

    // Left without the high-priority argument, the same request goes down as M_PROTO. This must
    // remain the last use of the connection stream, as it ends in error.
    EXPECT_EQ(connection.put(words({tpi::T_INFO_REQ}), std::nullopt), 0);
    EXPECT_EQ(connection.get().error, EPROTO) << "as M_PROTO it is no primitive of the provider";
}

// An acknowledgement has a fixed layout: two words, then 44 octets of information, then a 4-octet
// acceptor id. Parts that were not asked for are still there, filled with zeros, so the length is
// the same for request bits 3, 2 and 0.
TEST_F(TpiProviderTest, CapabilityReportsTheAcceptorIdAndTheInformationOnlyWhenAsked) {
    auto first = open("vcdev");
    auto second = open("itotdev");
    const std::string info = shown_words({16, -1, 16, 32, 64, 54, 6, 32768, 1, 0, 0});
    auto both = request(second, words({tpi::T_CAPABILITY_REQ, 3}), std::nullopt, true);
    auto only_id = request(first, words({tpi::T_CAPABILITY_REQ, 2}), std::nullopt, true);
    ASSERT_EQ(both.size(), 1u);
    ASSERT_EQ(only_id.size(), 1u);
    // Four octets print as eight digits and three spaces, hence the last 11 characters.
    const auto id_of = [](const std::string& answer) { return answer.substr(answer.size() - 11); };
    // The id is cut from the answer it is compared with, so this line settles its place and the
    // answer's length but not its value. The inequality below is what tells one stream's id from
    // another's.
    EXPECT_EQ(both[0], shown_words({tpi::T_CAPABILITY_ACK, 3}) + " " + info + " " + id_of(both[0]));
    EXPECT_EQ(only_id[0],
              shown_words({tpi::T_CAPABILITY_ACK, 2}) + " " + shown(Octets(44, 0)) + " " + id_of(only_id[0]));
    EXPECT_NE(id_of(both[0]), id_of(only_id[0]));
    // With neither bit set, the 48 zero octets are the 44 of the information and the 4 of the id.
    EXPECT_EQ(request(first, words({tpi::T_CAPABILITY_REQ, 0}), std::nullopt, true),
              std::vector{shown_words({tpi::T_CAPABILITY_ACK, 0}) + " " + shown(Octets(48, 0))});

    // One word is 4 octets, which ends before the bits are reached.
    EXPECT_EQ(first.put(words({tpi::T_CAPABILITY_REQ}), std::nullopt, true), 0);
    EXPECT_EQ(first.get().error, EPROTO) << "a request without its CAP_bits1";
}

TEST_F(TpiProviderTest, UnknownAndMalformedMessagesStopTheStreamButUnsupportedHighPriorityIsAnswered) {
    auto stream = open("vcdev");
    // T_OK_ACK is a message a provider sends, not one it takes. At high priority it earns an error
    // acknowledgement, and the stream stays usable, as the last check of this test needs.
    EXPECT_EQ(request(stream, words({tpi::T_OK_ACK, 0}), std::nullopt, true),
              std::vector{error_ack(tpi::T_OK_ACK, tpi::TNOTSUPPORT)});
    struct Case {
        const char* what;
        Octets message;
    };
    // These go down at ordinary priority. The bind has three words, 12 octets, where its fixed
    // part takes 16; the option request has just its type, 4 octets.
    for (const Case& stopping :
         {Case{"an orderly release", words({tpi::T_ORDREL_REQ})}, Case{"a primitive out of the table", words({99})},
          Case{"a bind shorter than its fixed part", words({tpi::T_BIND_REQ, 0, 0})},
          Case{"an option request shorter than its fixed part", words({tpi::T_OPTMGMT_REQ})}}) {
        SCOPED_TRACE(stopping.what);
        // Each case needs a new stream, since the one before it was left in error.
        auto victim = open("vcdev");
        EXPECT_EQ(victim.put(stopping.message, std::nullopt), 0);
        EXPECT_EQ(victim.get().error, EPROTO);
        victim.close();
    }
    EXPECT_EQ(request(stream, words({tpi::T_INFO_REQ}), std::nullopt, true).size(), 1u) << "the other streams go on";
}

// An address here is a length octet and the selector, then a length octet and the NSAP. In 02 61
// 61 04 4B 53 54 41 the selector is 61 61 and the NSAP the last four octets, 8 in all. The next
// stream without an address gets 61 62.
TEST_F(TpiProviderTest, ABindWithoutAddressIsGivenTheNextSelectorAndTheBacklogIsCapped) {
    auto first = open("vcdev");
    auto second = open("vcdev");
    // The third argument asks for a backlog of 500, and the last word of the acknowledgement
    // grants 127.
    EXPECT_EQ(bind(first, {}, 500),
              std::vector{shown_words({tpi::T_BIND_ACK, 8, 16, 127}) + " 02 61 61 04 4B 53 54 41"});
    EXPECT_EQ(bind(second, {}), std::vector{shown_words({tpi::T_BIND_ACK, 8, 16, 0}) + " 02 61 62 04 4B 53 54 41"});
    // The first stream is already bound, so a further bind is refused for its state before any
    // question of address.
    EXPECT_EQ(bind(first, {}), std::vector{error_ack(tpi::T_BIND_REQ, tpi::TOUTSTATE)});

    auto listener = open("vcdev");
    auto rival = open("vcdev");
    const Octets address = hex("01 62 04 4B 53 54 41");
    EXPECT_EQ(bind(listener, address, 1),
              std::vector{shown_words({tpi::T_BIND_ACK, 7, 16, 1}) + " 01 62 04 4B 53 54 41"});
    // Both streams ask for a backlog of 1 on one address, and the second is refused. The refusal
    // must leave the rival unbound, because the next line binds it again with a backlog of 0.
    EXPECT_EQ(bind(rival, address, 1), std::vector{error_ack(tpi::T_BIND_REQ, tpi::TBADADDR)});
    EXPECT_EQ(bind(rival, address, 0).size(), 1u) << "a caller may share the listener's address";
}

TEST_F(TpiProviderTest, BadAddressesAreRefusedBeforeAnyBinding) {
    auto stream = open("vcdev");
    struct Case {
        const char* what;
        Octets request;
    };
    // The fixed part is four words, so 16 is the offset just behind it. One case claims 7 octets
    // where 3 follow. Another adds 7 to 0x7FFFFFFF, which overflows a signed 32-bit sum, so a
    // check made by plain addition would be misled. With ADDR_length 4, the address 01 62 04 4B
    // promises a 4-octet NSAP and has room for one octet of it.
    for (const Case& refused : {
             Case{"ADDR_length 1", words({tpi::T_BIND_REQ, 1, 16, 0}) + hex("00")},
             Case{"ADDR_length 55", words({tpi::T_BIND_REQ, 55, 16, 0}) + Octets(55, 0)},
             Case{"an address past the request", words({tpi::T_BIND_REQ, 7, 16, 0}) + hex("01 62 04")},
             Case{"an offset that wraps", words({tpi::T_BIND_REQ, 7, 0x7FFFFFFF, 0}) + hex("01 62 04 4B 53 54 41")},
             Case{"an NSAP past ADDR_length", words({tpi::T_BIND_REQ, 4, 16, 0}) + hex("01 62 04 4B 53 54 41")},
             Case{"an unknown NSAP", words({tpi::T_BIND_REQ, 7, 16, 0}) + hex("01 62 04 4E 4F 4E 45")},
         }) {
        SCOPED_TRACE(refused.what);
        EXPECT_EQ(request(stream, refused.request), std::vector{error_ack(tpi::T_BIND_REQ, tpi::TBADADDR)});
    }
    EXPECT_EQ(request(stream, words({tpi::O_T_BIND_REQ, 0, 0, 0})).size(), 1u) << "the stream is still unbound";
}

TEST_F(TpiProviderTest, ASecondConnectionlessStreamOnTheSameSelectorStaysUnbound) {
    auto first = open("cltsdev");
    auto second = open("cltsdev");
    const Octets address = hex("01 75 04 4B 53 54 41");
    ASSERT_EQ(bind(first, address), std::vector{shown_words({tpi::T_BIND_ACK, 7, 16, 0}) + " 01 75 04 4B 53 54 41"});
    EXPECT_EQ(bind(second, address), std::vector{error_ack(tpi::T_BIND_REQ, tpi::TBADADDR)});
    // Being refused for its state shows that the failed bind left nothing half done on the second
    // stream.
    EXPECT_EQ(request(second, words({tpi::T_UNBIND_REQ})), std::vector{error_ack(tpi::T_UNBIND_REQ, tpi::TOUTSTATE)});
    first.close();
    EXPECT_EQ(bind(second, address).size(), 1u);
    // Success here proves that the bind after the first stream's close took hold; the repeat below
    // then finds the stream unbound.
    EXPECT_EQ(request(second, words({tpi::T_UNBIND_REQ})), std::vector{ok_ack(tpi::T_UNBIND_REQ)});
    EXPECT_EQ(request(second, words({tpi::T_UNBIND_REQ})), std::vector{error_ack(tpi::T_UNBIND_REQ, tpi::TOUTSTATE)});
}

TEST_F(TpiProviderTest, OptionManagementChecksNegotiatesAndReportsTheDefaults) {
    auto stream = open("vcdev");
    // The options follow the 16 octets of the fixed part directly, and the length is taken from
    // them, so the cases below vary in flags and options alone.
    const auto optmgmt = [](std::int32_t flags, const Octets& options) {
        return words({tpi::T_OPTMGMT_REQ, static_cast<std::int32_t>(options.size()), 16, flags}) + options;
    };
    // The length is fixed at 6 because the acknowledged options in this test are all six octets
    // long.
    const auto ack = [](std::int32_t flags, std::string_view options) {
        return shown_words({tpi::T_OPTMGMT_ACK, 6, 16, flags}) + " " + std::string{options};
    };
    // Option management has to wait for a bind; the same stream gets real answers once it is
    // bound.
    EXPECT_EQ(request(stream, optmgmt(tpi::T_DEFAULT, {})), std::vector{error_ack(tpi::T_OPTMGMT_REQ, tpi::TOUTSTATE)});
    ASSERT_EQ(bind(stream, {}).size(), 1u);

    struct Case {
        std::int32_t flags;
        Octets options;
        std::string answer;
    };
    // The fourth option octet decides the first cases: with 01 there a check fails and echoes the
    // options, while a negotiation succeeds and returns it as 00. No options at all are an error
    // for a check but bring the defaults for a negotiation. T_DEFAULT gives those same defaults
    // and disregards the options it was sent.
    for (const Case& exchange : {
             Case{tpi::T_CHECK, hex("00 00 80 01 A1 00"), ack(tpi::T_FAILURE, "00 00 80 01 A1 00")},
             Case{tpi::T_CHECK, hex("00 00 04 01 A1 00"), ack(tpi::T_FAILURE, "00 00 04 01 A1 00")},
             Case{tpi::T_CHECK, hex("00 00 04 00 A1 00"), ack(tpi::T_SUCCESS, "00 00 04 00 A1 00")},
             Case{tpi::T_CHECK, {}, error_ack(tpi::T_OPTMGMT_REQ, tpi::TBADOPT)},
             Case{tpi::T_CHECK, hex("00 00 04"), error_ack(tpi::T_OPTMGMT_REQ, tpi::TBADOPT)},
             Case{tpi::T_NEGOTIATE, hex("00 00 80 01 A1 00"), ack(tpi::T_SUCCESS, "00 00 80 00 A1 00")},
             Case{tpi::T_NEGOTIATE, hex("00 00 04 01 21 07"), ack(tpi::T_SUCCESS, "00 00 04 00 21 07")},
             Case{tpi::T_NEGOTIATE, {}, ack(tpi::T_SUCCESS, "02 00 00 00 A1 00")},
             Case{tpi::T_DEFAULT, hex("00 00 04 00 21 07"), ack(tpi::T_SUCCESS, "02 00 00 00 A1 00")},
             Case{0x20, {}, error_ack(tpi::T_OPTMGMT_REQ, tpi::TBADFLAG)},
         }) {
        SCOPED_TRACE(shown(exchange.options));
        EXPECT_EQ(request(stream, optmgmt(exchange.flags, exchange.options)), std::vector{exchange.answer});
    }
    // Options that lie past the request are malformed, however long the request claims them.
    EXPECT_EQ(request(stream, words({tpi::O_T_OPTMGMT_REQ, 6, 0x7FFFFFFC, tpi::T_NEGOTIATE})),
              std::vector{error_ack(tpi::O_T_OPTMGMT_REQ, tpi::TBADOPT)});
}

TEST_F(TpiProviderTest, AnUnboundStreamBindsAgainAndAClosedOneLeavesNoBinding) {
    auto stream = open("vcdev");
    auto other = open("vcdev");
    const Octets address = hex("01 62 04 4B 53 54 41");
    ASSERT_EQ(bind(other, address, 1).size(), 1u);
    // Unbinding, not closing, is what releases the address here: this stream stays open and binds
    // the same address again once the other has closed.
    EXPECT_EQ(request(other, words({tpi::T_UNBIND_REQ})), std::vector{ok_ack(tpi::T_UNBIND_REQ)});
    EXPECT_EQ(bind(stream, address, 1).size(), 1u) << "the unbind freed the listener's address";
    stream.close();
    EXPECT_EQ(bind(other, address, 1).size(), 1u) << "the close freed it too";
}

}  // namespace
}  // namespace kesta::test
