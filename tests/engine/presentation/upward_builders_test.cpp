/*
 * Drives the functions that build upward primitives at a presentation SAP and checks, octet by
 * octet, what arrives at the user. The fixture sets up a scripted presentation entity below a user
 * entity. A test calls a builder as the provider, lets run() carry the interaction up, then reads
 * the parameter block and the two buffer chains from the newest delivery. Other tests send
 * registry commands down and read the answers, compare connection reports, run the trace printers
 * on an interaction placed in the kernel's globals, and turn remote operations into presentation
 * data. Channel state, the registry and an open APDU carry over from step to step within a test,
 * so the order of its steps matters.
 */
#include "engine/presentation/upward_builders.h"

#include <gtest/gtest.h>

#include "base/scope.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/primitive_trace.h"
#include "engine/kernel/scheduler.h"
#include "engine/kernel/transfer.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/event_reports.h"
#include "engine/presentation/interface_trace.h"
#include "engine/presentation/registry_commands.h"
#include "engine/presentation/rose_requests.h"
#include "engine/presentation/user_data_encoding.h"
#include "engine/session/trace.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::presentation {
namespace {

using kernel::test::Delivery;
using kernel::test::EngineTest;
using kesta::test::hex;
using kesta::test::shown;

// The numbers rise from the provider's side to the user's, with a boundary entity at either end.
// SAP 163 is 0xA3, which is why expected blocks open with 00 00 00 A3.
constexpr int low = 0;
constexpr int presentation_entity = 60;
constexpr int user = 70;
constexpr int high = 80;
constexpr int sap = 163;
constexpr int rose_sap = 164;

/// A presentation SAP between a scripted presentation entity and its user.
class UpwardBuilders : public EngineTest {
protected:
    // Both SAPs join the same user and provider and differ just in their service, so a test can
    // give the same code word to an ACSE and a ROSE user and compare what becomes of it.
    void SetUp() override {
        add_entity({.number = low, .boundary = true});
        add_entity({.number = presentation_entity});
        add_entity({.number = user});
        add_entity({.number = high, .boundary = true});
        add_sap({.index = sap, .user = user, .provider = presentation_entity, .service = kernel::service::acse});
        add_sap({.index = rose_sap, .user = user, .provider = presentation_entity, .service = kernel::service::rose});
        start();
    }
    /// A channel that the presentation entity opened with an A-ASSOCIATE indication.
    chcb* indicated(AssociationBlock block, AssociationSegments segments, BufferChain items = {}) {
        // The channel is opened from the provider's side, as for an incoming call. The indication
        // has reached the user by the time this returns, because run() is called here.
        chcb* channel = open_channel(sap, presentation_entity, kernel::SapSide::provider);
        EXPECT_NE(channel, nullptr);
        xcass(channel, block, std::move(segments), std::move(items), 0x1100);
        run();
        return channel;
    }
    /// The same channel, accepted by the user, for the data phase.
    chcb* connected() {
        // The user's answer 0x2201 moves the channel into the data phase. Clearing the deliveries
        // keeps the association out of later lookups, and the last act_as leaves the provider as
        // the caller, ready for the next builder.
        chcb* channel = indicated({}, {});
        act_as(user);
        kernel::xfer(channel, 0, 0x2201);
        run();
        deliveries.clear();
        act_as(presentation_entity);
        return channel;
    }
    // Searches from the newest delivery backwards and passes over those for other entities. The
    // reference points into deliveries, so look it up again after a run() or a clear().
    const Delivery& last_to_user() const {
        for (auto delivery = deliveries.rbegin(); delivery != deliveries.rend(); ++delivery)
            if (delivery->entity == user) return *delivery;
        throw std::logic_error("nothing reached the user");
    }
    // Gives part of a parameter block as hex text, so a mismatch prints readably. Offset plus
    // length must stay within the block.
    static std::string field(const Octets& parameters, std::size_t offset, std::size_t length) {
        return shown(OctetSpan{parameters}.subspan(offset, length));
    }
};

TEST_F(UpwardBuilders, AnAssociationIndicationCarriesItsBlockAndSegments) {
    AssociationBlock block;
    block.sap = sap;
    // Three strings, each behind its length octet: 2, 2 and 9 octets, 16 in all with the lengths.
    // The check at offset 17 reads 17 octets, so it also sees the zero that follows the address in
    // its field.
    block.session_address = address_field(hex("02 AA BB 02 CC DD 09 49 00 01 02 03 04 05 06 07"));
    block.remote_selector = string_field<selector_field_size>(hex("63"));
    block.default_abstract_syntax = 3;
    block.ap_invocation = 7;
    AssociationSegments segments;
    segments.connection_id = chain_of(hex("01 02"));
    indicated(block, std::move(segments), chain_of(hex("A1 02 06 00")));

    const Delivery& indication = last_to_user();
    EXPECT_EQ(indication.code, 0x1100);
    // The size comes first and is an ASSERT, since the fixed offsets below would reach outside a
    // shorter block.
    ASSERT_EQ(indication.parameters.size(), 116u);
    EXPECT_EQ(field(indication.parameters, 0, 4), "00 00 00 A3");
    EXPECT_EQ(field(indication.parameters, 17, 17), "02 AA BB 02 CC DD 09 49 00 01 02 03 04 05 06 07 00");
    EXPECT_EQ(field(indication.parameters, 59, 1), "00");
    EXPECT_EQ(field(indication.parameters, 76, 2), "01 63");
    EXPECT_EQ(indication.parameters[93], 3);
    // Octet 96 is the map of the segments in chain1. The connection identifier alone gives 0x02.
    EXPECT_EQ(indication.parameters[96], 0x02);
    // Four numbers of four octets: the invocation identifier 7 that was set, then three that were
    // left unset. Unset goes up as all ones, so it can't be mistaken for the value 0.
    EXPECT_EQ(field(indication.parameters, 100, 16), "00 00 00 07 FF FF FF FF FF FF FF FF FF FF FF FF");
    // The segments travel in chain1 and the user's items in chain2, so neither needs a mark to
    // part it from the other.
    EXPECT_EQ(shown(indication.chain1), "01 02");
    EXPECT_EQ(shown(indication.chain2), "A1 02 06 00");

    // Without segments and address, the map is 0 and the address three empty strings.
    indicated({}, {});
    // The lookup now finds the second indication, sent on a new channel with a default block.
    EXPECT_EQ(last_to_user().parameters[96], 0);
    EXPECT_TRUE(last_to_user().chain1.empty());
    EXPECT_EQ(field(last_to_user().parameters, 17, 3), "00 00 00");
}

TEST_F(UpwardBuilders, SegmentsGoInTheirMapsOrder) {
    AssociationSegments segments;
    segments.context_list = chain_of(hex("0D"));
    segments.user_information = chain_of(hex("28"));
    indicated({}, std::move(segments));
    // 0x05 is 0x01 for the context list plus 0x04 for the user information. The delivery's chain1
    // shows the first buffer, here the context list; the next test walks the whole chain itself.
    EXPECT_EQ(last_to_user().parameters[96], 0x05);
    EXPECT_EQ(shown(last_to_user().chain1), "0D");

    chcb* channel = connected();
    act_as(presentation_entity);
    // Here the map is octet 4 of the block. The fourth argument alone gives 0x01; with the third
    // argument given too, as in the call below, the map is 0x03 and the third argument's buffer
    // goes first.
    xpalc(channel, 0, {}, chain_of(hex("02 01 03")), {}, 0x121E);
    run();
    EXPECT_EQ(last_to_user().parameters, hex("00 00 00 00 01 00 00 00"));
    EXPECT_EQ(shown(last_to_user().chain1), "02 01 03");
    act_as(presentation_entity);
    xpalc(channel, 0, chain_of(hex("05")), chain_of(hex("06")), {}, 0x121E);
    run();
    EXPECT_EQ(last_to_user().parameters[4], 0x03);
    EXPECT_EQ(shown(last_to_user().chain1), "05");
}

TEST_F(UpwardBuilders, UserInformationOfSeveralBuffersIsOneSegment) {
    std::vector<Octets> buffers;
    // The handler runs while the interaction is being delivered, when GIP still points to it, and
    // copies out chain1 buffer by buffer. It starts afresh with each delivery, so the vector
    // describes the latest one.
    entity(user).on_event = [&](const Delivery&) {
        buffers.clear();
        for (const bcb* buffer = kernel::GIP->chain1.get(); buffer != nullptr; buffer = buffer->next)
            buffers.push_back(buffer_octets(*buffer, static_cast<std::size_t>(buffer->length)));
    };
    // Two separate values chained together, which gives the builder a segment that spans two
    // buffers.
    const auto two_values = [] {
        std::vector<BufferChain> values;
        values.push_back(chain_of(hex("02 01 05")));
        values.push_back(chain_of(hex("02 01 06")));
        return put_together(std::move(values));
    };
    AssociationSegments segments;
    segments.context_list = chain_of(hex("0D"));
    segments.user_information = two_values();
    chcb* channel = indicated({}, std::move(segments));
    EXPECT_EQ(last_to_user().parameters[96], 0x05);
    // The map has two bits set, so chain1 must have two buffers. Had the two values stayed apart
    // there would be three, and a reader that pairs buffers with bits would take the second value
    // for another segment.
    ASSERT_EQ(buffers.size(), 2u) << "one buffer for each bit of the map";
    EXPECT_EQ(shown(buffers[1]), "02 01 05 02 01 06");

    act_as(presentation_entity);
    xcref(channel, {}, {.user_information = two_values()}, {}, 0x1804);
    run();
    // A refusal keeps its map at octet 19, not 96. User information is the one segment here, so
    // the map is 0x04 and a single buffer follows.
    EXPECT_EQ(last_to_user().parameters[19], 0x04);
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(shown(buffers[0]), "02 01 05 02 01 06");
}

TEST_F(UpwardBuilders, ARefusalNamesTheSessionAndPresentationReasons) {
    chcb* channel = open_channel(sap, presentation_entity, kernel::SapSide::provider);
    // The three reasons have different values, 0x81, 7 and 15, so that a mix-up of octets 1, 20
    // and 21 would show. The last eight octets belong to nothing set here and go up as all ones.
    RefusalBlock block;
    block.session_reason = 0x81;
    block.provider_reason = 7;
    block.default_context_result = 15;
    xcref(channel, block, {}, {}, 0x1804);
    run();
    const Delivery& refusal = last_to_user();
    ASSERT_EQ(refusal.parameters.size(), 36u);
    EXPECT_EQ(refusal.parameters[1], 0x81);
    EXPECT_EQ(refusal.parameters[19], 0);
    EXPECT_EQ(refusal.parameters[20], 15);
    EXPECT_EQ(refusal.parameters[21], 7);
    EXPECT_EQ(field(refusal.parameters, 28, 8), "FF FF FF FF FF FF FF FF");
}

TEST_F(UpwardBuilders, DataPhasePrimitivesUseTheSessionOffsets) {
    chcb* channel = connected();
    // The type 0x80 lands in octet 0 and the serial number in octets 4 to 7, high octet first.
    // Octets 1 to 3 stay zero.
    xpmin(channel, {}, chain_of(hex("AB")), 0x80, 0x01020304, 0x1213);
    run();
    EXPECT_EQ(last_to_user().parameters, hex("80 00 00 00 01 02 03 04"));
    EXPECT_EQ(shown(last_to_user().chain2), "AB");

    // This block and the one for 0x1211 below both carry 0x55 and 0x66, so octet 2 shows which of
    // them the code word selects: 0x55 for 0x1212, and 0x66 for 0x1211.
    ActivityParameters resynchronize{0, 0x81, 0x55, 0x66, {}, std::nullopt, 9};
    act_as(presentation_entity);
    xpacr(channel, {}, {}, resynchronize, chain_of(hex("01")), 0x1212);
    run();
    const Octets& activity = last_to_user().parameters;
    ASSERT_EQ(activity.size(), 36u);
    EXPECT_EQ(activity[1], 0x81);
    EXPECT_EQ(activity[2], 0x55);
    EXPECT_EQ(field(activity, 28, 5), "00 00 00 09 02");
    ActivityParameters start{0, 0, 0x55, 0x66, {1, 2, 3}, std::nullopt, 0};
    act_as(presentation_entity);
    xpacr(channel, {}, {}, start, {}, 0x1211);
    run();
    EXPECT_EQ(last_to_user().parameters[2], 0x66);
    EXPECT_EQ(field(last_to_user().parameters, 3, 3), "01 02 03");

    act_as(presentation_entity);
    // With nothing given, the block still has its full 21 octets, and they are zero rather than
    // all ones.
    xpcdt(channel, {}, {}, 0, 0, {0, 0}, std::nullopt, 0x120D);
    run();
    EXPECT_EQ(last_to_user().parameters, Octets(21, 0x00));
    act_as(presentation_entity);
    xpuer(channel, {}, {}, 1, 3, 0x1208);
    run();
    EXPECT_EQ(last_to_user().parameters, hex("01 03"));
}

TEST_F(UpwardBuilders, RegistryAnswersGoToTheSap) {
    // The answer is addressed by SAP index, with no channel involved. The index 1 goes into octets
    // 4 to 7 of the block, and the object identifier's image into chain1.
    ASSERT_EQ(xpoid(sap, 0, 1, chain_of(hex("02 51 01")), 0x1032), 1);
    run();
    const Delivery& answer = last_to_user();
    EXPECT_EQ(answer.code, 0x1032);
    EXPECT_EQ(answer.parameters, hex("00 00 00 A3 00 00 00 01 00 00 00 00"));
    EXPECT_EQ(shown(answer.chain1), "02 51 01");
}

TEST_F(UpwardBuilders, RegistryCommandsAreAnswered) {
    ObjectIdRegistry registry;
    // The presentation entity answers from inside its event handler, where GIP is the command just
    // delivered. The handler holds references to this test's registry, so it must not run after
    // the test has ended.
    entity(presentation_entity).on_event = [&](const Delivery& command) {
        EXPECT_TRUE(answer_registry_command(registry, *kernel::GIP, command.sap_index));
    };
    struct Case {
        kernel::CodeWord code;
        std::uint32_t index;
        const char* image;
        const char* answer;
        const char* chain1;
    };
    // The rows share one registry and depend on their order. An answer holds the SAP, the index in
    // octets 4 to 7 and a diagnostic in octet 8. An image starts with its length, so 02 51 01 is
    // good, while 82 51 01 gives diagnostic 7 and no image gives 1. The insert that returns 14
    // (0x0E) feeds the read and delete after it; reading 14 once more then gives diagnostic 4,
    // whereas index 50 and the deletion of index 0 give 3.
    const Case cases[] = {
        {registry_code::insert_request, 0, "02 51 01", "00 00 00 A3 00 00 00 01 00 00 00 00", ""},
        {registry_code::insert_request, 0, "82 51 01", "00 00 00 A3 00 00 00 00 07 00 00 00", ""},
        {registry_code::insert_request, 0, "", "00 00 00 A3 00 00 00 00 01 00 00 00", ""},
        {registry_code::insert_request, 0, "05 2B CE 0F 09 01", "00 00 00 A3 00 00 00 0E 00 00 00 00", ""},
        {registry_code::read_request, 14, "", "00 00 00 A3 00 00 00 00 00 00 00 00", "05 2B CE 0F 09 01"},
        {registry_code::delete_request, 14, "", "00 00 00 A3 00 00 00 00 00 00 00 00", ""},
        {registry_code::read_request, 14, "", "00 00 00 A3 00 00 00 00 04 00 00 00", ""},
        {registry_code::read_request, 50, "", "00 00 00 A3 00 00 00 00 03 00 00 00", ""},
        {registry_code::delete_request, 0, "", "00 00 00 A3 00 00 00 00 03 00 00 00", ""},
    };
    for (const Case& c : cases) {
        deliveries.clear();
        const RegistryParameters parameters{sap, c.index};
        const Octets image = hex(c.image);
        act_as(user);
        // An empty image is sent as no chain at all, which is also how the read and delete
        // commands go down.
        ASSERT_EQ(
            kernel::osiyfer(
                interaction_of(c.code, octets_of(parameters), image.empty() ? BufferChain{} : chain_of(image)), sap),
            1);
        run();
        const Delivery& answer = last_to_user();
        // The exclusive or swaps the two direction bits: the request 0x2030 is answered by 0x1030.
        EXPECT_EQ(answer.code, c.code ^ 0x3000) << c.image;
        EXPECT_EQ(shown(answer.parameters), shown(hex(c.answer))) << std::hex << c.code << " " << c.image;
        EXPECT_EQ(shown(answer.chain1), shown(hex(c.chain1)));
    }

    // An image that arrives in two buffers is inserted whole.
    BufferChain split = chain_of(hex("05 2B CE"));
    // release() hands the second buffer over to the first one's next pointer, so the chain owns
    // both and frees them together.
    split->next = chain_of(hex("0F 09 01")).release();
    act_as(user);
    const RegistryParameters insert{sap, 0};
    ASSERT_EQ(kernel::osiyfer(interaction_of(registry_code::insert_request, octets_of(insert), std::move(split)), sap),
              1);
    run();
    // Index 14 was freed by the delete in the table and is given out again. The direct read below
    // proves that both halves of the image were stored.
    EXPECT_EQ(shown(last_to_user().parameters), "00 00 00 A3 00 00 00 0E 00 00 00 00");
    Octets image;
    EXPECT_EQ(registry.read(14, image), RegistryDiag::done);
    EXPECT_EQ(shown(image), "05 2B CE 0F 09 01");
}

TEST_F(UpwardBuilders, ConnectionEventsAreReported) {
    const Octets selector = hex("01 73");
    const Octets remote = hex("01 63");
    // After its first octet the address holds three strings behind their lengths: 73, 00 01 and 7F
    // 00 00 01. The report lists them singly, each after a 00 for the address that was not set.
    const Octets local = hex("09 01 73 02 00 01 04 7F 00 00 01");
    ConnectionIdentity identity;
    identity.entity = presentation_entity;
    identity.connection = 4;
    identity.sap_index = sap;
    identity.sap_selector = selector;
    identity.remote_presentation_selector = remote;
    identity.local_address = local;
    identity.contexts = 2;
    identity.acse_context = 1;
    identity.flags = connection_flags({.session_service = 1, .acse_or_rose = true, .state = 0x20, .service = 28});
    act_as(presentation_entity);
    // The three numbers come back as one value, 01 FB 05, as 251 is 0xFB.
    report_aborted(1, identity, {1, 251, 5});
    run();
    ASSERT_FALSE(records().empty());
    const kernel::test::ReportRecord aborted = records().back();
    EXPECT_EQ(aborted.code, 10);
    EXPECT_EQ(aborted.values(0x8605), (std::vector<Octets>{selector, remote}));
    EXPECT_EQ(aborted.values(0x8604), (std::vector<Octets>{hex("00"), hex("01 73"), hex("00"), hex("02 00 01"),
                                                           hex("00"), hex("04 7F 00 00 01")}));
    EXPECT_EQ(aborted.values(0x0102).front(), hex("12 00 20 01"));
    EXPECT_EQ(aborted.values(0x0103), (std::vector<Octets>{hex("01 FB 05")}));

    // The unexpected code word 0x2202 is reported as its two octets, high octet first.
    report_unexpected_from_above(1, presentation_entity, 4, 0, 0x2202);
    run();
    EXPECT_EQ(records().back().code, 4);
    EXPECT_EQ(records().back().values(0x8106), (std::vector<Octets>{hex("22 02")}));
}

/// What the session printer was asked to show.
std::vector<std::pair<int, char>> session_shown;
// Takes the session printer's place and notes how it was called. {1, 'P'} means that it was asked
// for the parameter rows alone, the name having been shown already; {0, 'P'} means that it was
// left the whole primitive.
void record_session_rows(bool parameters_only, char letter) {
    session_shown.emplace_back(parameters_only ? 1 : 0, letter);
}

TEST_F(UpwardBuilders, TracedPrimitivesAreShownByName) {
    constexpr int text_tag = 0x8206;
    constexpr int label_tag = 0x0207;
    session_rows = record_session_rows;
    kernel::intcb interaction;
    interaction.magic = kernel::interaction_magic;
    // acsitf() takes no arguments: it reads the interaction from GIP and the SAP from GSAP, so
    // both must be set before each call.
    kernel::GIP = &interaction;
    struct Case {
        kernel::CodeWord code;
        int sap_index;
        std::uint8_t octet1;
        const char* name;  ///< Null: the session printer shows it.
        std::vector<std::pair<int, char>> session;
    };
    // The code word alone does not settle the name. 0x1202 is RO_Data_Id at the ROSE SAP but goes
    // to the session printer at the ACSE SAP, and for 0x1212 octet 1 decides: 0x83 is a
    // confirmation, 0x81 an indication, and 0x00 is left to the session.
    const Case cases[] = {
        {0x1140, sap, 0, "ACS_ASSOCIATE_Id", {{1, 'P'}}},
        {0x1202, rose_sap, 0, "RO_Data_Id", {}},
        {0x1202, sap, 0, nullptr, {{0, 'P'}}},
        {0x1212, sap, 0x83, "P-RESYNC-Cnf", {{1, 'P'}}},
        {0x1212, sap, 0x81, "P-RESYNC-Ind", {{1, 'P'}}},
        {0x1212, sap, 0x00, nullptr, {{0, 'P'}}},
        {0x121E, sap, 0, "P-ALTER-CTX-id", {}},
        {0x221D, sap, 0, "P-ALTER-CTX-rq", {}},
        {0x1221, rose_sap, 0, "RO_INVOKE_Id", {}},
        {0x1030, sap, 0, "P-Ins-OId-Cf", {}},
    };
    for (const Case& c : cases) {
        interaction.code_word() = c.code;
        interaction.parameters[1] = c.octet1;
        kernel::GSAP = c.sap_index;
        reports.clear();
        session_shown.clear();
        acsitf();
        EXPECT_EQ(session_shown, c.session) << std::hex << c.code;
        if (c.name == nullptr) {
            EXPECT_TRUE(records().empty()) << std::hex << c.code;
            continue;
        }
        ASSERT_EQ(records().size(), 1u) << std::hex << c.code;
        EXPECT_EQ(records()[0].text(text_tag), c.name);
        // The caller still owns the interaction and delivers it after tracing, so the code word
        // must come out as it went in.
        EXPECT_EQ(interaction.code_word(), c.code);
    }
    // An association indication also shows its own parameters, so one of the labels must begin
    // with the remote presentation selector's.
    interaction.code_word() = 0x1100;
    reports.clear();
    acsitf();
    bool selector_shown = false;
    for (const Octets& label : records()[0].values(label_tag))
        selector_shown |= as_text(label).starts_with("Remote Ps sel");
    EXPECT_TRUE(selector_shown);
    // GIP points to a local of this test and must not outlive it.
    kernel::GIP = nullptr;
    session_rows = nullptr;
}

TEST_F(UpwardBuilders, TheSessionPrinterSeesTracedPrimitivesWithoutTheModeBit) {
    constexpr int text_tag = 0x8206;
    constexpr int label_tag = 0x0207;
    // Here the real session printer is in place, so its own rows can be checked behind the
    // presentation's report.
    ScopedValue session_printer{session_rows, session::ssitf};
    kernel::intcb interaction;
    interaction.magic = kernel::interaction_magic;
    kernel::GIP = &interaction;
    kernel::GSAP = sap;
    struct Case {
        kernel::CodeWord code;
        std::uint8_t octet1;
        const char* name;
        const char* session_label;  ///< A label of the session's own report that follows.
    };
    // These codes have bit 0x40 set: 0x1140 is 0x1100 with it, 0x1252 is 0x1212. The session's
    // labels can appear just when its printer recognises the code without that bit, and the code
    // word must have the bit back afterwards.
    for (const Case c : {Case{0x1140, 0, "ACS_ASSOCIATE_Id", "SSAP Add"}, Case{0x1252, 0x83, "P-RESYNC-Cnf", "Tk Pos"},
                         Case{0x124A, 0, "P-GTK-Ind", "Tk"}}) {
        interaction.code_word() = c.code;
        interaction.parameters[1] = c.octet1;
        reports.clear();
        acsitf();
        EXPECT_EQ(interaction.code_word(), c.code);
        const auto shown = records();
        ASSERT_FALSE(shown.empty()) << std::hex << c.code;
        // The first report carries the presentation's name and the last one the session's rows, so
        // both ends of the list are checked.
        EXPECT_EQ(shown[0].text(text_tag), c.name) << std::hex << c.code;
        bool labelled = false;
        for (const Octets& label : shown.back().values(label_tag))
            labelled |= as_text(label).starts_with(c.session_label);
        EXPECT_TRUE(labelled) << std::hex << c.code;
    }
    kernel::GIP = nullptr;
}

TEST_F(UpwardBuilders, CodeWordsAreNamedByTheRowTheirServicesPrinterChooses) {
    // Setting the table to its present value changes nothing yet; it lets the end of the scope
    // undo what register_presentation_trace() enters.
    ScopedValue printers{kernel::tabitf, kernel::tabitf};
    ScopedValue session_printer{session_rows, session::ssitf};
    register_presentation_trace();
    // The service chooses the row: 0x1202 has one name for ROSE and another for ACSE. 0x1100 under
    // the plain presentation service has no row and comes back as its number.
    const std::pair<kernel::CodeWord, std::uint8_t> lookups[] = {
        {0x1100, kernel::service::acse}, {0x1140, kernel::service::acse}, {0x1100, kernel::service::presentation},
        {0x120A, kernel::service::rose}, {0x1202, kernel::service::rose}, {0x1202, kernel::service::acse},
        {0x2030, kernel::service::acse}, {0x124A, kernel::service::rose},
    };
    reports.clear();
    std::vector<std::string> names;
    for (const auto& [code, service] : lookups) names.push_back(kernel::osievtname(code, service));
    EXPECT_EQ(names, (std::vector<std::string>{"ACS_ASSOCIATE_Id", "ACS_ASSOCIATE_Id", "0x1100", "P-GTK-Ind",
                                               "RO_Data_Id", "P-DATA-Ind", "P-Ins-OId-Rq", "P-GTK-Ind"}));
    // A lookup must not leave a trace report behind, nor leave the printers switched to another
    // mode.
    EXPECT_TRUE(records().empty());
    EXPECT_FALSE(kernel::itf_mode);
}

TEST_F(UpwardBuilders, RemoteOperationsBecomeDataRequests) {
    act_as(presentation_entity);
    RoseSending sending;
    // Plays the sending step. The data is moved out before relinter() gives the request back, so
    // the request must not be used after this call. What pscdta() saved goes into last_sent, from
    // which the next piece is coded.
    const auto sent = [&](kernel::intcb* request) {
        std::uint16_t saved = 0;
        BufferChain data = std::move(request->chain2);
        EXPECT_TRUE(pscdta(data, saved));
        sending.last_sent = saved;
        kernel::relinter(request);
        Octets octets;
        for (const kernel::bcb* buffer = data.get(); buffer != nullptr; buffer = buffer->next)
            append(octets, buffer_octets(*buffer));
        return shown(octets);
    };

    InvokeRequest invoke;
    invoke.invoke_id = 5;
    invoke.local_value = 3;
    invoke.context = 3;
    // 0x20 marks the last piece. With it the APDU is complete at once and can have definite
    // lengths; without it more data is expected.
    invoke.data_indication = 0x20;
    kernel::intcb* request = interaction_of(rose_code::invoke_request, octets_of(invoke));
    ASSERT_TRUE(code_rose_request(*request, sending));
    EXPECT_EQ(request->code_word(), rose_code::data_request | 0x80);
    EXPECT_EQ(request->parameter_length(), 1);
    // From the inside out: the invoke A1 holds two integers of three octets, 06; A0 wraps that,
    // 08; with the context identifier 02 01 03 the list has 3 + 10 = 13 octets, 0D; and the outer
    // 61 has 15, 0F.
    EXPECT_EQ(sent(request), "61 0F 30 0D 02 01 03 A0 08 A1 06 02 01 05 02 01 03");

    // An argument in three pieces: the APDU opens with indefinite lengths, the last piece closes it.
    invoke.data_indication = 0;
    request = interaction_of(rose_code::invoke_request, octets_of(invoke), {}, chain_of(hex("04 04 01")));
    ASSERT_TRUE(code_rose_request(*request, sending));
    EXPECT_EQ(sent(request), "61 80 30 80 02 01 03 A0 80 A1 80 02 01 05 02 01 03 04 04 01");
    EXPECT_TRUE(sending.apdu_open());
    kernel::intcb* refused = interaction_of(rose_code::invoke_request, octets_of(invoke));
    // A refused request stays with the caller, which gives it back itself.
    EXPECT_FALSE(code_rose_request(*refused, sending)) << "an APDU is still open";
    kernel::relinter(refused);
    BufferChain piece = chain_of(hex("02 03"));
    piece->pri2 = 3;
    request = interaction_of(rose_code::data_request, {}, {}, std::move(piece));
    ASSERT_TRUE(code_rose_data(*request, sending));
    EXPECT_EQ(request->chain2->pri1, 0x01);
    // A middle piece goes out as it came, with no header and no end marks.
    EXPECT_EQ(sent(request), "02 03");
    piece = chain_of(hex("04"));
    piece->pri1 = 0x20;
    piece->pri2 = 3;
    request = interaction_of(rose_code::data_request, {}, {}, std::move(piece));
    ASSERT_TRUE(code_rose_data(*request, sending));
    // The first piece left 61, 30, A0 and A1 open, so the last one is followed by four end marks
    // of two octets, eight zeros.
    EXPECT_EQ(sent(request), "04 00 00 00 00 00 00 00 00");
    EXPECT_FALSE(sending.apdu_open());
    request = interaction_of(rose_code::data_request, {});
    EXPECT_FALSE(code_rose_data(*request, sending)) << "no APDU open, no piece";
    kernel::relinter(request);

    RejectRequest reject;
    reject.problem = 0x21;
    reject.invoke_id = 5;
    reject.context = 3;
    request = interaction_of(rose_code::reject_request, octets_of(reject));
    ASSERT_TRUE(code_rose_request(*request, sending));
    // Problem 0x21 splits into its digits: 2 selects the tag 81 and 1 is the value.
    EXPECT_EQ(sent(request), "61 0F 30 0D 02 01 03 A0 08 A4 06 02 01 05 81 01 01");
    // The first digits 5 and 0 select none of the four kinds of problem that a ROSE reject can
    // name.
    for (std::uint8_t problem : {0x51, 0x01}) {
        reject.problem = problem;
        request = interaction_of(rose_code::reject_request, octets_of(reject));
        EXPECT_FALSE(code_rose_request(*request, sending)) << int{problem};
        kernel::relinter(request);
    }
}

}  // namespace
}  // namespace kesta::presentation
