/*
 * Runs the presentation entity as entity 60 of the test engine, with a scripted session entity
 * below it and a scripted user above it. Most tests build a connection directly, skipping set-up,
 * send an interaction from one side, run the engine and check what came out. What went up to the
 * user is read from left, and what went down to the session entity from deliveries; an abort shows
 * there as 0x1407 and 0x2403. CD_60 and kernel globals such as GCCP are state shared with the code
 * under test, so a test names the acting entity with act_as before it sends or calls in. Closing
 * checks of nothing_held show that the connection, its channels and its buffers were given back.
 */
#include "engine/presentation/entity.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/asn1/decoder_exits.h"
#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/scheduler.h"
#include "engine/kernel/transfer.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/direct_transfer.h"
#include "engine/presentation/pdv_descriptor.h"
#include "engine/presentation/primitives.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::presentation {
namespace {

using kernel::test::Delivery;
using kernel::test::EngineTest;
using kesta::test::hex;

// Entity and SAP numbers of the scripted world. The presentation entity itself is number 60,
// written as a literal below because CD_60 belongs to that number.
constexpr int session_entity = 50;
constexpr int user = 80;
constexpr int session_sap = 150;
// The presentation SAPs 163 and 166 both name this SAP as their parent, so connections made on
// either one run over it.
constexpr int sap = 163;
// A SAP of the plain presentation service, without a selector. Connections on it get
// personality::presentation instead of personality::acse, and the tests that let
// Simply-encoded-data through use it.
constexpr int plain_sap = 166;

/// The real presentation entity between a scripted session entity and a scripted user.
class PresentationEntity : public EngineTest {
protected:
    // The order matters: CD_60 is reset first, as tests set option flags in it that could
    // otherwise reach the next test. The entities are then added before the SAPs that refer to
    // them by number, and start comes last, when the configuration is whole.
    void SetUp() override {
        CD_60.restore_defaults();
        add_entity({.number = 0, .boundary = true});
        add_entity({.number = session_entity});
        // The entity gets its real entry points and the address of CD_60, so the tests read and
        // change the same data that the code under test works on.
        kernel::lecb& entity =
            add_layer(presentation_entity_configuration(), {psproc, psshow, pserror, psspec}, &CD_60);
        attach_presentation_entity(entity);
        add_entity({.number = user, .boundary = true});
        add_sap({.index = session_sap, .user = 60, .provider = session_entity, .service = kernel::service::session});
        // The parent links this SAP to the session SAP below. ShowsTheCurrentConnection expects
        // this selector in its report, preceded by its length octet 04.
        add_sap({.index = sap,
                 .user = user,
                 .provider = 60,
                 .parent = session_sap,
                 .service = kernel::service::acse,
                 .selector = hex("66 74 61 6d")});
        add_sap({.index = plain_sap,
                 .user = user,
                 .provider = 60,
                 .parent = session_sap,
                 .service = kernel::service::presentation});
        start();
    }
    /// A request of the user on the connection's channel, run through the engine.
    void send_down(PstConnection* connection, kernel::CodeWord code, BufferChain chain2, std::uint8_t value = 0) {
        // Sends chain2 only. Tests that need the first chain call xferb themselves, and those that
        // need more than one parameter octet use osixfer with interaction_of.
        act_as(user);
        kernel::xferb(connection->user_channel, {}, std::move(chain2), value, code);
        run();
    }
    /// An indication of the session entity on the connection's channel, run through the engine.
    void send_up(PstConnection* connection, kernel::CodeWord code, BufferChain chain2, std::uint8_t value = 0) {
        // The mirror of send_down: the same connection, but the session entity acts and its own
        // channel carries the interaction.
        act_as(session_entity);
        kernel::xferb(connection->session_channel, {}, std::move(chain2), value, code);
        run();
    }
    /// Ends the connection as the operator does, both ways, so that nothing stays held.
    /// Delivers an RSA that does not fit the context set: the connection ends with reason 2, event 13.
    void expect_rsa_misstating_contexts(PstConnection* made, const Octets& rsa) {
        // Both logs are emptied, so that the counts below cover only what this RSA causes.
        left.clear();
        deliveries.clear();
        act_as(session_entity);
        // The second parameter octet is the resynchronisation type: 0x83 marks the answer, so the
        // second chain is read as an RSA and not as an RS.
        kernel::osixfer(interaction_of(0x1212, hex("00 83"), {}, chain_of(rsa)), made->session_channel);
        run();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].code, 0x1407);
        ASSERT_EQ(deliveries.size(), 1u);
        // The first octet is the length of the abort PDU: 08 covers 30 06 80 01 02 81 01 0d.
        // Inside, field 80 holds the reason, 2, and field 81 the event, 0d, which is 13.
        EXPECT_EQ(Octets(deliveries[0].parameters.begin(), deliveries[0].parameters.begin() + 9),
                  hex("08 30 06 80 01 02 81 01 0d"));
        EXPECT_TRUE(nothing_held());
    }

    // Tests whose connection survives use this as clean-up. It sends an abort down as well, so a
    // loop that goes on to check deliveries has to clear them first.
    void end_by_operator(PstConnection* made) {
        act_as(60);
        // pserror takes no argument and ends whichever connection GCCP points to, so the pointer
        // must be set right before the call.
        kernel::GCCP = made;
        pserror();
        run();
    }
    /// The reports of connection events that do not fit or end badly (class 194).
    std::vector<kernel::test::ReportRecord> connection_reports() const {
        // Works on a copy of the records, so the log stays whole for other checks. Start and
        // display reports, classes 197 and 192, are filtered out.
        std::vector<kernel::test::ReportRecord> found = records();
        std::erase_if(found, [](const auto& record) { return record.record_class != 194; });
        return found;
    }
    /// A connection of the entity with a channel to the user and one to the session, as set-up leaves it.
    PstConnection* connection(bool with_session = true, int on_sap = sap) {
        // Builds by hand what set-up would leave, so a test can change any field before the first
        // interaction. The block comes from the kernel's own calls while entity 60 acts, so that
        // ending the connection can release it in the normal way.
        act_as(60);
        EXPECT_EQ(kernel::ositxcb(), 0);
        auto* made = static_cast<PstConnection*>(kernel::osigxcb());
        // The personality follows the SAP: acse on SAP 163, presentation on any other. The release
        // tests depend on this, since they expect the entity to handle user data of a release
        // itself.
        made->service = on_sap == sap ? personality::acse : personality::presentation;
        made->presentation_sap = on_sap;
        made->session_sap = session_sap;
        made->state = connection_state::data_transfer;
        made->user_channel = open_channel(on_sap, 60, kernel::SapSide::provider);
        // The link goes both ways: the connection knows its channel, and the channel's context
        // leads back to the connection. Without the second half a request would find no
        // connection, as RequestsWithoutAConnectionAreDroppedWithTheirData shows.
        made->user_channel->provider.context = made;
        made->user_channel->set_state(kernel::ChannelState::connected);
        if (with_session) {
            // Below, entity 60 is the user of the session SAP, so the back link sits on the user
            // side of this channel, while on the channel above it sits on the provider side.
            made->session_channel = open_channel(session_sap, 60, kernel::SapSide::user);
            made->session_channel->user.context = made;
            made->session_channel->set_state(kernel::ChannelState::connected);
        }
        // Set again once the channels are open, so that a test may call pserror or psshow directly
        // on the new connection.
        act_as(60);
        kernel::GCCP = made;
        return made;
    }
};

