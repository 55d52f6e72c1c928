// One association on each network (connect, associate, one P-DATA each way, release), first counted, then run
// again on a fresh stack for each allocation it makes, that allocation alone failing. Whatever fails, the
// association completes, is refused or is aborted, both users learn which, the engine goes on, and every pool, list
// and table is back at its count once the users have gone.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <kesta/assoc.h>
#include <poll.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/streams/message_block.h"
#include "stack_in_harness.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using streams::Allocator;

/// The result of an A-RELEASE response that accepts the release, as the library numbers it.
constexpr long affirmative = 1;

enum class Outcome { none, completed, refused, aborted };

const char* said(Outcome outcome) {
    switch (outcome) {
    case Outcome::none: return "nothing";
    case Outcome::completed: return "completed";
    case Outcome::refused: return "refused";
    case Outcome::aborted: return "aborted";
    }
    return "";
}

/// What one user of the association saw.
struct Side {
    int fd = -1;
    Outcome outcome = Outcome::none;
    bool indicated = false;  ///< The responder was offered the association.
    std::string story;       ///< What it received and what failed it, in order.
    bool finished() const { return outcome != Outcome::none; }
};

/// Both users' view of one association.
struct Association {
    Side caller;
    Side responder;
    int waits_without_end = 0;
};

void set_objid(objid_t& objid, const Octets& encoding) {
    objid = {};
    objid.length = static_cast<long>(encoding.size());
    std::memcpy(objid.b.short_buf, encoding.data(), encoding.size());
}

/// The two users, their endpoints and what each does with what it receives.
class Users {
public:
    explicit Users(StackInHarness& stack)
        : stack_(stack),
          caller_address_("c4", stack.local_nsap()),
          responder_address_("s4", stack.local_nsap()),
          called_address_("s4", stack.remote_nsap()) {
        set_objid(context_name_, hex("06 03 88 37 01"));
        set_objid(abstract_syntax_, hex("06 03 88 37 02"));
        set_objid(transfer_syntax_, hex("06 02 51 01"));
    }

    /// Runs the association to its end and closes both endpoints.
    Association run() {
        Association association;
        Side& caller = association.caller;
        Side& responder = association.responder;
        responder.fd = endpoint(responder_address_, AP_RESPONDER);
        if (responder.fd < 0) refused(responder, "endpoint");
        caller.fd = endpoint(caller_address_, AP_INITIATOR);
        if (caller.fd < 0 || !propose(caller.fd)) {
            refused(caller, "endpoint");
        } else {
            ap_cdata_t cdata{};
            if (ap_snd(caller.fd, A_ASSOC_REQ, &cdata, nullptr, 0) != 0) refused(caller, "ap_snd");
        }
        while (!caller.finished() || (responder.indicated && !responder.finished())) {
            if (!stack_.library->drive_until([&] { return has_news(caller) || has_news(responder); })) break;
            if (has_news(responder)) take(responder, false);
            if (has_news(caller)) take(caller, true);
        }
        for (Side* side : {&caller, &responder})
            if (side->fd >= 0) ap_close(side->fd);
        // What the closes set going runs now; what only the clock brings about later is no part of the association.
        stack_.library->run_ready();
        association.waits_without_end = stack_.library->waits_without_end;
        return association;
    }

private:
    static void refused(Side& side, const char* call) {
        side.story += std::string{" "} + call + ": " + ap_error();
        side.outcome = Outcome::refused;
    }

    int endpoint(PresentationAddress& address, long role) {
        const int fd = ap_open("/dev/stackmux", O_RDWR);
        if (fd < 0) return -1;
        if (ap_init_env(fd, nullptr, 0) != 0 ||
            ap_set_env(fd, AP_ROLE_ALLOWED, static_cast<unsigned long>(role)) != 0 ||
            ap_set_env(fd, AP_BIND_PADDR, address.attribute()) != 0) {
            ap_close(fd);
            return -1;
        }
        return fd;
    }

    bool propose(int fd) {
        objid_t* transfers[] = {&transfer_syntax_};
        ap_cdl_item_t item{1, &abstract_syntax_, 1, transfers};
        ap_cdl_t list{1, &item};
        return ap_set_env(fd, AP_CNTX_NAME, reinterpret_cast<unsigned long>(&context_name_)) == 0 &&
               ap_set_env(fd, AP_PCDL, reinterpret_cast<unsigned long>(&list)) == 0 &&
               ap_set_env(fd, AP_REM_PADDR, called_address_.attribute()) == 0;
    }

