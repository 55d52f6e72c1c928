// STREAMS queues: the tables a module declares, the queue pair each module instance gets, and the queue operations.
//
// Each module or driver on a stream has a pair of queues, read (upwards) and write (downwards). A put procedure
// takes a message at once; it may handle it, pass it on with `putnext`, or keep it with `putq` for the queue's
// service procedure, which the scheduler runs later from its loop and never from inside a queue operation.
//
// Flow control counts the octets kept on a queue. A queue is full while it holds at least its high-water mark;
// `canput` asks the nearest queue ahead that has a service procedure and, when that one is full, notes that a
// writer waits. When the full queue drains to its low-water mark (`getq`, `rmvq`, `flushq`, or new marks), the
// nearest queue behind it with a service procedure is scheduled: that is the back-enable.
#pragma once

// <fcntl.h> has a macro FNDELAY of its own; taking it first and dropping it lets both be included in any order.
#include <fcntl.h>
#undef FNDELAY
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/flags.h"
#include "platform/streams/credentials.h"
#include "platform/streams/kernel_mutex.h"
#include "platform/streams/message_block.h"

namespace kesta::streams {

class Stream;
struct ModuleRecord;

/// A device number: a major that names the driver and a minor that names the stream or unit.
using DeviceNumber = std::uint32_t;
inline constexpr int minor_bits = 18;

constexpr DeviceNumber makedevice(std::uint32_t major, std::uint32_t minor) {
    return major << minor_bits | (minor & ((1u << minor_bits) - 1));
}
constexpr std::uint32_t getmajor(DeviceNumber device) {
    return device >> minor_bits;
}
constexpr std::uint32_t getminor(DeviceNumber device) {
    return device & ((1u << minor_bits) - 1);
}

/// How an open reaches a module or driver (the `sflag` argument of an open procedure).
enum OpenKind : int {
    DRVOPEN = 0,    ///< A driver opened by its node's own minor.
    MODOPEN = 1,    ///< A module pushed on a stream.
    CLONEOPEN = 2,  ///< A driver opened through a clone node: it chooses the minor.
};

/// The open flags a user gave (the `flag` argument of open and close procedures).
enum OpenFlag : int {
    FREAD = 0x01,
    FWRITE = 0x02,
    FNDELAY = 0x04,
};

using PutProcedure = void (*)(Queue* queue, Message message);
using ServiceProcedure = void (*)(Queue* queue);
/// Returns 0, or an error number; a driver's open may change `*device` to the minor it chose.
using OpenProcedure = int (*)(Queue* read_queue, DeviceNumber* device, int flag, int sflag,
                              const Credentials* credentials);
using CloseProcedure = int (*)(Queue* read_queue, int flag, const Credentials* credentials);

/// What a module says of itself: its number and name, the packet sizes it takes and its water marks.
struct ModuleInfo {
    std::uint16_t mi_idnum;
    const char* mi_idname;
    ssize_t mi_minpsz;
    ssize_t mi_maxpsz;  ///< INFPSZ: no limit.
    std::size_t mi_hiwat;
    std::size_t mi_lowat;
};
inline constexpr ssize_t INFPSZ = -1;

/// The procedures of one queue of a module (the open and close are the read queue's).
struct QueueInit {
    PutProcedure qi_putp;
    ServiceProcedure qi_srvp;
    OpenProcedure qi_qopen;
    CloseProcedure qi_qclose;
    const ModuleInfo* qi_minfo;
};

/// A module's or driver's queue tables; a multiplexing driver adds those of its lower side.
struct StreamTab {
    const QueueInit* st_rdinit;
    const QueueInit* st_wrinit;
    const QueueInit* st_muxrinit;
    const QueueInit* st_muxwinit;
};

enum class QueueFlag : std::uint16_t {
    QREADR = 0x0001,    ///< This is a read queue.
    QENAB = 0x0002,     ///< Its service procedure is scheduled.
    QNOENB = 0x0004,    ///< `putq` of an ordinary message does not schedule it (`noenable`).
    QWANTR = 0x0008,    ///< Its service procedure found it empty, so the next ordinary message schedules it.
    QWANTW = 0x0010,    ///< A writer behind it was refused by `canput` and waits for the back-enable.
    QPROCSON = 0x0020,  ///< Its put and service procedures may be called (`qprocson`).
    QHEAD = 0x0040,     ///< It belongs to a stream head.
};
using enum QueueFlag;

/// One queue. Modules read and set the `q_` fields as STREAMS code does; the rest belongs to the framework.
struct Queue {
    const QueueInit* q_qinfo = nullptr;
    MessageBlock* q_first = nullptr;  ///< The messages kept, linked by `b_next`/`b_prev`.
    MessageBlock* q_last = nullptr;
    Queue* q_next = nullptr;  ///< The next queue in the direction of flow; null at the end.
    void* q_ptr = nullptr;    ///< The module's own data for this stream.
    std::size_t q_count = 0;  ///< Octets in the messages kept.
    Flags<QueueFlag> q_flag;
    ssize_t q_minpsz = 0;
    ssize_t q_maxpsz = INFPSZ;
    std::size_t q_hiwat = 0;
    std::size_t q_lowat = 0;