// A second start must neither report again nor clear the registry: the entry inserted in between
// is still found in row 1.
TEST_F(PresentationEntity, StartsOnceWithItsRegistryAndReport) {
    const auto started = records();
    // Exactly one is expected, not at least one, as a repeated start report is the very thing this
    // test guards against.
    EXPECT_EQ(std::ranges::count_if(started, [](const auto& r) { return r.record_class == 197 && r.code == 2; }), 1);
    EXPECT_TRUE(CD_60.registry.is_empty(14));
    EXPECT_TRUE(CD_60.registry.is_empty(37));
    EXPECT_TRUE(CD_60.registry.is_empty(0));

    // The first octet of a registry name is its length, 02 here, followed by the two octets of the
    // object identifier.
    ASSERT_EQ(CD_60.registry.insert(hex("02 51 01")).diag, RegistryDiag::done);
    const std::size_t reports_before = reports.size();
    act_as(60);
    psspec(kernel::spec_code::start, nullptr);
    run();
    EXPECT_EQ(reports.size(), reports_before);
    EXPECT_EQ(CD_60.registry.find(hex("02 51 01")), 1);
}

// Pins both sides of each limit. Exit 10 refuses just the smallest and largest 32-bit integers,
// while 0x7FFFFFFE and -0x7FFFFFFF pass; exit 11 takes 254 and refuses 255. An answer of 0 lets
// the value through and 1 refuses it.
TEST(PresentationDecoderExits, RefuseTheExtremesAndLargeValues) {
    struct Case {
        int exit;
        std::int32_t value;
        std::int32_t answer;
    };
    for (const Case c :
         {Case{10, 0x7FFFFFFE, 0}, Case{10, -0x7FFFFFFF, 0}, Case{10, 0x7FFFFFFF, 1},
          Case{10, std::numeric_limits<std::int32_t>::min(), 1}, Case{11, 254, 0}, Case{11, -1, 0}, Case{11, 255, 1}}) {
        // The block carries a pointer to the value, so the constant from the table is copied into
        // a variable that can be pointed to.
        std::int32_t value = c.value;
        asn1::AsnSpecBlock block{0, &value, 3};
        // The exit number is added to memory_request to form the code, so one entry point, psspec,
        // serves both the kernel's own codes and the decoder's exits.
        psspec(asn1::memory_request + c.exit, &block);
        EXPECT_EQ(block.sbanswer, c.answer) << c.exit << " " << c.value;
    }
}

// The connection is loaded with everything it can hold here: a set-up chain, a ROSE piece and a
// registry row of its own. nothing_held at the end then proves that each was released.
TEST_F(PresentationEntity, OperatorEndAbortsBothSidesAndReleasesEverything) {
    PstConnection* made = connection();
    ASSERT_EQ(make_buffer(made->setup_chain, hex("01 02 03")), kernel::BufferStatus::done);
    ASSERT_EQ(make_buffer(made->rose_piece, hex("04")), kernel::BufferStatus::done);
    // The name is not in the registry yet, so use learns it and records the row with this
    // connection. When the last connection using a learnt row ends, the row must become empty
    // again.
    ASSERT_EQ(CD_60.registry.use(hex("03 2A 03 04"), made->rows, true).diag, RegistryDiag::done);
    const int learnt = CD_60.registry.find(hex("03 2A 03 04"));
    ASSERT_GT(learnt, 0);
    deliveries.clear();
    pserror();
    run();
    // GCCP is back at the dummy connection GDCP, so code that runs later does not work on the
    // released block.
    EXPECT_EQ(kernel::GCCP, kernel::GDCP);
    EXPECT_TRUE(CD_60.registry.is_empty(learnt)) << "the learnt row goes with its last connection";
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1407);
    // FF FF is what the user sees when no reason from a peer or provider applies, as with an end
    // by the operator.
    EXPECT_EQ(left[0].parameters, hex("FF FF"));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].entity, session_entity);
    EXPECT_EQ(deliveries[0].code, 0x2403);
    EXPECT_TRUE(nothing_held());
}

// With no session channel there is nobody below to tell, so the abort goes to the user alone and
// the missing channel must not be followed.
TEST_F(PresentationEntity, OperatorEndWithoutSessionChannelOnlyAbortsUpward) {
    connection(false);
    deliveries.clear();
    pserror();
    run();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1407);
    for (const auto& delivery : deliveries) EXPECT_NE(delivery.entity, session_entity);
    EXPECT_TRUE(nothing_held());
}

// GDCP stands for no connection. Showing, ending and purging must then do nothing at all: no
// report, no abort and no touching of the dummy block.
TEST_F(PresentationEntity, NoConnectionMeansNothingToShowOrEnd) {
    act_as(60);
    kernel::GCCP = kernel::GDCP;
    const std::size_t reports_before = reports.size();
    psshow();
    pserror();
    pspurge(nullptr);
    run();
    EXPECT_EQ(reports.size(), reports_before);
    EXPECT_TRUE(left.empty());
}

// Checks the display report against fields set by hand. The SAP's own selector comes first and the
// called selector second, each with its length octet in front.
TEST_F(PresentationEntity, ShowsTheCurrentConnection) {
    PstConnection* made = connection();
    made->context_count = 2;
    made->acse_context = 1;
    made->initiator = true;
    made->addresses.called_selector = hex("01 73");
    made->addresses.remote_address = hex("01 63 00 04 7F 00 00 01");
    psshow();
    run();
    ASSERT_FALSE(records().empty());
    const kernel::test::ReportRecord shown = records().back();
    EXPECT_EQ(shown.record_class, 192);
    EXPECT_EQ(shown.code, 1);
    EXPECT_EQ(shown.values(0x8605), (std::vector<Octets>{hex("04 66 74 61 6d"), hex("01 73")}));
    EXPECT_EQ(shown.values(0x0100), (std::vector<Octets>{hex("02")}));
    // The last octet is what changes below: 01 here, and 09 once the option is on, so bit 0x08
    // shows the option.
    EXPECT_EQ(shown.values(0x0102).front(), hex("02 00 04 01"));
    // The simple-encoding flag is the option's, though two contexts keep the encoding full.
    CD_60.flags[0] |= entity_flag::simple_encoding;
    // The run above may have changed the acting entity and the current connection, so both are set
    // again before psshow is called directly.
    act_as(60);
    kernel::GCCP = made;
    psshow();
    run();
    EXPECT_EQ(records().back().values(0x0102).front(), hex("02 00 04 09"));
    end_by_operator(made);
}