    bool has_news(const Side& side) {
        if (side.fd < 0 || side.finished()) return false;
        pollfd entry{side.fd, POLLIN | POLLPRI, 0};
        return ap_poll(&entry, 1, 0) > 0;
    }

    /// Takes one primitive whole and answers it as the script says.
    void take(Side& side, bool calling) {
        unsigned long sptype = 0;
        ap_cdata_t cdata{};
        Octets data(1 << 16);
        ap_ubuf_t ubuf{static_cast<unsigned>(data.size()), 0, data.data()};
        int flags = 0;
        do {
            if (ap_rcv(side.fd, &sptype, &cdata, &ubuf, &flags) != 0) {
                side.story += std::string{" ap_rcv: "} + ap_error();
                side.outcome = Outcome::aborted;
                return;
            }
        } while (flags & AP_MORE);
        side.story += fmt::format(" {:#x}", sptype);
        switch (sptype) {
        case A_ASSOC_IND:
            side.indicated = true;
            if (!accept_every_context(side.fd)) return failed(side, "ap_set_env");
            return answer(side, A_ASSOC_RSP);
        case A_ASSOC_CNF:
            if (cdata.assoc_cnf.res != 0) {
                side.outcome = Outcome::refused;
                return;
            }
            return send_data(side);
        case P_DATA_IND: return calling ? answer(side, A_RELEASE_REQ) : send_data(side);
        case A_RELEASE_IND: {
            ap_cdata_t reply{};
            reply.release_rsp.res = affirmative;
            if (ap_snd(side.fd, A_RELEASE_RSP, &reply, nullptr, 0) != 0) return failed(side, "ap_snd");
            break;
        }
        case A_RELEASE_CNF: break;
        case A_ABORT_IND:
        case A_PABORT_IND: side.outcome = Outcome::aborted; return;
        default: return failed(side, "unexpected");
        }
        if (!side.finished()) side.outcome = Outcome::completed;
    }

    void answer(Side& side, unsigned long sptype) {
        ap_cdata_t cdata{};
        if (ap_snd(side.fd, sptype, &cdata, nullptr, 0) != 0) failed(side, "ap_snd");
    }

    void failed(Side& side, const char* call) {
        side.story += std::string{" "} + call + ": " + ap_error();
        abort(side);
    }

    void send_data(Side& side) {
        // User data fully encoded (ISO 8823-1): [APPLICATION 1] { PDV-list { context 1, octet-aligned [1] 2A } }.
        Octets value = hex("61 08 30 06 02 01 01 81 01 2A");
        ap_ubuf_t ubuf{static_cast<unsigned>(value.size()), static_cast<unsigned>(value.size()), value.data()};
        if (ap_snd(side.fd, P_DATA_REQ, nullptr, &ubuf, 0) != 0) failed(side, "ap_snd");
    }

    /// What a user does when the library fails it: abort whatever is left, and count the association aborted.
    void abort(Side& side) {
        ap_cdata_t cdata{};
        ap_snd(side.fd, A_ABORT_REQ, &cdata, nullptr, 0);
        side.outcome = Outcome::aborted;
    }

    bool accept_every_context(int fd) {
        ap_cdl_t proposed{};
        if (ap_get_env(fd, AP_PCDL, &proposed) != 0) return false;
        std::vector<ap_cdrl_item_t> results;
        for (int i = 0; i < proposed.size_ap_cdl; ++i) results.push_back({0, proposed.m_ap_cdl[i].m_t_sytx[0], 0});
        ap_cdrl_t answer{static_cast<int>(results.size()), results.data()};
        const bool set = ap_set_env(fd, AP_PCDRL, reinterpret_cast<unsigned long>(&answer)) == 0;
        ap_free(AP_PCDL, &proposed);
        return set;
    }

    StackInHarness& stack_;
    PresentationAddress caller_address_;
    PresentationAddress responder_address_;
    PresentationAddress called_address_;
    objid_t context_name_{}, abstract_syntax_{}, transfer_syntax_{};
};

