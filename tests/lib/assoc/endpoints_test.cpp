/*
 * Drives ap_open, ap_close, the library's abort routine and its data-node list against a
 * PlayedHost, which supplies the outcome of system calls and records what was put, flushed and
 * closed. Results are read from return values, ap_errno, trace text and the endpoint record that
 * lookup finds for a descriptor. The counters in ag_gcb are shared by all endpoints, so tests read
 * them first and check the difference.
 */
#include <fcntl.h>
#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "lib/assoc/connection.h"
#include "played_host.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using assoc::ag_gcb;
using assoc::lookup;

TEST(Endpoints, OpenRefusesANullPathAnotherDeviceTheOperatorNodeAndAMissingNode) {
    PlayedHost host;
    struct Case {
        const char* path;
        unsigned long code;
    };
    struct Traced {
        const char* path;
        const char* text;
    };
    // Every refusal must look the same to the caller whichever way the host's calls are grouped,
    // so the cases run once in each mode.
    for (bool combined : {false, true}) {
        SCOPED_TRACE(combined ? "one call" : "apart");
        host.combine_calls(combined);
        for (auto [path, code] : {Case{nullptr, EFAULT}, Case{"/dev/tcp", EINVAL}, Case{"/dev/stackmux0", EINVAL},
                                  Case{"/dev/none", ENOENT}}) {
            // Clearing errno makes sure the value checked below was set by this ap_open, since the
            // code has to arrive in both ap_errno and errno.
            errno = 0;
            EXPECT_EQ(ap_open(path, 0), -1) << (path ? path : "null");
            EXPECT_EQ(ap_errno, code);
            EXPECT_EQ(errno, static_cast<int>(code));
        }
        // Return codes alone do not say which check refused the path; the error trace does, by
        // showing the device numbers or the stat failure.
        for (auto [path, text] : {Traced{"/dev/tcp", "pathname = /dev/tcp; major() = 0x29; minor() = 0x0"},
                                  Traced{"/dev/none", "stat() on pathname failed"}}) {
            TraceCapture capture(AP_TRACE_ERRORS);
            EXPECT_EQ(ap_open(path, 0), -1);
            EXPECT_NE(capture.text().find(text), std::string::npos) << capture.text();
        }
        EXPECT_EQ(host.next_fd, 5) << "nothing was opened";
    }
    // The path is now the accepted one, so this EINVAL comes from pushing the module. The trace
    // text tells it apart from the EINVAL given for a wrong device.
    host.push_errno = EINVAL;
    for (bool combined : {false, true}) {
        host.combine_calls(combined);
        TraceCapture capture(AP_TRACE_ERRORS);
        EXPECT_EQ(ap_open("/dev/stackmux", 0), -1);
        EXPECT_EQ(ap_errno, static_cast<unsigned long>(EINVAL));
        EXPECT_NE(capture.text().find("ioctl(I_PUSH) on Flow Control Module failed"), std::string::npos)
            << capture.text();
    }
}

TEST(Endpoints, OpenRecordsTheEndpointAndItsNonBlockingMode) {
    PlayedHost host;
    int before = ag_gcb.cepcnt;
    int blocking = ap_open("/dev/stackmux", 0);
    int non_blocking = ap_open("/dev/stackmux", O_NDELAY);
    ASSERT_GE(blocking, 0);
    ASSERT_GE(non_blocking, 0);
    EXPECT_EQ(ag_gcb.cepcnt, before + 2);
    EXPECT_EQ(lookup(blocking)->env.ap_stream_flags, 0);
    assoc::Ecb* ecb = lookup(non_blocking);
    // O_NDELAY passed to ap_open ends up as AP_NONBLOCK in the endpoint's stream flags, while an
    // open with 0 leaves them 0.
    EXPECT_EQ(ecb->env.ap_stream_flags, AP_NONBLOCK);
    EXPECT_TRUE(ecb->env.has(AP_STREAM_FLAGS));
    EXPECT_EQ(ecb->env.ap_state, AP_UNBOUND);
    EXPECT_STREQ(ecb->pathname, "/dev/stackmux");
    EXPECT_EQ(ap_close(blocking), 0);
    EXPECT_EQ(ap_close(non_blocking), 0);
    EXPECT_EQ(ag_gcb.cepcnt, before);
    EXPECT_EQ(host.closed, (std::vector<int>{blocking, non_blocking}));
}

