// The wire fuzzer: mutated copies of real callers' traffic sent at running nodes, one network a test. Each test
// records a real caller of its own (assoc_call and echoprobe, through a tap or a packet socket), adds the callers'
// side of the captures of real equipment when they are there, and then, for $KESTA_HOSTILE_SECONDS (15 when it is
// not set; scripts/soak --hostile runs it for longer), sends mutants of those sequences at a node whose responder
// is assoc_echo: TPKTs over RFC 1006, CLNP and ES-IS frames on a veth pair in a network of the test's own, and X.25
// packets over XOT. It fails when an engine stops, a host or the responder ends, the engine stops answering its
// operator, a good association right after fails, the host's memory grows past a bound after the warm-up, or the
// stack at rest holds more than it did before. Before each good association and before it looks for rest, the fuzzer
// ends every class 4 connection it left open, as a peer that goes away in order would: the association a mutant set
// up on one and then left silent would otherwise hold assoc_echo, which serves one association at a time, until the
// node's inactivity timer ends it. The inputs sent since the last good check are kept, each in a file of
// $KESTA_HOSTILE_FINDINGS (the build tree's hostile-findings when it is not set), and each test first sends every
// kept input of its network from tests/system/hostile_inputs and from $KESTA_HOSTILE_REPLAY.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "base/files.h"
#include "hostile_wire.h"
#include "platform/drivers/socket_fixture/network_namespace.h"
#include "shipped_nodes.h"
#include "stack_census.h"
#include "support/octets.h"
#include "tcp_tap.h"

namespace kesta::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto default_duration = 15s;
/// How often the engine's operator is asked and a good association is made.
constexpr auto check_interval = 5s;
constexpr auto sample_interval = 10s;
constexpr auto longest_warm_up = 60s;
/// How far the host's resident memory may grow after the warm-up, in kilobytes.
constexpr long growth_bound_kb = 16 << 10;
/// How long a stack may take to be at rest afterwards, once the fuzzer has ended the class 4 connections it left open
/// (which the node would otherwise keep as long as their timers say: 1240 seconds for a DR that no DC answers, with
/// the shipped settings): an X.25 circuit is cleared once it has been idle over a whole idle check.
constexpr auto at_rest_patience = 200s;
/// How long the node has to answer the first unit of a sequence, each later one, and one after a unit it left
/// unanswered (what comes late is read with the next). A recorded caller's first unit, which asks for a
/// connection, is given as long as a caller waits for its connection: a node slowed by the load around it answers
/// late, and its later units would otherwise reach it before it had answered that one.
constexpr auto first_answer_patience = 150ms;
constexpr auto recorded_first_answer_patience = 5s;
constexpr auto answer_patience = 40ms;
constexpr auto patience_after_silence = 10ms;
/// How many kinds of harm a run finds before it gives up; the same harm found again is counted and kept again.
constexpr std::size_t most_findings = 10;
/// The inputs kept when something fails: those sent since the last good check, at most this many.
constexpr std::size_t most_suspects = 64;

/// Prints a line of the run's progress at once, before a child can inherit it unwritten.
template <typename... Arguments>
void report(fmt::format_string<Arguments...> format, Arguments&&... arguments) {
    fmt::print(format, std::forward<Arguments>(arguments)...);
    std::fflush(stdout);
}

std::chrono::seconds hostile_duration() {
    const char* asked = std::getenv("KESTA_HOSTILE_SECONDS");
    return asked != nullptr ? std::chrono::seconds{std::atol(asked)} : default_duration;
}

/// The seed of the mutants: the same one for every short pass, so that a failure there can be repeated;
/// scripts/soak --hostile gives each long run one of its own.
std::uint32_t hostile_seed() {
    const char* asked = std::getenv("KESTA_HOSTILE_SEED");
    return asked != nullptr ? static_cast<std::uint32_t>(std::strtoul(asked, nullptr, 10)) : 1;
}

std::filesystem::path findings_directory() {
    const char* asked = std::getenv("KESTA_HOSTILE_FINDINGS");
    return asked != nullptr ? std::filesystem::path{asked} : std::filesystem::path{build_path("hostile-findings")};
}

