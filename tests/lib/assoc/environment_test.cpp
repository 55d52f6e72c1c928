/*
 * Drives the library's environment calls, ap_init_env, ap_set_env, ap_get_env and ap_free, on
 * endpoints whose system calls a PlayedHost answers. The fixture opens an endpoint and starts its
 * environment; a test then forces ap_state through assoc::lookup, because the state decides what
 * may be read or written, and compares result, ap_errno and error text. Bind tests queue engine
 * answers before the set and inspect host.put after it. Some tests plant encoded lists straight in
 * the environment, to reach the converters without the checks of a set. Lists and addresses filled
 * by a get are released with ap_free under the same attribute.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/assoc/endpoint.h"
#include "played_host.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

// Codes expected in ap_errno. not_readable means the attribute cannot be read in the present
// state, while not_set means it could be but holds no value; several tests turn on that
// difference.
constexpr unsigned long bad_value = AP_ERROR(0x0a);
constexpr unsigned long not_writable = AP_ERROR(0x0b);
constexpr unsigned long no_such_attribute = AP_ERROR(0x0c);
constexpr unsigned long not_readable = AP_ERROR(0x0d);
constexpr unsigned long not_set = AP_ERROR(0x29);

// Laid out like the headers send_up builds: type 0x8800, then event 0x8842, high octet first, and
// eight zero octets. Unlike the answer from granted(), it carries no SAP.
const Octets refused = hex("88 00 88 42 00 00 00 00 00 00 00 00");

class Environment : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so host has replaced the system calls before
    // ap_open fills fd. Swapping the two would open through whatever table was there before.
    PlayedHost host;
    int fd = ap_open("/dev/stackmux", 0);

    // A fatal failure here keeps the test body from running, so the tests may take a started
    // environment for granted.
    void SetUp() override { ASSERT_EQ(ap_init_env(fd, nullptr, 0), 0); }

    long word(unsigned long attribute) {
        // The odd starting value shows up in the caller's comparison if a get reports success
        // without writing anything.
        long value = 0x5a5a;
        EXPECT_EQ(ap_get_env(fd, attribute, &value), 0) << std::hex << attribute << " " << ap_error();
        return value;
    }
    // Writes the field directly: no transition runs and nothing else in the endpoint changes, so a
    // test must itself store whatever the state needs, such as a result list.
    void in_state(long state) { assoc::lookup(fd)->env.ap_state = state; }
    long state() { return assoc::lookup(fd)->env.ap_state; }
    // Clears ap_errno first, so the code returned cannot be one left by an earlier refusal. If the
    // set is accepted after all, the expectation fails here, with the attribute in hexadecimal.
    unsigned long refusal_of_set(unsigned long attribute, unsigned long value) {
        ap_errno = 0;
        EXPECT_EQ(ap_set_env(fd, attribute, value), -1) << std::hex << attribute;
        return ap_errno;
    }
    unsigned long refusal_of_get(unsigned long attribute) {
        // Room for one long only, even when the attribute is a structure, so this helper suits
        // only gets that must fail before they write a value.
        long value = 0;
        ap_errno = 0;
        EXPECT_EQ(ap_get_env(fd, attribute, &value), -1) << std::hex << attribute;
        return ap_errno;
    }
};

TEST(EnvironmentStart, NothingIsSetBeforeTheEnvironmentAndItStartsOnce) {
    // Uses its own host and not the fixture, whose SetUp would already have started the
    // environment.
    PlayedHost host;
    int fd = ap_open("/dev/stackmux", 0);
    EXPECT_EQ(ap_set_env(fd, AP_ROLE_ALLOWED, 1), -1);
    EXPECT_STREQ(ap_error(), "No environment for that fd");
    long value = 0;
    EXPECT_EQ(ap_get_env(fd, AP_STATE, &value), -1);
    EXPECT_EQ(ap_errno, AP_ERROR(6));
    {
        // The capture is scoped to the one call, so the calls after it are traced as before and
        // the text holds nothing but the start.
        TraceCapture capture(AP_TRACE_ARGS);
        char file[] = "stack.env";
        EXPECT_EQ(ap_init_env(fd, file, 0), 0);
        EXPECT_NE(capture.text().find("\n  env_file = stack.env\n"), std::string::npos)
            << "the file is only named: " << capture.text();
    }
    EXPECT_EQ(ap_set_env(fd, AP_ROLE_ALLOWED, 1), 0);
    EXPECT_EQ(ap_init_env(fd, nullptr, 0), -1);
    EXPECT_STREQ(ap_error(), "Not twice on ap_init_inv()");
    // The 1 written before the refused second start must still be there; a start that reset the
    // environment would bring back the default, 3.
    EXPECT_EQ(ap_get_env(fd, AP_ROLE_ALLOWED, &value), 0);
    EXPECT_EQ(value, 1) << "a second start changes nothing";
    EXPECT_EQ(ap_init_env(99, nullptr, 0), -1);
    EXPECT_EQ(ap_errno, AP_BADF);
}

TEST_F(Environment, DefaultsReadBackInTheirInterfaceForms) {
    struct Case {
        unsigned long attribute;
        unsigned long value;
    };
    // Values are compared as unsigned because some fill the top bit: 0xC000000000000000 comes back
    // from word() as a negative long.
    for (auto [attribute, value] : {
             Case{AP_LIB_AVAIL, 1},
             Case{AP_LIB_SEL, 1},
             Case{AP_ACSE_AVAIL, AP_VERSION_1},
             Case{AP_ACSE_SEL, AP_VERSION_1},
             Case{AP_ROLE_ALLOWED, 3},
             Case{AP_CLD_AEID, static_cast<unsigned long>(-1L)},
             Case{AP_MODE_SEL, AP_NORMAL_MODE},
             Case{AP_PRES_SEL, AP_VERSION_1},
             Case{AP_SESS_AVAIL, 0xC000000000000000UL},
             Case{AP_SESS_SEL, AP_VERSION_2},
             Case{AP_SFU_AVAIL, 0xFFE0000000000000UL},
             Case{AP_SFU_SEL, 0x4000000000000000UL},
             Case{AP_STATE, AP_UNBOUND},
             Case{AP_TOKENS_AVAIL, 0},
             Case{AP_SESS_OPT_AVAIL, 1},
         })
        EXPECT_EQ(static_cast<unsigned long>(word(attribute)), value) << std::hex << attribute;
    // Attributes without a default: a get must refuse them with not_set and not hand out a zero
    // that looks like a value.
    for (unsigned long unset : {AP_STREAM_FLAGS, AP_CNTX_NAME, AP_QOS, AP_CLG_APT})
        EXPECT_EQ(refusal_of_get(unset), not_set) << std::hex << unset;
    // AP_DPCR is stopped by the state, AP_UNBOUND here, before the question whether it is set
    // arises.
    EXPECT_EQ(refusal_of_get(AP_DPCR), not_readable);
}

// The cases run in order on one endpoint, so accepted values stay for the reads at the end.
// AP_INIT_SYNC_PT takes 999999, then refuses 1000000 and -1, and must still read 999999: a refused
// write leaves the old value.
TEST_F(Environment, WritesAreCheckedByStateAndValue) {
    struct Case {
        long state;
        unsigned long attribute;
        unsigned long value;
        unsigned long refusal;  ///< 0: accepted
    };
    // AP_LIB_SEL shows the two checks apart: the valid value 1 is refused in AP_IDLE as not
    // writable, while 2 is refused in AP_UNBOUND as a bad value. AP_STATE is refused in both
    // states tried for it.
    const Case cases[] = {
        {AP_IDLE, AP_LIB_SEL, 1, not_writable},
        {AP_UNBOUND, AP_LIB_SEL, 2, bad_value},
        {AP_UNBOUND, AP_ACSE_SEL, AP_VERSION_2, bad_value},
        {AP_IDLE, AP_DPCR, 0, not_writable},
        {AP_WAIT_ASSOC_RSP, AP_DPCR, 3, bad_value},
        {AP_WAIT_ASSOC_RSP, AP_DPCR, static_cast<unsigned long>(AP_ABSENT), 0},
        {AP_UNBOUND, AP_INIT_SYNC_PT, 999999, 0},
        {AP_UNBOUND, AP_INIT_SYNC_PT, 1000000, bad_value},
        {AP_UNBOUND, AP_INIT_SYNC_PT, static_cast<unsigned long>(-1L), bad_value},
        {AP_UNBOUND, AP_SFU_SEL, 0x0010000000000000UL, bad_value},
        {AP_UNBOUND, AP_STREAM_FLAGS, AP_HUP_ONABORT, bad_value},
        {AP_UNBOUND, AP_STREAM_FLAGS, AP_PEEK, bad_value},
        {AP_UNBOUND, AP_STREAM_FLAGS, 0x8, bad_value},
        {AP_UNBOUND, AP_MODE_SEL, AP_X410_MODE, bad_value},
        {AP_UNBOUND, AP_ROLE_ALLOWED, 4, bad_value},
        {AP_DATA_TRANSFER, AP_ROLE_ALLOWED, 2, 0},
        {AP_UNBOUND, AP_SESS_SEL, AP_VERSION_1, 0},
        {AP_UNBOUND, AP_PCDL, 0, not_writable},
        {AP_IDLE, AP_STATE, 7, not_writable},
        {AP_DATA_TRANSFER, AP_STATE, 7, not_writable},
        {AP_UNBOUND, AP_QLEN, 0, no_such_attribute},
        {AP_UNBOUND, 0x80024, 0, no_such_attribute},
        {AP_UNBOUND, 0x80026, 0, no_such_attribute},
        {AP_UNBOUND, 0x80033, 0, no_such_attribute},
        {AP_UNBOUND, 0x8004e, 0, no_such_attribute},
        {AP_UNBOUND, 0x80000, 0, no_such_attribute},
        {AP_UNBOUND, 0x7ffff, 0, no_such_attribute},
        {AP_UNBOUND, 0x18001, 0, no_such_attribute},
    };
    for (const Case& c : cases) {
        // Set again for each case, since the cases share the endpoint and differ in state.
        in_state(c.state);
        if (c.refusal == 0)
            EXPECT_EQ(ap_set_env(fd, c.attribute, c.value), 0) << std::hex << c.attribute << " " << ap_error();
        else
            EXPECT_EQ(refusal_of_set(c.attribute, c.value), c.refusal) << std::hex << c.attribute << " " << c.value;
    }
    // AP_DPCR cannot be read in AP_UNBOUND, the state of the last case, so the state is moved
    // before the values are read back.
    in_state(AP_WAIT_ASSOC_RSP);
    EXPECT_EQ(word(AP_DPCR), AP_ABSENT);
    EXPECT_EQ(static_cast<unsigned long>(word(AP_SESS_SEL)), AP_VERSION_1);
    EXPECT_EQ(word(AP_INIT_SYNC_PT), 999999);
    EXPECT_EQ(refusal_of_get(AP_QLEN), no_such_attribute);
    long value = 0;
    // The attribute is unknown as well, so AP_BADKIND in place of no_such_attribute proves which
    // check runs first.
    EXPECT_EQ(ap_get_env(fd, 0x80033, nullptr), -1);
    EXPECT_EQ(ap_errno, AP_BADKIND) << "a null value is refused first";
    (void)value;
}

// A refusal can leave text in two places: ag_msg, a buffer for text with values formatted in, and
// ag_catmsg, a pointer to a fixed note. Most cases fill one and must leave the other alone; the
// AP_CNTX_NAME case fills both, the converter's detail and the note naming the attribute.
TEST_F(Environment, ARefusalsTextIsTheDetailWithValuesInItAndOtherwiseTheNote) {
    // A lone tag octet with no length after it, so the converter itself fails and not the check
    // for a null pointer.
    unsigned char cut_octets[] = {0x06};
    objid_t cut{};
    cut.length = sizeof cut_octets;
    std::memcpy(cut.b.short_buf, cut_octets, sizeof cut_octets);
    struct Case {
        long state;
        // Chooses the call: true goes through ap_get_env, where the value column is ignored, false
        // through ap_set_env.
        bool read;
        unsigned long attribute;
        unsigned long value;
        const char* detail;  ///< the text in ag_msg, or null when the refusal leaves it
        const char* note;    ///< the text at ag_catmsg, or null
    };
    const Case cases[] = {
        {AP_UNBOUND, false, AP_STATE, 0, nullptr, "This attribute type cannot be written."},
        {AP_UNBOUND, false, 0x80024, 0, nullptr, "Unknown attribute type."},
        {AP_UNBOUND, false, AP_QLEN, 0, nullptr, "This attribute type is not supported."},
        {AP_UNBOUND, false, AP_MODE_SEL, AP_X410_MODE, nullptr, "X410 mode is not supported in current release"},
        {AP_UNBOUND, false, AP_STREAM_FLAGS, AP_PEEK, nullptr, "Value AP_PEEK for AP_STREAM_FLAGS is not supported."},
        {AP_UNBOUND, false, AP_LIB_SEL, 2, "Invalid value 0x2 to AP_LIB_SEL", nullptr},
        {AP_IDLE, false, AP_LIB_SEL, 1, "Can't write AP_LIB_SEL at this state = 0x3.", nullptr},
        {AP_UNBOUND, false, AP_CNTX_NAME, reinterpret_cast<unsigned long>(&cut),
         "Object identifier of length 1 is no BER encoding.", "Error in converting AP_CNTX_NAME."},
        {AP_UNBOUND, true, AP_CLG_CONN_ID, 0, nullptr, "AP_CLG_CONN_ID has not been set yet."},
        {AP_UNBOUND, true, AP_DPCR, 0, "Can't read AP_DPCR in current state = 0x0.\n", nullptr},
        {AP_UNBOUND, true, 0x80033, 0, "Unrecognized attribute = 0x80033d.\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        in_state(c.state);
        // Both places are emptied before each call; otherwise text from the previous case would
        // pass for text of this one.
        ag_msg[0] = '\0';
        ag_catmsg = nullptr;
        if (c.read)
            refusal_of_get(c.attribute);
        else
            refusal_of_set(c.attribute, c.value);
        // The note is read after the call, as a program or the next traced failure reads it.
        EXPECT_STREQ(ag_msg, c.detail ? c.detail : "");
        if (c.note)
            EXPECT_STREQ(ag_catmsg, c.note);
        else
            EXPECT_EQ(ag_catmsg, nullptr);
    }

    // A stored list that the converter cannot read back: the traced failure shows the note that names it.
    in_state(AP_IDLE);
    assoc::ApEnvironment& env = assoc::lookup(fd)->env;
    // Allocated with malloc because buffers in the environment are released with free, as the keep
    // helper further down does.
    env.pcdl.buf = static_cast<unsigned char*>(std::malloc(2));
    env.pcdl.buf[0] = 0x01;
    env.pcdl.len = 2;
    // mark() is what makes the attribute count as set. Without it the get would end at not_set and
    // not reach the converter.
    env.mark(AP_PCDL);
    TraceCapture capture(AP_TRACE_ERRORS);
    ap_cdl_t list{};
    EXPECT_EQ(ap_get_env(fd, AP_PCDL, &list), -1);
    // Freeing the list after the failed get must be harmless, so a caller may release it without
    // looking at how far the conversion came.
    EXPECT_EQ(ap_free(AP_PCDL, &list), 0);
    EXPECT_NE(capture.text().find("**  Error in getting AP_PCDL from env.\n"), std::string::npos) << capture.text();
}

// AP_STREAM_FLAGS acts on the descriptor through the real fcntl, so the invented numbers of the
// played host will not do. A pipe supplies a real descriptor, and next_fd makes the host hand out
// that very number as the endpoint's.
TEST(EnvironmentStreamFlags, NonBlockingOperationIsTheDescriptorsOwn) {
    PlayedHost host;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    host.next_fd = ends[0];
    int fd = ap_open("/dev/stackmux", 0);
    ASSERT_EQ(fd, ends[0]);
    ASSERT_EQ(ap_init_env(fd, nullptr, 0), 0);
    ASSERT_EQ(ap_set_env(fd, AP_STREAM_FLAGS, AP_NONBLOCK), 0) << ap_error();
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NDELAY, 0);
    long flags = 0;
    ASSERT_EQ(ap_get_env(fd, AP_STREAM_FLAGS, &flags), 0);
    EXPECT_EQ(flags, AP_NONBLOCK);
    ASSERT_EQ(ap_set_env(fd, AP_STREAM_FLAGS, 0), 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NDELAY, 0);

    // A descriptor the system no longer knows: its errno, and nothing stored.
    close(ends[0]);
    close(ends[1]);
    // The note is cleared so that the text checked below can only come from this failing set.
    ag_catmsg = nullptr;
    EXPECT_EQ(ap_set_env(fd, AP_STREAM_FLAGS, AP_NONBLOCK), -1);
    EXPECT_EQ(ap_errno, static_cast<unsigned long>(EBADF));
    EXPECT_STREQ(ag_catmsg, "Error in getting the connection endpoint argument values.");
    // The flags still read 0, the value of the last successful set: the descriptor is asked first
    // and the value stored only if that works.
    ASSERT_EQ(ap_get_env(fd, AP_STREAM_FLAGS, &flags), 0);
    EXPECT_EQ(flags, 0);
    // The host's destructor looks for open endpoints below next_fd, so the number must lie above
    // fd or this endpoint would stay open for the next test.
    host.next_fd = fd + 1;
}

TEST_F(Environment, SessionUnitsGiveTheirTokens) {
    ASSERT_EQ(ap_set_env(fd, AP_SFU_SEL, 0x8100000000000000UL), 0);
    // The tokens are not written by the test but follow from the selected units: 0 under the
    // default selection, 0x41 under this one.
    EXPECT_EQ(word(AP_TOKENS_AVAIL), 0x41);
    EXPECT_EQ(static_cast<unsigned long>(word(AP_SFU_SEL)), 0x8100000000000000UL);
    ASSERT_EQ(ap_set_env(fd, AP_SFU_SEL, 0xFFE0000000000000UL), 0);
    // The eleven set bits at the top of the word are held in two octets, eight of them in fu1
    // (0xFF) and three in fu0 (0x07).
    EXPECT_EQ(assoc::lookup(fd)->env.ap_sfu_sel.fu0, 0x07);
    EXPECT_EQ(assoc::lookup(fd)->env.ap_sfu_sel.fu1, 0xFF);
}

TEST_F(Environment, BindingRegistersWithTheEngineTryingEachSap) {
    Address address{"s", "S", "T", "rk6"};
    // With combined calls on, both tries can travel in one exchange through put_chain; the
    // messages are still recorded one by one in host.put.
    host.combine_calls(true);
    host.answers = {refused, granted(0x1c7)};
    ASSERT_EQ(ap_set_env(fd, AP_BIND_PADDR, address.attribute()), 0) << ap_error();
    // A fixed part of 28 octets, then the address as strings, each after its length: 01 73 is "s"
    // and 03 72 6b 36 is "rk6". The SAP tried stands in octets 16 to 19, high octet first: 0xd9 is
    // 217.
    Octets request = hex("88 00 41 41 00 00 00 00 00 20 00 01 00 89 00 00 00 00 00 d9 00 00 00 1c 00 00 00 00"
                         "01 73 01 53 01 54 03 72 6b 36");
    ASSERT_EQ(host.put.size(), 2u);
    EXPECT_EQ(shown(host.put[0].control), shown(request));
    // The second try differs from the first only in the low octet of the SAP: 0xe3 is 227.
    request[19] = 0xe3;
    EXPECT_EQ(shown(host.put[1].control), shown(request));
    EXPECT_EQ(state(), AP_IDLE);
    // The endpoint keeps 0x1c7 from the answer, which is neither of the numbers it asked for.
    EXPECT_EQ(assoc::lookup(fd)->sap, 0x1c7) << "the SAP the engine granted";

    ap_paddr_t local{};
    ASSERT_EQ(ap_get_env(fd, AP_LCL_PADDR, &local), 0);
    ASSERT_EQ(local.n_nsaps, 1);
    EXPECT_EQ(local.p_selector->length, 1);
    EXPECT_EQ(local.p_selector->data[0], 's');
    EXPECT_EQ(local.nsaps->length, 3);
    EXPECT_EQ(std::memcmp(local.nsaps->data, "rk6", 3), 0);
    EXPECT_EQ(ap_free(AP_LCL_PADDR, &local), 0);
}

TEST_F(Environment, AnEndpointIsBoundOnce) {
    Address first{"s", "S", "T", "rk6"};
    host.answers = {granted(217)};
    ASSERT_EQ(ap_set_env(fd, AP_BIND_PADDR, first.attribute()), 0);
    // Drops the first registration, so that the empty check below speaks only of the second
    // address.
    host.put.clear();

    Address again{"c", "C", "T", "rk6"};
    EXPECT_EQ(refusal_of_set(AP_BIND_PADDR, again.attribute()), bad_value) << "bound once";
    // The refusal comes from the library alone: nothing goes to the engine, and the first address
    // and its SAP stay in force.
    EXPECT_TRUE(host.put.empty());
    ap_paddr_t bound{};
    ASSERT_EQ(ap_get_env(fd, AP_BIND_PADDR, &bound), 0);
    EXPECT_EQ(bound.p_selector->data[0], 's') << "the live binding is still reported";
    EXPECT_EQ(ap_free(AP_BIND_PADDR, &bound), 0);
    EXPECT_EQ(assoc::lookup(fd)->sap, 217);
}

TEST_F(Environment, AnAddressTheEngineRefusesIsTriedAtEachSapAndNotKept) {
    Address unknown{"c", "C", "T", "nowhere"};
    // Both ways of talking to the host must give the same four tries, the same refusal and the
    // same trace.
    for (bool combined : {false, true}) {
        SCOPED_TRACE(combined ? "one call" : "apart");
        host.combine_calls(combined);
        host.put.clear();
        // One refusal for each try. With fewer, a read would find nothing and report EAGAIN, which
        // is a different failure.
        host.answers = {refused, refused, refused, refused};
        {
            TraceCapture capture(AP_TRACE_ERRORS | AP_TRACE_INTERNAL | AP_TRACE_ARGS);
            EXPECT_EQ(refusal_of_set(AP_BIND_PADDR, unknown.attribute()), bad_value);
            EXPECT_NE(capture.text().find("primitive header and parms area\n"
                                          "    KESTA message header:\n"
                                          "    Type = 0x8800; Event = 0x8842;"),
                      std::string::npos)
                << "the last refusal is shown: " << capture.text();
            const std::string text = capture.text();
            std::size_t at = 0;
            for (const char* line : {"SAP used = 217\n", "SAP used = 227\n", "SAP used = 177\n", "SAP used = -1\n"}) {
                // Each search starts where the previous line was found, so the lines must appear
                // in this order; a missing one makes the later searches fail too.
                at = text.find(line, at);
                EXPECT_NE(at, std::string::npos) << "each try traced, in order: " << line;
            }
        }
        ASSERT_EQ(host.put.size(), 4u);
        for (auto [i, sap] : {std::pair{0, 0xd9u}, {1, 0xe3u}, {2, 0xb1u}, {3, 0xffu}})
            EXPECT_EQ(host.put[i].control[19], sap);
        // The last SAP is -1, four octets of 0xff. Checking octet 16 tells it from 255, which
        // would fill octet 19 alone.
        EXPECT_EQ(host.put[3].control[16], 0xff);
    }
    host.combine_calls(false);

    // Nine characters are too long for a selector. The second address has sound parts but claims
    // two NSAPs, so there it is the count that is refused.
    Address long_selector{"123456789", "S", "T", "rk6"};
    Address two_nsaps{"s", "S", "T", "rk6", 2};
    host.put.clear();
    EXPECT_EQ(refusal_of_set(AP_BIND_PADDR, long_selector.attribute()), bad_value);
    EXPECT_EQ(refusal_of_set(AP_BIND_PADDR, two_nsaps.attribute()), bad_value);
    EXPECT_EQ(refusal_of_set(AP_BIND_PADDR, 0), bad_value);
    // Malformed and null addresses are caught before a message is built, in contrast to an unknown
    // one, which costs four tries.
    EXPECT_TRUE(host.put.empty());

    EXPECT_EQ(refusal_of_get(AP_BIND_PADDR), not_set) << "a refused address is not kept";
    EXPECT_EQ(state(), AP_UNBOUND);
}

TEST_F(Environment, AnInitiatorRegistersAsOneAndAMissingAnswerFailsWithAgain) {
    ASSERT_EQ(ap_set_env(fd, AP_ROLE_ALLOWED, AP_INITIATOR), 0);
    Address address{"", "", "", ""};
    // No answer is queued and the stream is empty, so the played read fails with EAGAIN. That ends
    // the bind after a single put; only a refusal leads on to the next SAP.
    EXPECT_EQ(refusal_of_set(AP_BIND_PADDR, address.attribute()), AP_AGAIN) << "no answer came";
    ASSERT_EQ(host.put.size(), 1u);
    EXPECT_EQ(host.put[0].control.size(), 32u);
    // 138 is 0x8a, where the binding test without a role restriction has 0x89 in the same octet.
    EXPECT_EQ(host.put[0].control[13], 138);
    // Four empty strings leave just their zero lengths, which makes 28 + 4 = 32 octets in all.
    EXPECT_EQ(shown(Octets(host.put[0].control.begin() + 28, host.put[0].control.end())), "00 00 00 00");
    EXPECT_EQ(state(), AP_UNBOUND);
}

TEST_F(Environment, ContextListsGetTheAcseContextAndSurviveTheRoundTrip) {
    in_state(AP_IDLE);
    unsigned char ftam[] = {0x06, 0x04, 0x28, 0x81, 0x00, 0x01};
    unsigned char ber[] = {0x06, 0x02, 0x51, 0x01};
    objid_t abstract{}, transfer{};
    abstract.length = sizeof ftam;
    std::memcpy(abstract.b.short_buf, ftam, sizeof ftam);
    transfer.length = sizeof ber;
    std::memcpy(transfer.b.short_buf, ber, sizeof ber);
    objid_t* transfers[] = {&transfer};
    ap_cdl_item_t items[] = {{1, &abstract, 1, transfers}, {3, &abstract, 1, transfers}};
    ap_cdl_t list{2, items};
    ASSERT_EQ(ap_set_env(fd, AP_PCDL, reinterpret_cast<unsigned long>(&list)), 0) << ap_error();

    ap_cdl_t read{};
    ASSERT_EQ(ap_get_env(fd, AP_PCDL, &read), 0);
    // Two contexts went in and three come out: the library appended one of its own with identifier
    // 5, after 1 and 3.
    ASSERT_EQ(read.size_ap_cdl, 3);
    EXPECT_EQ(read.m_ap_cdl[2].pci, 5);
    EXPECT_EQ(read.m_ap_cdl[2].a_sytx->length, 6);
    EXPECT_EQ(ap_free(AP_PCDL, &read), 0);

    ap_dcs_t set{};
    ASSERT_EQ(ap_get_env(fd, AP_DCS, &set), 0);
    ASSERT_EQ(set.size, 3);
    EXPECT_EQ(set.dcs[1].pci, 3);
    EXPECT_EQ(set.dcs[1].t_sytx->length, 4);
    EXPECT_EQ(ap_free(AP_DCS, &set), 0);

    // 0x10000 is the first value that no longer fits in 16 bits.
    items[0].pci = 0x10000;
    EXPECT_EQ(refusal_of_set(AP_PCDL, reinterpret_cast<unsigned long>(&list)), bad_value);
    // Put back to a valid identifier, so that the missing abstract syntax is the only thing left
    // to refuse.
    items[0].pci = 1;
    items[0].a_sytx = nullptr;
    EXPECT_EQ(refusal_of_set(AP_PCDL, reinterpret_cast<unsigned long>(&list)), bad_value);

    in_state(AP_WAIT_ASSOC_RSP);
    // The second entry rejects context 3. The same array serves two lists: four results are too
    // many for the three stored contexts, three match them one to one.
    ap_cdrl_item_t results[] = {{0, &transfer, 0}, {1, nullptr, 0}, {0, &transfer, 0}, {0, nullptr, 0}};
    ap_cdrl_t too_long{4, results};
    EXPECT_EQ(refusal_of_set(AP_PCDRL, reinterpret_cast<unsigned long>(&too_long)), bad_value);
    ap_cdrl_t answer{3, results};
    ASSERT_EQ(ap_set_env(fd, AP_PCDRL, reinterpret_cast<unsigned long>(&answer)), 0) << ap_error();
    ap_cdrl_t results_read{};
    {
        TraceCapture capture(AP_TRACE_INTERNAL);
        ASSERT_EQ(ap_get_env(fd, AP_PCDRL, &results_read), 0);
        // The converter shows the endpoint, the stored octets and then the list it built.
        const std::string conversion = capture.text();
        const auto entered = conversion.find("ai_stoa_ap_cdrl_t");
        const auto stored = conversion.find("  val->len = ");
        const auto built = conversion.find("m_ap_cdrl[2]");
        ASSERT_NE(entered, std::string::npos) << conversion;
        EXPECT_NE(conversion.find("fd = " + std::to_string(fd)), std::string::npos) << conversion;
        ASSERT_NE(stored, std::string::npos) << conversion;
        ASSERT_NE(built, std::string::npos) << conversion;
        EXPECT_LT(entered, stored);
        EXPECT_LT(stored, built);
    }
    ASSERT_EQ(results_read.size_ap_cdrl, 3);
    EXPECT_EQ(results_read.m_ap_cdrl[1].res, 1);
    EXPECT_EQ(results_read.m_ap_cdrl[2].t_sytx->length, 4);
    EXPECT_EQ(ap_free(AP_PCDRL, &results_read), 0);
    std::string traced;
    {
        // Captured apart from the earlier get, so that the headings found below come from deriving
        // the set and not from reading the results.
        TraceCapture capture(AP_TRACE_ARGS | AP_TRACE_RESULTS | AP_TRACE_INTERNAL);
        ASSERT_EQ(ap_get_env(fd, AP_DCS, &set), 0);
        traced = capture.text();
    }
    ASSERT_EQ(set.size, 2) << "the rejected context is not in the set";
    // Of the contexts 1, 3 and 5 the result list rejects the second, which leaves 1 and 5 in their
    // original order.
    EXPECT_EQ(set.dcs[0].pci, 1);
    EXPECT_EQ(set.dcs[1].pci, 5);
    EXPECT_EQ(ap_free(AP_DCS, &set), 0);
    // The derivation shows both lists it reads under their headings, and the set it made.
    const auto definitions_shown = traced.find("Associate PCDL:\n");
    const auto results_shown = traced.find("Associate PCDRL:\n");
    const auto made = traced.find("  val->dcs[1].pci = 5\n");
    EXPECT_NE(traced.find("ai_pcdrl_dcs"), std::string::npos) << traced;
    ASSERT_NE(definitions_shown, std::string::npos) << traced;
    ASSERT_NE(results_shown, std::string::npos) << traced;
    ASSERT_NE(made, std::string::npos) << traced;
    EXPECT_LT(definitions_shown, results_shown);
    EXPECT_LT(results_shown, made);

    // A new definition list answers none of the results stored before it.
    in_state(AP_IDLE);
    // Restores the abstract syntax removed for the refusal above; the list would otherwise be
    // refused again.
    items[0].a_sytx = &abstract;
    ASSERT_EQ(ap_set_env(fd, AP_PCDL, reinterpret_cast<unsigned long>(&list)), 0) << ap_error();
    const assoc::ApEnvironment& env = assoc::lookup(fd)->env;
    EXPECT_FALSE(env.has(AP_PCDRL));
    EXPECT_EQ(env.pcdrl.len, 0);
    EXPECT_EQ(env.pcdrl.buf, nullptr);
    // Back to a state in which results can be read, so the refusal tells that they are gone and
    // not that the state is wrong.
    in_state(AP_WAIT_ASSOC_RSP);
    EXPECT_EQ(refusal_of_get(AP_PCDRL), not_set);
}

// The lists are stored in encoded form. An entry opens with the count of octets after it: 0x12 is
// 18, up to the closing 00 01 of context 1, and 0x0C is 12 for context 0x81. A syntax stands as a
// length and its content, without a tag.
TEST_F(Environment, TheDefinedContextSetFollowsTheStoredLists) {
    // Context 1 offers two transfer syntaxes, context 0x81 one.
    const Octets definitions = hex("12 00 00 01 80 03 28 CA 22 00 02 51 01 00 04 52 01 00 01"
                                   "0C 00 00 81 80 03 28 CA 23 00 02 51 01");
    struct Element {
        int pci;
        std::uint8_t abstract_last;  ///< the last octet of the abstract syntax
        // Two octets more than the stored content, for tag and length: 51 01 gives 4, and 52 01 00
        // 01 gives 6.
        long transfer_length;        ///< of the whole encoding of the transfer syntax
    };
    struct Case {
        const char* what;
        long state;
        const char* results;  ///< null: no result list stored
        unsigned long refusal;
        std::vector<Element> set;
    };
    // Context 1 shows where the syntax comes from: length 4 is the first one offered, taken while
    // only the proposal exists, and 6 is the one named by the result. With the shorter result
    // list, context 0x81 has no answer and is left out.
    const Case cases[] = {
        {"the proposal alone: each context with its first syntax", AP_IDLE, nullptr, 0, {{1, 0x22, 4}, {129, 0x23, 4}}},
        {"context 0x81 rejected",
         AP_WAIT_ASSOC_RSP,
         "0B 00 00 01 80 00 00 04 52 01 00 01  05 00 00 81 90 00",
         0,
         {{1, 0x22, 6}}},
        {"a shorter result list", AP_DATA_TRANSFER, "0B 00 00 01 80 00 00 04 52 01 00 01", 0, {{1, 0x22, 6}}},
        {"every context rejected: an empty set, holding nothing",
         AP_WAIT_ASSOC_RSP,
         "05 00 00 01 90 00  05 00 00 81 90 00",
         0,
         {}},
        {"an acceptance without a syntax",
         AP_DATA_TRANSFER,
         "0B 00 00 01 80 00 00 04 52 01 00 01  05 00 00 81 80 00",
         AP_ERROR(0x2a),
         {}},
    };
    assoc::ApEnvironment& env = assoc::lookup(fd)->env;
    // Replaces a stored value with a malloc copy and frees the old buffer. It does not mark the
    // attribute, so callers do that themselves.
    auto keep = [](assoc::CodedValue& value, const Octets& octets) {
        std::free(value.buf);
        value.buf = static_cast<unsigned char*>(std::malloc(octets.size()));
        std::memcpy(value.buf, octets.data(), octets.size());
        value.len = static_cast<long>(octets.size());
    };
    keep(env.pcdl, definitions);
    env.mark(AP_PCDL);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        in_state(c.state);
        // Only the mark is removed. The buffer stays until the next keep() frees it, and a get
        // must not look at it meanwhile.
        env.unmark(AP_PCDRL);
        if (c.results) {
            keep(env.pcdrl, hex(c.results));
            env.mark(AP_PCDRL);
        }
        // The size starts at 7 so that a call which leaves the structure unwritten is noticed, on
        // refusal as well as on an empty set.
        ap_dcs_t set{7, nullptr};
        if (c.refusal != 0) {
            EXPECT_EQ(ap_get_env(fd, AP_DCS, &set), -1);
            EXPECT_EQ(ap_errno, c.refusal);
            EXPECT_EQ(set.size, 0);
            EXPECT_EQ(set.dcs, nullptr) << "what was built is freed";
            continue;
        }
        ASSERT_EQ(ap_get_env(fd, AP_DCS, &set), 0) << ap_error();
        ASSERT_EQ(set.size, static_cast<int>(c.set.size()));
        if (set.size == 0) {
            EXPECT_EQ(set.dcs, nullptr) << "ap_free releases the elements of a set only when it counts some";
        }
        for (int i = 0; i < set.size; ++i) {
            const ap_dcs_item_t& got = set.dcs[i];
            EXPECT_EQ(got.pci, c.set[i].pci);
            ASSERT_EQ(got.a_sytx->length, 5);
            EXPECT_EQ(got.a_sytx->b.short_buf[4], c.set[i].abstract_last);
            EXPECT_EQ(got.t_sytx->length, c.set[i].transfer_length);
        }
        EXPECT_EQ(ap_free(AP_DCS, &set), 0);
    }
}

TEST_F(Environment, StructuredValuesRoundTrip) {
    // Tag 0x06, length 0x0b and eleven content octets. Thirteen octets go in long_buf, while the
    // shorter identifiers in these tests sit in short_buf.
    unsigned char name_octets[13] = {0x06, 0x0b, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    objid_t name{};
    name.length = sizeof name_octets;
    name.b.long_buf = name_octets;
    ASSERT_EQ(ap_set_env(fd, AP_CNTX_NAME, reinterpret_cast<unsigned long>(&name)), 0);
    // Only the content is stored; the get puts the two octets of tag and length back, hence 13
    // below.
    EXPECT_EQ(assoc::lookup(fd)->env.cntx_name.len, 11);
    objid_t read{};
    ASSERT_EQ(ap_get_env(fd, AP_CNTX_NAME, &read), 0);
    ASSERT_EQ(read.length, 13);
    EXPECT_EQ(std::memcmp(read.b.long_buf, name_octets, 13), 0);
    EXPECT_EQ(ap_free(AP_CNTX_NAME, &read), 0);
    objid_t cut{};
    cut.length = 1;
    EXPECT_EQ(refusal_of_set(AP_CNTX_NAME, reinterpret_cast<unsigned long>(&cut)), bad_value);
    EXPECT_EQ(refusal_of_set(AP_CNTX_NAME, 0), bad_value);

    // A null pointer is accepted here, unlike for AP_CNTX_NAME, but reads back in two ways:
    // AP_CLD_AEQ gives an any_t of size -1, AP_RSP_AEQ counts as not set.
    EXPECT_EQ(ap_set_env(fd, AP_CLD_AEQ, 0), 0);
    any_t title{};
    ASSERT_EQ(ap_get_env(fd, AP_CLD_AEQ, &title), 0);
    EXPECT_EQ(title.size, -1);
    EXPECT_EQ(ap_set_env(fd, AP_RSP_AEQ, 0), 0);
    EXPECT_EQ(refusal_of_get(AP_RSP_AEQ), not_set);

    ap_octets_t common{3, reinterpret_cast<unsigned char*>(const_cast<char*>("abc"))};
    ap_conn_id_t id{nullptr, &common, nullptr};
    ASSERT_EQ(ap_set_env(fd, AP_CLG_CONN_ID, reinterpret_cast<unsigned long>(&id)), 0);
    const assoc::CodedValue& stored = assoc::lookup(fd)->env.clg_conn_id;
    // The two null references leave no octets; 03 is the length of "abc", whose characters follow.
    EXPECT_EQ(shown(Octets(stored.buf, stored.buf + stored.len)), "0B 03 61 62 63");
    ap_conn_id_t back{};
    ASSERT_EQ(ap_get_env(fd, AP_CLG_CONN_ID, &back), 0);
    // A reference given as null comes back as an ap_octets_t with length 0 and null data, so a
    // reader can follow the pointer.
    EXPECT_EQ(back.user_ref->length, 0);
    EXPECT_EQ(back.user_ref->data, nullptr);
    EXPECT_EQ(back.comm_ref->length, 3);
    EXPECT_EQ(ap_free(AP_CLG_CONN_ID, &back), 0);

    ap_qos_t qos{4};
    EXPECT_EQ(refusal_of_set(AP_QOS, reinterpret_cast<unsigned long>(&qos)), bad_value);
    EXPECT_EQ(refusal_of_set(AP_QOS, 0), bad_value);
    qos.priority = 0;
    ASSERT_EQ(ap_set_env(fd, AP_QOS, reinterpret_cast<unsigned long>(&qos)), 0);
    // Overwritten with a different number so that the 0 below must come from the get.
    qos.priority = 9;
    ASSERT_EQ(ap_get_env(fd, AP_QOS, &qos), 0);
    EXPECT_EQ(qos.priority, 0);

    unsigned char ber_octets[] = {0x06, 0x02, 0x51, 0x01};
    objid_t ber{};
    ber.length = sizeof ber_octets;
    std::memcpy(ber.b.short_buf, ber_octets, sizeof ber_octets);
    ap_dcn_t given{&name, &ber};
    ASSERT_EQ(ap_set_env(fd, AP_DPCN, reinterpret_cast<unsigned long>(&given)), 0);
    ap_dcn_t named{};
    ASSERT_EQ(ap_get_env(fd, AP_DPCN, &named), 0);
    ASSERT_NE(named.a_sytx, nullptr);
    EXPECT_EQ(named.a_sytx->length, 13);
    EXPECT_EQ(std::memcmp(named.a_sytx->b.long_buf, name_octets, 13), 0);
    EXPECT_EQ(named.t_sytx->length, 4);
    EXPECT_EQ(ap_free(AP_DPCN, &named), 0);
    // ap_free also clears the pointers in the caller's structure, which keeps them from dangling.
    EXPECT_EQ(named.a_sytx, nullptr);

    ASSERT_EQ(ap_set_env(fd, AP_DPCN, 0), 0);
    // Filled with real pointers on purpose: the get of a cleared name must overwrite both with
    // null.
    ap_dcn_t dcn{&name, &name};
    ASSERT_EQ(ap_get_env(fd, AP_DPCN, &dcn), 0);
    EXPECT_EQ(dcn.a_sytx, nullptr);
    EXPECT_EQ(dcn.t_sytx, nullptr);

    ap_dcs_t set{};
    EXPECT_EQ(ap_get_env(fd, AP_DCS, &set), -1) << "not in AP_UNBOUND";
    EXPECT_EQ(ap_errno, not_readable);
    in_state(AP_IDLE);
    ASSERT_EQ(ap_get_env(fd, AP_DCS, &set), 0);
    // Without a definition list the set has size -1, which differs from 0, the size when every
    // context was rejected.
    EXPECT_EQ(set.size, -1);
}

}  // namespace
}  // namespace kesta::test

// Names with C linkage are matched by the linker without their types, so a change of signature
// must be made on both sides by hand.
extern "C" int c_program_open_null(void);
extern "C" const char* c_program_error_text(void);
extern "C" int c_program_free_list(void);

namespace kesta::test {
namespace {

TEST(PublishedHeader, AProgramInCCallsTheLibrary) {
    EXPECT_EQ(c_program_open_null(), -1);
    // 14 is EFAULT. An error of the system stands in ap_errno as it is, whereas the library's own
    // codes are made with AP_ERROR.
    EXPECT_EQ(ap_errno, 14u);
    EXPECT_STREQ(c_program_error_text(), std::strerror(EFAULT));
    EXPECT_EQ(c_program_free_list(), 0);
}

}  // namespace
}  // namespace kesta::test
