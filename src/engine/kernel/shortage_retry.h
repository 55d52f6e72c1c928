// The retry that ends a buffer shortage.
//
// When STREAMS has no buffer to give, nothing waits: the pools mark a shortage (buffer.h), a stream that could not
// go on records here what it was doing (`KmxBufcall`), and one retry is registered with the kernel: a `bufcall` for
// the size that failed or, when even that cannot be registered, a timeout after which the `bufcall` is tried again.
// When the retry fires (`KmxReStart`), the pools are refilled, the held outgoing work is resumed, and only when none
// of it had to be held again are the held incoming messages let in. One retry serves every stream and pool; the
// frame pool's own retry (frame_pool.h) shares its flags.
#pragma once

#include <cstdint>

#include "base/flags.h"
#include "platform/streams/queue.h"
#include "platform/streams/scheduler.h"

namespace kesta::kernel {

struct chcb;
struct intcb;
struct lecb;

/// The pools that can run short, as `NotifyShortage` names them.
enum class PoolKind : std::int32_t {
    buffer_block = 1,        ///< A `bcb`: 104 octets.
    frame = 2,               ///< A frame: the frame size.
    long_interaction = 16,   ///< A long-form interaction block: 192 octets.
    short_interaction = 32,  ///< A short-form interaction: 72 octets.
};

/// What a stream registers for (`KmxBufcall`), and what it holds.
enum class BufcallFlag : std::uint16_t {
    BC_OUT = 0x01,   ///< An interaction for the stream's user could not be delivered; its channel side is stopped.
    BC_IN = 0x02,    ///< A message from the stream's user could not be taken in; it waits on the stream's queue.
    BC_PUT = 0x04,   ///< With BC_IN, from the put procedure: the message is appended to the queue.
    BC_SRV = 0x08,   ///< With BC_IN, from the service procedure: the message goes back to the head of the queue.
    BC_HPRI = 0x10,  ///< With BC_OUT: the channel side is not stopped; the interaction is held for the retry.
};
using BufcallFlags = Flags<BufcallFlag>;
using enum BufcallFlag;

/// What a stream control block records of its registrations; the driver's stream control block holds one.
struct RetryRegistration {
    RetryRegistration* retry_link = nullptr;  ///< The next stream on the retry queue.
    std::int32_t output_size = 0;             ///< The buffer size of the last BC_OUT registration.
    std::int32_t input_size = 0;              ///< The buffer size of the last BC_IN registration.
    lecb* bc_glp = nullptr;                   ///< The entity current at the last registration: `LE_80` or `LE_0`.
    intcb* held = nullptr;                    ///< The interaction kept by a BC_OUT registration with BC_HPRI.
    BufcallFlags retry_flags;                 ///< Registrations pending: BC_OUT, BC_IN, BC_HPRI.
    std::uint16_t device_type = 0;            ///< Its family octet (the high one) selects the terminate operation.
    chcb* channel = nullptr;                  ///< The stream's engine channel, or null.
    streams::Queue* queue = nullptr;          ///< The stream's upper write queue.
};

/// Pending kernel retries.
enum class RetryPending : std::int32_t {
    bufcall = 0x1,
    timeout = 0x2,
};

/// The retry's state: the queue of registered streams, their counts and the kernel retry pending.
struct RetryControl {
    RetryRegistration* first = nullptr;
    RetryRegistration* last = nullptr;
    std::int32_t output_registrations = 0;
    std::int32_t input_registrations = 0;
    streams::TimeoutId timeout_id = 0;
    /// Kept, unlike a kernel's, so that a module being unloaded can cancel it.
    streams::BufcallId bufcall_id = 0;
    Flags<RetryPending> pending;
    /// A retry was asked for while another was pending. The frame pool's own retry passes the request on.
    bool restart_wanted = false;
    /// The frame pool's retry was asked for while another was pending; the buffer retry builds the pool then.
    bool pool_build_wanted = false;
};
inline RetryControl retry;

/// Seconds before a `bufcall` that could not be registered is tried again.
inline std::int16_t retry_delay = 2;

/// Registers a stream for a retry; false when the flags are inconsistent (nothing is recorded then) or when no
/// kernel retry could be registered (the registration stays, for the next retry). A BC_IN message is taken onto
/// the stream's queue; with inconsistent flags it stays in `message`.
bool KmxBufcall(RetryRegistration& stream, streams::Message& message, intcb* interaction, std::int32_t size,
                BufcallFlags flags);
/// Cancels the named registrations (BC_OUT also clears BC_HPRI); whether the stream was on the retry queue.
bool KmxUnBufcall(RetryRegistration& stream, BufcallFlags kinds);

/// Registers one kernel retry for a block of `size` octets: false when neither a `bufcall` nor a timeout could be
/// registered. A retry already pending serves, and nothing more is registered.
bool KmxBufcallRq(std::int32_t size);

/// Registers a retry sized for the pool that ran short.
void NotifyShortage(PoolKind kind);

/// The `bufcall` callback: refills the pools, resumes the held work, then lets held input in.
void KmxReStart();
/// The timeout callback: registers the `bufcall` again.
void KmxFromTimeout(std::int32_t size);

/// The retry passes: held interactions of BC_HPRI registrations, stopped channel sides, held input.
void KmxProcOutterm();
void KmxProcOut();
void KmxProcIn();

/// The retry queue.
void KmxEnqueueBc(RetryRegistration& stream);
void KmxDequeueBc(RetryRegistration& stream);
/// Whether the stream is on the retry queue; `flags` receives its retry flags, empty when it is not.
bool KmxChkqueueBc(const RetryRegistration& stream, BufcallFlags& flags);

/// Cancels the kernel retry still pending, when the module is unloaded.
void KmxCancelRetry();

}  // namespace kesta::kernel
