#include "lib/cmd/commands.h"

#include <fmt/printf.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "lib/cmd/utilities.h"

namespace kesta::cmd {
namespace {

/// The command whose answer ends a multi-message answer, and what its record holds.
constexpr std::string_view end_mark_command = "sh used 99";
constexpr std::uint8_t end_mark_layer = 'c', end_mark_entity = 'c', end_mark_code = '2';

/// The waits for an answer message, in the transport's units.
constexpr int answer_wait = 300;
constexpr int short_answer_wait = 1;

/// The records that complete a management answer: a first record of the upper boundary's entity 0 with code 14
/// (its refusal), or any answer to a command (layer 99) of a final class with code 1 or 2.
constexpr std::uint8_t upper_boundary_layer = 80, upper_boundary_entity = 0, boundary_refusal = 14;
constexpr std::uint8_t command_answer_layer = 99, final_class = 0x80;
constexpr std::uint8_t final_codes[] = {1, 2};

enum class Exchange { operator_text, records_marked };

bool is_end_mark(const usrbufT* message) {
    auto octets = buffer_octets(message);
    return octets.size() >= record_octet::header_size && octets[record_octet::layer] == end_mark_layer &&
           octets[record_octet::entity] == end_mark_entity && octets[record_octet::code] == end_mark_code;
}

bool completes_management_answer(bmr_list& message) {
    rewind_answer(message);
    const std::uint8_t* record = message.record;
    if (record && record[record_octet::layer] == upper_boundary_layer &&
        record[record_octet::entity] == upper_boundary_entity && record[record_octet::code] == boundary_refusal)
        return true;
    for (; record; record = get_next_bmr(message) == 0 ? message.record : nullptr) {
        if (record[record_octet::layer] == command_answer_layer && (record[record_octet::record_class] & final_class) &&
            std::ranges::find(final_codes, record[record_octet::code]) != std::end(final_codes))
            return true;
    }
    return false;
}

/// Reads what waits in the answer mailbox, so that it is not taken for the next command's answer.
void drop_waiting(ConnectionContext& ctx) {
    for (;;) {
        timermbx(-1);
        MailboxReceipt receipt;
        if (vqmprv_pt_mb_ur(ctx.transport, &ctx.answer_descriptor, receipt, nullptr, nullptr) != 0) return;
        if (receipt.event == mailbox_event::nothing || receipt.event == mailbox_event::timed_out) return;
    }
}

/// Makes the connection anew after an answer did not come in time, so that a late answer cannot be taken for
/// another command's.
int reconnect(ConnectionContext& ctx, ErrorText errbuf) {
    if (vqmprv_pt_mb_cl(ctx.transport, ctx.command_mailbox, ctx.command_descriptor) != 0 ||
        (ctx.answer_descriptor != ctx.command_descriptor &&
         vqmprv_pt_mb_cl(ctx.transport, ctx.answer_mailbox, ctx.answer_descriptor) != 0)) {
        report_mailbox_failure(errbuf, "MBX Error closing mailbox:");
        return connection_result::close_failed;
    }
    // On the device the answers carry no sender name: the engine's own name is the mailbox to open.
    if (ctx.transport == transport_kind::device) ctx.command_mailbox = ctx.engine_name.substr(0, longest_mailbox_name);
    if (vqmprv_pt_mb_ow(ctx.transport, ctx.command_mailbox, &ctx.command_descriptor) != 0) {
        report_mailbox_failure(errbuf, "MBX Error opening osi mailbox:");
        return connection_result::command_open;
    }
    if (vqmprv_pt_mb_or(ctx.transport, ctx.answer_mailbox, &ctx.answer_descriptor) != 0) {
        report_mailbox_failure(errbuf, "MBX Error opening admmailbox ");
        return connection_result::answer_open;
    }
    vqmprv_pt_mb_cm(ctx.transport, &ctx.answer_descriptor, ctx.command_descriptor);
    return kesta_register(ctx, nullptr);
}

/// One read of the answer mailbox into `slot`.
int read_answer_message(ConnectionContext& ctx, ErrorText errbuf, usrbufT*& slot, MailboxReceipt& receipt) {
    if (vqmprv_pt_mb_ur(ctx.transport, &ctx.answer_descriptor, receipt, &slot, nullptr) != 0) {
        report_mailbox_failure(errbuf, "MBX Error reading osi mailbox:");
        return connection_result::read_failed;
    }
    if (ctx.transport == transport_kind::named_pipe) {
        ctx.process_word = receipt.second_id;
        ctx.peer_handle = receipt.first_id;
        if (!receipt.sender.empty()) ctx.command_mailbox = receipt.sender;
    }
    return 0;
}

int send_read_cmd(Exchange exchange, ConnectionContext& ctx, std::string_view text, bmr_list& answer, ErrorText errbuf,
                  int single) {
    relosibuf(answer);
    answer.current_buffer = 0;
    answer.transport = ctx.transport;
    drop_waiting(ctx);
    if (send_command(ctx, text, errbuf) != 0) return command_result::failed;
    bool marked = exchange == Exchange::operator_text && !single;
    if (marked && send_command(ctx, end_mark_command, errbuf) != 0) return command_result::failed;
    bool overflow = false;
    for (bool more = true; more;) {
        usrbufT* slot = nullptr;
        int result = exchange == Exchange::operator_text ? read_response(ctx, errbuf, more, slot, true)
                                                         : read_mts_response(ctx, errbuf, more, slot);
        if (result != 0 || !slot) {
            if (result == 0) report_text(errbuf, translated("MBX Error: timer expired \n"));
            vqmprv_relusrbuf(ctx.transport, slot);
            relosibuf(answer);
            return command_result::failed;
        }
        if (marked && is_end_mark(slot)) {
            vqmprv_relusrbuf(ctx.transport, slot);
            break;
        }
        if (overflow || static_cast<std::size_t>(answer.count) + 1 == answer_slots) {
            // The rest of an answer too long is read and dropped, up to its end mark.
            overflow = true;
            vqmprv_relusrbuf(ctx.transport, slot);
            if (!marked) break;
            continue;
        }
        answer.buffers[static_cast<std::size_t>(answer.count++)] = slot;
        if (single) break;
    }
    if (overflow) {
        relosibuf(answer);
        report_text(errbuf, translated("MBX Error: too many buffers\n"));
        return command_result::too_many_buffers;
    }
    rewind_answer(answer);
    return 0;
}

}  // namespace

int kesta_cmd(ConnectionContext& ctx, std::string_view text, bmr_list& answer, ErrorText errbuf, int single) {
    return send_read_cmd(Exchange::operator_text, ctx, text, answer, errbuf, single);
}

int mts_cmd(ConnectionContext& ctx, std::string_view text, bmr_list& answer, ErrorText errbuf) {
    return send_read_cmd(Exchange::records_marked, ctx, text, answer, errbuf, 0);
}

int send_command(ConnectionContext& ctx, std::string_view text, ErrorText errbuf) {
    Octets data(text.begin(), text.end());
    data.push_back(0);
    MailboxMessage command{0, ctx.answer_mailbox, ctx.peer_handle, ctx.process_word, mailbox_event::text_command, data};
    if (vqmprv_pt_mb_uw(ctx.transport, &ctx.command_descriptor, command) == 1) {
        report_mailbox_failure(errbuf, "MBX Error writing osi mailbox:");
        return connection_result::write_failed;
    }
    return 0;
}

int read_response(ConnectionContext& ctx, ErrorText errbuf, bool& more, usrbufT*& slot, bool wait) {
    more = true;
    slot = nullptr;
    timermbx(wait ? answer_wait : short_answer_wait);
    MailboxReceipt receipt;
    if (int result = read_answer_message(ctx, errbuf, slot, receipt); result != 0) return result;
    std::uint16_t event = receipt.event;
    if (event != mailbox_event::nothing && event != mailbox_event::timed_out && event != mailbox_event::answer)
        return 2;
    if (event == mailbox_event::answer || !wait) {
        more = event == mailbox_event::answer;
        return 0;
    }
    vqmprv_relusrbuf(ctx.transport, std::exchange(slot, nullptr));
    more = false;
    return reconnect(ctx, errbuf);
}

int read_mts_response(ConnectionContext& ctx, ErrorText errbuf, bool& more, usrbufT*& slot) {
    more = true;
    slot = nullptr;
    timermbx(answer_wait);
    MailboxReceipt receipt;
    if (int result = read_answer_message(ctx, errbuf, slot, receipt); result != 0) return result;
    if (receipt.event == mailbox_event::nothing) {
        report_text(errbuf, translated("MBX Error reading mailbox: mailbox is empty \n"));
        return 3;
    }
    if (receipt.event == mailbox_event::timed_out) {
        report_text(errbuf, translated("MBX Error: timer expired \n"));
        return 2;
    }
    if (receipt.event != mailbox_event::answer) {
        report_text(errbuf, fmt::sprintf(translated("MBX Error reading mailbox: error code 0x%x \n"), receipt.event));
        return 4;
    }
    bmr_list message;
    message.buffers[0] = slot;
    message.count = 1;
    more = !completes_management_answer(message);
    return 0;
}

}  // namespace kesta::cmd