/// A buffer holding one whole value of the user data of a request.
BufferChain whole_value(OctetSpan octets, PdvChoice choice, std::uint16_t context) {
    // The descriptor in pri1 joins the choice with the four flags for first part, last part, begin
    // and end of user data, so this one buffer is a whole value and the whole user data too. pri2
    // names the presentation context.
    BufferChain value;
    EXPECT_EQ(make_buffer(value, octets), kernel::BufferStatus::done);
    value->pri1 = static_cast<std::uint8_t>(choice) | pdv::first_part | pdv::user_data_begins | pdv::user_data_ends |
                  pdv::last_part;
    value->pri2 = context;
    return value;
}

// A P-DATA request is legal only in data transfer. In the three other states tried here it ends
// the connection both ways and its buffer is released, so each pass needs a fresh connection.
TEST_F(PresentationEntity, DataBeforeTheConnectionIsUpAbortsBothWays) {
    for (const std::uint32_t state : {connection_state::connect_requested, connection_state::connect_indicated,
                                      connection_state::ready_alter_awaited}) {
        PstConnection* made = connection();
        made->state = state;
        deliveries.clear();
        left.clear();
        send_down(made, 0x2202, whole_value(hex("01 02"), PdvChoice::octet_aligned, 1));
        ASSERT_EQ(left.size(), 1u) << state;
        EXPECT_EQ(left[0].code, 0x1407);
        EXPECT_EQ(left[0].parameters, hex("FF FF"));
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_EQ(deliveries[0].code, 0x2403);
        // The first parameter octet of the abort is the length of the PDU after it, so 0 means
        // that the session abort goes without one.
        EXPECT_EQ(deliveries[0].parameters.front(), 0) << "no PDU was prepared";
        EXPECT_TRUE(nothing_held());
    }
}

// The value is 200 octets long so that the lengths need the long form.
TEST_F(PresentationEntity, DataIsEncodedValueByValue) {
    PstConnection* made = connection();
    made->context_count = 2;
    const Octets value(200, 0x5A);
    // 0x2282 is the data request 0x2202 with the ready bit 0x80, and the 3 is the parameter octet,
    // which has to arrive below unchanged.
    send_down(made, 0x2282, whole_value(value, PdvChoice::octet_aligned, 1), 3);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2282) << "the ready bit goes down with the data";
    EXPECT_EQ(deliveries[0].parameters.front(), 3);
    const Octets sent = deliveries[0].chain2;
    ASSERT_GT(sent.size(), 15u);
    // The lengths nest: c8 is the 200 octets of the value; cf is 207, the context identifier's 3
    // octets, the value's 4-octet header and the 200; d3 is 211, that list with its own 4-octet
    // header. The headers together take 15 octets.
    EXPECT_EQ(Octets(sent.begin(), sent.begin() + 15), hex("61 82 00 d3 30 82 00 cf 02 01 01 81 82 00 c8"));
    EXPECT_EQ(sent.size(), 15u + 200u);
    // The connection keeps the descriptor last sent, which here records that this user data is
    // finished and the next request starts a new one.
    EXPECT_EQ(made->sending.last_sent & pdv::user_data_ends, pdv::user_data_ends);
    end_by_operator(made);
}

// With the option on and a single context, the user's frame of 40 80 and 00 00 is taken off,
// leaving 01 02 03 for the session. The second value opens with 30 instead of 40, so it has no
// such frame and the connection is aborted.
TEST_F(PresentationEntity, SimplyEncodedDataLosesItsFrameOrAborts) {
    CD_60.flags[0] |= entity_flag::simple_encoding;
    PstConnection* made = connection(true, plain_sap);
    made->context_count = 1;
    send_down(made, 0x2202, whole_value(hex("40 80 01 02 03 00 00"), PdvChoice::simply_encoded, 0));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2202);
    EXPECT_EQ(deliveries[0].chain2, hex("01 02 03"));

    deliveries.clear();
    send_down(made, 0x2202, whole_value(hex("30 80 01 02 00 00"), PdvChoice::simply_encoded, 0));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2403);
    EXPECT_EQ(deliveries[0].parameters.front(), 2);
    // The 02 checked above is the length of A0 00, an abort PDU without contents.
    EXPECT_EQ(Octets(deliveries[0].parameters.begin() + 1, deliveries[0].parameters.begin() + 3), hex("A0 00"));
    EXPECT_TRUE(nothing_held());
}

// With two contexts the user data must be fully encoded, so 12 octets grow to 2 + 2 + 3 + 2 + 12 =
// 21 before the ARU adds its own header. That is too long for a version 1 abort, so the ARU goes
// down empty as A0 00 instead of being cut short.
TEST_F(PresentationEntity, VersionOneAbortTooLongForTheSessionSendsAnEmptyAru) {
    PstConnection* made = connection(true, plain_sap);
    made->context_count = 2;
    send_down(made, 0x2403, whole_value(Octets(12, 0x11), PdvChoice::octet_aligned, 1));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2403);
    EXPECT_EQ(Octets(deliveries[0].parameters.begin(), deliveries[0].parameters.begin() + 3), hex("02 A0 00"));
    EXPECT_TRUE(left.empty()) << "the user ended the connection itself";
    EXPECT_TRUE(nothing_held());
}

// Runs five requests over one connection, which must survive them all. Those without a value go
// down as bare codes, and 0x228D keeps its ready bit.
TEST_F(PresentationEntity, FlowAndExpeditedRequestsGoDownAsSessionPrimitives) {
    struct Case {
        kernel::CodeWord request;
        kernel::CodeWord session;
        bool with_value;
    };
    PstConnection* made = connection();
    made->context_count = 2;
    for (const Case c : {Case{0x2218, 0x2218, false}, Case{0x2219, 0x2219, false}, Case{0x221B, 0x221B, false},
                         Case{0x221A, 0x221A, true}, Case{0x228D, 0x228D, true}}) {
        deliveries.clear();
        // Expedited data has to be marked as simply encoded even with two contexts; the same
        // request marked octet_aligned is refused in the next test.
        const PdvChoice choice = c.request == 0x221A ? PdvChoice::simply_encoded : PdvChoice::octet_aligned;
        send_down(made, c.request, c.with_value ? whole_value(hex("07 08"), choice, 1) : BufferChain{});
        ASSERT_EQ(deliveries.size(), 1u) << std::hex << c.request;
        EXPECT_EQ(deliveries[0].code, c.session);
    }
    // deliveries still holds the last case, the typed data. The inner length 07 is the context's 3
    // octets and the value's 4; the outer 09 adds the 2 octets of the inner header.
    EXPECT_EQ(deliveries[0].chain2, hex("61 09 30 07 02 01 01 81 02 07 08")) << "typed data is encoded like data";
    end_by_operator(made);
}

