// assoc_bench: associations between two nodes through libassoc, for scripts/bench.
//
//   assoc_bench serve LOCAL ENDPOINTS
//   assoc_bench round_trip LOCAL REMOTE SIZE COUNT
//   assoc_bench bulk LOCAL REMOTE SIZE TOTAL REPEATS
//   assoc_bench associate LOCAL REMOTE COUNT [HOST_PID ...]
//   assoc_bench crowd LOCAL REMOTE OTHERS SIZE COUNT [HOST_PID ...]
//   assoc_bench serve_once LOCAL
//   assoc_bench calls LOCAL REMOTE
//
// `serve` answers on ENDPOINTS endpoints bound to LOCAL at once, and says "serving" when they are ready; one endpoint
// waits in its read, several are polled. The others
// call it from LOCAL (each address psel/ssel/tsel/nsap, as the sample programs take them) and print their figures.
// For `crowd`, LOCAL and REMOTE may each be a list of addresses joined by commas, as many of each: the measured
// association goes from the first to the first, and the crowd's are dealt over the pairs in turn, so that no local
// or remote SAP holds more endpoints than a SAP can count.
// Every P-DATA value starts with an octet that says what the server does with it: `echo` sends it back as it came,
// `sink` takes it and checks its pattern, `finish` is answered with whether every sunk value since the last came
// intact, and the server prints what each of those values cost it in calls to its host. A value that comes back
// changed, or a transfer that the server found damaged, ends the caller with status 1. `calls` associates once with a
// `serve_once` responder and releases; each counts the calls to its host that one association cost it, from `ap_open`
// to `ap_close`, and prints them.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "measure.h"
#include "platform/client/host_calls.h"

extern "C" {
#include "sample.h"
}

namespace kesta::bench {
namespace {

constexpr std::string_view usage =
    "assoc_bench serve LOCAL ENDPOINTS | round_trip LOCAL REMOTE SIZE COUNT | bulk LOCAL REMOTE SIZE TOTAL REPEATS |\n"
    "       associate LOCAL REMOTE COUNT [HOST_PID ...] | crowd LOCAL REMOTE OTHERS SIZE COUNT [HOST_PID ...] |\n"
    "       serve_once LOCAL | calls LOCAL REMOTE";

/// The first octet of a value: what the server does with it.
enum class Kind : std::uint8_t { echo = 'E', sink = 'S', finish = 'F' };
/// The server's answers to `finish`.
constexpr std::uint8_t intact = 'K';
constexpr std::uint8_t damaged = 'X';

/// Round trips before the measured ones.
constexpr long warm_up = 50;

/// The user data of one P-DATA, coded once; its value's octets can be changed in place.
class Message {
public:
    Message(long context, Kind kind, std::size_t size) : octets_(size + SAMPLE_ENCODING_ROOM) {
        std::vector<unsigned char> value(std::max<std::size_t>(size, 1));
        fill_pattern(std::span{value}.subspan(1), 0);
        value[0] = static_cast<unsigned char>(kind);
        length_ = sample_encode_value(octets_.data(), context, value.data(), value.size());
        value_at_ = length_ - value.size();
    }

    /// The value after its kind octet.
    std::span<std::uint8_t> body() { return std::span{octets_}.subspan(value_at_ + 1, length_ - value_at_ - 1); }
    std::span<const std::uint8_t> value() const { return std::span{octets_}.subspan(value_at_, length_ - value_at_); }

    bool send(int fd) {
        return sample_send(fd, P_DATA_REQ, nullptr, octets_.data(), static_cast<unsigned>(length_)) == 0;
    }

private:
    std::vector<unsigned char> octets_;
    std::size_t length_ = 0;
    std::size_t value_at_ = 0;
};

/// The user data of one primitive as it arrives.
class Arrival {
public:
    Arrival() = default;
    Arrival(const Arrival&) = delete;
    Arrival& operator=(const Arrival&) = delete;
    Arrival(Arrival&& other) noexcept : data_(std::exchange(other.data_, {nullptr, 0, 0})) {}
    ~Arrival() { std::free(data_.octets); }

