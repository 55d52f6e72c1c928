/*
 * Checks the library's calls around an association: error texts, the release of structures,
 * polling and the trace. Polling runs against a played host, whose record of timeouts and poll
 * counts shows what reached the system. The trace tests compare captured text with the exact
 * layout. Failure codes and trace notes live in globals that outlast a call, so a check has to
 * come before the next call that may overwrite them.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "lib/assoc/context_lists.h"
#include "lib/assoc/trace.h"
#include "played_host.h"

namespace kesta::test {
namespace {

TEST(ErrorTexts, EachCodeHasItsText) {
    struct Case {
        unsigned long code;
        const char* text;
    };
    // Library codes and plain errno values share ap_errno, and ENOENT gets the system's text. 0x2b
    // still has a text of its own, while 0x2c falls to the fallback, as does a value with all bits
    // set.
    for (auto [code, text] : {
             Case{0, "No error"},
             Case{AP_ERROR(0), "No error"},
             Case{AP_BADF, "Not a presentation service endpoint"},
             Case{AP_BADKIND, "Unknown structure type "},
             Case{AP_ERROR(0x2b), "Not twice on ap_init_inv()"},
             Case{AP_ERROR(0x2c), "Invalid error code"},
             Case{0xFFFFFFFFFFFFFFFFUL, "Invalid error code"},
             Case{ENOENT, std::strerror(ENOENT)},
         }) {
        ap_errno = code;
        EXPECT_STREQ(ap_error(), text) << std::hex << code;
    }
}

TEST(Freeing, NullStructuresAndUnknownKindsAreRefused) {
    ap_cdl_t list{};
    EXPECT_EQ(ap_free(P_DATA_IND, &list), -1);
    EXPECT_EQ(ap_errno, AP_BADKIND);
    EXPECT_EQ(ap_free(0x80024, &list), -1);
    EXPECT_EQ(ap_errno, AP_BADKIND);
    // The null pointer is noticed before the kind: the same P_DATA_IND that gave AP_BADKIND with a
    // structure gives code 0x09 here.
    EXPECT_EQ(ap_free(P_DATA_IND, nullptr), -1);
    EXPECT_EQ(ap_errno, AP_ERROR(0x09));
    EXPECT_EQ(ap_free(A_ASSOC_IND, &list), 0);
    EXPECT_EQ(ap_free(AP_STATE, &list), 0);
}

TEST(Freeing, StructuredValuesAreReleasedOnceAndCleared) {
    ap_cdl_t list{};
    Octets coded = {0x0D, 0x00, 0x00, 0x01, 0x80, 0x04, 0x28, 0x81, 0x00, 0x01, 0x00, 0x02, 0x51, 0x01};
    ASSERT_EQ(apgcdl(coded.data(), static_cast<long>(coded.size()), &list), 0);
    EXPECT_EQ(ap_free(AP_PCDL, &list), 0);
    // The size of -1 marks the list as released, which is what lets the second ap_free return 0
    // without releasing anything again.
    EXPECT_EQ(list.size_ap_cdl, -1);
    EXPECT_EQ(ap_free(AP_PCDL, &list), 0) << "a second release does nothing";

    // One block beginning at the first member that is set.
    auto* block = static_cast<ap_octets_t*>(std::calloc(3, sizeof(ap_octets_t)));
    // The members point into a single allocation, so it must be released once, through the first
    // member that is not null. Here that is the second, &block[0]; &block[1] and &block[2] are not
    // addresses that free accepts.
    ap_paddr_t address{nullptr, &block[0], &block[1], 1, &block[2]};
    EXPECT_EQ(ap_free(AP_REM_PADDR, &address), 0);
    EXPECT_EQ(address.s_selector, nullptr);
    EXPECT_EQ(address.nsaps, nullptr);
    EXPECT_EQ(address.n_nsaps, 0);
    ap_paddr_t nothing{nullptr, nullptr, nullptr, 0, nullptr};
    EXPECT_EQ(ap_free(AP_BIND_PADDR, &nothing), 0);

    ap_dcn_t name{};
    long rest = 3;
    long pos = 0;
    const unsigned char abstract[] = {0x02, 0x51, 0x01};
    ASSERT_EQ(assoc::filloid(abstract, &rest, &name.t_sytx, &pos), 0);
    EXPECT_EQ(ap_free(AP_DPCN, &name), 0);
    EXPECT_EQ(name.t_sytx, nullptr);
    EXPECT_EQ(ap_free(AP_DPCN, &name), 0) << "null references are skipped";

    auto* refs = static_cast<ap_octets_t*>(std::calloc(2, sizeof(ap_octets_t)));
    // The same arrangement with two members: comm_ref, the first that is set, holds the start of
    // the block.
    ap_conn_id_t id{nullptr, &refs[0], &refs[1]};
    EXPECT_EQ(ap_free(AP_CLG_CONN_ID, &id), 0);
    EXPECT_EQ(id.comm_ref, nullptr);
    EXPECT_EQ(id.addtl_ref, nullptr);

    objid_t long_name{};
    long_name.length = 20;
    // At this length the octets lie in an allocation of their own, which ap_free releases; the
    // zero length then keeps long_buf from being used again.
    long_name.b.long_buf = static_cast<unsigned char*>(std::malloc(20));
    EXPECT_EQ(ap_free(AP_CNTX_NAME, &long_name), 0);
    EXPECT_EQ(long_name.length, 0);
}

TEST(Polling, AHeldAbortIsReportedAtOnce) {
    PlayedHost host;
    int fd = host.endpoint_in(AP_DATA_TRANSFER);
    // The call names no endpoint, so it relies on endpoint_in having made this one current.
    assoc::set_pending(assoc::ecb_flag::abort_pending);
    pollfd entries[] = {{fd, POLLIN, 0}, {-1, POLLIN, 0}};
    // The caller would wait for ever, but the held abort turns the system's timeout into 0. The
    // entry with descriptor -1 is not counted.
    EXPECT_EQ(ap_poll(entries, 2, -1), 1);
    EXPECT_EQ(host.poll_timeout, 0);
    EXPECT_EQ(entries[0].revents, POLLIN);

    pollfd output_only[] = {{fd, POLLOUT, 0}};
    EXPECT_EQ(ap_poll(output_only, 1, 250), 0);
    EXPECT_EQ(host.poll_timeout, 250) << "a held event satisfies no request for output";
    // No receive consumes the abort here, so the flag is taken back by hand.
    assoc::clear_pending(assoc::ecb_flag::abort_pending);
}

TEST(Polling, AClosedDescriptorAndANullArrayAreRefused) {
    PlayedHost host;
    // The system's poll reports a bad descriptor in revents and still succeeds; ap_poll turns that
    // into a failure with AP_BADF.
    host.poll_revents = POLLNVAL;
    pollfd entry{77, POLLIN, 0};
    EXPECT_EQ(ap_poll(&entry, 1, 0), -1);
    EXPECT_EQ(ap_errno, AP_BADF);
    EXPECT_EQ(ap_poll(nullptr, 1, 0), -1);
    EXPECT_EQ(ap_errno, static_cast<unsigned long>(EFAULT));
}

TEST(Polling, ANegativeCountIsRefusedAsTheSystemsPollRefusesIt) {
    PlayedHost host;
    pollfd entry{77, POLLIN, 0};
    int polls = host.polls;
    errno = 0;
    EXPECT_EQ(ap_poll(&entry, -1, -1), -1) << "not a wait for ever on no entries";
    EXPECT_EQ(ap_errno, static_cast<unsigned long>(EINVAL));
    EXPECT_EQ(errno, EINVAL);
    // An unchanged count shows that the refusal comes before the system's poll is reached.
    EXPECT_EQ(host.polls, polls);
}

TEST(Trace, ACallShowsItsEntryArgumentsAndExitAtTheArgumentLevel) {
    PlayedHost host;
    TraceCapture capture(AP_TRACE_ARGS);
    int fd = ap_open("/dev/stackmux", 0);
    std::string text = capture.text();
    EXPECT_TRUE(std::regex_search(text, std::regex("^\n\\d\\d:\\d\\d:\\d\\d -> ap_open\\(\\)\n")));
    EXPECT_NE(text.find(" >  pathname = /dev/stackmux\n"), std::string::npos);
    EXPECT_NE(text.find(" >  oflags = 0x0\n"), std::string::npos);
    EXPECT_NE(text.find("<- ap_open() = " + std::to_string(fd) + "\n"), std::string::npos);
    EXPECT_EQ(text.find("cepcnt"), std::string::npos) << "no internal lines";
    EXPECT_EQ(text.find("ai_"), std::string::npos);
}

TEST(Trace, FailuresShowTheirDetailAtTheErrorLevel) {
    PlayedHost host;
    TraceCapture capture(AP_TRACE_ERRORS);
    // No endpoint is open at 99. The pattern accepts any source line number, so edits to
    // endpoints.cpp do not break the test.
    ap_close(99);
    std::string text = capture.text();
    EXPECT_TRUE(
        std::regex_search(text, std::regex("<- ap_close\\(\\) = -1; endpoints.cpp: \\d+; ap_errno = 0x800000000000007\n"
                                           "\\*\\*  fd = 99\n\\*\\*  invalid fd\n")))
        << text;
}

TEST(Trace, TheNoteOfAFailureOutlivesTheCallThatMadeIt) {
    PlayedHost host;
    int fd = ap_open("/dev/stackmux", 0);
    ASSERT_EQ(ap_init_env(fd, nullptr, 0), 0);
    objid_t cut{};
    // A length of 1 cannot be converted, so the call fails and leaves its note in ag_catmsg.
    cut.length = 1;
    ASSERT_EQ(ap_set_env(fd, AP_CNTX_NAME, reinterpret_cast<unsigned long>(&cut)), -1);
    ASSERT_NE(ag_catmsg, nullptr);
    EXPECT_STREQ(ag_catmsg, "Error in converting AP_CNTX_NAME.");
    // A later failure that notes nothing of its own shows the note that is left.
    TraceCapture capture(AP_TRACE_ERRORS);
    // Capturing began after the first failure, so the note in this text can only come from what
    // ag_catmsg still holds.
    EXPECT_EQ(ap_free(AP_PCDL, nullptr), -1);
    EXPECT_NE(capture.text().find("**  val = 0\n**  Error in converting AP_CNTX_NAME.\n"), std::string::npos)
        << capture.text();
}

TEST(Trace, DumpsShowSixteenOctetsALine) {
    TraceCapture capture(AP_TRACE_RESULTS);
    Octets octets(17, 0x41);
    octets[16] = 0x00;
    assoc::hex_dump(octets.data(), 17, 20);
    std::string first = std::string(12, ' ');
    for (int i = 0; i < 16; ++i) first += "41 ";
    first += "  " + std::string(16, 'A') + "\n";
    // A short line is padded to the width of sixteen octets, 3 + 45 = 48 columns, so that the
    // character column lines up; the zero octet shows as a dot.
    std::string second = std::string(12, ' ') + "00 " + std::string(45, ' ') + "  .\n";
    EXPECT_EQ(capture.text(), first + second);
}

}  // namespace
}  // namespace kesta::test