// Covers a data request without data, codes or choices that cannot be sent, and a choice value
// that does not exist, 7. Each must end the connection both ways, so each gets a new one.
TEST_F(PresentationEntity, RequestsThatCannotGoAbortWithEveryBufferReleased) {
    struct Case {
        kernel::CodeWord code;
        bool with_value;
        PdvChoice choice;
    };
    for (const Case c : {Case{0x2202, false, PdvChoice::octet_aligned}, Case{0x22A1, true, PdvChoice::octet_aligned},
                         Case{0x221A, true, PdvChoice::octet_aligned}, Case{0x2228, true, PdvChoice::octet_aligned},
                         Case{0x2202, true, PdvChoice{7}}}) {
        PstConnection* made = connection();
        made->context_count = 2;
        deliveries.clear();
        left.clear();
        act_as(user);
        // The first chain is filled in each case, so nothing_held also shows that the abort path
        // releases the chain the failing code had no use for.
        kernel::xferb(made->user_channel, chain_of(hex("01 02")),
                      c.with_value ? whole_value(hex("05 06"), c.choice, 1) : BufferChain{}, 0, c.code);
        run();
        ASSERT_EQ(left.size(), 1u) << std::hex << c.code;
        EXPECT_EQ(left[0].code, 0x1407);
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_EQ(deliveries[0].code, 0x2403);
        EXPECT_TRUE(nothing_held()) << std::hex << c.code;
    }
}

// All rows run on one connection, so their order counts: pending_after also shows what earlier
// rows left. 0x220C sets 1, which 0x228E and 0x2212 leave alone and 0x2216 clears; 0x2214 then
// sets 4 and 0x2217 clears it.
TEST_F(PresentationEntity, ServicesWithUserDataOnlyEncodeEachField) {
    /// The chains the user gives and those the session is given, encoded.
    struct Case {
        kernel::CodeWord code;
        bool give1;
        bool give2;
        bool sent1;
        bool sent2;
        // The connection's pending_resynchronisation after this row's request has gone down.
        std::uint8_t pending_after;
    };
    PstConnection* made = connection();
    made->context_count = 2;
    for (const Case c : {Case{0x2207, true, false, true, false, 0}, Case{0x2288, true, false, true, false, 0},
                         Case{0x2209, true, false, true, false, 0}, Case{0x220A, false, true, false, true, 0},
                         Case{0x220B, true, true, true, true, 0}, Case{0x220C, true, true, true, true, 1},
                         Case{0x228E, false, true, false, true, 1}, Case{0x2212, false, true, false, true, 1},
                         Case{0x2216, true, false, true, false, 0}, Case{0x2214, true, false, true, false, 4},
                         Case{0x2217, true, false, true, false, 0}}) {
        deliveries.clear();
        act_as(user);
        // The two chains carry different values, 0A and 0B, so mixed-up chains can be told apart
        // in a failure.
        kernel::xferb(made->user_channel, c.give1 ? whole_value(hex("0A"), PdvChoice::octet_aligned, 1) : BufferChain{},
                      c.give2 ? whole_value(hex("0B"), PdvChoice::octet_aligned, 1) : BufferChain{}, 0, c.code);
        run();
        ASSERT_EQ(deliveries.size(), 1u) << std::hex << c.code;
        const Delivery& sent = deliveries[0];
        EXPECT_EQ(sent.code, c.code);
        EXPECT_EQ(sent.chain1.empty(), !c.sent1) << std::hex << c.code;
        EXPECT_EQ(sent.chain2.empty(), !c.sent2) << std::hex << c.code;
        // 0x61 is the tag of Fully-encoded-data, so this shows that each chain that went down was
        // encoded on its own.
        for (const Octets* field : {&sent.chain1, &sent.chain2}) {
            if (!field->empty()) {
                EXPECT_EQ(field->front(), 0x61) << std::hex << c.code;
            }
        }
        EXPECT_EQ(made->pending_resynchronisation, c.pending_after) << std::hex << c.code;
    }
    EXPECT_EQ(deliveries[0].chain1, hex("61 08 30 06 02 01 01 81 01 0A"));

    // The same connection is used once more for a choice its two contexts rule out, which aborts
    // it and so also cleans up after the loop.
    act_as(user);
    kernel::xferb(made->user_channel, {}, whole_value(hex("0B"), PdvChoice::simply_encoded, 0), 0, 0x220A);
    run();
    ASSERT_EQ(left.size(), 1u) << "simply encoded data needs fewer than two contexts";
    EXPECT_EQ(left[0].code, 0x1407);
    EXPECT_TRUE(nothing_held());
}

// The fourth parameter octet is the identifier's length and the identifier follows it: 03 41 42 43
// passes, while a length of 07 ends the connection.
TEST_F(PresentationEntity, ActivityIdentifiersLongerThanSixOctetsAreRefused) {
    PstConnection* made = connection();
    made->context_count = 2;
    const Octets start = hex("00 00 00 03 41 42 43");
    act_as(user);
    kernel::osixfer(interaction_of(0x2210, start, {}, whole_value(hex("0C"), PdvChoice::octet_aligned, 1)),
                    made->user_channel);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2210);
    EXPECT_EQ(Octets(deliveries[0].parameters.begin() + 3, deliveries[0].parameters.begin() + 7), hex("03 41 42 43"));
    EXPECT_FALSE(deliveries[0].chain2.empty());

    deliveries.clear();
    Octets resume = hex("00 00 00 02 51 52");
    // The block is padded with zeros to 32 octets, and its last octet is set to 9, to show that a
    // parameter far behind the identifier reaches the session unchanged.
    resume.resize(32);
    resume[31] = 9;
    act_as(user);
    kernel::osixfer(interaction_of(0x2211, resume, chain_of(hex("01 02")), {}), made->user_channel);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2211);
    // The first chain of a resume is not user data of this layer, so it is not encoded and no 0x61
    // header appears in front of it.
    EXPECT_EQ(deliveries[0].chain1, hex("01 02")) << "the resumed connection goes as it is";
    EXPECT_EQ(deliveries[0].parameters[31], 9);

    deliveries.clear();
    act_as(user);
    kernel::osixfer(interaction_of(0x2210, hex("00 00 00 07 01 02 03 04 05 06 07"), {}, {}), made->user_channel);
    run();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1407);
    EXPECT_TRUE(nothing_held());
}

// Cuts the links from both channels to the connection in turn and sends on them. The data must be
// dropped without an abort, yet still be counted.
TEST_F(PresentationEntity, RequestsWithoutAConnectionAreDroppedWithTheirData) {
    PstConnection* made = connection();
    kernel::chcb* channel = made->user_channel;
    // This points at the live counters, so the two starting values have to be copied before
    // anything is sent.
    const std::uint32_t* counted = channel->provider.entity->counters->counters32;
    const std::uint32_t from_above = counted[counter::from_above];
    const std::uint32_t from_below = counted[counter::from_below];
    // GDCP, not a null pointer, marks a channel without a connection. The connection's own pointer
    // is cleared as well, so both ends agree that the link is gone.
    made->user_channel->provider.context = kernel::GDCP;
    made->user_channel = nullptr;
    act_as(user);
    kernel::xferb(channel, chain_of(hex("01")), chain_of(hex("02")), 0, 0x2202);
    run();
    EXPECT_TRUE(deliveries.empty());
    // The session's indications for a connection let go of are dropped too; the entity counts both.
    made->session_channel->user.context = kernel::GDCP;
    act_as(session_entity);
    kernel::xferb(made->session_channel, {}, chain_of(hex("03")), 0, 0x1202);
    run();
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(counted[counter::from_above], from_above + 1);
    EXPECT_EQ(counted[counter::from_below], from_below + 1);
    // Clean-up takes two steps: pserror ends the connection, and since that no longer knows the
    // user's channel, the user sends an abort of its own on it.
    act_as(60);
    kernel::GCCP = made;
    pserror();
    act_as(user);
    kernel::xfer(channel, 0, 0x2403);
    run();
}

