#include "lib/cmd/connection.h"

#include <signal.h>
#include <unistd.h>
#include <utility>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fmt/printf.h>

#include "base/octet_reader.h"
#include "base/octet_writer.h"
#include "base/root.h"
#include "lib/cmd/pipe_mailbox.h"
#include "lib/cmd/utilities.h"

namespace kesta::cmd {
namespace {

/// The process table kesta_op.data: a header word, then ten records.
constexpr std::size_t table_header_size = 4;
constexpr std::size_t table_records = 10;
constexpr std::size_t table_record_size = 176;
constexpr std::size_t record_mailbox = 4;
constexpr std::size_t record_mailbox_size = 76;
constexpr std::size_t record_process_name = 80;
constexpr std::size_t record_process_name_size = 88;
constexpr std::size_t record_process_id = 168;

/// The wait for the answer to a registration, in the transport's units.
constexpr int registration_wait = 120;
/// The last word of the registration block: any nonzero value asks for the console's registration mode.
constexpr std::uint16_t console_registration = 0x00FF;

std::string cut(std::string_view text, std::size_t most) {
    return std::string{text.substr(0, most)};
}

/// Closes and deletes both mailboxes of a connection that could not be made.
void abandon(ConnectionContext& ctx) {
    if (ctx.command_descriptor >= 0) vqmprv_pt_mb_cl(ctx.transport, ctx.command_mailbox, ctx.command_descriptor);
    if (ctx.answer_descriptor >= 0 && ctx.answer_descriptor != ctx.command_descriptor) {
        vqmprv_pt_mb_cl(ctx.transport, ctx.answer_mailbox, ctx.answer_descriptor);
        vqmprv_pt_mb_dl(ctx.transport, ctx.answer_mailbox, -1);
    }
    ctx.command_descriptor = ctx.answer_descriptor = -1;
}

/// A record of the process table, read as it stands.
struct ProcessRecord {
    bool in_use;
    std::string mailbox;
    std::string process_name;
    std::uint32_t process_id;
};

ProcessRecord read_record(OctetSpan bytes) {
    OctetReader reader{bytes};
    ProcessRecord record{};
    record.in_use = reader.u16().value_or(0) != 0;
    OctetReader mailbox{bytes.subspan(record_mailbox, record_mailbox_size)};
    auto length = mailbox.u8().value_or(0);
    auto name = mailbox.take_up_to(length);
    record.mailbox.assign(name.begin(), name.end());
    auto process = bytes.subspan(record_process_name, record_process_name_size);
    auto end = std::find(process.begin(), process.end(), 0);
    record.process_name.assign(process.begin(), end);
    record.process_id = OctetReader{bytes.subspan(record_process_id)}.u32().value_or(0);
    return record;
}

}  // namespace

void report_text(ErrorText errbuf, std::string_view text) {
    if (errbuf) *errbuf = cut(text, error_text_room);
}

InternalErrorTexts kesta_pkterr(MailboxError error) {
    return {fmt::sprintf("MBX Internal error: Code %d - %d ", error.code, error.reason), "Please, quit the tool"};
}

void report_mailbox_failure(ErrorText errbuf, const char* headline) {
    if (!errbuf) return;
    auto texts = kesta_pkterr(mbxerrno);
    report_text(errbuf, fmt::sprintf("%s %s - %s\n", translated(headline), translated(texts.code.c_str()),
                                     translated(texts.advice.c_str())));
}

int kesta_init(int kind, ErrorText errbuf) {
    report_text(errbuf, "");
    if ((kind == transport_kind::named_pipe || kind == transport_kind::both) && p_mbx_init() != 0) {
        report_mailbox_failure(errbuf, "MBX Error: initilization failed");
        return connection_result::pipe_init;
    }
    if ((kind == transport_kind::device || kind == transport_kind::both) && x_mbx_init() != 0) {
        report_mailbox_failure(errbuf, "MBX Error: initilization failed");
        return connection_result::device_init;
    }
    return 0;
}

int kesta_end(int kind, ErrorText errbuf) {
    report_text(errbuf, "");
    if ((kind == transport_kind::named_pipe || kind == transport_kind::both) && p_mbx_end() != 0) {
        report_mailbox_failure(errbuf, "MBX Error: realising resources failed");
        return connection_result::pipe_end;
    }
    if ((kind == transport_kind::device || kind == transport_kind::both) && x_mbx_end() != 0) {
        report_mailbox_failure(errbuf, "MBX Error: realising resources failed");
        return connection_result::device_end;
    }
    return 0;
}

int kesta_connect(const char* name, const char* root, ConnectionContext* ctx, ErrorText errbuf) {
    report_text(errbuf, "");
    auto refuse = [&](int parameter) {
        auto text = fmt::sprintf("WARNING:Invalid Parameter number %d in func %s", parameter, "kesta_connect");
        std::fprintf(stderr, "%s\n", text.c_str());
        report_text(errbuf, text);
        return connection_result::missing_parameter;
    };
    if (!name) return refuse(1);
    if (!ctx) return refuse(3);
    ctx->command_mailbox.clear();
    ctx->answer_mailbox.clear();
    ctx->command_descriptor = ctx->answer_descriptor = -1;
    ctx->engine_name = cut(name, longest_engine_name);
    if (ctx->engine_name == engine_device) {
        ctx->transport = transport_kind::device;
        ctx->command_mailbox = cut(ctx->engine_name, longest_mailbox_name);
    } else {
        ctx->transport = transport_kind::named_pipe;
        if (!root) return refuse(2);
        if (int result = get_mbx(root, name, *ctx, errbuf); result != 0) return result;
    }
    if (vqmprv_pt_mb_ow(ctx->transport, ctx->command_mailbox, &ctx->command_descriptor) != 0) {
        ctx->command_descriptor = -1;
        report_mailbox_failure(errbuf, "MBX Error opening osi mailbox:");
        return connection_result::command_open;
    }
    ctx->answer_mailbox = cut(ctx->engine_name + "_adm", longest_mailbox_name);
    if (vqmprv_pt_mb_or(ctx->transport, ctx->answer_mailbox, &ctx->answer_descriptor) != 0) {
        ctx->answer_descriptor = -1;
        report_mailbox_failure(errbuf, "MBX Error opening admmailbox ");
        abandon(*ctx);
        return connection_result::answer_open;
    }
    vqmprv_pt_mb_cm(ctx->transport, &ctx->answer_descriptor, ctx->command_descriptor);
    int result = kesta_register(*ctx, errbuf);
    if (result != 0) abandon(*ctx);
    return result;
}

int kesta_register(ConnectionContext& ctx, ErrorText errbuf) {
    report_text(errbuf, "");
    ctx.process_word = static_cast<std::uint32_t>(getpid());
    ctx.peer_handle = 0;
    Octets block;
    OctetWriter{block}.u32(0).u16(0).u16(console_registration);
    MailboxMessage request{
        0, ctx.answer_mailbox, ctx.peer_handle, ctx.process_word, mailbox_event::register_operator, block};
    if (vqmprv_pt_mb_uw(ctx.transport, &ctx.command_descriptor, request) != 0) {
        report_mailbox_failure(errbuf, "MBX Error writing osi mailbox:");
        return connection_result::register_write;
    }
    timermbx(registration_wait);
    MailboxReceipt answer;
    if (vqmprv_pt_mb_ur(ctx.transport, &ctx.answer_descriptor, answer, nullptr, nullptr) != 0) {
        report_mailbox_failure(errbuf, "MBX Error reading osi mailbox:");
        return connection_result::read_failed;
    }
    if (ctx.transport == transport_kind::named_pipe) ctx.peer_handle = answer.first_id;
    if (answer.event == mailbox_event::registered || answer.form != 0) return 0;
    report_text(errbuf,
                fmt::sprintf(translated("MBX Error: Can't register with KESTA process: Code 0x%x\n"), answer.event));
    return connection_result::not_registered;
}

int kesta_disconnect(ConnectionContext& ctx, ErrorText errbuf) {
    report_text(errbuf, "");
    MailboxMessage end{0, ctx.answer_mailbox, ctx.peer_handle, ctx.process_word, mailbox_event::end, {}};
    if (vqmprv_pt_mb_uw(ctx.transport, &ctx.command_descriptor, end) != 0) {
        report_mailbox_failure(errbuf, "MBX Error writing osi mailbox:");
        return connection_result::disconnect_write;
    }
    bool shared = ctx.answer_descriptor == ctx.command_descriptor;
    if (vqmprv_pt_mb_cl(ctx.transport, ctx.command_mailbox, ctx.command_descriptor) != 0 ||
        (!shared && vqmprv_pt_mb_cl(ctx.transport, ctx.answer_mailbox, ctx.answer_descriptor) != 0)) {
        report_mailbox_failure(errbuf, "MBX Error closing mailbox:");
        return connection_result::close_failed;
    }
    vqmprv_pt_mb_dl(ctx.transport, ctx.answer_mailbox, -1);
    ctx.command_descriptor = ctx.answer_descriptor = -1;
    return 0;
}

int get_mbx(std::string_view root, std::string_view name, ConnectionContext& ctx, ErrorText errbuf) {
    std::string path = rooted(fmt::sprintf("%s/conf/%s", std::string{root}, "kesta_op.data"));
    std::ifstream file{path, std::ios::binary};
    if (!file) {
        int cause = errno;
        report_text(errbuf, fmt::sprintf(translated("MBX Errror: can't open MBX data file: %s\n"),
                                         translated(std::strerror(cause))));
        return cause == ENOENT ? connection_result::no_table : connection_result::table_unreadable;
    }
    Octets header(table_header_size), records(table_records * table_record_size);
    if (!file.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()))) {
        report_text(errbuf, translated("MBX data file corrupted"));
        return connection_result::header_short;
    }
    if (!file.read(reinterpret_cast<char*>(records.data()), static_cast<std::streamsize>(records.size()))) {
        report_text(errbuf, translated("MBX data file corrupted"));
        return connection_result::records_short;
    }
    bool listed = false;
    for (std::size_t i = 0; i < table_records; ++i) {
        auto record = read_record(OctetSpan{records}.subspan(i * table_record_size, table_record_size));
        if (record.process_name != name) continue;
        listed = true;
        if (record.process_id == 0 || !record.in_use) continue;
        // A number beyond the positive pids names no process (kill would take it for a process group).
        const auto process = static_cast<pid_t>(record.process_id);
        if (process < 0 || (kill(process, 0) != 0 && errno == ESRCH)) {
            report_text(errbuf, fmt::sprintf(translated("Process <%s> not running"), std::string{name}));
            return connection_result::process_gone;
        }
        ctx.command_mailbox = cut(record.mailbox, longest_mailbox_name);
        return 0;
    }
    if (listed) {
        report_text(errbuf, translated("MBX Error: data file corrupted"));
        return connection_result::unusable_record;
    }
    report_text(errbuf, fmt::sprintf(translated("Process <%s> not started"), std::string{name}));
    return connection_result::not_listed;
}