    /// The next primitive; its type, or 0 when the endpoint failed.
    unsigned long receive(int fd, ap_cdata_t& cdata) {
        unsigned long sptype = 0;
        std::memset(&cdata, 0, sizeof cdata);
        return sample_receive(fd, &sptype, &cdata, &data_) == 0 ? sptype : 0;
    }
    /// The value that the P-DATA received carries; empty when its user data is not one value as the samples code it.
    std::span<const std::uint8_t> value() const {
        std::size_t at = 0;
        std::size_t size = 0;
        if (data_.octets == nullptr || sample_decode_value(data_.octets, data_.length, &at, &size) != 0) return {};
        return {data_.octets + at, size};
    }
    sample_data& data() { return data_; }

private:
    sample_data data_{nullptr, 0, 0};
};

// The server.

/// One endpoint of the server, with what it has taken of the transfer in hand.
struct ServedEndpoint {
    int fd = -1;
    long context = -1;
    std::uint32_t next = 0;  ///< The number the next sunk value must carry.
    bool whole = true;
    Arrival arrival;
    str_host_calls transfer_start{};  ///< The server's calls to its host when the transfer in hand began.
};

/// Prints what each value of the transfer that `finish` ends cost the server in calls to its host, from the end
/// of the transfer before (or the association) to the `finish`.
void report_received_calls(ServedEndpoint& endpoint) {
    str_host_calls now{};
    str_host_call_count(&now);
    if (endpoint.next > 0) {
        const auto values = static_cast<double>(endpoint.next);
        report("received_calls_per_value", static_cast<double>(now.calls - endpoint.transfer_start.calls) / values);
        report("received_waited_per_value", static_cast<double>(now.waited - endpoint.transfer_start.waited) / values);
    }
    endpoint.transfer_start = now;
}

/// Accepts every context the caller proposes, ACSE's too, in its first transfer syntax.
bool accept_contexts(int fd) {
    ap_cdl_t proposed{};
    if (ap_get_env(fd, AP_PCDL, &proposed) != 0) return false;
    std::vector<ap_cdrl_item_t> results(static_cast<std::size_t>(std::max(proposed.size_ap_cdl, 1)));
    for (int i = 0; i < proposed.size_ap_cdl; ++i) {
        const ap_cdl_item_t& context = proposed.m_ap_cdl[i];
        results[static_cast<std::size_t>(i)] = {0, context.size_t_sytx > 0 ? context.m_t_sytx[0] : nullptr, 0};
    }
    ap_cdrl_t list{proposed.size_ap_cdl, results.data()};
    bool set = ap_set_env(fd, AP_PCDRL, reinterpret_cast<unsigned long>(&list)) == 0;
    ap_free(AP_PCDL, &proposed);
    return set;
}

bool answer_association(ServedEndpoint& endpoint, const ap_cdata_t& indication) {
    if (!accept_contexts(endpoint.fd)) return false;
    ap_cdata_t response{};
    response.assoc_rsp.res = 0;
    response.assoc_rsp.tokens = indication.assoc_ind.tokens & 0x55;
    if (sample_send(endpoint.fd, A_ASSOC_RSP, &response, nullptr, 0) != 0) return false;
    endpoint.context = sample_data_context(endpoint.fd);
    endpoint.next = 0;
    endpoint.whole = true;
    str_host_call_count(&endpoint.transfer_start);
    return endpoint.context >= 0;
}

bool answer_data(ServedEndpoint& endpoint) {
    auto value = endpoint.arrival.value();
    if (value.empty()) return true;
    switch (static_cast<Kind>(value[0])) {
    case Kind::echo: {
        std::vector<unsigned char> coded(value.size() + SAMPLE_ENCODING_ROOM);
        auto length = sample_encode_value(coded.data(), endpoint.context, value.data(), value.size());
        return sample_send(endpoint.fd, P_DATA_REQ, nullptr, coded.data(), static_cast<unsigned>(length)) == 0;
    }
    case Kind::sink: endpoint.whole = endpoint.whole && has_pattern(value.subspan(1), endpoint.next++); return true;
    case Kind::finish: {
        unsigned char answer = endpoint.whole ? intact : damaged;
        report_received_calls(endpoint);
        endpoint.next = 0;
        endpoint.whole = true;
        unsigned char coded[1 + SAMPLE_ENCODING_ROOM];
        auto length = sample_encode_value(coded, endpoint.context, &answer, 1);
        return sample_send(endpoint.fd, P_DATA_REQ, nullptr, coded, static_cast<unsigned>(length)) == 0;
    }
    }
    endpoint.whole = false;
    return true;
}

/// Answers one primitive; false when the endpoint is of no further use.
bool serve_one(ServedEndpoint& endpoint) {
    ap_cdata_t cdata{};
    switch (endpoint.arrival.receive(endpoint.fd, cdata)) {
    case 0: return false;
    case A_ASSOC_IND: return answer_association(endpoint, cdata);
    case P_DATA_IND: return answer_data(endpoint);
    case A_RELEASE_IND: {
        ap_cdata_t response{};
        response.release_rsp.res = 1;
        response.release_rsp.rsn = 0;
        return sample_send(endpoint.fd, A_RELEASE_RSP, &response, nullptr, 0) == 0;
    }
    default: return true;
    }
}

/// Opens a closed endpoint of the server again on LOCAL, afresh; false, after saying why, when it cannot.
bool reopened(ServedEndpoint& endpoint, const char* local) {
    endpoint.context = -1;
    endpoint.next = 0;
    endpoint.whole = true;
    endpoint.fd = sample_open(local, AP_RESPONDER);
    if (endpoint.fd >= 0 && sample_set_contexts(endpoint.fd, 0) == 0) {
        std::fprintf(stderr,
                     "assoc_bench: an endpoint that could not be freed of a failed association was opened again\n");
        return true;
    }
    if (endpoint.fd >= 0) ap_close(endpoint.fd);
    return false;
}

int serve(const char* local, long count) {
    raise_descriptor_limit();
    std::vector<ServedEndpoint> endpoints(static_cast<std::size_t>(count));
    std::vector<pollfd> waits;
    for (auto& endpoint : endpoints) {
        endpoint.fd = sample_open(local, AP_RESPONDER);
        if (endpoint.fd < 0 || sample_set_contexts(endpoint.fd, 0) != 0)
            fail("the server could open only " + std::to_string(waits.size()) + " endpoints");
        waits.push_back({endpoint.fd, POLLIN, 0});
    }
    std::printf("serving\n");
    std::fflush(stdout);
    for (;;) {
        // A responder of one endpoint waits in its read, as one that serves an association at a time does: the host
        // holds the read and answers it with the primitive. Several endpoints are polled first.
        if (waits.size() == 1)
            waits[0].revents = POLLIN;
        else if (ap_poll(waits.data(), static_cast<int>(waits.size()), -1) < 0)
            fail_system("ap_poll");
        for (std::size_t i = 0; i < waits.size(); ++i) {
            if (!waits[i].revents) continue;
            const bool hung_up = (waits[i].revents & (POLLHUP | POLLERR)) != 0;
            // A failed association costs only itself: it is aborted and the endpoint waits for the next.
            if (!hung_up && serve_one(endpoints[i])) continue;
            const int outcome = hung_up ? 1 : sample_give_up(endpoints[i].fd);
            if (outcome == 0) continue;
            ap_close(endpoints[i].fd);
            // One that the stack still serves but that cannot be freed of the association is opened again.
            if (outcome < 0 && reopened(endpoints[i], local)) {
                waits[i].fd = endpoints[i].fd;
                continue;
            }
            // The stack has ended this endpoint; the others go on.
            std::fprintf(stderr, "assoc_bench: an endpoint of the server ended\n");
            waits[i].fd = -1;
            if (std::ranges::all_of(waits, [](const pollfd& wait) { return wait.fd < 0; }))
                fail("every endpoint of the server has ended");
        }
    }
}

// The callers.

/// One association of a caller.
class Association {
public:
    Association(const char* local, const char* remote) {
        fd_ = sample_open(local, AP_INITIATOR);
        if (fd_ < 0) fail("opening an endpoint");
        sample_address address;
        if (sample_parse_address(remote, 1, &address) != 0 || sample_set_contexts(fd_, 1) != 0 ||
            ap_set_env(fd_, AP_REM_PADDR, reinterpret_cast<unsigned long>(&address.paddr)) != 0)
            fail("preparing the endpoint");
    }
    Association(const Association&) = delete;
    Association& operator=(const Association&) = delete;
    Association(Association&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), arrival_(std::move(other.arrival_)) {}
    ~Association() {
        if (fd_ >= 0) ap_close(fd_);
    }