/// The last part of a session data unit, as the session entity marks it.
BufferChain last_part(OctetSpan octets) {
    // pri1 of 1 marks the end of the session data unit and 0 means that more follows. This is not
    // the PDV descriptor that whole_value puts in the same field.
    BufferChain part;
    EXPECT_EQ(make_buffer(part, octets), kernel::BufferStatus::done);
    part->pri1 = 1;
    return part;
}

/// Whether exactly one interaction went, with that code and second chain.
::testing::AssertionResult only(const std::vector<Delivery>& sent, kernel::CodeWord code, const Octets& chain2) {
    // Each check returns its own message, so a failure says whether the count, the code or the
    // octets differed. The count comes first because the later checks read element 0. The first
    // chain is not compared.
    if (sent.size() != 1) return ::testing::AssertionFailure() << sent.size() << " interactions";
    if (sent[0].code != code) return ::testing::AssertionFailure() << "code " << std::hex << sent[0].code;
    if (sent[0].chain2 != chain2) return ::testing::AssertionFailure() << kesta::test::shown(sent[0].chain2);
    return ::testing::AssertionSuccess();
}

// Of 14 octets received, the user gets only the 5 of the value: the headers 61 0c and 30 0a, the
// context identifier and 81 05 are taken off.
TEST_F(PresentationEntity, DataIndicationGoesUpValueByValue) {
    PstConnection* made = connection();
    made->context_count = 2;
    send_up(made, 0x1202, last_part(hex("61 0c 30 0a 02 01 01 81 05 01 02 03 04 05")));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1202);
    EXPECT_EQ(left[0].chain2, hex("01 02 03 04 05"));
    EXPECT_TRUE(deliveries.empty());
    end_by_operator(made);
}

// With fewer than two contexts and the option off, the first octet decides: 61 starts
// Fully-encoded-data, which is decoded to 0A, while anything else goes up as it came, tag and all.
TEST_F(PresentationEntity, WithoutFullEncodingEitherFormOfUserDataIsTaken) {
    struct Case {
        int contexts;
        const char* sent;
        const char* received;
    };
    for (const Case c : {Case{0, "40 02 01 02", "40 02 01 02"}, Case{1, "05 00", "05 00"},
                         Case{1, "61 08 30 06 02 01 01 81 01 0A", "0A"}}) {
        SCOPED_TRACE(c.sent);
        PstConnection* made = connection(true, plain_sap);
        made->context_count = c.contexts;
        left.clear();
        send_up(made, 0x1202, last_part(hex(c.sent)));
        EXPECT_TRUE(deliveries.empty()) << "nothing is aborted";
        EXPECT_TRUE(only(left, 0x1202, hex(c.received)));
        end_by_operator(made);
        // end_by_operator has just sent an abort down, which would make the check for empty
        // deliveries fail in the next pass.
        deliveries.clear();
    }
}

// The frame belongs to the user data as a whole, not to each buffer: going down, 40 80 is taken
// from the first buffer and 00 00 from the second; coming up, one frame is put around both.
TEST_F(PresentationEntity, SimplyEncodedDataInSeveralBuffersIsFramedAsOneValue) {
    CD_60.flags[0] |= entity_flag::simple_encoding;
    PstConnection* made = connection(true, plain_sap);
    made->context_count = 1;
    // Walks the whole chain, since what goes down here may span more than one buffer.
    const auto octets_of = [](const BufferChain& chain) {
        Octets octets;
        for (const bcb* buffer = chain.get(); buffer != nullptr; buffer = buffer->next)
            append(octets, buffer_octets(*buffer, static_cast<std::size_t>(buffer->length)));
        return octets;
    };
    // The buffers are moved in one at a time because a vector built from an initializer list would
    // have to copy them.
    const auto two_buffers = [](BufferChain first, BufferChain second) {
        std::vector<BufferChain> buffers;
        buffers.push_back(std::move(first));
        buffers.push_back(std::move(second));
        return put_together(std::move(buffers));
    };
    Octets sent;
    // The chain is read inside the event, while GIP still points to the interaction being
    // delivered.
    entity(session_entity).on_event = [&](const Delivery&) { sent = octets_of(kernel::GIP->chain2); };
    send_down(made, 0x2202,
              two_buffers(whole_value(hex("40 80 01 02"), PdvChoice::simply_encoded, 0),
                          whole_value(hex("03 00 00"), PdvChoice::simply_encoded, 0)));
    EXPECT_EQ(kesta::test::shown(sent), "01 02 03");

    BufferChain first_part = last_part(hex("01 02"));
    // last_part marks its buffer as the end, so the mark is taken back on the first of the two.
    // Otherwise the data unit would seem to end before the 03.
    first_part->pri1 = 0;
    send_up(made, 0x1202, two_buffers(std::move(first_part), last_part(hex("03"))));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1202);
    EXPECT_EQ(left[0].chain2, hex("40 80 01 02 03 00 00"));
    end_by_operator(made);
}

// Each row sends a request down and feeds the same wire octets back up on the same connection, so
// the user must get back exactly the framed octets it gave.
TEST_F(PresentationEntity, UnderSimpleEncodingTypedDataAndResumesKeepTheOctetsTheUserGives) {
    CD_60.flags[0] |= entity_flag::simple_encoding;
    PstConnection* made = connection(true, plain_sap);
    made->context_count = 1;
    const Octets framed = hex("40 80 07 00 00");
    // One parameter block serves all four rows: an identifier of two octets, 41 42, with its
    // length in the fourth octet.
    const Octets activity = hex("00 00 00 02 41 42");
    struct Case {
        kernel::CodeWord request;
        kernel::CodeWord indication;
        // What passes between the presentation and session entities: 07 where the frame is taken
        // off, or all of 40 80 07 00 00 where it stays.
        Octets wire;
    };
    // Data and an activity start lose the frame on the way and get it back; typed data keeps the tag that tells it
    // from an AC or ACA, and a resume goes as the resynchronisations do.
    for (const Case& c : {Case{0x2202, 0x1202, hex("07")}, Case{0x220D, 0x1219, framed},
                          Case{0x2210, 0x1211, hex("07")}, Case{0x2211, 0x1212, framed}}) {
        deliveries.clear();
        left.clear();
        act_as(user);
        kernel::osixfer(interaction_of(c.request, activity, {}, whole_value(framed, PdvChoice::simply_encoded, 0)),
                        made->user_channel);
        run();
        EXPECT_TRUE(only(deliveries, c.request, c.wire)) << std::hex << c.request;
        act_as(session_entity);
        kernel::osixfer(interaction_of(c.indication, activity, {}, last_part(c.wire)), made->session_channel);
        run();
        EXPECT_TRUE(only(left, c.indication, framed)) << std::hex << c.indication;
    }
    end_by_operator(made);
}

