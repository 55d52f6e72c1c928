// The mailbox transport on named pipes in $OSIROOT/mbx: a mailbox's creator reads it and holds a write lock on
// it; writers accept a mailbox only when someone holds that lock. Each message is a 28-octet header `wmsghd`, the
// reply name, the parameters and the buffers that fit in the pipe, written at once; larger buffers travel as
// block lists of the shared pool (shared_pool.h), for the lock holder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/cmd/device_mailbox.h"

namespace kesta::cmd {

/// The default name of a mailbox created for reading.
inline constexpr std::string_view default_mailbox = "apimbx";

/// `wmsghd`'s flags: the buffer follows in the pipe.
namespace pipe_flag {
inline constexpr std::uint8_t buffer1 = 0x80;
inline constexpr std::uint8_t buffer2 = 0x40;
}  // namespace pipe_flag

/// The most octets of a buffer that rides in the pipe.
inline constexpr std::int32_t most_pipe_buffer = 127;

/// The path of a mailbox: a name beginning with "/" under the root, any other in OSIROOT's mbx directory.
std::string mailbox_path(std::string_view name);

/// `p_mbx_init`: attaches the shared pool and records `shmrtv` for memory kind 1.
int p_mbx_init();
int p_mbx_end();

/// `stmbor`: creates the mailbox, under a unique name when the name is taken, opens and locks it; `name`
/// receives the final name.
int stmbor(std::string& name, int* descriptor);
/// `stmbow`: opens a mailbox that its owner reads.
int stmbow(std::string_view name, int* descriptor);
int stmbcl(std::string_view name, int descriptor);
/// `stmbdl`: closes, and removes the pipe when the name is not empty.
int stmbdl(std::string_view name, int descriptor);

/// `stmbuw`: writes one message; the reply name goes with it while the first identifier is 0.
int stmbuw(int* descriptor, const MailboxMessage& message);
/// `stmbur`: waits for and reads one message: event 255 when the wait request's seconds pass, 254 at the end of
/// the pipe. A null list discards its buffer.
int stmbur(int* descriptor, MailboxReceipt& receipt, usrbufT** list1, usrbufT** list2);

/// `p_getusrbuf`: size 0 a descriptor without buffer (its type is the caller's); otherwise one holding a shared
/// block of `size` octets (type 2, offset 20).
usrbufT* p_getusrbuf(std::int32_t size);
int p_relusrbuf(usrbufT* list);
/// `relpribuf`: gives a small local buffer back.
void relpribuf(void* buffer);
/// `shmrtv`: releases one block by its address, the release routine of memory kind 1.
void shmrtv(void* block, std::intptr_t unused = 0);
/// `shmstrip`: releases a whole block list; 1 done, 0 failed.
int shmstrip(int index);

}  // namespace kesta::cmd
