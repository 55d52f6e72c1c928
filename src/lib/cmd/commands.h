// One operator text command over an attached connection: the text goes out, and every message of the engine's
// answer is collected into an answer list.
#pragma once

#include <string_view>

#include "lib/cmd/answers.h"
#include "lib/cmd/connection.h"

namespace kesta::cmd {

/// Results of a command.
namespace command_result {
inline constexpr int failed = 1;
inline constexpr int too_many_buffers = 2;
}  // namespace command_result

/// `kesta_cmd`: sends `text` and reads its answer. With `single` 0 the text "sh used 99" follows it, whose answer
/// marks the end of a multi-message answer; with `single` set exactly one message is read. 0, 1 failure or 2 more
/// than 49 messages; on failure the list is already released. A time-out is a failure, after which the
/// connection is made and registered anew.
int kesta_cmd(ConnectionContext& ctx, std::string_view text, bmr_list& answer, ErrorText errbuf, int single);
/// `mts_cmd`: the same exchange for a peer that marks the end of its answer in the records themselves.
int mts_cmd(ConnectionContext& ctx, std::string_view text, bmr_list& answer, ErrorText errbuf);

/// `send_command`: writes the text with its NUL; 0 or 18.
int send_command(ConnectionContext& ctx, std::string_view text, ErrorText errbuf);
/// `read_response`: reads one message into `slot`; `more` tells whether the answer goes on.
int read_response(ConnectionContext& ctx, ErrorText errbuf, bool& more, usrbufT*& slot, bool wait);
/// `read_mts_response`: the same, judging the end of the answer from its records.
int read_mts_response(ConnectionContext& ctx, ErrorText errbuf, bool& more, usrbufT*& slot);

}  // namespace kesta::cmd