// Octets that start with 05 are not user data when two contexts are defined, so the peer gets an
// ARP and the user a provider abort, and the connection is gone.
TEST_F(PresentationEntity, UndecodableDataSendsAnArpAndAbortsTheUser) {
    PstConnection* made = connection();
    made->context_count = 2;
    send_up(made, 0x1202, last_part(hex("05 00")));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2403);
    // Reason 5 and event 7. The reason comes back as the second octet of the user's FB 05, while
    // the event is told only to the peer.
    EXPECT_EQ(Octets(deliveries[0].parameters.begin(), deliveries[0].parameters.begin() + 9),
              hex("08 30 06 80 01 05 81 01 07"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1407);
    EXPECT_EQ(left[0].parameters, hex("FB 05"));
    EXPECT_TRUE(nothing_held());
    // The abort sent is reported, then the connection's end with the reason in its ARP.
    const auto reports = connection_reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].code, 4);
    EXPECT_EQ(reports[0].values(0x8106), (std::vector<Octets>{hex("24 03")}));
    EXPECT_EQ(reports[1].code, 10);
    EXPECT_EQ(reports[1].values(0x0103), (std::vector<Octets>{hex("00 FB 05")}));
}

// By the time a release confirmation arrives there is no session connection left to abort. The
// user alone is told, with 00 in place of a reason, and no connection event is reported.
TEST_F(PresentationEntity, UndecodableReleaseConfirmationOnlyAbortsTheUser) {
    PstConnection* made = connection(true, plain_sap);
    made->context_count = 2;
    send_up(made, 0x1806, last_part(hex("05 00")));
    EXPECT_TRUE(deliveries.empty()) << "the session connection has ended: no abort goes to it";
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1407);
    EXPECT_EQ(left[0].parameters, hex("FB 00"));
    EXPECT_TRUE(connection_reports().empty());
    EXPECT_TRUE(nothing_held());
}

// For expedited data the option alone decides, not the number of contexts. With it the user sees
// 40 80 07 08 00 00 for the wire octets 07 08; without it both sides see 07 08.
TEST_F(PresentationEntity, ExpeditedDataIsFramedByTheOptionWhateverTheContexts) {
    struct Case {
        bool option;
        int contexts;
        const char* user;  ///< What the user sends and receives.
    };
    for (const Case c :
         {Case{true, 0, "40 80 07 08 00 00"}, Case{true, 2, "40 80 07 08 00 00"}, Case{false, 2, "07 08"}}) {
        SCOPED_TRACE(c.contexts);
        // Clears the option that an earlier row may have set, as the last row needs it off.
        CD_60.restore_defaults();
        if (c.option) CD_60.flags[0] |= entity_flag::simple_encoding;
        PstConnection* made = connection(true, plain_sap);
        made->context_count = c.contexts;
        deliveries.clear();
        left.clear();
        send_down(made, 0x221A, whole_value(hex(c.user), PdvChoice::simply_encoded, 0));
        EXPECT_TRUE(only(deliveries, 0x221A, hex("07 08")));
        send_up(made, 0x121B, last_part(hex("07 08")));
        EXPECT_TRUE(only(left, 0x121B, hex(c.user)));
        end_by_operator(made);
    }
}

TEST_F(PresentationEntity, UnderTheOptionFullyEncodedUserDataPassesAsTheUsersOwn) {
    // Two contexts rule Simply-encoded-data out: the option then lets the users code the User-data themselves.
    CD_60.flags[0] |= entity_flag::simple_encoding;
    PstConnection* made = connection(true, plain_sap);
    made->context_count = 2;
    const Octets user_data = hex("61 08 30 06 02 01 01 81 01 0A");
    send_down(made, 0x2202, whole_value(user_data, PdvChoice::single_asn1_type, 1));
    EXPECT_TRUE(only(deliveries, 0x2202, user_data));
    for (const kernel::CodeWord indication : {0x1202, 0x1205}) {
        SCOPED_TRACE(indication);
        left.clear();
        send_up(made, indication, last_part(user_data));
        ASSERT_TRUE(only(left, indication, user_data));
        // The trailing 1 is the choice single_asn1_type, the same one the user gave going down, so
        // the descriptor looks alike in both directions.
        EXPECT_EQ(left[0].chain2_word, pdv::user_data_begins | pdv::user_data_ends | 1);
    }
    end_by_operator(made);
}

// The data itself is well formed; only the state is wrong. The ARP therefore carries reason 3 with
// no event field, its length being 05 and not 08, and the user gets FF instead of a reason.
TEST_F(PresentationEntity, DataDuringSetUpIsAProtocolFault) {
    PstConnection* made = connection(true, plain_sap);
    made->state = connection_state::connect_indicated;
    send_up(made, 0x1202, last_part(hex("61 0c 30 0a 02 01 01 81 05 01 02 03 04 05")));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2403);
    EXPECT_EQ(Octets(deliveries[0].parameters.begin(), deliveries[0].parameters.begin() + 6), hex("05 30 03 80 01 03"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].parameters, hex("FB FF"));
    EXPECT_TRUE(nothing_held());
}

// A token indication brings its user data in the first chain, unlike data indications. It is
// decoded all the same, and a failure there is reported with the token event 0x10, not the data
// event 7.
TEST_F(PresentationEntity, TokenIndicationsGoUpWithTheirUserDataDecoded) {
    PstConnection* made = connection();
    made->context_count = 2;
    act_as(session_entity);
    kernel::xferb(made->session_channel, last_part(hex("61 08 30 06 02 01 01 81 01 0A")), {}, 0x01, 0x120A);
    run();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x120A);
    // The value may reach the user in either chain, so whichever one is filled is compared.
    EXPECT_EQ(left[0].chain1.empty() ? left[0].chain2 : left[0].chain1, hex("0A"));

    left.clear();
    act_as(session_entity);
    kernel::xferb(made->session_channel, last_part(hex("05 00")), {}, 0x01, 0x120A);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(Octets(deliveries[0].parameters.begin(), deliveries[0].parameters.begin() + 9),
              hex("08 30 06 80 01 05 81 01 10"))
        << "the event is S-TOKEN-GIVE indication";
    EXPECT_TRUE(nothing_held());
}