/// The units of a stream: TPKTs or XOT records, each its length in its third and fourth octets (the TPKT's counts
/// its header, the XOT record's does not); a unit cut short at the end is left out.
Sequence split_stream(Framing framing, OctetSpan stream) {
    const std::size_t header_counted = framing == Framing::tpkt ? 0 : 4;
    Sequence units;
    for (std::size_t at = 0; at + 4 <= stream.size();) {
        const std::size_t size = static_cast<std::size_t>(stream[at + 2] << 8 | stream[at + 3]) + header_counted;
        if (size < 4 || at + size > stream.size()) break;
        units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                           stream.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return units;
}

/// The callers' TPKTs of each TCP connection of a capture of real equipment, read by tshark; the called TSEL of
/// each CR becomes `served`, so that the traffic reaches the layers above transport.
std::vector<Sequence> captured_callers(const std::string& capture, std::string_view served) {
    const std::string command =
        "tshark -r '" + capture + "' -T fields -e tcp.stream -e tcp.dstport -e tcp.payload 2>/dev/null";
    FILE* output = popen(command.c_str(), "r");
    if (output == nullptr) return {};
    std::map<std::string, Octets> streams;
    std::array<char, 65536> line{};
    while (std::fgets(line.data(), line.size(), output) != nullptr) {
        std::string text{line.data()};
        std::erase(text, '\n');
        const auto first = text.find('\t');
        const auto second = text.find('\t', first + 1);
        if (second == std::string::npos || text.substr(first + 1, second - first - 1) != "102") continue;
        std::string payload = text.substr(second + 1);
        std::erase(payload, ':');
        if (payload.empty()) continue;
        try {
            append(streams[text.substr(0, first)], hex(payload));
        } catch (const std::exception&) {
        }
    }
    pclose(output);
    std::vector<Sequence> sequences;
    for (auto& [stream, octets] : streams) {
        Sequence units = split_stream(Framing::tpkt, octets);
        for (Octets& unit : units) {
            // A CR's called TSEL (ISO 8073 clause 13.3.4, parameter 0xC2) after the seven octets of its fixed part.
            if (unit.size() < 12 || (unit[5] & 0xF0) != 0xE0) continue;
            Octets rebuilt(unit.begin(), unit.begin() + 11);
            for (std::size_t at = 11; at + 2 <= unit.size() && at < 5U + unit[4];) {
                const std::size_t length = unit[at + 1];
                if (unit[at] == 0xC2) {
                    rebuilt.insert(rebuilt.end(), {0xC2, static_cast<std::uint8_t>(served.size())});
                    append(rebuilt, as_octets(served));
                } else {
                    rebuilt.insert(rebuilt.end(), unit.begin() + static_cast<std::ptrdiff_t>(at),
                                   unit.begin() + static_cast<std::ptrdiff_t>(std::min(at + 2 + length, unit.size())));
                }
                at += 2 + length;
            }
            rebuilt[4] = static_cast<std::uint8_t>(rebuilt.size() - 5);
            repair(Framing::tpkt, rebuilt);
            unit = std::move(rebuilt);
        }
        if (!units.empty()) sequences.push_back(std::move(units));
    }
    return sequences;
}

/// What the sanitizers reported of a host, if anything.
std::string sanitizer_report(const TemporaryRoot& root, pid_t host) {
    const auto report = root.read(std::string{sanitizer_log} + "." + std::to_string(host));
    return report ? ":\n" + *report : "";
}

/// How a child of this process (the hosts are, as this process is their subreaper) ended, if it has: it is left to
/// be reaped by whoever waits for it.
std::optional<std::string> ended(pid_t child) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return "gone";
    if (info.si_pid != child) return std::nullopt;
    if (info.si_code == CLD_EXITED) return "exit status " + std::to_string(info.si_status);
    return std::string{"signal "} + (sigabbrev_np(info.si_status) ? sigabbrev_np(info.si_status) : "?");
}

/// Waits up to `patience` for octets on a descriptor; what came, empty when nothing did or the other side ended.
Octets read_within(int descriptor, std::chrono::milliseconds patience, bool* ended = nullptr) {
    pollfd watched{descriptor, POLLIN, 0};
    if (poll(&watched, 1, static_cast<int>(patience.count())) <= 0) return {};
    Octets octets(65536);
    const ssize_t got = recv(descriptor, octets.data(), octets.size(), MSG_DONTWAIT);
    if (got <= 0 && ended != nullptr) *ended = true;
    octets.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return octets;
}

void send_all(int descriptor, OctetSpan octets) {
    for (std::size_t sent = 0; sent < octets.size();) {
        pollfd watched{descriptor, POLLOUT, 0};
        if (poll(&watched, 1, 1000) <= 0) return;
        const ssize_t taken = ::send(descriptor, octets.data() + sent, octets.size() - sent, MSG_NOSIGNAL);
        if (taken <= 0) return;
        sent += static_cast<std::size_t>(taken);
    }
}

