// libcmd against a real stack host: before the engine starts, the clone node refuses the console's attach and the
// operator's minor answers commands on the engine's own records; once an operator has started it, the console's
// attach and commands run as they do for the console, on the session entity and on the CLNP and class 4 entity.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../../system/host_process.h"
#include "lib/cmd/administration.h"
#include "lib/cmd/mailbox_error.h"
#include "lib/cmd/utilities.h"
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
#include "started_engine.h"

namespace kesta::cmd {
namespace {

// The port is looked up anew for each host, so that it does not collide with one that is already
// listening.
std::string settings() {
    return "[tcp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(test::free_port()) + "\n";
}

// Writes one two-digit hex number per flag group with a blank between them, so the session
// entity's three groups read FF FF 00. A record without groups gives an empty text.
std::string shown_flags(const EntityRecord& record) {
    std::string text;
    for (int i = 0; i < record.flag_group_count; ++i) text += fmt::format("{}{:02X}", i ? " " : "", record.flags[i]);
    return text;
}

// Runs a new host process for each test, with settings of its own, and selects the device
// transport before a mailbox is opened. A host that does not start ends the test in SetUp and
// shows the errors it reported.
class RealHost : public testing::Test {
protected:
    void SetUp() override {
        auto started = host.start();
        ASSERT_EQ(started.status, 0) << started.errors;
        ASSERT_EQ(kesta_init(transport_kind::device, &error), 0);
    }

    test::HostProcess host{settings()};
    std::string error;
};

TEST_F(RealHost, TheCloneNodeRefusesAnAttachUntilTheEngineStarts) {
    ConnectionContext ctx;
    EXPECT_EQ(kesta_connect("/dev/stackmux", nullptr, &ctx, &error), connection_result::command_open);
    EXPECT_EQ(mbxerrno.code, error_code::device_open);
    EXPECT_EQ(mbxerrno.reason, static_cast<std::uint32_t>(ENXIO));
}

TEST_F(RealHost, TheOperatorsMinorAnswersTheSapTable) {
    ConnectionContext ctx;
    // An attach through the clone node is refused before the engine starts, so the context is
    // filled in by hand with the steps of an attach: the names, the open, the answer descriptor
    // taken from the command descriptor, and then the registration.
    ctx.engine_name = ctx.command_mailbox = "/dev/stackmux0";
    ctx.answer_mailbox = "/dev/stackmux0_adm";
    ASSERT_EQ(oxmbow(ctx.command_mailbox, &ctx.command_descriptor), 0);
    oxmbcm(&ctx.answer_descriptor, ctx.command_descriptor);
    ASSERT_EQ(kesta_register(ctx, &error), 0) << error;
    std::vector<sap_record> saps(60);
    int count = 0;
    ASSERT_EQ(sap_show(ctx, saps, 0, 0, sap_show_mode::all, count), 0);
    EXPECT_EQ(count, 54);
    EntityRecord session;
    ent_init(session, "Session Entity", 50);
    EXPECT_EQ(ent_update(ctx, session), 0);
    EXPECT_EQ(session.contexts_allocated, 128);
    EXPECT_EQ(kesta_disconnect(ctx, &error), 0) << error;
}

TEST_F(RealHost, TheConsolesAttachWorksOnceTheEngineRuns) {
    const int operator_minor = start_engine();
    ASSERT_GE(operator_minor, 0);
    ConnectionContext ctx;
    ASSERT_EQ(kesta_connect("/dev/stackmux", nullptr, &ctx, &error), 0) << error;
    EntityRecord session;
    ent_init(session, "Session Entity", 50);
    ASSERT_EQ(ent_update(ctx, session), 0);
    EXPECT_EQ(session.state, entity_running);
    EXPECT_EQ(shown_flags(session), "FF FF 00");
    std::vector<sap_record> saps(60);
    int count = 0;
    ASSERT_EQ(sap_show(ctx, saps, 0, 0, sap_show_mode::all, count), 0);
    EXPECT_EQ(count, 54);
    ASSERT_EQ(sap_suf(ctx, 162, "Cabc"), 0);
    ASSERT_EQ(sap_show(ctx, saps, 162, 162, sap_show_mode::range_single, count), 0);
    // The selector begins with its length, 3 for the characters abc.
    EXPECT_EQ(saps[0].selector[0], 3);
    EXPECT_EQ(kesta_disconnect(ctx, &error), 0) << error;
    // The operator's minor is held open while the console's connection is in use and is closed
    // after it.
    oxmbcl("", operator_minor);
}

TEST_F(RealHost, SetsAParameterOfTheClass4EntityInItsRangeAndRefusesOneOutsideUnsent) {
    const int operator_minor = start_engine();
    ASSERT_GE(operator_minor, 0);
    ConnectionContext ctx;
    ASSERT_EQ(kesta_connect("/dev/stackmux", nullptr, &ctx, &error), 0) << error;
    EntityRecord transport;
    ent_init(transport, "Transport", 41);
    ASSERT_EQ(ent_update(ctx, transport), 0);
    ASSERT_GE(transport.parameter_count, 2);
    // The numbers below rest on this maximum: 15 is the last value accepted and 16 the first one
    // refused.
    ASSERT_EQ(transport.parameters[1].maximum, 15);
    ASSERT_EQ(parm_set_val(ctx, transport, 1, 15, 0), 0);
    EXPECT_EQ(transport.parameters[1].current, 15);
    ASSERT_EQ(ent_update(ctx, transport), 0);
    EXPECT_EQ(transport.parameters[1].current, 15);

    // One past the maximum is the library's own refusal, never the engine's.
    testing::internal::CaptureStderr();
    EXPECT_EQ(parm_set_val(ctx, transport, 1, 16, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "parm_set : Invalid parm value\n");
    // Reading the entity again shows that the refused 16 changed nothing in the engine either.
    ASSERT_EQ(ent_update(ctx, transport), 0);
    EXPECT_EQ(transport.parameters[1].current, 15);
    EXPECT_EQ(kesta_disconnect(ctx, &error), 0) << error;
    oxmbcl("", operator_minor);
}

}  // namespace
}  // namespace kesta::cmd
