/*
 * Checks the text that the trace printers write and the values they return. Each test opens a
 * TraceCapture with a mask of trace flags, calls a printer, and compares what text() has gathered.
 * Most call the printers directly, while the last two go through ap_set_env on a PlayedHost to see
 * the same lines come out of a real call. The limit ap_trace_max_udata is shared by the whole
 * program, so a test that changes it saves the old value and puts it back.
 */
#include "lib/assoc/trace_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "lib/assoc/trace.h"
#include "played_host.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using namespace assoc;

TEST(TraceValues, AttributeNamesGiveTheirTwoForms) {
    TraceCapture capture(AP_TRACE_RESULTS);
    ValueKind given{}, stored{};
    print_attribute_name(AP_CLG_APT, &given, &stored);
    EXPECT_EQ(given, ValueKind::title);
    EXPECT_EQ(stored, ValueKind::stored_octets);
    // The variable still holds stored_octets from the call before, and that is what must be there
    // afterwards.
    print_attribute_name(AP_DCS, &given, &stored);
    EXPECT_EQ(given, ValueKind::context_set);
    EXPECT_EQ(stored, ValueKind::stored_octets) << "AP_DCS has no stored form";
    // The expected text has no line for this number, nor for 0x70399 below: a value without a name
    // prints nothing.
    print_attribute_name(0x80024, &given, &stored);
    EXPECT_EQ(given, ValueKind::context_set);
    print_primitive_name(A_RELEASE_CNF);
    print_primitive_name(0x70399);
    EXPECT_EQ(capture.text(), "  attr = AP_CLG_APT\n  attr = AP_DCS\n   sptype = A_RELEASE_CNF\n");
}

TEST(TraceValues, TheHeaderOfAMessageIsShownWordByWord) {
    TraceCapture capture(AP_TRACE_INTERNAL);
    // The words are read high octet first, so 00 74 is shown as Bln1 = 116. The printer gets no
    // length, and the 128 octets behind the header cover the 116 it announces.
    Octets message = hex("88 00 12 01 00 74 00 00 00 00 00 00") + Octets(128, 0x41);
    int saved = ap_trace_max_udata;
    ap_trace_max_udata = 0;
    print_primitive_header(message.data());
    ap_trace_max_udata = saved;
    EXPECT_EQ(capture.text(), "    KESTA message header:\n"
                              "    Type = 0x8800; Event = 0x1201; Bln1 = 116; Bln2 = 0; Pi1 = 0x0; Pi2 = 0x0\n");
}

// The length decides which member of b is read: 12 octets lie in short_buf itself, while 40 are
// reached through long_buf, which points at memory the test keeps alive.
TEST(TraceValues, IdentifiersAreDumpedFromTheirOwnStorage) {
    TraceCapture capture(AP_TRACE_RESULTS);
    objid_t twelve{};
    twelve.length = 12;
    std::memset(twelve.b.short_buf, 0x31, 12);
    print_value(ValueKind::object_identifier, &twelve);
    Octets forty(40, 0x32);
    objid_t long_name{};
    long_name.length = 40;
    long_name.b.long_buf = forty.data();
    int saved = ap_trace_max_udata;
    // A limit above 40 lets the whole identifier be shown, hence (40/40) below.
    ap_trace_max_udata = 64;
    print_value(ValueKind::object_identifier, &long_name);
    ap_trace_max_udata = saved;
    std::string text = capture.text();
    EXPECT_NE(text.find("  val->b.short_buf = (12/12)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  val->b.long_buf = (40/40)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    32 32 32 32 32 32 32 32  "), std::string::npos) << "the last line of the long dump";
}

TEST(TraceValues, AnUnknownFormIsAnInternalError) {
    TraceCapture capture(AP_TRACE_RESULTS);
    long value = 0;
    EXPECT_EQ(print_value(static_cast<ValueKind>(55), &value), -1);
    EXPECT_EQ(ap_errno, AP_ERROR(0x2a));
    // With position 0, rfind can match just at the start, so this is a test of how the text
    // begins.
    EXPECT_EQ(capture.text().rfind("Unrecognized structure type 55\n", 0), 0u);
}

TEST(TraceValues, AnUnknownFormWritesOnlyItsLineAndTheShortErrorLine) {
    long value = 0;
    // A fresh capture for each mask keeps the two texts apart. The match must cover the whole
    // text, so one extra line fails it; the clock time varies and is matched as digits.
    for (int mask : {AP_TRACE_INTERNAL, AP_TRACE_CALLS}) {
        TraceCapture capture(mask);
        print_value(static_cast<ValueKind>(55), &value);
        EXPECT_TRUE(std::regex_match(capture.text(),
                                     std::regex("Unrecognized structure type 55\n\\d\\d:\\d\\d:\\d\\d "
                                                "<- ai_prt_attrtype\\(\\) = -1; ap_errno = 0x80000000000002A\n")))
            << capture.text();
    }
}

TEST(TraceValues, UserDataShowsNoOctetsWhenNoneAreToBeShown) {
    Octets data = hex("61 62 63 64 65");
    int saved = ap_trace_max_udata;
    // A negative limit must count as none: both rounds expect (0/5), not (-3/5).
    for (int limit : {0, -3}) {
        ap_trace_max_udata = limit;
        TraceCapture capture(AP_TRACE_RESULTS);
        dump_user_data("P_DATA_IND", data.data(), 5, AP_TRACE_RESULTS);
        EXPECT_EQ(capture.text(), " >  sytype = P_DATA_IND\n >  ubuf->buf = (0/5)\n") << limit;
    }
    ap_trace_max_udata = saved;
}

TEST(TraceValues, SettingAnAttributeShowsTheValueGivenAndStored) {
    PlayedHost host;
    int fd = ap_open("/dev/stackmux", 0);
    ASSERT_EQ(ap_init_env(fd, nullptr, 0), 0);
    TraceCapture capture(AP_TRACE_ARGS | AP_TRACE_RESULTS);
    ASSERT_EQ(ap_set_env(fd, AP_INIT_SYNC_PT, 42), 0);
    std::string text = capture.text();
    EXPECT_NE(text.find("  attr = AP_INIT_SYNC_PT\n  *val = 42\n"), std::string::npos) << text;
    EXPECT_NE(text.find("<- ap_set_env() = 0\n"), std::string::npos);
}

TEST(TraceValues, ABindShowsTheLocalAddressItStoresAndThenTheAttributeWritten) {
    PlayedHost host;
    int fd = ap_open("/dev/stackmux", 0);
    ASSERT_EQ(ap_init_env(fd, nullptr, 0), 0);
    host.answers = {granted(217)};
    Address address{"s", "S", "T", "rk6"};
    TraceCapture capture(AP_TRACE_RESULTS | AP_TRACE_INTERNAL);
    ASSERT_EQ(ap_set_env(fd, AP_BIND_PADDR, address.attribute()), 0);
    const std::string text = capture.text();
    const std::size_t local = text.find("  AP_LCL_PADDR\n  val->psl.len = 2\n");
    // The search runs from the end for the attribute and from the start for the local address, so
    // the comparison below sets the first address against the last attribute line. The return line
    // is then looked for after that attribute.
    const std::size_t named = text.rfind("  attr = AP_BIND_PADDR\n  val->psl.len = 2\n");
    ASSERT_NE(local, std::string::npos) << text;
    ASSERT_NE(named, std::string::npos) << text;
    EXPECT_LT(local, named);
    EXPECT_NE(text.find("<- ap_set_env() = 0\n", named), std::string::npos) << text;
}

}  // namespace
}  // namespace kesta::test
