/*
 * Brings an engine up through one operator minor: it opens and registers the minor, then sends
 * each text and waits for its answer before sending the next. The first step that fails keeps the
 * later ones from running.
 */
#include "started_engine.h"

#include <gtest/gtest.h>

#include "lib/cmd/device_mailbox.h"
#include "lib/cmd/mailbox_error.h"
#include "lib/cmd/utilities.h"

namespace kesta::cmd {
namespace {

constexpr int answer_wait_ms = 5000;

/// Sends one operator text and awaits its answer.
bool send_operator_text(int minor, std::string_view command) {
    Octets text = to_octets(as_octets(command));
    if (axmbuw(&minor, {0, {}, 0, 0, mailbox_event::text_command, text}) != 0) return false;
    usrbufT* answer = nullptr;
    MailboxReceipt receipt;
    // Set again before each read, so the limit holds for one answer and not for the whole start.
    timermbx(answer_wait_ms);
    // Only the arrival of an answer is checked here, not its event, unlike in register_operator.
    const bool answered = oxmbur(&minor, receipt, &answer, nullptr) == 0;
    x_relusrbuf(answer);
    return answered;
}

bool register_operator(int& minor) {
    if (x_mbx_init() != 0 || oxmbow("/dev/stackmux0", &minor) != 0) return false;
    Octets block{0, 0, 0, 0, 0, 1, 0, 0};
    if (axmbuw(&minor, {0, {}, 0, 0, mailbox_event::register_operator, block}) != 0) return false;
    MailboxReceipt receipt;
    timermbx(answer_wait_ms);
    return oxmbur(&minor, receipt, nullptr, nullptr) == 0 && receipt.event == mailbox_event::registered;
}

}  // namespace

int start_engine(const std::vector<std::string>& texts_before_start,
                 const std::vector<std::string>& texts_after_start) {
    int minor = -1;
    bool started = register_operator(minor);
    // The right side of && is not evaluated after a failure, so no text follows one that went
    // unanswered.
    for (const auto& text : texts_before_start) started = started && send_operator_text(minor, text);
    started = started && send_operator_text(minor, "start");
    for (const auto& text : texts_after_start) started = started && send_operator_text(minor, text);
    // An ASSERT needs a function returning void, so the failure is recorded and the caller has to
    // check for -1.
    EXPECT_TRUE(started) << "the engine did not start";
    return started ? minor : -1;
}

}  // namespace kesta::cmd
