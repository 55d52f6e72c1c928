// The RFC 1006 listener of a stack built from the shipped configuration (a listener and a pool of 32 TCP streams),
// under a thousand visits of the kinds a port scan and a broken or hostile peer make: connections closed at once,
// silent ones, garbage, TPKTs whose CR is bad or cut short, CRs followed by a reset or by garbage, peers that end
// their sending side, and some held half-open while the others run; then a crowd of three times the pool at once.
// Afterwards the operator's reports show every pool, entity and SAP back at its starting count, all 32 streams of
// the pool take a connection at once, and an association passes. Association requests that a hostile peer shaped
// cost the responder only their own association, and a responder whose endpoint cannot be freed of a failed one
// opens it again.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../engine/presentation/ber_elements.h"
#include "rfc1006_peer.h"
#include "stack_census.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using namespace std::chrono_literals;

constexpr int visits = 1000;
/// Connections made at the same time by the visitors, beside those held half-open.
constexpr int visitors = 8;
/// Connections held open all along: silent, with a TPKT begun, or with a CR answered and nothing after it.
constexpr int held_half_open = 12;

/// The TSEL on which assoc_echo waits; a CR for it reaches the session entity.
constexpr std::string_view served_tsel = "s";
/// A TSEL that nothing serves; a CR for it is answered with a DR.
constexpr std::string_view unserved_tsel = "zz";

/// TPKTs with a CR that the method must refuse, each for a reason of its own.
const std::array bad_connect_requests{
    hex("03 00 00 07 02 F0 80"),                                         // a DT before any CR
    hex("03 00 00 14 1F E0 00 00 12 34 00 C1 01 63 C2 01 73 C0 01 0B"),  // LI past the TPKT
    hex("03 00 00 0A 05 E0 00 00 12 34"),                                // LI 5, less than the fixed part
    hex("03 00 00 0E 09 E0 00 00 12 34 00 C2 C8 73"),                    // a parameter longer than the TPDU
    hex("03 00 00 0E 09 E0 00 00 12 34 40 C0 01 0B"),                    // class 4 over TCP
    hex("03 00 00 0E 09 E0 00 00 12 34 00 C0 01 FF"),                    // a TPDU size that names none
    hex("03 00 00 03"),                                                  // a TPKT shorter than its header
    hex("03 00 FF FF 7F E0"),                                            // a TPKT of 65535 octets that never comes
    hex("04 00 00 14 0F E0 00 00 12 34 00 C1 01 63 C2 01 73 C0 01 0B"),  // a version that RFC 1006 lacks
    hex("03 00 00 08 03 D0 00 00"),                                      // a CC nobody asked for
    hex("03 00 00 0B 06 80 00 00 12 34 00"),                             // a DR before the CR
};

/// The kinds of visit.
enum class Kind {
    close_at_once,
    silent,
    garbage,
    bad_cr,
    truncated_cr,
    cr_then_reset,
    cr_then_garbage,
    half_closed,  ///< Ends its sending side, with or without a CR first, and waits for the stack to end the rest.
    count
};

/// What the visits saw, by kind and by what came back.
class Tally {
public:
    void count(Kind kind, const std::string& outcome) {
        const std::scoped_lock lock{mutex_};
        ++seen_[static_cast<int>(kind)][outcome];
    }
    int of(Kind kind, const std::string& outcome) const {
        const std::scoped_lock lock{mutex_};
        auto found = seen_.find(static_cast<int>(kind));
        if (found == seen_.end()) return 0;
        auto times = found->second.find(outcome);
        return times == found->second.end() ? 0 : times->second;
    }
    std::string shown() const {
        const std::scoped_lock lock{mutex_};
        std::string text;
        for (const auto& [kind, outcomes] : seen_) {
            text += "kind " + std::to_string(kind) + ":";
            for (const auto& [outcome, times] : outcomes) text += " " + outcome + " " + std::to_string(times);
            text += "\n";
        }
        return text;
    }

private:
    mutable std::mutex mutex_;
    std::map<int, std::map<std::string, int>> seen_;
};