// --- the transport switch ------------------------------------------------------------------------------------------

usrbufT* vqmprv_getusrbuf(int kind, std::int32_t size) {
    if (kind == transport_kind::named_pipe) return p_getusrbuf(size);
    return kind == transport_kind::device ? x_getusrbuf(size) : nullptr;
}

int vqmprv_relusrbuf(int kind, usrbufT* list) {
    if (kind == transport_kind::named_pipe) return p_relusrbuf(list);
    return kind == transport_kind::device ? x_relusrbuf(list) : kind;
}

int vqmprv_pt_mb_ow(int kind, std::string_view name, int* descriptor) {
    if (kind == transport_kind::named_pipe) return stmbow(name, descriptor);
    return kind == transport_kind::device ? oxmbow(name, descriptor) : kind;
}

int vqmprv_pt_mb_or(int kind, std::string& name, int* descriptor) {
    if (kind == transport_kind::named_pipe) return stmbor(name, descriptor);
    return kind == transport_kind::device ? oxmbor(name, descriptor) : kind;
}

int vqmprv_pt_mb_cm(int kind, int* answer_descriptor, int descriptor) {
    if (kind == transport_kind::named_pipe) return 0;
    return kind == transport_kind::device ? oxmbcm(answer_descriptor, descriptor) : kind;
}

int vqmprv_pt_mb_uw(int kind, int* descriptor, const MailboxMessage& message) {
    if (kind == transport_kind::named_pipe) return stmbuw(descriptor, message);
    return kind == transport_kind::device ? axmbuw(descriptor, message) : kind;
}

int vqmprv_pt_mb_ur(int kind, int* descriptor, MailboxReceipt& receipt, usrbufT** list1, usrbufT** list2) {
    if (kind == transport_kind::named_pipe) return stmbur(descriptor, receipt, list1, list2);
    return kind == transport_kind::device ? oxmbur(descriptor, receipt, list1, list2) : kind;
}

int vqmprv_pt_mb_cl(int kind, std::string_view name, int descriptor) {
    if (kind == transport_kind::named_pipe) return stmbcl(name, descriptor);
    return kind == transport_kind::device ? oxmbcl(name, descriptor) : kind;
}

int vqmprv_pt_mb_dl(int kind, std::string_view name, int descriptor) {
    if (kind == transport_kind::named_pipe) {
        stmbdl(name, descriptor);
        return 0;
    }
    return kind == transport_kind::device ? oxmbdl(name, descriptor) : kind;
}

}  // namespace kesta::cmd