/// Whether both users learned one and the same end.
::testing::AssertionResult both_learned_the_end(const Association& a) {
    const auto failure = [&](const char* why) {
        return ::testing::AssertionFailure() << why << ": caller " << said(a.caller.outcome) << " (" << a.caller.story
                                             << "), responder " << (a.responder.indicated ? "offered it and " : "")
                                             << said(a.responder.outcome) << " (" << a.responder.story << ")";
    };
    if (a.waits_without_end != 0) return failure("a user was left waiting");
    if (!a.caller.finished()) return failure("the caller never learned the end");
    if (a.responder.indicated && !a.responder.finished()) return failure("the responder never learned the end");
    if (a.caller.outcome == Outcome::completed && a.responder.outcome != Outcome::completed)
        return failure("only the caller saw it complete");
    return ::testing::AssertionSuccess();
}

/// A fresh stack on which one association has already run, so that what the first one alone builds is in place.
std::unique_ptr<StackInHarness> warmed_stack(Network network) {
    auto stack = std::make_unique<StackInHarness>(network);
    if (stack->failure().empty()) {
        const Association first = Users{*stack}.run();
        stack->library->settle();
        EXPECT_EQ(first.caller.outcome, Outcome::completed)
            << name_of(network) << ": caller" << first.caller.story << "; responder" << first.responder.story << "\n"
            << testing::PrintToString(stack->log());
    }
    return stack;
}

/// Runs one association, then lets the stack wind it down (with the clock, where a layer ends a connection with a
/// timer) until the engine holds again what it held before: the allocations of that time are the association's as
/// well; those of the idle clock after it are not.
Association associate_and_wind_down(StackInHarness& stack, const EngineHoldings& before) {
    Association association = Users{stack}.run();
    stack.library->drive_until([&] { return stack.holdings() == before; });
    return association;
}

/// One association run on a fresh stack, and what the engine held before and after it.
struct Attempt {
    Association association;
    EngineHoldings before;
    EngineHoldings after;
    bool engine_running = true;
    std::vector<std::string> stops;
};

/// One association on a warmed stack, with allocation `nth` of the kind failing (none for 0).
Attempt associate(Network network, Allocator allocator, std::size_t nth) {
    const streams::BlockCensus blocks = streams::block_census();
    Attempt run;
    {
        auto stack = warmed_stack(network);
        EXPECT_EQ(stack->failure(), "");
        run.before = stack->holdings();
        if (nth > 0) streams::fail_allocations(allocator, 1, nth - 1);
        run.association = associate_and_wind_down(*stack, run.before);
        stack->harness.stop_failing();
        stack->library->settle();
        run.after = stack->holdings();
        run.engine_running = stack->engine_running();
        run.stops = stack->stops();
    }
    EXPECT_EQ(streams::block_census(), blocks) << "message blocks outlived the stack";
    return run;
}

std::size_t allocations_of_one_association(Network network, Allocator allocator) {
    auto stack = warmed_stack(network);
    const EngineHoldings holdings = stack->holdings();
    const AllocationCounts before = allocations_asked_now();
    const Association association = associate_and_wind_down(*stack, holdings);
    EXPECT_EQ(association.caller.outcome, Outcome::completed);
    return allocations_asked_now()[static_cast<std::size_t>(allocator)] - before[static_cast<std::size_t>(allocator)];
}

const char* kind_name(Allocator allocator) {
    switch (allocator) {
    case Allocator::message_blocks: return "message blocks";
    case Allocator::kernel_memory: return "kernel memory";
    case Allocator::sub_allocation: return "DOM memory";
    }
    return "";
}

/// What every run must show, whichever allocation failed.
void expect_a_clean_end(const Attempt& run) {
    EXPECT_TRUE(both_learned_the_end(run.association));
    EXPECT_TRUE(run.engine_running);
    EXPECT_EQ(run.stops, std::vector<std::string>{});
    EXPECT_EQ(shown(run.after), shown(run.before))
        << "caller" << run.association.caller.story << "; responder" << run.association.responder.story;
}

int failures_so_far() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

/// A sweep goes on past a failing allocation, up to this many.
constexpr std::size_t most_failures_shown = 12;

/// A sweep runs in this many shares, each over one range of the association's allocations, side by side. Each
/// allocation costs a stack built, warmed by one association and settled twice over ten minutes of its clock: a
/// tenth of a second under the sanitizers, so that the five hundred of a larger network are minutes of work.
constexpr std::size_t shares = 8;

struct Case {
    Network network;
    Allocator allocator;
    std::size_t share;  ///< Of the `shares`, from 0.
};