std::string outcome_of(const Octets& answer) {
    switch (code_of(answer)) {
    case tpdu_code::connection_confirm: return "CC";
    case tpdu_code::disconnect_request: return "DR";
    default: return answer.empty() ? "none" : "other";
    }
}

/// One visit of its kind; `random` shapes its garbage and where a CR is cut.
void visit(std::uint16_t port, Kind kind, std::mt19937& random, Tally& tally) {
    RawPeer connection{port};
    if (!connection.connected()) {
        tally.count(kind, "unconnected");
        return;
    }
    const Octets request = connect_request(served_tsel);
    switch (kind) {
    case Kind::close_at_once: break;
    case Kind::silent: std::this_thread::sleep_for(std::chrono::milliseconds(random() % 50)); break;
    case Kind::garbage: {
        Octets garbage(1 + random() % 600);
        for (auto& octet : garbage) octet = static_cast<std::uint8_t>(random());
        connection.send(garbage);
        break;
    }
    case Kind::bad_cr: {
        connection.send(bad_connect_requests[random() % bad_connect_requests.size()]);
        tally.count(kind, outcome_of(connection.next_tpkt()));
        return;
    }
    case Kind::truncated_cr:
        connection.send(OctetSpan{request}.first(1 + random() % (request.size() - 1)));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
        break;
    case Kind::cr_then_reset:
        connection.send(request);
        if (random() % 2 == 0) tally.count(kind, outcome_of(connection.next_tpkt()));
        connection.reset();
        return;
    case Kind::cr_then_garbage: {
        connection.send(request);
        tally.count(kind, outcome_of(connection.next_tpkt()));
        Octets garbage(1 + random() % 100);
        for (auto& octet : garbage) octet = static_cast<std::uint8_t>(random());
        connection.send(garbage);
        return;
    }
    case Kind::half_closed:
        if (random() % 2 == 0) connection.send(request);
        connection.end_sending();
        tally.count(kind, connection.ended_by_stack() ? "ended by the stack" : "left open");
        return;
    case Kind::count: break;
    }
    tally.count(kind, "done");
}

/// How many of the connections the stack ends within `patience`, whatever it sends before.
int ended_within(const std::vector<std::unique_ptr<RawPeer>>& connections, std::chrono::milliseconds patience) {
    std::vector<pollfd> watched;
    for (const auto& connection : connections) watched.push_back({connection->descriptor(), POLLIN, 0});
    std::vector<bool> ended(connections.size());
    for (auto until = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < until;) {
        if (poll(watched.data(), watched.size(), 100) <= 0) continue;
        for (std::size_t index = 0; index < watched.size(); ++index) {
            if (watched[index].revents == 0) continue;
            ended[index] = connections[index]->ended_by_stack();
            if (ended[index]) watched[index].fd = -1;
        }
    }
    return static_cast<int>(std::ranges::count(ended, true));
}

class Rfc1006Scan : public testing::Test {
protected:
    void SetUp() override {
        auto failed = node.start();
        ASSERT_FALSE(failed) << *failed;
        echo = start_echo();
        ASSERT_TRUE(file_shows(node.host.root, "/assoc_echo.out", {"waiting for associations"}))
            << node.host.root.read("/assoc_echo.err").value_or("");
    }

    void TearDown() override {
        if (echo > 0) {
            kill(echo, SIGTERM);
            waitpid(echo, nullptr, 0);
        }
        end_daemon(std::exchange(node.daemon, 0));
        EXPECT_EQ(node.host.stop(), 0) << "the host did not end cleanly";
    }

    /// Starts the responder that the tests call.
    virtual pid_t start_echo() {
        return spawn_program(node.host.root, build_path("usr/bin/assoc_echo"), {"s/s/s/rk6"}, "assoc_echo");
    }