    /// Asks for the association; empty when it was accepted, else what came in place of the acceptance.
    std::string try_associate() {
        ap_cdata_t cdata{};
        if (sample_send(fd_, A_ASSOC_REQ, &cdata, nullptr, 0) != 0) return "the request could not be sent";
        switch (arrival_.receive(fd_, cdata)) {
        case 0: return "the endpoint failed";
        case A_ASSOC_CNF:
            if (cdata.assoc_cnf.res == 0) return {};
            return "refused: result " + std::to_string(cdata.assoc_cnf.res) + ", source " +
                   std::to_string(cdata.assoc_cnf.res_src) + ", diagnostic " + std::to_string(cdata.assoc_cnf.diag);
        case A_ABORT_IND: return "aborted by the peer, source " + std::to_string(cdata.abort_ind.src);
        case A_PABORT_IND:
            return "aborted by the provider: reason " + std::to_string(cdata.pabort_ind.rsn) + ", event " +
                   std::to_string(cdata.pabort_ind.evt) + ", source " + std::to_string(cdata.pabort_ind.src);
        default: return "another primitive came";
        }
    }

    void associate() {
        if (auto refusal = try_associate(); !refusal.empty()) fail("the association was not accepted: " + refusal);
    }

    void release() {
        ap_cdata_t cdata{};
        cdata.release_req.rsn = 0;
        if (sample_send(fd_, A_RELEASE_REQ, &cdata, nullptr, 0) != 0 || next_primitive(cdata) != A_RELEASE_CNF ||
            cdata.release_cnf.res != 1)
            fail("the release was not accepted");
    }