    /// The framework's own links.
    struct Links {
        Queue* previous = nullptr;        ///< The queue whose `q_next` is this one.
        Queue* next_scheduled = nullptr;  ///< The next queue on the scheduler's list.
        Stream* stream = nullptr;         ///< The stream this pair belongs to.
        ModuleRecord* module = nullptr;   ///< The module or driver whose procedures these are; null for a head.
    } links;

    bool is_read() const { return q_flag.has(QREADR); }
    bool full() const { return q_count >= q_hiwat; }
};

/// The two queues of one module instance, read then write; `OTHERQ` relies on that order.
struct QueuePair {
    Queue read;
    Queue write;
};

inline Queue* RD(Queue* queue) {
    return queue->is_read() ? queue : queue - 1;
}
inline Queue* WR(Queue* queue) {
    return queue->is_read() ? queue + 1 : queue;
}
inline Queue* OTHERQ(Queue* queue) {
    return queue->is_read() ? queue + 1 : queue - 1;
}

/// Keeps a message on the queue: a high-priority one after the other high-priority ones and scheduling the service
/// procedure; an ordinary one at the end, scheduling it only if it waits for work and `noenable` is not in force.
/// True, unless there was no message. The same holds for `putbq`, `insq` and `putnext` given none.
bool putq(Queue* queue, Message message);
/// Puts a message back at the front of its class: a high-priority one first (scheduling the service procedure), an
/// ordinary one ahead of the ordinary ones, which schedules nothing.
bool putbq(Queue* queue, Message message);
/// Inserts a message before `before` (at the end when null); false, and the message freed, if that would put an
/// ordinary message ahead of a high-priority one or a high-priority one behind an ordinary one.
bool insq(Queue* queue, MessageBlock* before, Message message);
/// Takes the first message; none when the queue is empty, which is remembered so that the next message schedules
/// the service procedure.
Message getq(Queue* queue);
/// Takes a given message off the queue.
Message rmvq(Queue* queue, MessageBlock* message);

enum FlushKind { FLUSHDATA = 0, FLUSHALL = 1 };
/// Drops the data messages (M_DATA, M_PROTO, M_PCPROTO) or all messages kept on the queue.
void flushq(Queue* queue, int kind);

/// The number of messages kept.
std::size_t qsize(const Queue* queue);

/// Hands a message to the put procedure of the next queue, at once.
void putnext(Queue* queue, Message message);
/// Sends a message back the other way: to the put procedure of the queue after this one's partner.
void qreply(Queue* queue, Message message);

/// Whether the nearest queue from `queue` on that has a service procedure can take more; notes the waiting writer.
bool canput(Queue* queue);
/// `canput` of the next queue.
bool canputnext(Queue* queue);
/// The octets that the nearest queue after `queue` with a service procedure holds below its high-water mark: 0
/// when it is full, `std::nullopt` when no queue ahead counts. Unlike `canputnext`, it notes no waiting writer.
std::optional<std::size_t> room_after(Queue* queue);

/// Schedules the queue's service procedure, if it has one, to run from the loop.
void qenable(Queue* queue);
/// Stops `putq` of ordinary messages from scheduling the queue.
void noenable(Queue* queue);
/// Lets `putq` schedule the queue again.
void enableok(Queue* queue);

/// Changes the water marks at run time, and back-enables at once if the queue is now low enough. Marks written into
/// the fields directly count as well, but a waiting writer hears of them only at the next queue operation.
void set_water_marks(Queue* queue, std::size_t high, std::size_t low);

/// Allows and stops the calls of the pair's put and service procedures (open ends with the first, close begins
/// with the second). A message put to a pair whose procedures are off is kept on its queue.
void qprocson(Queue* read_queue);
void qprocsoff(Queue* read_queue);

/// Holds the stream's lock, which stops nothing on the host's one thread but marks a section that must not be
/// entered again; queue operations stay allowed inside it.
void freezestr(Queue* queue);
void unfreezestr(Queue* queue);
/// The lock of the queue's stream.
KernelMutex* QLOCK(Queue* queue);

}  // namespace kesta::streams