    /// Waits, for a bounded time, until the engine holds no more than `baseline` did; the last census taken.
    std::optional<EngineCensus> settled(const EngineCensus& baseline) {
        std::optional<EngineCensus> census;
        for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(200ms)) {
            census = take_census();
            if (census && census->holds_what(baseline)) break;
        }
        return census;
    }

    std::string log() const { return node.host.root.read("/var/log/stackhost.log").value_or(""); }

    ShippedNode node;
    const std::uint16_t port = node.port;
    pid_t echo = 0;
};

TEST_F(Rfc1006Scan, AThousandScansHalfOpenAndGarbageConnectionsLeaveThePoolWhole) {
    std::string why;
    const auto baseline = take_census(&why);
    ASSERT_TRUE(baseline) << why;

    // Some connections are held half-open all along: silent, with a TPKT begun, or with a CR that the stack
    // answered and nothing after it.
    std::vector<std::unique_ptr<RawPeer>> held;
    for (int index = 0; index < held_half_open; ++index) {
        auto connection = std::make_unique<RawPeer>(port);
        ASSERT_TRUE(connection->connected());
        if (index % 3 == 1) connection->send(hex("03 00 00"));
        if (index % 3 == 2) {
            connection->send(connect_request(served_tsel));
            EXPECT_EQ(code_of(connection->next_tpkt()), tpdu_code::connection_confirm) << index;
        }
        held.push_back(std::move(connection));
    }
    // The census sees what they hold.
    const auto during = take_census(&why);
    ASSERT_TRUE(during) << why;
    EXPECT_FALSE(during->holds_what(*baseline)) << during->shown();

    Tally tally;
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int visitor = 0; visitor < visitors; ++visitor) {
        threads.emplace_back([&, visitor] {
            std::mt19937 random{static_cast<std::mt19937::result_type>(visitor)};
            for (int index = next++; index < visits; index = next++)
                visit(port, static_cast<Kind>(index % static_cast<int>(Kind::count)), random, tally);
        });
    }
    for (auto& thread : threads) thread.join();
    // The held ones end half by a reset, half in order.
    for (std::size_t index = 0; index < held.size(); ++index)
        if (index % 2 == 0) held[index]->reset();
    held.clear();

    // No visit found the listener closed, every bad CR was refused without a CC, and CRs for the served TSEL were
    // confirmed.
    for (int kind = 0; kind < static_cast<int>(Kind::count); ++kind)
        EXPECT_EQ(tally.of(static_cast<Kind>(kind), "unconnected"), 0) << tally.shown();
    EXPECT_EQ(tally.of(Kind::bad_cr, "CC"), 0) << tally.shown();
    EXPECT_GT(tally.of(Kind::cr_then_garbage, "CC"), 0) << tally.shown();
    EXPECT_EQ(tally.of(Kind::half_closed, "left open"), 0) << tally.shown();

    std::printf("what the visits saw:\n%s", tally.shown().c_str());
    std::fflush(stdout);
    const auto after = settled(*baseline);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->holds_what(*baseline)) << "before:\n" << baseline->shown() << "after:\n" << after->shown();
    EXPECT_EQ(log().find("KESTA CRASH"), std::string::npos);

    // Three times as many connections at once as the pool has streams: those the pool cannot take are ended by the
    // stack, the others wait silent until the peer goes.
    {
        std::vector<std::unique_ptr<RawPeer>> crowd;
        for (int index = 0; index < 3 * shipped_pool_size; ++index)
            crowd.push_back(std::make_unique<RawPeer>(port, 10ms));
        EXPECT_EQ(ended_within(crowd, 3s), 2 * shipped_pool_size);
    }
    const auto after_crowd = settled(*baseline);
    ASSERT_TRUE(after_crowd);
    EXPECT_TRUE(after_crowd->holds_what(*baseline)) << after_crowd->shown();

    // Every stream of the pool takes a connection at once, each CR for a TSEL that nothing serves answered with
    // a DR; the one after them finds no stream and is closed unanswered.
    std::vector<std::unique_ptr<RawPeer>> whole_pool;
    for (int index = 0; index < shipped_pool_size; ++index) {
        auto connection = std::make_unique<RawPeer>(port);
        connection->send(connect_request(unserved_tsel));
        EXPECT_EQ(code_of(connection->next_tpkt()), tpdu_code::disconnect_request)
            << "stream " << index << " of the pool";
        whole_pool.push_back(std::move(connection));
    }
    RawPeer one_too_many{port};
    one_too_many.send(connect_request(unserved_tsel));
    EXPECT_TRUE(one_too_many.next_tpkt().empty());
    EXPECT_TRUE(one_too_many.ended_by_stack());
    whole_pool.clear();

    // And an association passes.
    EXPECT_EQ(node.run("usr/bin/assoc_call", {"-c", "3", "-s", "1000", "c/c/c/rk6", "s/s/s/127.0.0.1"}, "assoc_call"),
              0)
        << node.host.root.read("/assoc_call.err").value_or("") << node.host.root.read("/assoc_echo.err").value_or("");
    const auto at_rest = settled(*baseline);
    ASSERT_TRUE(at_rest);
    std::printf("before:\n%safter:\n%s", baseline->shown().c_str(), at_rest->shown().c_str());
    std::fflush(stdout);
    EXPECT_TRUE(at_rest->holds_what(*baseline)) << "before:\n" << baseline->shown() << "after:\n" << at_rest->shown();
}