// While an interrupt, discard or abandon is pending, indications that it overtakes are thrown away
// without ending the connection. An exception report gives no such cover, so the last row is a
// protocol fault.
TEST_F(PresentationEntity, PendingExchangesDiscardOrRefuseWhatTheyMakeObsolete) {
    struct Case {
        std::uint8_t pending;
        bool initiator;
        kernel::CodeWord code;
        // The resynchronisation type, sent as the second parameter octet. It matters for 0x1212,
        // where 0x81 meets the pending abandon of the initiator; the other rows send 0.
        std::uint8_t type;
        bool discarded;  ///< Else a protocol fault.
    };
    for (const Case c : {Case{pending::activity_interrupt, false, 0x120A, 0, true},
                         Case{pending::activity_discard, false, 0x1202, 0, true},
                         Case{pending::resynchronize_abandon, true, 0x1212, 0x81, true},
                         Case{pending::exception_report, false, 0x1218, 0, false}}) {
        PstConnection* made = connection();
        made->context_count = 2;
        made->pending_resynchronisation = c.pending;
        made->initiator = c.initiator;
        deliveries.clear();
        left.clear();
        act_as(session_entity);
        // Both chains are filled, so nothing_held also shows that discarding releases each of
        // them.
        kernel::osixfer(interaction_of(c.code, hex("00") + Octets{c.type}, chain_of(hex("01")), chain_of(hex("02"))),
                        made->session_channel);
        run();
        ASSERT_EQ(deliveries.size(), 1u) << std::hex << c.code;
        if (c.discarded) {
            // The discarded indication is answered with S-RDY, 0x2218, as the user will never see
            // it and so cannot answer it.
            EXPECT_EQ(deliveries[0].code, 0x2218);
            EXPECT_TRUE(left.empty());
            end_by_operator(made);
        } else {
            EXPECT_EQ(deliveries[0].code, 0x2403);
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(left[0].parameters, hex("FB FF"));
        }
        EXPECT_TRUE(nothing_held()) << std::hex << c.code;
    }
}

// On the plain SAP the entity codes release user data like any other. The indication 0x121D leaves
// the connection in data transfer, and only the confirmation 0x1806 ends it and frees everything
// without an operator's end.
TEST_F(PresentationEntity, PresentationReleaseCarriesItsUserDataBothWays) {
    PstConnection* made = connection(true, plain_sap);
    made->context_count = 2;
    send_down(made, 0x2205, whole_value(hex("0D"), PdvChoice::octet_aligned, 1));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2205);
    EXPECT_EQ(deliveries[0].chain2, hex("61 08 30 06 02 01 01 81 01 0D"));

    send_up(made, 0x121D, last_part(hex("61 08 30 06 02 01 01 81 01 0E")));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x121D);
    EXPECT_EQ(left[0].chain2, hex("0E"));
    EXPECT_EQ(made->state, connection_state::data_transfer);

    left.clear();
    send_up(made, 0x1806, {});
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1806);
    EXPECT_TRUE(nothing_held());
}

// Unlike the confirmation, an undecodable release indication still has a session connection below,
// so the peer gets an ARP, with the release event 0E, and the user the reason 5.
TEST_F(PresentationEntity, ReleaseIndicationThatDoesNotDecodeIsAbortedWithItsEvent) {
    PstConnection* made = connection(true, plain_sap);
    made->context_count = 2;
    send_up(made, 0x1205, last_part(hex("05 00")));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(Octets(deliveries[0].parameters.begin(), deliveries[0].parameters.begin() + 9),
              hex("08 30 06 80 01 05 81 01 0E"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].parameters, hex("FB 05"));
    EXPECT_TRUE(nothing_held());
}

// The user data of a start is decoded to 0F, while the first chain of a resume goes up untouched.
// A start that does not decode aborts with event 0x19, which is 25.
TEST_F(PresentationEntity, ActivityStartAndResumeGoUpWithTheirIdentifiers) {
    PstConnection* made = connection();
    made->context_count = 2;
    act_as(session_entity);
    kernel::osixfer(
        interaction_of(0x1211, hex("07 00 00 02 41 42"), {}, last_part(hex("61 08 30 06 02 01 01 81 01 0F"))),
        made->session_channel);
    run();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1211);
    EXPECT_EQ(left[0].chain2, hex("0F"));

    left.clear();
    act_as(session_entity);
    kernel::osixfer(interaction_of(0x1212, hex("07 00 00 02 41 42"), chain_of(hex("01 02")), {}),
                    made->session_channel);
    run();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1212);
    EXPECT_EQ(left[0].chain1, hex("01 02"));

    left.clear();
    act_as(session_entity);
    kernel::osixfer(interaction_of(0x1211, hex("07 00 00 02 41 42"), {}, last_part(hex("05 00"))),
                    made->session_channel);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(Octets(deliveries[0].parameters.begin(), deliveries[0].parameters.begin() + 9),
              hex("08 30 06 80 01 05 81 01 19"));
    EXPECT_TRUE(nothing_held());
}

// The session's own reason, 05, becomes the first octet for the user, and FF fills the second
// because no ARP gave a reason. Nothing is sent down, since the session connection is already
// gone.
TEST_F(PresentationEntity, SessionProviderAbortReachesTheUser) {
    PstConnection* made = connection();
    act_as(session_entity);
    kernel::xfer(made->session_channel, 0x05, 0x1407);
    run();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1407);
    EXPECT_EQ(left[0].parameters, hex("05 FF"));
    EXPECT_TRUE(deliveries.empty());
    EXPECT_TRUE(nothing_held());
}

// Takes one connection through an RS each way, then an RSA under context management, and last an
// RSA that no longer fits, which ends it.
TEST_F(PresentationEntity, ResynchronisationsCarryRsAndRsaBothWays) {
    // A set without context management: the RS with the user's value, the exchange pending.
    PstConnection* made = connection();
    made->context_count = 2;
    made->initiator = true;
    Octets parameters(36, 0);
    parameters[1] = 0x82;
    act_as(user);
    kernel::osixfer(interaction_of(0x2211, parameters, {}, {}), made->user_channel);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2211);
    EXPECT_EQ(deliveries[0].parameters[1], 0x82);
    // The RS this entity made is fed back as the peer's, so encoder and decoder are checked
    // against each other without spelling out its octets.
    const Octets rs = deliveries[0].chain2;
    EXPECT_FALSE(rs.empty());
    EXPECT_EQ(made->pending_resynchronisation, pending::resynchronize_set);

    // The peer's RS comes up as the indication with the resynchronisation's type.
    made->pending_resynchronisation = 0;
    act_as(session_entity);
    kernel::osixfer(interaction_of(0x1212, hex("00 82"), {}, chain_of(rs)), made->session_channel);
    run();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1212);
    EXPECT_EQ(left[0].parameters[1], 0x82);
    EXPECT_EQ(made->state, connection_state::data_transfer);

    // Contexts 1 and 3 in the basic encoding rules, names inline.
    const Octets two_contexts = hex("06 00 01 00 02 51 01 06 00 03 00 02 51 01");
    // Under context management the RSA names the contexts; one that names fewer than are in force aborts.
    made->context_management = true;
    deliveries.clear();
    left.clear();
    parameters[1] = 0x83;
    parameters[32] = 0x02;
    act_as(user);
    kernel::osixfer(interaction_of(0x2211, parameters, chain_of(two_contexts)), made->user_channel);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2211);
    EXPECT_EQ(made->context_count, 2);
    const Octets rsa = deliveries[0].chain2;
    // The RSA just made names two contexts. Raising the count to three makes the same octets
    // misstate the set.
    made->context_count = 3;
    expect_rsa_misstating_contexts(made, rsa);
}