/// Ends a TCP connection in order or with a reset.
void end_connection(FileDescriptor socket, bool with_reset) {
    if (with_reset) {
        const linger abort{1, 0};
        setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
}

/// The peer address of the fuzzer on the LAN and over X.25, in place of the recorded caller's.
constexpr const char* fuzzer_nsap = "49000102000000000301";
constexpr std::array<std::uint8_t, 6> fuzzer_mac{0x02, 0x00, 0x00, 0x00, 0x03, 0x01};

/// The base of the three tests: the node under attack, its responder, the corpus, and the run.
class HostileWire : public testing::Test {
protected:
    void TearDown() override {
        if (responder > 0) {
            kill(responder, SIGTERM);
            waitpid(responder, nullptr, 0);
        }
    }

    /// How long to wait for answers to the unit at `index` of a sequence, given whether the one before was answered.
    std::chrono::milliseconds patience(std::size_t index, bool previous_answered) const {
        if (index == 0) return sending_recorded ? recorded_first_answer_patience : first_answer_patience;
        return previous_answered ? answer_patience : patience_after_silence;
    }

    /// Sends one sequence at the node as its network's caller would: how many units the node answered with.
    virtual std::size_t send(const Sequence& units) = 0;
    /// The reference of the recorded CC, which the corpus's class 4 TPDUs carry, where there is one.
    virtual std::optional<std::uint16_t> recorded() const { return std::nullopt; }
    /// Makes an input that another run kept address this run's node as it addressed that run's.
    virtual void adopt(KeptInput& /*input*/) const {}
    /// Runs a good association from the calling node; empty, or what failed.
    virtual std::optional<std::string> good_association() = 0;
    /// Ends, as a peer that goes away in order would, what the fuzzer left open with the node, so that no association
    /// of a mutant holds the responder from a good association, and whatever the node holds at rest is no state that
    /// the protocol keeps for a peer.
    virtual void end_what_was_left_open() {}

    /// Starts assoc_echo on the served node; whether it waits for associations.
    testing::AssertionResult start_responder() {
        served->host.root.select();
        std::filesystem::remove(served->host.root.path("/assoc_echo.out"));
        responder =
            spawn_program(served->host.root, build_path("usr/bin/assoc_echo"), {"s/s/s/" + bound}, "assoc_echo");
        if (file_shows(served->host.root, "/assoc_echo.out", {"waiting for associations"}))
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "assoc_echo does not start: " << served->host.root.read("/assoc_echo.err").value_or("");
    }

    /// What harm the inputs did: a host or the responder ended, an engine stopped or does not answer, or a good
    /// association failed; empty when none. `thorough` asks the operator and makes the association.
    std::optional<std::string> harm(bool thorough) {
        for (StackNode* node : hosts) {
            if (auto how = ended(node->host.pid()))
                return "the host of " + node->host.root.path() + " ended (" + *how + ")" +
                       sanitizer_report(node->host.root, node->host.pid());
            if (auto how = ended(node->daemon)) return "stackplumbd ended (" + *how + ")";
            if (thorough &&
                node->host.root.read("/var/log/stackhost.log").value_or("").find("KESTA CRASH") != std::string::npos)
                return "an engine stopped: " + node->host.root.read("/var/log/stackhost.log").value_or("");
        }
        int status = 0;
        if (responder > 0 && waitpid(responder, &status, WNOHANG) == responder) {
            responder = 0;
            return "assoc_echo ended (" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                   "): " + served->host.root.read("/assoc_echo.err").value_or("");
        }
        if (!thorough) return std::nullopt;
        served->host.root.select();
        std::string why;
        if (!take_census(&why)) return "the engine does not answer its operator: " + why;
        end_what_was_left_open();
        return good_association();
    }

    /// The last lines of the served host's log.
    std::string log_tail() const {
        constexpr std::size_t lines = 12;
        const std::string log = served->host.root.read("/var/log/stackhost.log").value_or("");
        std::size_t at = log.size();
        for (std::size_t count = 0; count <= lines && at > 0 && at != std::string::npos; ++count)
            at = log.rfind('\n', at - 1);
        return at == std::string::npos ? log : log.substr(at + 1);
    }

    /// Writes the suspects of a harm, each in a file of its own; their names.
    std::vector<std::string> keep(const std::string& failure) {
        std::vector<std::string> names;
        const auto directory = findings_directory();
        std::filesystem::create_directories(directory);
        for (const auto& [number, units] : suspects) {
            const std::string name =
                std::string{name_of(framing)} + "-" + std::to_string(seed) + "-" + std::to_string(number) + ".input";
            replace_file((directory / name).string(), to_text({framing, failure, units, recorded()}));
            names.push_back((directory / name).string());
        }
        suspects.clear();
        return names;
    }

    /// Sends the sequences recorded from the samples, unmutated: they are answered as the recorded callers were, and
    /// the node learns the fuzzer's address on the LAN from them.
    void send_recorded_sequences() {
        sending_recorded = true;
        for (const Sequence& sequence : std::span{corpus}.first(own_sequences)) {
            const std::size_t answers = send(sequence);
            report("a sequence of {} units, unmutated, drew {} answers\n", sequence.size(), answers);
            EXPECT_GT(answers, 1U) << "the node does not answer the recorded caller; its log ends:\n" << log_tail();
        }
        sending_recorded = false;
        EXPECT_FALSE(harm(true));
    }

    /// Sends every kept input of the network, each followed by the checks.
    void replay_kept_inputs() {
        std::vector<std::filesystem::path> files;
        for (const auto& directory :
             {std::filesystem::path{source_path("tests/system/hostile_inputs")},
              std::filesystem::path{std::getenv("KESTA_HOSTILE_REPLAY") != nullptr ? std::getenv("KESTA_HOSTILE_REPLAY")
                                                                                   : ""}}) {
            if (directory.empty() || !std::filesystem::is_directory(directory)) continue;
            for (const auto& entry : std::filesystem::directory_iterator{directory})
                if (entry.path().extension() == ".input") files.push_back(entry.path());
        }
        std::ranges::sort(files);
        int replayed = 0;
        for (const auto& file : files) {
            auto inputs = kept_inputs_from(read_file(file.string()).value_or(""));
            EXPECT_FALSE(inputs.empty()) << file << " holds no kept input";
            if (inputs.empty() || inputs.front().framing != framing) continue;
            std::size_t answers = 0;
            for (KeptInput& input : inputs) {
                adopt(input);
                answers += send(input.units);
            }
            ++replayed;
            report("{}: {} answers; the responder says: {}\n", file.filename().string(), answers,
                   served->host.root.read("/assoc_echo.err").value_or(""));
            const auto found = harm(true);
            EXPECT_FALSE(found) << file << " (kept after: " << inputs.back().failure << "): " << *found
                                << "\nthe host's log ends:\n"
                                << log_tail();
            if (found && responder == 0) {
                ASSERT_TRUE(start_responder());
            }
        }
        report("{} kept inputs sent again\n", replayed);
    }

    /// The mutated traffic, with the checks, for the run's duration.
    void run_mutants() {
        ASSERT_FALSE(corpus.empty());
        std::size_t units = 0;
        for (const Sequence& sequence : corpus) units += sequence.size();
        report("{}: {} sequences of {} units in the corpus, seed {}\n", std::string{name_of(framing)}.c_str(),
               corpus.size(), units, seed);
        served->host.root.select();
        std::string why;
        const auto at_start = take_census(&why);
        ASSERT_TRUE(at_start) << why;

        // Every mutant of the run, in order, so that a stack that is not at rest afterwards can be given them again.
        const auto directory = findings_directory();
        std::filesystem::create_directories(directory);
        const auto whole_run = directory / (std::string{name_of(framing)} + "-" + std::to_string(seed) + ".run");
        std::ofstream run_log{whole_run};
        Mutator mutator{framing, corpus, own_sequences, seed};
        const auto duration = hostile_duration();
        const auto warm_up = std::min<Clock::duration>(longest_warm_up, duration / 3);
        const auto begun = Clock::now();
        auto next_check = begun + check_interval;
        auto next_sample = begun;
        long warm_kb = -1;
        long largest_kb = -1;
        long cases = 0;
        long units_sent = 0;
        // Each kind of harm, by what was seen, with how often and the last input kept for it.
        std::map<std::string, std::pair<int, std::string>> findings;
        bool node_lost = false;
        while (Clock::now() - begun < duration && findings.size() < most_findings && !node_lost) {
            if (Clock::now() >= next_sample) {
                const long kb = status_kilobytes(served->host.pid(), "VmRSS");
                if (Clock::now() - begun >= warm_up) {
                    if (warm_kb < 0) warm_kb = kb;
                    largest_kb = std::max(largest_kb, kb);
                }
                report("t={}s cases={} units={} rss={}kB\n",
                       static_cast<long long>(
                           std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begun).count()),
                       cases, units_sent, kb);
                next_sample += sample_interval;
            }
            Sequence mutant = mutator.next();
            run_log << to_text({framing, "the whole run", mutant, recorded()});
            suspects.emplace_back(cases, mutant);
            if (suspects.size() > most_suspects) suspects.pop_front();
            send(mutant);
            ++cases;
            units_sent += static_cast<long>(mutant.size());
            const bool thorough = Clock::now() >= next_check;
            if (auto found = harm(thorough)) {
                const auto kept = keep(*found);
                auto& [times, last] = findings[*found];
                ++times;
                last = kept.empty() ? "" : kept.back();
                report("FOUND after case {}: {} ({} inputs kept, the last {})\nthe host's log ends:\n{}\n", cases - 1,
                       *found, kept.size(), last, log_tail());
                // A node that lost its host, its daemon or its engine, or that cannot serve the responder again,
                // has nothing more to show.
                node_lost = found->starts_with("the engine does not answer") || (responder == 0 && !start_responder());
                for (StackNode* node : hosts) node_lost = node_lost || ended(node->host.pid()) || ended(node->daemon);
                next_check = Clock::now() + check_interval;
            } else if (thorough) {
                suspects.clear();
                next_check = Clock::now() + check_interval;
            }
        }
        report("{}: {} sequences of {} units sent in {} s; {} findings\n", std::string{name_of(framing)}.c_str(), cases,
               units_sent,
               static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begun).count()),
               findings.size());
        for (const auto& [what, seen] : findings)
            ADD_FAILURE() << what << "\n(" << seen.first << " times; the last inputs kept: " << seen.second << ")";
        ASSERT_FALSE(node_lost) << "the node was lost";
        EXPECT_LT(largest_kb - warm_kb, growth_bound_kb) << "grew from " << warm_kb << " kB after the warm-up";

        // At rest, the stack holds no more than it did before, and a good association passes.
        end_what_was_left_open();
        served->host.root.select();
        std::optional<EngineCensus> census;
        for (auto until = Clock::now() + at_rest_patience; Clock::now() < until; std::this_thread::sleep_for(1s)) {
            census = take_census();
            if (census && census->holds_what(*at_start)) break;
        }
        ASSERT_TRUE(census);
        run_log.close();
        if (census->holds_what(*at_start)) {
            std::filesystem::remove(whole_run);
        } else {
            auto kept = whole_run;
            std::filesystem::rename(whole_run, kept.replace_extension(".input"));
            std::string held;
            for (const auto& [entity, in_use] : census->entities_in_use)
                if (const auto before = at_start->entities_in_use.find(entity);
                    before == at_start->entities_in_use.end() || in_use.first > before->second.first ||
                    in_use.second > before->second.second)
                    held += fmt::format("entity {} holds:\n{}", entity, held_by(entity));
            ADD_FAILURE() << "the stack is not at rest; every input of the run is kept in " << kept << "\nbefore:\n"
                          << at_start->shown() << "after:\n"
                          << census->shown() << held;
        }
        EXPECT_FALSE(harm(true));
    }

    Framing framing = Framing::tpkt;
    StackNode* served = nullptr;
    std::vector<StackNode*> hosts;
    std::string bound;  ///< The network of the responder's address.
    pid_t responder = 0;
    std::vector<Sequence> corpus;
    std::size_t own_sequences = 0;  ///< Those of the corpus recorded from the samples, which come first.
    bool sending_recorded = false;  ///< While the recorded sequences are sent, unmutated, as their callers sent them.
    std::uint32_t seed = hostile_seed();
    std::deque<std::pair<long, Sequence>> suspects;
};