/// A CN (ISO 8327 clause 8.3.1) from session selector "c3" to "s", version 2, duplex, carrying `cp`.
Octets connect_spdu(const Octets& cp) {
    Octets parameters = hex("05 06 13 01 00 16 01 02  14 02 00 02  33 02 63 33  34 01 73  C1");
    parameters.push_back(static_cast<std::uint8_t>(cp.size()));  // below 255: the one-octet length
    append(parameters, cp);
    return Octets{0x0D, static_cast<std::uint8_t>(parameters.size())} + parameters;
}

/// A CP to assoc_echo (ISO 8823 clause 8.2) that proposes ISO 8650's context as 1 and the samples' abstract
/// syntax 2.999.2 with the identifier whose INTEGER contents are `identifier`; its AARQ names the samples'
/// application context 2.999.1.
Octets association_request(const char* acse_identifier, const char* identifier) {
    const Octets basic = tlv(0x30, hex("06 02 51 01"));
    const Octets list = tlv(0xA4, tlv(0x30, tlv(0x02, hex(acse_identifier)) + hex("06 04 52 01 00 01") + basic) +
                                      tlv(0x30, tlv(0x02, hex(identifier)) + hex("06 03 88 37 02") + basic));
    const Octets aarq = hex("60 0B 80 02 07 80 A1 05 06 03 88 37 01");
    return cp_with(list, tlv(0x61, tlv(0x30, hex("02 01 01") + tlv(0xA0, aarq))));
}