    /// The value of the next P-DATA indication.
    std::span<const std::uint8_t> next_value() {
        ap_cdata_t cdata{};
        switch (next_primitive(cdata)) {
        case P_DATA_IND: break;
        case A_ABORT_IND:
            fail("the association ended before the data came back: aborted by the peer, source " +
                 std::to_string(cdata.abort_ind.src));
        case A_PABORT_IND:
            fail("the association ended before the data came back: aborted by the provider: reason " +
                 std::to_string(cdata.pabort_ind.rsn) + ", event " + std::to_string(cdata.pabort_ind.evt) +
                 ", source " + std::to_string(cdata.pabort_ind.src));
        default: fail("the association ended before the data came back");
        }
        return arrival_.value();
    }

    /// One value of `message` there and back; false when it came back changed.
    bool round_trip(Message& message) {
        if (!message.send(fd_)) fail("sending a value");
        auto back = next_value();
        return std::ranges::equal(back, message.value());
    }

    long context() const {
        long context = sample_data_context(fd_);
        if (context < 0) fail("the association has no data context");
        return context;
    }
    int fd() const { return fd_; }

private:
    /// Passes over token indications, which carry nothing here.
    unsigned long next_primitive(ap_cdata_t& cdata) {
        for (;;) {
            unsigned long sptype = arrival_.receive(fd_, cdata);
            if (sptype != P_TOKENGIVE_IND && sptype != P_TOKENPLEASE_IND) return sptype;
        }
    }