// Covers two failures that strike when a descriptor already exists: a refused push and a number
// too large for the endpoint table. Both must close the descriptor, or it would leak.
TEST(Endpoints, FailuresAfterTheOpenCloseTheDescriptor) {
    PlayedHost host;
    host.push_errno = ENOSR;
    int fd = host.next_fd;
    EXPECT_EQ(ap_open("/dev/stackmux", 0), -1);
    EXPECT_EQ(ap_errno, static_cast<unsigned long>(ENOSR));
    EXPECT_EQ(lookup(fd), nullptr);
    host.push_errno = 0;

    // Clearing push_errno above leaves the number as the only cause of failure. A descriptor equal
    // to maxcn is already out of range, so the highest usable one is maxcn - 1.
    host.next_fd = ag_gcb.maxcn;
    EXPECT_EQ(ap_open("/dev/stackmux", 0), -1);
    EXPECT_EQ(ap_errno, static_cast<unsigned long>(EMFILE));
    EXPECT_EQ(host.closed, (std::vector<int>{fd, ag_gcb.maxcn}));
}

TEST(Endpoints, ARecordLeftByAPlainCloseIsReusedClean) {
    PlayedHost host;
    int fd = host.endpoint_in(AP_DATA_TRANSFER);
    // set_pending takes no descriptor; it marks the endpoint that endpoint_in has just set up. The
    // mark is also counted in pending_events, which is why that counter is read afterwards.
    assoc::set_pending(assoc::ecb_flag::abort_pending);
    int endpoints = ag_gcb.cepcnt;
    short pending = ag_gcb.pending_events;
    host.next_fd = fd;  // the descriptor was closed behind the library's back
    ASSERT_EQ(ap_open("/dev/stackmux", 0), fd);
    // The stale record was already counted, so reopening its descriptor must not raise cepcnt
    // again. Its pending mark has to be given back, lowering pending_events by one.
    EXPECT_EQ(ag_gcb.cepcnt, endpoints);
    EXPECT_EQ(ag_gcb.pending_events, pending - 1);
    EXPECT_EQ(lookup(fd)->flags, 0u);
    EXPECT_EQ(lookup(fd)->env.ap_state, AP_UNBOUND);
    host.next_fd = fd + 1;
}

TEST(Endpoints, CloseAbortsAnAssociationButNotAnIdleEndpoint) {
    PlayedHost host;
    int idle = host.endpoint_in(AP_IDLE);
    EXPECT_EQ(ap_close(idle), 0);
    EXPECT_TRUE(host.put.empty());

    int associated = host.endpoint_in(AP_DATA_TRANSFER);
    assoc::set_pending(assoc::ecb_flag::event_pending);
    short pending = ag_gcb.pending_events;
    EXPECT_EQ(ap_close(associated), 0);
    ASSERT_EQ(host.put.size(), 1u);
    EXPECT_EQ(host.flushed, std::vector<int>{associated});
    // The abort is a 14-octet control part with no data. Octets 2 and 3 hold the event, 0x2420,
    // which the event maps pair with A_PABORT_REQ.
    EXPECT_EQ(shown(host.put[0].control), shown(hex("88 00 24 20 00 00 00 00 00 00 00 00 00 FF")));
    EXPECT_TRUE(host.put[0].data.empty());
    EXPECT_EQ(host.put[0].flags, RS_HIPRI);
    EXPECT_EQ(ag_gcb.pending_events, pending - 1) << "a closed endpoint holds nothing";
}