TEST_F(Rfc1006Scan, HostileAssociationRequestsCostTheResponderOnlyTheirOwnAssociation) {
    // The provider-rejection (reason 0) of a context the stack cannot hold, in the CPA's result list.
    const Octets rejected_by_provider = hex("30 06 80 01 02 82 01 00");
    struct Case {
        const char* what;
        const char* acse_identifier;  ///< of the context of ISO 8650's abstract syntax
        const char* identifier;       ///< of the context beside it
        std::uint8_t answer;          ///< the SPDU the peer waits for; 0: it resets the connection once its CN is sent
        bool provider_rejects;        ///< the answer rejects the context beside ISO 8650's
        std::vector<const char*> then =
            {};  ///< SPDUs the peer sends at once after the answer, each a TSDU, then it resets
    };
    constexpr std::uint8_t accepted = 0x0E, aborted = 0x19;  // AC and AB SPDUs (ISO 8327-1 clause 8.3)
    // An FN carrying the RLRQ (reason normal) in ISO 8650's context 1 (ISO 8327-1 clause 8.3.9), overtaken by an AB
    // that releases the transport connection (clause 8.3.11), so that the abort meets the release's answer.
    const std::vector<const char*> release_then_abort = {"09 10 C1 0E 61 0C 30 0A 02 01 01 A0 05 62 03 80 01 00",
                                                         "19 03 11 01 03"};
    const Case cases[] = {
        {"a context -127 beside ISO 8650's", "01", "81", accepted, true},
        {"a context -81 beside ISO 8650's", "01", "AF", accepted, true},
        {"ISO 8650's context -1, which leaves ACSE no context", "FF", "03", aborted, false},
        {"a caller gone as soon as it asked", "01", "03", 0, false},
        {"a caller that aborts as soon as it asked for the release", "01", "03", accepted, false, release_then_abort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            RawPeer peer{port};
            ASSERT_TRUE(peer.connected());
            peer.send(connect_request(served_tsel));
            ASSERT_EQ(code_of(peer.next_tpkt()), tpdu_code::connection_confirm);
            peer.send(data_tpkt(connect_spdu(association_request(c.acse_identifier, c.identifier))));
            if (c.answer != 0) {
                const Octets answer = peer.next_tpkt();
                ASSERT_EQ(code_of(answer), tpdu_code::data) << shown(answer);
                ASSERT_GT(answer.size(), 7u);
                EXPECT_EQ(answer[7], c.answer) << shown(answer);
                if (c.provider_rejects) {
                    EXPECT_NE(std::ranges::search(answer, rejected_by_provider).begin(), answer.end()) << shown(answer);
                }
            }
            Octets tsdus;
            for (const char* spdu : c.then) tsdus = tsdus + data_tpkt(hex(spdu));
            if (!tsdus.empty()) peer.send(tsdus);
            peer.reset();
        }
        EXPECT_EQ(node.run("usr/bin/assoc_call", {"c/c/c/rk6", "s/s/s/127.0.0.1"}, "assoc_call"), 0)
            << node.host.root.read("/assoc_call.err").value_or("")
            << node.host.root.read("/assoc_echo.err").value_or("");
        ASSERT_EQ(waitpid(echo, nullptr, WNOHANG), 0)
            << "assoc_echo still serves: " << node.host.root.read("/assoc_echo.err").value_or("");
    }
}

TEST_F(Rfc1006Scan, AValueComesBackInTheContextItWasSentInWhateverItsIdentifier) {
    // The identifier a caller gives the samples' context is its own choice, and one above 127 takes two octets.
    for (const char* identifier : {"03", "00 C9", "7F FF"}) {
        SCOPED_TRACE(identifier);
        RawPeer peer{port};
        ASSERT_TRUE(peer.connected());
        peer.send(connect_request(served_tsel));
        ASSERT_EQ(code_of(peer.next_tpkt()), tpdu_code::connection_confirm);
        peer.send(data_tpkt(connect_spdu(association_request("01", identifier))));
        const Octets accept = peer.next_tpkt();
        ASSERT_TRUE(code_of(accept) == tpdu_code::data && accept.size() > 7 && accept[7] == 0x0E) << shown(accept);
        // A GT and a DT (ISO 8327-1 clause 8.3.10) carrying a value in that context.
        const Octets value = tlv(0x61, tlv(0x30, tlv(0x02, hex(identifier)) + tlv(0x81, hex("61 62 63"))));
        peer.send(data_tpkt(hex("01 00 01 00") + value));
        const Octets echoed = peer.next_tpkt();
        ASSERT_EQ(code_of(echoed), tpdu_code::data) << shown(echoed);
        EXPECT_EQ(shown(Octets(echoed.begin() + 7, echoed.end())), shown(hex("01 00 01 00") + value));
        peer.reset();
    }
    ASSERT_EQ(waitpid(echo, nullptr, WNOHANG), 0) << node.host.root.read("/assoc_echo.err").value_or("");
}

