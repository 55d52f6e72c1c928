/*
 * Keeps one process-wide error pair, which each call to set_mbxerrno overwrites whole.
 */
#include "lib/cmd/mailbox_error.h"

namespace kesta::cmd {

MailboxError mbxerrno;

std::uint32_t set_mbxerrno(std::uint32_t code, std::uint32_t reason) {
    mbxerrno = {code, reason};
    return code;
}

}  // namespace kesta::cmd