/// Mutated TPKTs at the shipped RFC 1006 node.
class HostileRfc1006 : public HostileWire {
protected:
    void SetUp() override {
        framing = Framing::tpkt;
        served = &node;
        hosts = {&node};
        bound = "rk6";
        auto failed = node.start();
        ASSERT_FALSE(failed) << *failed;
        ASSERT_TRUE(start_responder());
        // The samples' own callers, through a tap at another loopback address with the node's port.
        TcpTap tap;
        constexpr in_addr_t tap_address = 0x7F000003;
        ASSERT_FALSE(tap.start(tap_address, node.port, node.port));
        for (const auto& arguments :
             {std::vector<std::string>{"-c", "3", "-s", "100"}, std::vector<std::string>{"-c", "1", "-s", "5000"}}) {
            auto all = arguments;
            all.insert(all.end(), {"c/c/c/rk6", "s/s/s/127.0.0.3"});
            ASSERT_EQ(node.run("usr/bin/assoc_call", all, "assoc_call"), 0)
                << node.host.root.read("/assoc_call.err").value_or("");
        }
        for (const auto& exchange : tap.exchanges())
            if (auto units = split_stream(framing, exchange.from_caller); !units.empty())
                corpus.push_back(std::move(units));
        own_sequences = corpus.size();
        for (const char* name : {"control-centre-link.pcap", "substation-read.pcap", "controller-status.pcap",
                                 "controller-empty-segments.pcap"})
            if (const auto capture = capture_path(name))
                for (Sequence& sequence : captured_callers(*capture, "s")) corpus.push_back(std::move(sequence));
    }

