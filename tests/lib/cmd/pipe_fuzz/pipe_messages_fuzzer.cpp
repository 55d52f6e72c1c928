// The reader of named-pipe mailbox messages over any octets a peer could write: every message read or refused,
// none read past its pieces, and nothing left behind. No shared pool is attached, so every block index is refused.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "lib/cmd/pipe_mailbox.h"
#include "lib/cmd/utilities.h"

using namespace kesta::cmd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return 0;
    if (size > 0 && write(ends[1], data, size) != static_cast<ssize_t>(size)) {
        close(ends[0]);
        close(ends[1]);
        return 0;
    }
    close(ends[1]);
    for (int messages = 0; messages < 64; ++messages) {
        usrbufT* first = nullptr;
        usrbufT* second = nullptr;
        std::uint8_t parameters[256];
        MailboxReceipt receipt;
        receipt.parameters = parameters;
        timermbx(-1);
        int result = stmbur(&ends[0], receipt, &first, &second);
        p_relusrbuf(first);
        p_relusrbuf(second);
        if (result != 0 || receipt.event == mailbox_event::nothing || receipt.event == mailbox_event::timed_out) break;
    }
    close(ends[0]);
    return 0;
}