    int fd_ = -1;
    Arrival arrival_;
};

/// The round trips of `count` values of `size` octets on an association, each in microseconds.
std::vector<double> round_trip_samples(Association& association, std::size_t size, long count) {
    Message message{association.context(), Kind::echo, size};
    std::vector<double> samples;
    for (long trip = -warm_up; trip < count; ++trip) {
        number_value(message.body(), static_cast<std::uint32_t>(trip));
        auto start = Clock::now();
        bool same = association.round_trip(message);
        auto end = Clock::now();
        if (!same) fail("a value came back changed");
        if (trip >= 0) samples.push_back(seconds_between(start, end) * 1e6);
    }
    return samples;
}

/// The median of those round trips.
double measure_round_trips(Association& association, std::size_t size, long count) {
    return median(round_trip_samples(association, size, count));
}

int round_trips(const char* local, const char* remote, std::size_t size, long count) {
    Association association{local, remote};
    association.associate();
    report("round_trip_us", measure_round_trips(association, size, count));
    association.release();
    return 0;
}

int bulk(const char* local, const char* remote, std::size_t size, long total, long repeats) {
    Association association{local, remote};
    association.associate();
    Message message{association.context(), Kind::sink, size};
    Message finish{association.context(), Kind::finish, 1};
    const long values = std::max<long>(1, total / static_cast<long>(size));
    std::vector<double> samples;
    str_host_calls before{};
    str_host_call_count(&before);
    for (long transfer = 0; transfer < repeats; ++transfer) {
        auto start = Clock::now();
        for (long index = 0; index < values; ++index) {
            number_value(message.body(), static_cast<std::uint32_t>(index));
            if (!message.send(association.fd())) fail("sending a value");
        }
        if (!finish.send(association.fd())) fail("sending the end of the transfer");
        auto answer = association.next_value();
        auto end = Clock::now();
        if (answer.size() != 1 || answer[0] != intact) fail("the server found the transfer damaged");
        samples.push_back(static_cast<double>(values) * static_cast<double>(size) / seconds_between(start, end) / 1e6);
    }
    str_host_calls after{};
    str_host_call_count(&after);
    association.release();
    report("bulk_mbps", median(samples));
    // What a value cost the sending program: its requests to the host, and those of them that waited for an answer
    // (a put without credit waits for its reply).
    const auto sent = static_cast<double>(values * repeats);
    report("bulk_calls_per_value", static_cast<double>(after.calls - before.calls) / sent);
    report("bulk_waited_per_value", static_cast<double>(after.waited - before.waited) / sent);
    return 0;
}

/// The most that any of the hosts' resident memory has grown since `before`, in kilobytes.
long largest_growth(const std::vector<pid_t>& hosts, const std::vector<long>& before) {
    long growth = 0;
    for (std::size_t i = 0; i < hosts.size(); ++i) growth = std::max(growth, resident_kilobytes(hosts[i]) - before[i]);
    return growth;
}

std::vector<long> resident_now(const std::vector<pid_t>& hosts) {
    std::vector<long> sizes;
    for (pid_t host : hosts) sizes.push_back(resident_kilobytes(host));
    return sizes;
}

/// Associates and releases `count` times on one endpoint; the median cycle, and how much the hosts' memory grew
/// over the last nine tenths of the cycles, once every pool the first ones fill has been made.
int associate_cycles(const char* local, const char* remote, long count, const std::vector<pid_t>& hosts) {
    Association association{local, remote};
    std::vector<double> samples;
    std::vector<long> settled;
    for (long cycle = 0; cycle < count; ++cycle) {
        if (cycle == count / 10) settled = resident_now(hosts);
        auto start = Clock::now();
        association.associate();
        association.release();
        samples.push_back(seconds_between(start, Clock::now()) * 1e6);
    }
    report("associate_us", median(samples));
    if (!hosts.empty()) report("memory_growth_kb", static_cast<double>(largest_growth(hosts, settled)));
    return 0;
}

/// The addresses of a list joined by commas.
std::vector<std::string> address_list(std::string_view text) {
    std::vector<std::string> addresses;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        addresses.emplace_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) return addresses;
        start = comma + 1;
    }
}

/// Round trips while `others` associations are open, each of which has carried a value there and back, and alone.
/// Half the round trips alone come before the crowd opens and half after it has gone, so that a change in the
/// machine's load meanwhile weighs on both figures alike.
int crowd(const char* local_list, const char* remote_list, long others, std::size_t size, long count,
          const std::vector<pid_t>& hosts) {
    raise_descriptor_limit();
    const auto locals = address_list(local_list);
    const auto remotes = address_list(remote_list);
    if (locals.size() != remotes.size()) fail("the crowd needs as many local addresses as remote ones");
    Association measured{locals.front().c_str(), remotes.front().c_str()};
    measured.associate();
    auto alone = round_trip_samples(measured, size, std::max<long>(count / 2, 1));

    auto before = resident_now(hosts);
    std::vector<Association> crowd;
    crowd.reserve(static_cast<std::size_t>(others));
    long carried = 0;
    for (long i = 0; i < others; ++i) {
        const auto pair = static_cast<std::size_t>(i) % locals.size();
        crowd.emplace_back(locals[pair].c_str(), remotes[pair].c_str());
        if (auto refusal = crowd.back().try_associate(); !refusal.empty())
            fail("association " + std::to_string(i + 1) + " of the crowd was not accepted: " + refusal);
        Message message{crowd.back().context(), Kind::echo, size};
        number_value(message.body(), static_cast<std::uint32_t>(i));
        carried += crowd.back().round_trip(message) ? 1 : 0;
    }
    report("carried", static_cast<double>(carried));
    if (!hosts.empty())
        report("per_association_kb", static_cast<double>(largest_growth(hosts, before)) / static_cast<double>(others));
    report("crowd_us", measure_round_trips(measured, size, count));
    for (auto& association : crowd) association.release();
    crowd.clear();
    auto after = round_trip_samples(measured, size, std::max<long>(count / 2, 1));
    alone.insert(alone.end(), after.begin(), after.end());
    report("alone_us", median(alone));
    measured.release();
    return carried == others ? 0 : 1;
}