    std::size_t send(const Sequence& units) override {
        FileDescriptor connection = loopback_connection(node.port);
        if (!connection) return 0;
        bool ended = false;
        Octets answers;
        bool answered = true;
        for (std::size_t index = 0; index < units.size() && !ended; ++index) {
            send_all(connection.get(), units[index]);
            const std::size_t before = answers.size();
            for (Octets more;
                 !ended && !(more = read_within(connection.get(), patience(index, answered), &ended)).empty();)
                append(answers, more);
            answered = answers.size() > before;
        }
        end_connection(std::move(connection), units.size() % 2 == 0);
        return split_stream(framing, answers).size();
    }

    std::optional<std::string> good_association() override {
        if (node.run("usr/bin/assoc_call", {"-c", "1", "-s", "100", "c/c/c/rk6", "s/s/s/127.0.0.1"}, "assoc_call") == 0)
            return std::nullopt;
        return "a good association failed: " + node.host.root.read("/assoc_call.err").value_or("");
    }

    ShippedNode node;
};

TEST_F(HostileRfc1006, MutatedCallersLeaveTheNodeServing) {
    send_recorded_sequences();
    replay_kept_inputs();
    run_mutants();
}

/// What a network of class 4 over CLNP needs of a test: the recorded caller's reference, kept in the mutants,
/// becomes the one the node gives in its CC on each exchange, and the recorded DR ends an exchange that has one.
class ClassFourWire : public HostileWire {
protected:
    void TearDown() override {
        HostileWire::TearDown();
        alpha.reset();
        beta.reset();
    }

    /// Takes the recorded CC's reference from the node's side of a recording and the caller's DR from its side.
    void learn_references(const Sequence& callers, const Sequence& nodes) {
        for (const Octets& unit : nodes)
            if (auto reference = confirmed_reference(framing, unit)) recorded_reference = *reference;
        for (const Octets& unit : callers)
            if (carries_disconnect_request(framing, unit)) closing = unit;
        report("recorded reference {}, a DR {}\n",
               recorded_reference ? std::to_string(*recorded_reference) : std::string{"none"},
               closing ? "found" : "not found");
    }