/// The cases of every network and kind of allocation, in every share.
std::vector<Case> every_case() {
    std::vector<Case> cases;
    for (Network network : {Network::rfc1006, Network::lan_loop, Network::x25_loop})
        for (Allocator allocator : {Allocator::message_blocks, Allocator::kernel_memory, Allocator::sub_allocation})
            for (std::size_t share = 0; share < shares; ++share) cases.push_back({network, allocator, share});
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    static constexpr std::array networks{"Rfc1006", "LanLoop", "X25Loop"};
    static constexpr std::array kinds{"MessageBlocks", "KernelMemory", "DomMemory"};
    return fmt::format("{}{}Share{}Of{}", networks[static_cast<std::size_t>(info.param.network)],
                       kinds[static_cast<std::size_t>(info.param.allocator)], info.param.share + 1, shares);
}

class AllocationFailure : public ::testing::TestWithParam<Case> {};

TEST_P(AllocationFailure, EachAllocationOfOneAssociationFailingInTurnEndsItCleanly) {
    const auto [network, allocator, share] = GetParam();
    const Attempt clean = associate(network, allocator, 0);
    ASSERT_TRUE(both_learned_the_end(clean.association));
    ASSERT_EQ(clean.association.caller.outcome, Outcome::completed);
    ASSERT_EQ(shown(clean.after), shown(clean.before));
    const std::size_t count = allocations_of_one_association(network, allocator);
    RecordProperty("allocations", static_cast<int>(count));
    // This share's allocations: first to last, counted from 1.
    const std::size_t first = count * share / shares + 1;
    const std::size_t last = count * (share + 1) / shares;
    std::printf("%s: %zu allocations of %s, %zu to %zu failing here\n", std::string{name_of(network)}.c_str(), count,
                kind_name(allocator), first, last);
    int completed = 0, refused = 0, aborted = 0;
    std::vector<std::size_t> failing;
    for (std::size_t nth = first; nth <= last; ++nth) {
        SCOPED_TRACE(testing::Message() << name_of(network) << ", " << kind_name(allocator) << " " << nth << " of "
                                        << count << " failing");
        const int failures_before = failures_so_far();
        const Attempt run = associate(network, allocator, nth);
        expect_a_clean_end(run);
        switch (run.association.caller.outcome) {
        case Outcome::completed: ++completed; break;
        case Outcome::refused: ++refused; break;
        default: ++aborted; break;
        }
        if (failures_so_far() != failures_before) failing.push_back(nth);
        if (failing.size() >= most_failures_shown) break;
    }
    EXPECT_EQ(failing, std::vector<std::size_t>{});
    std::printf("%s, %s: %d completed, %d refused, %d aborted\n", std::string{name_of(network)}.c_str(),
                kind_name(allocator), completed, refused, aborted);
}

INSTANTIATE_TEST_SUITE_P(EveryNetwork, AllocationFailure, ::testing::ValuesIn(every_case()), case_name);

/// Allocations whose failure once left a user waiting for ever, or the engine reading freed memory, as the sweep
/// counted them when they were found.
struct Finding {
    Network network;
    Allocator allocator;
    std::size_t nth;
    const char* what;
};
constexpr Finding findings[] = {
    {Network::rfc1006, Allocator::message_blocks, 25, "TCP's T_BIND_ACK to the calling side found no block"},
    {Network::rfc1006, Allocator::message_blocks, 30, "the T_BIND_REQ for an incoming connection found no block"},
    {Network::rfc1006, Allocator::message_blocks, 34, "the T_CAPABILITY_REQ for an incoming connection found none"},
    {Network::rfc1006, Allocator::message_blocks, 42, "the CC found no block"},
    {Network::rfc1006, Allocator::message_blocks, 92, "a DT found no block"},
    {Network::rfc1006, Allocator::message_blocks, 197, "the DT of the release found no block"},
    {Network::lan_loop, Allocator::message_blocks, 0, "a DR sent to this node's own NSAP was answered at once"},
    {Network::x25_loop, Allocator::kernel_memory, 1, "the timer driver could not arm its clock's next run"},
};

TEST(AllocationFailureFindings, EachEndsCleanly) {
    for (const Finding& finding : findings) {
        SCOPED_TRACE(testing::Message() << name_of(finding.network) << ", " << kind_name(finding.allocator) << " "
                                        << finding.nth << ": " << finding.what);
        expect_a_clean_end(associate(finding.network, finding.allocator, finding.nth));
    }
}

}  // namespace
}  // namespace kesta::test
