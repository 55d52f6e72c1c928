/*
 * Sends a ping command as text to the engine over one mailbox stream and reads answers until one
 * of them settles the exit status. `probe` attaches, then loops: it writes the command when the
 * last one is old enough, reads with a time limit and hands each answer to `examine`. What has to
 * outlast a single answer, the request numbers and the error reports, is kept in an `AnswerState`
 * that `probe` owns. A reply counts only when an earlier record announced its number, so answers
 * must be examined in the order they arrive.
 */
#include "programs/echoprobe/probe.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include <fmt/printf.h>

#include "base/hex.h"
#include "base/octet_writer.h"
#include "lib/cmd/answers.h"
#include "lib/cmd/device_mailbox.h"
#include "lib/cmd/mailbox_error.h"
#include "lib/cmd/utilities.h"

namespace kesta::echoprobe {
namespace {

using namespace kesta::cmd;

constexpr const char* engine_node = "/dev/stackmux";
constexpr int cycles = 10;
constexpr std::time_t resend_after = 2;
constexpr int read_wait_ms = 2000;
/// How long the registration's answer is awaited.
constexpr int registration_wait_ms = 5000;
constexpr std::size_t most_requests = 10;
constexpr std::size_t most_reports = 10;
constexpr std::size_t report_room = 256;

/// The CLNP entity's answers to "Ping" (code 14), and their first items.
constexpr std::uint8_t clnp_entity = 41;
constexpr std::uint8_t ping_answer = 14;
namespace ping_item {
inline constexpr std::uint16_t request_sent = 0x10E;
inline constexpr std::uint16_t reply_arrived = 0x10F;
inline constexpr std::uint16_t no_route = 0x607;
inline constexpr std::uint16_t error_report = 0x608;
inline constexpr std::uint16_t reporter = 0x609;
inline constexpr std::uint16_t reason = 0x502;
}  // namespace ping_item

struct Reason {
    unsigned code;
    const char* text;
};
// The codes have gaps (0x07 is followed by 0x80), so the table is searched by code and cannot be
// indexed.
constexpr Reason reasons[] = {
    {0x00, "Reason not specified"},
    {0x01, "Protocol procedure error"},
    {0x02, "Incorrect checksum"},
    {0x03, "PDU discarded due to congestion"},
    {0x04, "Ping not supported"},
    {0x05, "Segmentation needed but not permitted"},
    {0x06, "Incomplete PDU recieved"},
    {0x07, "Duplicate option"},
    {0x80, "Destination address unreachable"},
    {0x81, "Destination address unknown"},
    {0x90, "Unspecified source routeing error"},
    {0x91, "Syntax error in source routeing field"},
    {0x92, "Unknown address in source routeing field"},
    {0x93, "Path not acceptable"},
    {0xA0, "Lifetime expired while data unit in transit"},
    {0xA1, "Lifetime expired during reassembly"},
    {0xB0, "Unsupported option not specified"},
    {0xB1, "Unsupported protocol option"},
    {0xB2, "Unsupported security option"},
    {0xB3, "Unsupported source routeing option"},
    {0xB4, "Unsupported recording of route option"},
    {0xC0, "Reassembly interference"},
};

/// The octets of our destination, as the answers' items carry them.
Octets destination_octets(const ProbeRequest& request) {
    // The first character tells the form of the rest: after 'C' each character is an octet,
    // otherwise the rest is hexadecimal digits. "CAB" and "H4142" both give the octets 41 42. The
    // NSAP must hold at least that first character, since `substr(1)` throws on an empty string.
    std::string_view text = std::string_view{request.nsap}.substr(1);
    if (request.nsap.starts_with('C')) return Octets(text.begin(), text.end());
    return from_hex(text).value_or(Octets{});
}

/// The NSAP of an item: the engine's octet strings carry their own length octet; a value without it is whole.
OctetSpan nsap_of(const TlvItem& item) {
    // The octets 03 49 00 01 begin with 3, one less than their count of 4, so the NSAP is 49 00
    // 01. In 49 00 01 alone the first octet is 73, not 2, and the value is kept whole. The test
    // for empty comes first because there would be no octet to read.
    if (!item.value.empty() && item.value[0] == item.value.size() - 1) return item.value.subspan(1);
    return item.value;
}

bool printable(OctetSpan octets) {
    return std::ranges::all_of(octets, [](std::uint8_t octet) { return octet >= 0x20 && octet < 0x7F; });
}

/// What the answers have told so far.
struct AnswerState {
    // Numbers of the requests announced as sent; a reply is matched against them.
    std::vector<std::uint32_t> requests;
    std::vector<std::string> reports;
    int reports_counted = 0;
};

/// The text of one error report for the destination.
std::string report_text(bmr_list& answer) {
    std::string text;
    TlvItem reporter, reason;
    // Reads on from where `examine` stopped, just behind the destination's item, so this must run
    // before anything else moves the answer's position. If the next item is not the reporter, the
    // text names no address.
    if (get_next_tlv(answer, &reporter) == 0 && reporter.tag == ping_item::reporter) {
        OctetSpan nsap = nsap_of(reporter);
        if (printable(nsap))
            text = fmt::sprintf("Error received from %.*s ", static_cast<int>(nsap.size()),
                                reinterpret_cast<const char*>(nsap.data()));
        else
            text = fmt::sprintf("Error received from %s ", operconv(nsap));
    } else {
        text = "Error received from  ";
    }
    // A report without a reason item gets code 0, "Reason not specified". Only the low octet of
    // the number counts.
    unsigned code = get_tlv(answer, ping_item::reason, &reason) == 0 ? reason.number() & 0xFF : 0;
    text += fmt::sprintf("Reason: %s\n", reason_text(code));
    // Keeps at most 255 characters; a longer text loses its end, the newline included.
    if (text.size() > report_room - 1) text.resize(report_room - 1);
    return text;
}

/// Examines one answer: the status when it settles the probe.
std::optional<int> examine(usrbufT* message, const ProbeRequest& request, AnswerState& state) {
    bmr_list answer;
    // The list only borrows the message: `probe` releases it after this function returns, so
    // nothing kept in `state` may point into it.
    answer.buffers[0] = message;
    answer.count = 1;
    rewind_answer(answer);
    Octets destination = destination_octets(request);
    // One message can carry several records. The `continue` statements below still run the loop's
    // step, so a record that is passed over does not hide the ones behind it.
    for (bool more = answer.record != nullptr; more; more = get_next_bmr(answer) == 0) {
        if (answer.record[record_octet::entity] != clnp_entity || answer.record[record_octet::code] != ping_answer)
            continue;
        TlvItem item;
        // The first item alone decides what kind of answer the record is.
        if (get_next_tlv(answer, &item) != 0) continue;
        switch (item.tag) {
        case ping_item::request_sent:
            // Each cycle sends one command at most, so ten numbers cover the ten cycles.
            if (state.requests.size() < most_requests) state.requests.push_back(item.number());
            break;
        case ping_item::reply_arrived:
            // A reply with an unrecorded number is ignored, so it cannot make the destination
            // count as alive.
            if (std::ranges::find(state.requests, item.number()) != state.requests.end()) {
                std::printf("%s is alive\n", destination_name(request).c_str());
                return outcome::alive;
            }
            break;
        case ping_item::no_route:
            // This item carries an NSAP and not a request number, so the destination itself is
            // compared; a missing route to some other address settles nothing.
            if (std::ranges::equal(nsap_of(item), destination)) {
                std::printf("no route to %s\n", destination_name(request).c_str());
                return outcome::no_route;
            }
            break;
        case ping_item::error_report:
            // A report does not settle the probe here. `probe` looks at the reports only after its
            // read loop, so a reply that arrives later in the same cycle still gives `alive`.
            if (!std::ranges::equal(nsap_of(item), destination)) break;
            ++state.reports_counted;
            if (state.reports.size() < most_reports) state.reports.push_back(report_text(answer));
            break;
        default: break;
        }
    }
    return std::nullopt;
}

// Returns the status so that a caller can print and give up in one expression.
int fault(const char* text) {
    std::fputs(text, stderr);
    return outcome::fault;
}

/// The engine's stream once registered on it, or the status of the fault that stopped it.
struct Attachment {
    int descriptor = -1;
    // Empty exactly when the registration succeeded; otherwise `descriptor` is -1 and must not be
    // used.
    std::optional<int> failure;
};

// For failures whose message has already been printed.
Attachment failed_attachment() {
    return {-1, outcome::fault};
}

/// Opens the engine's node and registers on its operator channel.
Attachment attach() {
    if (x_mbx_init() != 0) return {-1, fault("Error initializing access to the OSI stack\n")};
    int descriptor = -1;
    if (oxmbow(engine_node, &descriptor) != 0) {
        std::fprintf(stderr, "Failed to open /dev/stackmux (errno: %d)\n", static_cast<int>(mbxerrno.reason));
        return failed_attachment();
    }
    Octets block;
    OctetWriter{block}.u32(0).u16(1).u16(0);
    if (oxmbuw(&descriptor, {0, {}, 0, 0, mailbox_event::register_operator, block}) != 0) {
        std::fprintf(stderr, "Failed to register on the OSI stack (errno: %d)\n", static_cast<int>(mbxerrno.reason));
        return failed_attachment();
    }
    // Writing the request does not complete the registration: the engine answers with an event of
    // its own, and only `registered` lets the probe go on. The wait is set before the read that it
    // limits.
    timermbx(registration_wait_ms);
    MailboxReceipt receipt;
    int result = oxmbur(&descriptor, receipt, nullptr, nullptr);
    if (result == 0 && receipt.event == mailbox_event::registered) return {descriptor, std::nullopt};
    if (result != 0)
        std::fprintf(stderr, "Failed to register on the OSI stack (errno: %d)\n", static_cast<int>(mbxerrno.reason));
    else if (receipt.event == mailbox_event::refused)
        std::fputs("Failed to register on the OSI stack: the stack refused the registration "
                   "(operating the stack takes privilege)\n",
                   stderr);
    else
        std::fprintf(stderr, "Failed to register on the OSI stack (event: %.4X)\n", receipt.event);
    return failed_attachment();
}

}  // namespace

// Code 0x81 gives "Destination address unknown", while 0x08 is not in the table and gives
// "Unspecified". The result points to a string literal, so it stays valid and is not to be freed.
const char* reason_text(unsigned code) {
    for (auto reason : reasons)
        if (reason.code == code) return reason.text;
    return "Unspecified";
}

std::string ping_command(const ProbeRequest& request) {
    const std::string_view text = std::string_view{request.nsap}.substr(request.nsap.empty() ? 0 : 1);
    // Digits go as typed only if the whole text reads as hexadecimal. Anything else is encoded
    // character by character, even after an 'H': "CAB" becomes 4142 and "HXY" becomes 5859.
    const bool digits_as_typed = request.nsap.starts_with('H') && !text.empty() && from_hex(text).has_value();
    const std::string digits = digits_as_typed ? std::string{text} : to_hex(as_octets(text));
    return fmt::sprintf("ping %s ? %d %c ", digits, request.data_length, request.mode);
}

int probe(const ProbeRequest& request, const Clock& clock) {
    auto attached = attach();
    if (attached.failure) return *attached.failure;
    int descriptor = attached.descriptor;
    std::string command = ping_command(request);
    Octets text(command.begin(), command.end());
    AnswerState state;
    // Zero lies far in the past for a calendar clock, so the first cycle sends at once.
    std::time_t sent = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // A command sent at second 100 is not repeated by a cycle that begins at 102, which only
        // reads; one that begins at 103 sends again.
        if (clock() - sent > resend_after) {
            sent = clock();
            if (oxmbuw(&descriptor, {0, {}, 0, 0, mailbox_event::text_command, text}) != 0)
                return fault("Failed to send command to the OSI stack\n");
        }
        // The condition stands at the end so that every cycle reads at least once, even when its
        // two seconds are already over.
        do {
            timermbx(read_wait_ms);
            usrbufT* answer = nullptr;
            MailboxReceipt receipt;
            if (oxmbur(&descriptor, receipt, &answer, nullptr) != 0) {
                x_relusrbuf(answer);
                return fault("Failed to read response from OSI stack\n");
            }
            std::optional<int> settled;
            if (receipt.event == mailbox_event::end) {
                x_relusrbuf(answer);
                return fault("The OSI stack is about to be stopped\n");
            }
            // The answer must be examined before it is released, and released before the status is
            // returned.
            if (receipt.event == mailbox_event::answer && answer) settled = examine(answer, request, state);
            x_relusrbuf(answer);
            if (settled) return *settled;
            // Nothing arrived within the wait, so the next cycle decides whether to send again.
            if (receipt.event == mailbox_event::nothing) break;
        } while (clock() - sent < resend_after);
        // Reports end the probe after the cycle that brought them, without waiting for the
        // remaining cycles.
        if (!state.reports.empty()) {
            for (const auto& report : state.reports) std::printf("%s", report.c_str());
            return outcome::error_reports;
        }
    }
    std::printf("no answer from %s\n", destination_name(request).c_str());
    return outcome::no_answer;
}

}  // namespace kesta::echoprobe