    /// Sends the units through `transmit`, taking the node's reference from what `receive` brings.
    template <typename Transmit, typename Receive>
    std::size_t exchange(const Sequence& units, Transmit transmit, Receive receive) {
        std::optional<std::uint16_t> live;
        std::size_t answers = 0;
        bool answered = true;
        const auto deliver = [&](Octets unit, std::chrono::milliseconds patience) {
            if (live && recorded_reference) replace_reference(framing, unit, *recorded_reference, *live);
            transmit(unit);
            answered = false;
            for (const Octets& answer : receive(patience)) {
                ++answers;
                answered = true;
                if (auto reference = confirmed_reference(framing, answer)) live = reference;
            }
        };
        for (std::size_t index = 0; index < units.size(); ++index) deliver(units[index], patience(index, answered));
        if (live && closing) deliver(*closing, answer_patience);
        return answers;
    }

    /// Sends a DR for every connection that the node still holds with a peer other than the calling node, from the
    /// NSAP it knows that peer by: mutants leave them when their DR is lost, damaged or names the connection wrongly,
    /// or is sent before the node's CC came back, and when the node sent a DR of its own that no DC answered. The
    /// node answers each with a DC, or frees at once one that had sent its DR. The fuzzer asks the node's operator
    /// which they are, as a peer that kept count of its connections would know them.
    void end_what_was_left_open() override {
        if (!closing) return;
        served->host.root.select();
        std::vector<Octets> disconnects;
        for (const ClassFourConnection& connection : class_four_connections()) {
            if (connection.peer_address == calling_nsap) continue;
            Octets disconnect = *closing;
            address_disconnect(framing, disconnect, connection.own, connection.peer);
            // A connection that uses the checksum discards a TPDU without a good one (ISO 8073 clause 6.17), a DR as
            // any other; the recorded caller's connection used none.
            if (connection.checksummed) add_disconnect_checksum(framing, disconnect);
            set_source_address(framing, disconnect, hex(connection.peer_address));
            disconnects.push_back(std::move(disconnect));
        }
        if (disconnects.empty()) return;
        report("ending the {} class 4 connections that the node holds with the fuzzer\n", disconnects.size());
        send_disconnects(disconnects);
    }

    /// Sends DRs.
    virtual void send_disconnects(const std::vector<Octets>& disconnects) = 0;

    std::optional<std::uint16_t> recorded() const override { return recorded_reference; }

    /// The class 4 TPDUs name the connection by the reference of the run that kept them.
    void adopt(KeptInput& input) const override {
        if (!input.reference || !recorded_reference) return;
        for (Octets& unit : input.units) replace_reference(framing, unit, *input.reference, *recorded_reference);
    }

    std::optional<std::uint16_t> recorded_reference;
    std::optional<Octets> closing;
    /// The NSAP of the calling node, in hexadecimal, whose connections it ends itself.
    std::string calling_nsap;
    /// The node under attack and the node whose samples were recorded and make the good associations.
    std::optional<StackNode> alpha;
    std::optional<StackNode> beta;
};

