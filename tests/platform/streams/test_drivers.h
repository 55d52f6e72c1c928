// Small drivers and modules that exercise the STREAMS layer the way the stack's own do.
#pragma once

#include <vector>

#include "platform/streams/registry.h"
#include "platform/streams/scheduler.h"

namespace kesta::test {

/// "echo": a driver that sends every data message back up, paced by flow control, and answers ioctls as told.
/// It is also a multiplexer: what arrives from a stream linked below goes up the controlling stream.
namespace echo {

/// Its ioctl commands.
enum Command : std::uint32_t {
    hold = 1,  ///< Keep data on the write queue until `release`.
    release = 2,
    hang_up = 3,         ///< Send M_HANGUP up.
    raise_error = 4,     ///< Send M_ERROR up with the ioctl's data as its octets.
    answer_later = 5,    ///< Answer one second later.
    nak_zero = 6,        ///< M_IOCNAK with error 0.
    nak_busy = 7,        ///< M_IOCNAK with EBUSY.
    foreign_first = 8,   ///< Answer once with another id, then properly.
    who = 9,             ///< Answer the opener's uid and whether it was privileged, as two 32-bit numbers.
    set_options = 10,    ///< Send M_SETOPTS up with the ioctl's data as its `StreamOptions`.
    refuse_unlink = 11,  ///< Refuse every I_UNLINK from now on.
    send_down = 12,      ///< Send the ioctl's data down the newest stream linked below, as M_DATA.
    flush_up = 13,       ///< Send M_FLUSH up with the ioctl's data as its octet.
    throw_now = 15,      ///< Throw out of the put procedure, as a module with a fault would.
    signal_up = 14,      ///< Send up an M_SIG of each octet of the ioctl's data as a signal (M_PCSIG for the first).
};

extern const streams::ModuleLinkage linkage;

/// What the driver saw, across its streams.
struct Record {
    std::vector<std::uint32_t> ioctl_commands;  ///< Every M_IOCTL, in order.
    std::vector<std::int32_t> links;            ///< Mux ids of I_LINK taken.
    std::vector<std::int32_t> unlinks;          ///< Mux ids of I_UNLINK seen, refused or not.
    std::vector<streams::Queue*> lower_queues;  ///< The l_qbot of each I_LINK.
    int opens = 0;
    int closes = 0;
    int loads = 0;
    int releases = 0;  ///< Runs of its own release, at an unload.
};
Record& record();
/// Makes the next clone open take this minor, and the ones after it the minors that follow.
void choose_clone_minor(std::uint32_t minor);

}  // namespace echo

/// "relay": a module that passes everything on, queueing under flow control, with a service procedure each way.
/// It depends on "echo" being loaded, and keeps a count that its load resets.
namespace relay {
extern const streams::ModuleLinkage linkage;
/// Instances opened since the module was last loaded.
int opened_since_load();
/// Makes the next opens fail with this error (0: succeed).
void refuse_opens(int error);
/// Makes the next open set a timeout of `delay` ticks in the module's name, which an unload must cancel.
void arm_timeout_on_open(streams::Ticks delay);
int timeouts_fired();
/// Makes the next open take kernel memory that the module never gives back.
void leak_on_open(std::size_t octets);
}  // namespace relay

}  // namespace kesta::test
