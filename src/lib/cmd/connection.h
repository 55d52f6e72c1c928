// The connection layer: a program attaches to one engine process, registers on it as an operator, exchanges text
// commands (commands.h) and detaches. Every mailbox operation goes through the transport switch, by the kind
// the connection uses: 1 the device, 0 named pipes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/cmd/device_mailbox.h"
#include "lib/cmd/mailbox_error.h"

namespace kesta::cmd {

/// The transports.
namespace transport_kind {
inline constexpr int named_pipe = 0;
inline constexpr int device = 1;
inline constexpr int both = 2;
}  // namespace transport_kind

/// The engine's clone node: the one name that selects the device transport.
inline constexpr std::string_view engine_device = "/dev/stackmux";

/// The longest mailbox name a context keeps, and the longest engine name.
inline constexpr std::size_t longest_mailbox_name = 63;
inline constexpr std::size_t longest_engine_name = 79;

/// One attachment to an engine process.
struct ConnectionContext {
    std::string command_mailbox;  ///< the device path, or the mailbox of the process table
    std::string answer_mailbox;   ///< the engine name followed by "_adm"
    int command_descriptor = -1;
    int answer_descriptor = -1;
    std::uint32_t peer_handle = 0;   ///< the handle the engine's answers carry; sent back with every write
    std::uint32_t process_word = 0;  ///< the caller's process id, or what the answers carry
    std::string engine_name;
    int transport = transport_kind::device;
};

/// An optional text buffer of the caller: emptied first, it receives one line on failure, of at most 500 octets.
using ErrorText = std::string*;
inline constexpr std::size_t error_text_room = 500;

/// Results of the connection functions.
namespace connection_result {
inline constexpr int disconnect_write = 1;
inline constexpr int register_write = 2;
inline constexpr int no_memory = 3;
inline constexpr int not_registered = 4;
inline constexpr int missing_parameter = 5;
inline constexpr int unusable_record = 6;
inline constexpr int device_init = 7;
inline constexpr int pipe_init = 8;
inline constexpr int not_listed = 9;
inline constexpr int no_table = 10;
inline constexpr int process_gone = 11;
inline constexpr int table_unreadable = 12;
inline constexpr int close_failed = 13;
inline constexpr int answer_open = 15;
inline constexpr int command_open = 16;
inline constexpr int read_failed = 17;
inline constexpr int write_failed = 18;
inline constexpr int records_short = 19;
inline constexpr int header_short = 20;
inline constexpr int device_end = 21;
inline constexpr int pipe_end = 22;
}  // namespace connection_result

int kesta_init(int kind, ErrorText errbuf);
int kesta_end(int kind, ErrorText errbuf);
/// Attaches `ctx` to the engine `name` and registers; `root` holds conf/kesta_op.data (named pipes only).
int kesta_connect(const char* name, const char* root, ConnectionContext* ctx, ErrorText errbuf);
int kesta_disconnect(ConnectionContext& ctx, ErrorText errbuf);
int kesta_register(ConnectionContext& ctx, ErrorText errbuf);
/// Looks `name` up in the process table under `root` and takes its mailbox name.
int get_mbx(std::string_view root, std::string_view name, ConnectionContext& ctx, ErrorText errbuf);

/// `kesta_pkterr`: "MBX Internal error: Code %d - %d " and "Please, quit the tool".
struct InternalErrorTexts {
    std::string code;
    std::string advice;
};
InternalErrorTexts kesta_pkterr(MailboxError error);

/// Writes "<headline> <code text> - <advice>\n" with the translated texts, for the current `mbxerrno`.
void report_mailbox_failure(ErrorText errbuf, const char* headline);
/// Writes a text of its own, cut to the room of the buffer.
void report_text(ErrorText errbuf, std::string_view text);

// The transport switch: each forwards to the named-pipe (0) or device (1) variant; another kind does nothing and
// answers the kind (null for the descriptor).
usrbufT* vqmprv_getusrbuf(int kind, std::int32_t size);
int vqmprv_relusrbuf(int kind, usrbufT* list);
int vqmprv_pt_mb_ow(int kind, std::string_view name, int* descriptor);
int vqmprv_pt_mb_or(int kind, std::string& name, int* descriptor);
int vqmprv_pt_mb_cm(int kind, int* answer_descriptor, int descriptor);
int vqmprv_pt_mb_uw(int kind, int* descriptor, const MailboxMessage& message);
int vqmprv_pt_mb_ur(int kind, int* descriptor, MailboxReceipt& receipt, usrbufT** list1, usrbufT** list2);
int vqmprv_pt_mb_cl(int kind, std::string_view name, int descriptor);
int vqmprv_pt_mb_dl(int kind, std::string_view name, int descriptor);

}  // namespace kesta::cmd