/// Mutated CLNP and ES-IS frames at the shipped LAN node, sent from the other end of a veth pair.
class HostileLan : public ClassFourWire {
protected:
    void SetUp() override {
        KESTA_NEED_NETWORK_NAMESPACE();
        framing = Framing::ethernet;
        auto why_not = make_veth_pair("eth0", "peer0");
        ASSERT_FALSE(why_not) << *why_not;
        alpha.emplace(loopback_tcp_settings(), lan_node("eth", 0, alpha_nsap));
        beta.emplace(loopback_tcp_settings(), lan_node("peer", 0, beta_nsap));
        served = &*alpha;
        calling_nsap = beta_nsap;
        hosts = {&*alpha, &*beta};
        bound = "0x" + std::string{alpha_nsap};
        wire = FileDescriptor{socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL))};
        ASSERT_TRUE(wire);
        place.sll_family = AF_PACKET;
        place.sll_protocol = htons(ETH_P_ALL);
        place.sll_ifindex = static_cast<int>(if_nametoindex("peer0"));
        ASSERT_EQ(bind(wire.get(), reinterpret_cast<sockaddr*>(&place), sizeof place), 0);
        alpha_mac = mac_of("eth0");
        beta_mac = mac_of("peer0");

        auto failed = alpha->start();
        ASSERT_FALSE(failed) << *failed;
        failed = beta->start();
        ASSERT_FALSE(failed) << *failed;
        ASSERT_TRUE(start_responder());
        // The samples' own callers: an echo and an association from beta, as the wire shows them.
        Sequence callers;
        Sequence nodes;
        const auto record = [&] {
            for (Octets& frame : frames_within(200ms))
                (same_octets(OctetSpan{frame}.subspan(6, 6), beta_mac) ? callers : nodes).push_back(std::move(frame));
        };
        ASSERT_EQ(beta->run("usr/bin/echoprobe", {"-n", alpha_nsap}, "echoprobe"), 0) << beta->output("echoprobe");
        record();
        corpus.push_back(as_fuzzer(callers));
        callers.clear();
        std::thread recorder{[&] {
            for (auto until = Clock::now() + 30s; Clock::now() < until && !recorded_enough;) record();
        }};
        const auto association = good_association();
        recorded_enough = true;
        recorder.join();
        ASSERT_FALSE(association) << *association;
        corpus.push_back(as_fuzzer(callers));
        learn_references(corpus.back(), nodes);
        own_sequences = corpus.size();
    }

    void TearDown() override {
        ClassFourWire::TearDown();
        run_ip("link del eth0");
    }

    /// Frames sent to one station went to the node of that run, whose MAC address the veth pair made.
    void adopt(KeptInput& input) const override {
        ClassFourWire::adopt(input);
        constexpr std::uint8_t group_bit = 0x01;
        for (Octets& frame : input.units)
            if (frame.size() >= 6 && (frame[0] & group_bit) == 0) std::ranges::copy(alpha_mac, frame.begin());
    }

    /// An interface's MAC address.
    static Octets mac_of(const char* interface) {
        FileDescriptor probe{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
        ifreq request{};
        std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", interface);
        if (ioctl(probe.get(), SIOCGIFHWADDR, &request) != 0) return {};
        const auto* octets = reinterpret_cast<const std::uint8_t*>(request.ifr_hwaddr.sa_data);
        return Octets(octets, octets + 6);
    }

    /// The OSI frames (LLC with the OSI SAP) seen on peer0 within `patience`, either way.
    std::vector<Octets> frames_within(std::chrono::milliseconds patience) {
        std::vector<Octets> frames;
        for (auto until = Clock::now() + patience;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) break;
            pollfd watched{wire.get(), POLLIN, 0};
            if (poll(&watched, 1, static_cast<int>(left.count())) <= 0) break;
            Octets frame(2048);
            const ssize_t got = recv(wire.get(), frame.data(), frame.size(), MSG_DONTWAIT);
            if (got < 17) continue;
            frame.resize(static_cast<std::size_t>(got));
            if ((frame[12] << 8 | frame[13]) <= 1500 && frame[14] == 0xFE && frame[15] == 0xFE)
                frames.push_back(std::move(frame));
        }
        return frames;
    }

    /// The recorded caller's frames as the fuzzer's own: its MAC and NSAP in place of beta's.
    Sequence as_fuzzer(Sequence frames) const {
        for (Octets& frame : frames) {
            std::ranges::copy(fuzzer_mac, frame.begin() + 6);
            replace_octets(framing, frame, hex(beta_nsap), hex(fuzzer_nsap));
            repair(framing, frame);
        }
        return frames;
    }

    std::size_t send(const Sequence& units) override {
        return exchange(
            units,
            [&](const Octets& frame) {
                sendto(wire.get(), frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&place),
                       sizeof place);
            },
            [&](std::chrono::milliseconds patience) { return frames_from_alpha(patience); });
    }
    void send_disconnects(const std::vector<Octets>& disconnects) override { send(disconnects); }

    std::vector<Octets> frames_from_alpha(std::chrono::milliseconds patience) {
        std::vector<Octets> from_alpha;
        for (Octets& frame : frames_within(patience))
            if (same_octets(OctetSpan{frame}.subspan(6, 6), alpha_mac)) from_alpha.push_back(std::move(frame));
        return from_alpha;
    }

    std::optional<std::string> good_association() override {
        if (beta->run(
                "usr/bin/assoc_call",
                {"-c", "1", "-s", "100", "c/c/c/0x" + std::string{beta_nsap}, "s/s/s/0x" + std::string{alpha_nsap}},
                "assoc_call") == 0)
            return std::nullopt;
        return "a good association failed: " + beta->host.root.read("/assoc_call.err").value_or("");
    }

    static constexpr const char* alpha_nsap = "49000102000000000101";
    static constexpr const char* beta_nsap = "49000102000000000201";
    FileDescriptor wire;
    sockaddr_ll place{};
    Octets alpha_mac;
    Octets beta_mac;
    std::atomic<bool> recorded_enough{false};
};

TEST_F(HostileLan, MutatedFramesLeaveTheNodeServing) {
    send_recorded_sequences();
    replay_kept_inputs();
    run_mutants();
}