/// Responders with a library preloaded that fails their first A-ASSOCIATE response and the abort that follows it:
/// the endpoint cannot be freed of that association though the stack serves it.
class UnfreeableEndpoint : public Rfc1006Scan {
protected:
    pid_t start_echo() override { return start_preloaded("usr/bin/assoc_echo", {"s/s/s/rk6"}, "assoc_echo"); }

    void TearDown() override {
        for (pid_t program : others) {
            kill(program, SIGTERM);
            waitpid(program, nullptr, 0);
        }
        Rfc1006Scan::TearDown();
    }

    /// Starts a program of the build tree, its environment set through env(1).
    pid_t start_preloaded(std::string_view program, std::vector<std::string> arguments, const std::string& name) {
        // The address sanitizer wants its runtime first among the libraries; the preloaded one comes before it.
        const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> command{"LD_PRELOAD=" + build_path("tests/unfreeable_endpoint.so"),
                                         std::string{"ASAN_OPTIONS="} +
                                             (sanitizer_options ? sanitizer_options + std::string{":"} : "") +
                                             "verify_asan_link_order=0",
                                         build_path(program)};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return spawn_program(node.host.root, "/usr/bin/env", std::move(command), name);
    }

    /// Programs that a test started beside assoc_echo, ended with it.
    std::vector<pid_t> others;
};

TEST_F(UnfreeableEndpoint, TheResponderOpensItAgainSaysSoAndServesTheNextCaller) {
    auto errors = [&] { return node.host.root.read("/assoc_echo.err").value_or(""); };
    // The first caller's association fails at the responder, which cannot abort it: it closes its endpoint, so the
    // stack ends the association, and opens another.
    EXPECT_NE(node.run("usr/bin/assoc_call", {"c/c/c/rk6", "s/s/s/127.0.0.1"}, "assoc_call"), 0);
    EXPECT_TRUE(file_shows(node.host.root, "/assoc_echo.err",
                           {"sending A-ASSOCIATE response failed: Could not allocate enough memory",
                            "aborting the association failed: Could not allocate enough memory",
                            "the endpoint could not be freed of the failed association: closed it and opened it again "
                            "on s/s/s/rk6"}))
        << errors();
    EXPECT_EQ(node.run("usr/bin/assoc_call", {"c/c/c/rk6", "s/s/s/127.0.0.1"}, "assoc_call"), 0)
        << node.host.root.read("/assoc_call.err").value_or("") << errors();
    EXPECT_EQ(waitpid(echo, nullptr, WNOHANG), 0) << "assoc_echo ended: " << errors();
    EXPECT_TRUE(file_shows(node.host.root, "/assoc_echo.out", {"accepted an association", "released the association"}))
        << node.host.root.read("/assoc_echo.out").value_or("");
}

TEST_F(UnfreeableEndpoint, TheBenchmarksServerOpensItAgainAndServesTheNextCaller) {
    const pid_t server =
        others.emplace_back(start_preloaded("bench/assoc_bench", {"serve", "b/b/b/rk6", "1"}, "server"));
    ASSERT_TRUE(file_shows(node.host.root, "/server.out", {"serving"}))
        << node.host.root.read("/server.err").value_or("");
    auto errors = [&] { return node.host.root.read("/server.err").value_or(""); };
    const std::vector<std::string> round_trips{"round_trip", "c/c/c/rk6", "b/b/b/127.0.0.1", "100", "3"};
    EXPECT_NE(node.run("bench/assoc_bench", round_trips, "caller"), 0);
    EXPECT_TRUE(file_shows(node.host.root, "/server.err",
                           {"aborting the association failed: Could not allocate enough memory",
                            "an endpoint that could not be freed of a failed association was opened again"}))
        << errors();
    EXPECT_EQ(node.run("bench/assoc_bench", round_trips, "caller"), 0)
        << node.host.root.read("/caller.err").value_or("") << errors();
    EXPECT_EQ(waitpid(server, nullptr, WNOHANG), 0) << "the server ended: " << errors();
}

}  // namespace
}  // namespace kesta::test
