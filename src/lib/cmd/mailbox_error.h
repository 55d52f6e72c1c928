// The library's error word `mbxerrno`, set by every transport call that fails.
#pragma once

#include <cstdint>

namespace kesta::cmd {

/// `mbxerrno`: the code, whose high octet names its class, and a reason (an errno value, a reason code of the
/// classes 0xE1 to 0xE5, or a value named by the failing call).
struct MailboxError {
    std::uint32_t code = 0;
    std::uint32_t reason = 0;
};

extern MailboxError mbxerrno;

/// Stores both words; returns the code.
std::uint32_t set_mbxerrno(std::uint32_t code, std::uint32_t reason);

/// Sets the error and answers the transports' failure result, 1.
inline int mailbox_failure(std::uint32_t code, std::uint32_t reason) {
    set_mbxerrno(code, reason);
    return 1;
}

/// The codes and reasons the library sets; their texts are in error_texts.cpp.
namespace error_code {
inline constexpr std::uint32_t release_routine = 0xF101;
inline constexpr std::uint32_t log_open = 0xF201;
inline constexpr std::uint32_t configuration_open = 0xF202;
inline constexpr std::uint32_t log_write = 0xF203;
inline constexpr std::uint32_t pipe_select = 0xF801;
inline constexpr std::uint32_t pipe_header_read = 0xF802;
inline constexpr std::uint32_t pipe_read = 0xF803;
inline constexpr std::uint32_t pipe_write = 0xF804;
inline constexpr std::uint32_t pipe_pool_init = 0xF807;
inline constexpr std::uint32_t pipe_create = 0xF808;
inline constexpr std::uint32_t pipe_mode = 0xF809;
inline constexpr std::uint32_t pipe_open = 0xF80A;
inline constexpr std::uint32_t pipe_lock = 0xF80B;
inline constexpr std::uint32_t pipe_fcntl = 0xF80C;
inline constexpr std::uint32_t shared_write = 0xF901;
inline constexpr std::uint32_t shared_read = 0xF902;
inline constexpr std::uint32_t shared_access = 0xF903;
inline constexpr std::uint32_t device_open = 0xFA01;
inline constexpr std::uint32_t device_ioctl = 0xFA02;
inline constexpr std::uint32_t getmsg_result = 0xFA03;
inline constexpr std::uint32_t getmsg_segment = 0xFA04;
inline constexpr std::uint32_t device_read = 0xFA05;
inline constexpr std::uint32_t first_getmsg = 0xFA06;
inline constexpr std::uint32_t putmsg_header = 0xFA07;
inline constexpr std::uint32_t register_write = 0xFA08;
inline constexpr std::uint32_t cancel_write = 0xFA09;
inline constexpr std::uint32_t chain_write = 0xFA0A;
inline constexpr std::uint32_t buffer_write = 0xFA0B;
inline constexpr std::uint32_t user_buffer = 0xFC01;
inline constexpr std::uint32_t getmsg_parts = 0xFC02;
inline constexpr std::uint32_t destroyed_message = 0xFC03;
inline constexpr std::uint32_t interface_error = 0xFC04;
inline constexpr std::uint32_t registration_answer = 0xFC05;
inline constexpr std::uint32_t registration_cancelled = 0xFC06;
inline constexpr std::uint32_t event_type = 0xFC07;
inline constexpr std::uint32_t message_type = 0xFC08;
inline constexpr std::uint32_t mailbox_write = 0xFC09;
}  // namespace error_code

namespace error_reason {
inline constexpr std::uint32_t no_descriptor = 0xE101;
inline constexpr std::uint32_t local_buffer_small = 0xE102;
inline constexpr std::uint32_t shared_buffer_small = 0xE103;
inline constexpr std::uint32_t buffer_presence = 0xE104;
inline constexpr std::uint32_t parameter_size = 0xE105;
inline constexpr std::uint32_t buffer_type = 0xE106;
inline constexpr std::uint32_t shared_allocation = 0xE201;
inline constexpr std::uint32_t shared_release_list = 0xE203;
inline constexpr std::uint32_t shared_release_one = 0xE204;
inline constexpr std::uint32_t data_too_small = 0xE401;
inline constexpr std::uint32_t control_too_small = 0xE402;
inline constexpr std::uint32_t both_too_small = 0xE403;
inline constexpr std::uint32_t event_received = 0xE404;
inline constexpr std::uint32_t register_event = 0xE405;
}  // namespace error_reason

}  // namespace kesta::cmd