/// Mutated X.25 packets over XOT at the shipped X.25 node for CLNP, each sequence on a call of its own.
class HostileX25 : public ClassFourWire {
protected:
    void SetUp() override {
        framing = Framing::xot;
        const std::uint16_t beta_port = free_port();
        const std::uint16_t tap_port = free_port();
        alpha_port = free_port();
        // Alpha knows the fuzzer's NSAP as a peer at its own DTE address, which calls in and is answered on its call.
        std::string alpha_file = x25_clnp_node(x25_shipped_own, x25_shipped_peer);
        const std::string beta_route = "H" + x25_shipped_peer.nsap;
        const auto line_start = alpha_file.rfind('\n', alpha_file.find(beta_route)) + 1;
        std::string fuzzer_route = alpha_file.substr(line_start, alpha_file.find('\n', line_start) + 1 - line_start);
        fuzzer_route.replace(fuzzer_route.find(x25_shipped_peer.nsap), x25_shipped_peer.nsap.size(), fuzzer_nsap);
        fuzzer_route.replace(fuzzer_route.find("H4" + x25_shipped_peer.dte), 1 + 1 + x25_shipped_peer.dte.size(),
                             "H4" + std::string{fuzzer_dte});
        alpha_file.insert(line_start, fuzzer_route);
        alpha.emplace(x25_settings(x25_shipped_peer, alpha_port, beta_port), alpha_file);
        beta.emplace(x25_settings(x25_shipped_own, beta_port, tap_port),
                     x25_clnp_node(x25_shipped_peer, x25_shipped_own));
        served = &*alpha;
        calling_nsap = x25_shipped_peer.nsap;
        hosts = {&*alpha, &*beta};
        bound = "0x" + x25_shipped_own.nsap;
        ASSERT_FALSE(tap.start(INADDR_LOOPBACK, tap_port, alpha_port));
        auto failed = alpha->start();
        ASSERT_FALSE(failed) << *failed;
        failed = beta->start();
        ASSERT_FALSE(failed) << *failed;
        ASSERT_TRUE(start_responder());
        // The samples' own callers: an echo and an association from beta, on the call it makes through the tap.
        ASSERT_EQ(beta->run("usr/bin/echoprobe", {"-n", x25_shipped_own.nsap}, "echoprobe"), 0)
            << beta->output("echoprobe");
        const auto association = good_association();
        ASSERT_FALSE(association) << *association;
        const auto carried = call_of_the_association();
        ASSERT_TRUE(carried) << "no call through the tap carried the association's CC; the calls:\n"
                             << calls_through_the_tap();
        Sequence callers = split_stream(framing, carried->from_caller);
        learn_references(callers, split_stream(framing, carried->from_target));
        for (Octets& unit : callers) {
            replace_octets(framing, unit, hex("44 11 11 22 22"), hex("44 11 11 33 33"));
            replace_octets(framing, unit, hex(x25_shipped_peer.nsap), hex(fuzzer_nsap));
            repair(framing, unit);
        }
        if (closing) {
            replace_octets(framing, *closing, hex(x25_shipped_peer.nsap), hex(fuzzer_nsap));
            repair(framing, *closing);
        }
        call_request = callers.front();
        corpus.push_back(std::move(callers));
        own_sequences = corpus.size();
    }

    /// The call through the tap on which the node confirmed a class 4 connection: the one that carried the
    /// association, whichever came first. Beta may open more than one call for the echo and the association (a second
    /// when the first is not answered yet, and one of them cleared before it was), so the first call through the tap
    /// may hold no more than its Call Request.
    std::optional<TcpTap::Exchange> call_of_the_association() const {
        const auto confirms = [this](const Octets& unit) { return confirmed_reference(framing, unit).has_value(); };
        const auto exchanges = tap.exchanges();
        const auto found = std::ranges::find_if(exchanges, [&](const TcpTap::Exchange& exchange) {
            return std::ranges::any_of(split_stream(framing, exchange.from_target), confirms);
        });
        if (found == exchanges.end()) return std::nullopt;
        return *found;
    }

    /// What each call through the tap carried, one line each: the X.25 packet types (ISO 8208 clause 12) that each
    /// side sent, in hexadecimal.
    std::string calls_through_the_tap() const {
        const auto types = [this](const Octets& stream) {
            std::string text;
            // The packet type identifier follows the GFI and the logical channel number.
            const std::size_t type_at = payload_offset(framing) + 2;
            for (const Octets& unit : split_stream(framing, stream))
                text += unit.size() > type_at ? fmt::format(" {:02x}", unit[type_at]) : std::string{" ?"};
            return text;
        };
        std::string text;
        for (const auto& exchange : tap.exchanges())
            text += "caller:" + types(exchange.from_caller) + " / node:" + types(exchange.from_target) + "\n";
        return text;
    }

    /// Each DR on a call of its own, as the first data packet of the call (ISO 8208 clause 4.4.1: P(S) and P(R) 0).
    void send_disconnects(const std::vector<Octets>& disconnects) override {
        constexpr std::uint8_t more_data_bit = 0x10;
        for (Octets disconnect : disconnects) {
            disconnect[payload_offset(framing) + 2] &= more_data_bit;
            send({call_request, disconnect});
        }
    }

    std::size_t send(const Sequence& units) override {
        FileDescriptor connection = loopback_connection(alpha_port);
        if (!connection) return 0;
        Octets pending;
        const std::size_t answers = exchange(
            units, [&](const Octets& unit) { send_all(connection.get(), unit); },
            [&](std::chrono::milliseconds patience) {
                append(pending, read_within(connection.get(), patience));
                Sequence answers = split_stream(framing, pending);
                std::size_t used = 0;
                for (const Octets& answer : answers) used += answer.size();
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
                return answers;
            });
        end_connection(std::move(connection), units.size() % 2 == 0);
        return answers;
    }

    std::optional<std::string> good_association() override {
        if (beta->run("usr/bin/assoc_call",
                      {"-c", "1", "-s", "100", "c/c/c/0x" + x25_shipped_peer.nsap, "s/s/s/0x" + x25_shipped_own.nsap},
                      "assoc_call") == 0)
            return std::nullopt;
        return "a good association failed: " + beta->host.root.read("/assoc_call.err").value_or("");
    }

    static constexpr const char* fuzzer_dte = "3333";
    std::uint16_t alpha_port = 0;
    Octets call_request;
    TcpTap tap;
};

TEST_F(HostileX25, MutatedPacketsLeaveTheNodeServing) {
    send_recorded_sequences();
    replay_kept_inputs();
    run_mutants();
}

}  // namespace
}  // namespace kesta::test