// Leaving out the list and sending an empty list differ: the peer's 30 00 has no list and is
// refused with three contexts in force, while this side sends 30 02 A0 00, a list present but
// empty, when no context is defined.
TEST_F(PresentationEntity, ResynchronisationsUnderContextManagementAlwaysStateTheContextSet) {
    // An RSA that names no context while three are in force misstates the set: reason 2, event 13.
    PstConnection* made = connection();
    made->context_management = true;
    made->context_count = 3;
    expect_rsa_misstating_contexts(made, hex("30 00"));
    // A failed ASSERT in the helper leaves only the helper, so the test has to stop itself before
    // it goes on with a connection in an unknown state.
    if (HasFatalFailure()) return;

    // With no context defined and no list given, the RS and RSA go with an empty list.
    made = connection();
    made->context_management = true;
    made->context_count = 0;
    Octets parameters(36, 0);
    // 0x82 gives an RS and 0x83 an RSA. Both run on the same connection, so the first must go down
    // without ending it.
    for (const std::uint8_t type : {std::uint8_t{0x82}, std::uint8_t{0x83}}) {
        SCOPED_TRACE(static_cast<int>(type));
        deliveries.clear();
        parameters[1] = type;
        act_as(user);
        kernel::osixfer(interaction_of(0x2211, parameters, {}, {}), made->user_channel);
        run();
        ASSERT_EQ(deliveries.size(), 1u);
        ASSERT_EQ(deliveries[0].code, 0x2211) << "refused";
        EXPECT_EQ(kesta::test::shown(deliveries[0].chain2), "30 02 A0 00");
    }
}

// Each row breaks one rule on a connection with three contexts. The refusal must abort the user
// and release the connection along with any list that was given.
TEST_F(PresentationEntity, ResynchronisationsThatDoNotFitAreRefused) {
    struct Case {
        const char* what;
        std::uint8_t type;
        std::uint32_t state;
        bool context_management;
        // The context list for the first chain; when it is empty no chain is sent at all, which is
        // what two of the rows under context management test.
        Octets list;
    };
    for (const Case& c :
         {Case{"a list naming two of three contexts", 0x82, connection_state::data_transfer, true,
               hex("06 00 01 00 02 51 01 06 00 03 00 02 51 01")},
          Case{"a list without context management", 0x80, connection_state::data_transfer, false,
               hex("06 00 01 00 02 51 01 06 00 03 00 02 51 01")},
          Case{"no list under context management with contexts defined",
               0x82,
               connection_state::data_transfer,
               true,
               {}},
          Case{"an answer without a list under context management", 0x83, connection_state::data_transfer, true, {}},
          Case{"a response while the ACA's user data waits", 0x83, connection_state::ready_alter_awaited, false, {}},
          Case{"a type that does not exist", 0x84, connection_state::data_transfer, false, {}}}) {
        SCOPED_TRACE(c.what);
        PstConnection* made = connection();
        made->context_count = 3;
        made->context_management = c.context_management;
        made->state = c.state;
        left.clear();
        Octets parameters(36, 0);
        parameters[1] = c.type;
        act_as(user);
        kernel::osixfer(interaction_of(0x2211, parameters, c.list.empty() ? BufferChain{} : chain_of(c.list)),
                        made->user_channel);
        run();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].code, 0x1407);
        EXPECT_TRUE(nothing_held());
    }
}

// The hooks try to handle an interaction at once instead of queueing it for the entity. They must
// decline whatever needs the full state machine, and the transfers sent later show by empty queues
// that the short way was taken.
TEST_F(PresentationEntity, DirectHooksTakeTheBusyPathsAndDeclineTheRest) {
    PstConnection* made = connection();
    made->context_count = 2;
    kernel::lecb* presentation = made->user_channel->provider.entity;
    ASSERT_EQ(presentation->dcdw, &psdcdw);
    ASSERT_EQ(presentation->dcup, &psdcup);
    // A hook returns 0 to decline, which leaves the interaction with the caller, so it is released
    // here. When it returns anything else the hook owns the interaction and it must not be
    // touched.
    const auto declined = [&](int (*hook)(kernel::intcb*, kernel::chcb*), kernel::CodeWord code, kernel::chcb* channel,
                              BufferChain data = {}) {
        kernel::intcb* interaction = interaction_of(code, hex("00"), {}, std::move(data));
        const int taken = hook(interaction, channel);
        if (taken == 0) kernel::relinter(interaction);
        return taken == 0;
    };

    // Set-up, an X.410 code on a connection that is not in that mode, and data while one is queued are declined.
    made->state = connection_state::connect_indicated;
    EXPECT_TRUE(declined(psdcdw, 0x2218, made->user_channel));
    made->state = connection_state::data_transfer;
    EXPECT_TRUE(declined(psdcdw, 0x2258, made->user_channel));
    // With an interaction already waiting, data taken directly would overtake it, so the hook has
    // to decline to keep the order.
    made->user_channel->provider.first_waiting = interaction_of(0x2218, hex("00"));
    EXPECT_TRUE(declined(psdcdw, 0x2202, made->user_channel, chain_of(hex("01"))));
    // exchange empties the queue and hands over the interaction in one step, so the channel keeps
    // no pointer to what relinter releases.
    kernel::relinter(std::exchange(made->user_channel->provider.first_waiting, nullptr));
    made->service = personality::rose;
    EXPECT_TRUE(declined(psdcdw, 0x2202, made->user_channel, chain_of(hex("01"))));
    made->service = personality::acse;
    // The hook runs inside another entity's call, so it must put GLP back even when it declines.
    EXPECT_EQ(kernel::GLP, presentation) << "the dispatch globals are the caller's again";

    // An X.410-mode S-RDY goes straight down and is not counted.
    made->x410_mode = PstConnection::x410_transparent;
    const std::uint32_t from_above = presentation->counters->counters32[counter::from_above];
    act_as(user);
    kernel::xfer(made->user_channel, 0, 0x2258);
    // Checked before run: a queued interaction would still be waiting here, so an empty queue,
    // with the session channel's filled, proves that the hook passed it on during xfer itself.
    EXPECT_TRUE(made->user_channel->provider.empty()) << "not queued for the entity";
    EXPECT_FALSE(made->session_channel->provider.empty());
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    // 0x2258 is 0x2218 with the X.410 bit 0x40, which is taken off before the session sees the
    // code.
    EXPECT_EQ(deliveries[0].code, 0x2218);
    EXPECT_EQ(presentation->counters->counters32[counter::from_above], from_above);

    // Up, an X.410-mode connection's indications go up with the mode bit.
    left.clear();
    act_as(session_entity);
    kernel::xferb(made->session_channel, {}, chain_of(hex("01 02")), 0, 0x1202);
    EXPECT_TRUE(made->session_channel->user.empty()) << "not queued for the entity";
    run();
    ASSERT_EQ(left.size(), 1u);
    // Going up, the bit is added instead: 0x1202 with 0x40 becomes 0x1242, and the octets pass
    // undecoded although two contexts are defined.
    EXPECT_EQ(left[0].code, 0x1242);
    EXPECT_EQ(left[0].chain2, hex("01 02"));
}

}  // namespace
}  // namespace kesta::presentation