TEST(Endpoints, CloseRefusesWhatNamesNoEndpointAndReportsAFailedClose) {
    PlayedHost host;
    // 99 has no endpoint here, -1 is negative and 1 << 30 lies far beyond the table, so the
    // descriptor must be range-checked before it is used as an index.
    for (int fd : {99, -1, 1 << 30}) {
        EXPECT_EQ(ap_close(fd), -1);
        EXPECT_EQ(ap_errno, AP_BADF);
    }
    EXPECT_STREQ(ap_error(), "Not a presentation service endpoint");

    int fd = host.endpoint_in(AP_UNBOUND);
    host.close_errno = EIO;
    EXPECT_EQ(ap_close(fd), -1);
    EXPECT_EQ(ap_errno, static_cast<unsigned long>(EIO));
    // The endpoint record is gone even though the close failed with EIO, so the caller cannot go
    // on using the descriptor as an endpoint.
    EXPECT_EQ(lookup(fd), nullptr);
}

TEST(Endpoints, TheLibraryAbortUpEndsInIdleWithTheEngineAbortsReasons) {
    PlayedHost host;
    int fd = host.endpoint_in(AP_DATA_TRANSFER);
    assoc::Ecb* ecb = lookup(fd);
    assoc::set_pending(assoc::ecb_flag::abort_pending);
    assoc::set_pending(assoc::ecb_flag::event_pending);
    // Read after both marks are set, so the count includes them and must fall by two once the
    // abort is delivered and the connection cleaned.
    short pending = ag_gcb.pending_events;
    unsigned long sptype = 0;
    ap_cdata_t cdata{};
    unsigned char room[8];
    // The length of 5 and the AP_MORE below are deliberately not the expected results; finding 0
    // in both afterwards proves they were written.
    ap_ubuf_t ubuf{sizeof room, 5, room};
    int flags = AP_MORE;
    {
        TraceCapture capture(AP_TRACE_INTERNAL);
        assoc::pabort_up(&sptype, &cdata, &ubuf, &flags);
        const std::string text = capture.text();
        std::size_t at = text.find("-> ai_pabort_up()");
        auto pointer = [](const void* p) { return fmt::sprintf("0x%X", reinterpret_cast<std::uintptr_t>(p)); };
        for (const std::string& line :
             {" >  fd = " + std::to_string(fd), " >  sptype = " + pointer(&sptype), " >  cdata = " + pointer(&cdata),
              " >  ubuf = " + pointer(&ubuf), " >  flags = " + pointer(&flags), std::string(" >  ap_state = 0x7")}) {
            // Each search starts where the last one matched, which enforces the order; once one
            // fails, at is npos and the rest fail too. The newline makes the whole value match, so
            // fd = 5 is not found in fd = 53.
            at = text.find(line + "\n", at);
            EXPECT_NE(at, std::string::npos) << "entry lines in turn: " << line << "\n" << text;
        }
    }
    assoc::clean_conn();
    EXPECT_EQ(sptype, A_PABORT_IND);
    EXPECT_EQ(cdata.pabort_ind.src, 2);
    EXPECT_EQ(cdata.pabort_ind.rsn, 0);
    EXPECT_EQ(cdata.pabort_ind.evt, AP_ABSENT);
    EXPECT_EQ(ubuf.len, 0u);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(ecb->env.ap_state, AP_IDLE);
    EXPECT_EQ(ag_gcb.pending_events, pending - 2);
    EXPECT_FALSE(ecb->has(assoc::ecb_flag::abort_pending));
}

TEST(Endpoints, DataNodeListsKeepTheirOrder) {
    // An empty list is a head linked to itself in both directions. Nodes come out in the order
    // they were put in, and taking the last one restores those self-links.
    assoc::DataNode head{&head, &head};
    EXPECT_EQ(assoc::get_dnode(&head), nullptr);
    assoc::DataNode first{}, second{};
    assoc::put_dnode(&head, &first);
    assoc::put_dnode(&head, &second);
    EXPECT_EQ(assoc::get_dnode(&head), &first);
    EXPECT_EQ(assoc::get_dnode(&head), &second);
    EXPECT_EQ(assoc::get_dnode(&head), nullptr);
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.prev, &head);
}

}  // namespace
}  // namespace kesta::test