/// Counts the calls to the host from its making to `report_calls`.
class CallCount {
public:
    CallCount() { str_host_call_count(&start_); }
    void report_calls(std::string_view who) const {
        str_host_calls now{};
        str_host_call_count(&now);
        report(std::string{who} + "_calls", static_cast<double>(now.calls - start_.calls));
        report(std::string{who} + "_waited", static_cast<double>(now.waited - start_.waited));
    }

private:
    str_host_calls start_{};
};

/// Answers one association on an endpoint of its own, and counts what that cost from its open to its close.
int serve_once(const char* local) {
    CallCount count;
    ServedEndpoint endpoint;
    endpoint.fd = sample_open(local, AP_RESPONDER);
    if (endpoint.fd < 0 || sample_set_contexts(endpoint.fd, 0) != 0) fail("the responder could not open its endpoint");
    std::printf("serving\n");
    std::fflush(stdout);
    for (bool released = false; !released;) {
        ap_cdata_t cdata{};
        switch (endpoint.arrival.receive(endpoint.fd, cdata)) {
        case 0: fail("the responder's endpoint failed");
        case A_ASSOC_IND:
            if (!answer_association(endpoint, cdata)) fail("answering the association");
            break;
        case A_RELEASE_IND: {
            ap_cdata_t response{};
            response.release_rsp.res = 1;
            if (sample_send(endpoint.fd, A_RELEASE_RSP, &response, nullptr, 0) != 0) fail("answering the release");
            released = true;
            break;
        }
        default: break;
        }
    }
    ap_close(endpoint.fd);
    count.report_calls("responder");
    return 0;
}

/// One association with a `serve_once` responder, counted from its open to its close.
int count_calls(const char* local, const char* remote) {
    CallCount count;
    {
        Association association{local, remote};
        association.associate();
        association.release();
    }
    count.report_calls("caller");
    return 0;
}

std::vector<pid_t> host_pids(char** first, char** end) {
    std::vector<pid_t> pids;
    for (; first != end; ++first) pids.push_back(static_cast<pid_t>(number_argument(*first, usage)));
    return pids;
}

}  // namespace
}  // namespace kesta::bench

int main(int argc, char** argv) {
    using namespace kesta::bench;
    std::string_view mode = argc > 1 ? argv[1] : "";
    auto number = [&](int at) { return number_argument(argv[at], usage); };
    auto size = [&](int at) { return static_cast<std::size_t>(std::max<long>(number(at), 1)); };
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (mode == "serve" && argc == 4) return serve(argv[2], number(3));
    if (mode == "round_trip" && argc == 6) return round_trips(argv[2], argv[3], size(4), number(5));
    if (mode == "bulk" && argc == 7) return bulk(argv[2], argv[3], size(4), number(5), number(6));
    if (mode == "associate" && argc >= 5)
        return associate_cycles(argv[2], argv[3], number(4), host_pids(argv + 5, argv + argc));
    if (mode == "serve_once" && argc == 3) return serve_once(argv[2]);
    if (mode == "calls" && argc == 4) return count_calls(argv[2], argv[3]);
    if (mode == "crowd" && argc >= 7)
        return crowd(argv[2], argv[3], number(4), size(5), number(6), host_pids(argv + 7, argv + argc));
    std::fprintf(stderr, "usage: %.*s\n", static_cast<int>(usage.size()), usage.data());
    return 2;
}
