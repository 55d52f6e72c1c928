// The control blocks of the multiplexer: `AdmCb` for each upper stream, `Lctx` for each lower stream, and `CBG`,
// the driver's global block. Both queues of a stream point to its block (`q_ptr`).
//
// An `AdmCb` is a connection context of the upper boundary entity `LE_80`, taken when the stream opens; the operator
// and daemon streams use two static blocks instead (context number 0). An `Lctx` is a connection context of the
// lower boundary entity `LE_0`, taken by the daemon's `ALLOC_MOD`.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <typeinfo>

#include "engine/kernel/entity.h"
#include "engine/kernel/environment.h"
#include "engine/kernel/shortage_retry.h"
#include "modules/stackmux/entries/multiplexer_entries.h"
#include "platform/streams/message_block.h"
#include "platform/streams/queue.h"

namespace kesta::stackmux {

/// The interface family of a device type.
enum class DeviceFamily : std::uint8_t { opi = 1, tpi = 2 };
constexpr int family_of(DeviceType type) {
    return type >> 8;
}
constexpr int row_of(DeviceType type) {
    return type & 0xFF;
}
constexpr bool is_tpi(DeviceType type) {
    return (type & device_type::tpi_family_bit) != 0;
}

/// The values of an `AdmCb`'s state word common to every stream; the OPI registration states reuse the word.
namespace stream_state {
inline constexpr std::uint32_t open = 0x1101;
inline constexpr std::uint32_t in_error = 0xE000;  ///< An M_ERROR went up; the user must close.
inline constexpr std::uint32_t closed = 0xE001;
}  // namespace stream_state

/// Bits of an `AdmCb`'s flag word used by the driver's core.
namespace stream_flag {
inline constexpr std::uint16_t mode_set = 0x0100;  ///< An operator registration holds a mode (answer copies, reports).
inline constexpr std::uint16_t release = 0x1000;   ///< The registration is released when its interaction ends.
inline constexpr std::uint16_t shared = 0x2000;    ///< A packet-form registration that others may share its SAP with.
inline constexpr std::uint16_t mounted = 0x4000;   ///< Its bind mounted its SAP, which its unbind unmounts.
}  // namespace stream_flag

struct AdmCb;

/// The up routine of a stream: takes `GIP`, which leaves the engine towards the stream's user. Its argument is the
/// current connection context (`GCCP`): the stream's block, or the entity's configuration block while a connection
/// is being set up and no stream has it yet.
using UpRoutine = void (*)(void* context);
/// The down routine: takes a message from the stream's user.
using DownRoutine = void (*)(streams::Queue* queue, streams::Message message, AdmCb& stream);

/// What a user interface (OPI, TPI) keeps of its own for one stream; it derives its record from this.
struct InterfaceRecord {
    virtual ~InterfaceRecord() = default;
};

/// `record` as a `Record`, or null. Every message on the data path asks this, and nearly always of a record of
/// exactly that type: its type alone tells that, where the cast walks the class tree.
template <class Record>
Record* record_as(InterfaceRecord* record) {
    if (record == nullptr) return nullptr;
    if (typeid(*record) == typeid(Record)) return static_cast<Record*>(record);
    return dynamic_cast<Record*>(record);
}

/// The longest local address a bound stream keeps: a length-prefixed TSEL and a length-prefixed NSAP.
inline constexpr std::size_t local_address_size = 64;

/// The control block of one upper stream.
struct AdmCb : kernel::xcb {
    std::uint32_t state = stream_state::closed;
    std::uint16_t flags = 0;
    std::int16_t sap_index = -1;  ///< The SAP the stream is bound to.
    std::uint16_t service = 0;    ///< 0 for OPI streams, 7 for TPI streams.
    DeviceType device_type = 0;
    streams::Queue* write_queue = nullptr;
    AdmCb* bound_next = nullptr;  ///< The next stream bound to the same SAP.
    AdmCb* bound_previous = nullptr;
    std::int64_t minor = -1;    ///< -1 while a static block is closed.
    bool privileged = false;    ///< Whether the opener was privileged: only then may it operate the stack.
    std::uint32_t user_id = 0;  ///< The opener's user id: a TPI connection is handed only between its streams.
    streams::Queue* read_queue = nullptr;
    UpRoutine up = nullptr;
    DownRoutine down = nullptr;
    /// The stream's registrations with the buffer-shortage retry.
    kernel::RetryRegistration retry;

    // Binding (a TPI stream's part of it).
    std::uint32_t indication_limit = 0;  ///< Connect indications a TPI listener takes; 0 for a non-listener.
    std::array<std::uint8_t, local_address_size> local_address{};

    // Operator registrations.
    std::uint16_t mode = 0;            ///< Bit 0x100: copies of others' answers; low octet: report severities refused.
    std::uint32_t packet_user_id = 0;  ///< Packet form: the user's own identifier of the context.
    std::uint32_t packet_driver_id = 0;  ///< Packet form: the driver's identifier of the context.
    AdmCb* operator_next = nullptr;
    AdmCb* operator_previous = nullptr;
    std::uint32_t lost_reports = 0;
    std::uint32_t lost_answers = 0;

    /// The user interface's own record, made by its open or registration.
    std::unique_ptr<InterfaceRecord> interface;

    /// Whether the block is a static one (the operator's or the daemon's).
    bool is_static() const { return number == 0; }
    /// The interface record as its type, or null.
    template <class Record>
    Record* record() const {
        return record_as<Record>(interface.get());
    }
};

/// The block of a stream, from either of its queues.
inline AdmCb* block_of(streams::Queue* queue) {
    return static_cast<AdmCb*>(queue->q_ptr);
}

/// The values of an `Lctx`'s state word. Only `ALLOC_MOD` makes a context pending: one that an access method
/// takes for a connection of its own (a loop connection's) is no lower stream's, and no daemon ioctl may find it.
namespace lower_state {
/// No lower stream's: a context as the engine hands it out, or one a refused unlink left without a stream below.
inline constexpr std::int32_t none = 0;
inline constexpr std::int32_t pending = -1;  ///< Allocated by `ALLOC_MOD`, not yet linked.
inline constexpr std::int32_t linked = 1;
}  // namespace lower_state

/// The control block of one lower stream. The access methods derive their own connection contexts from it.
struct Lctx : kernel::xcb {
    /// The lower boundary's head, which the kernel reads right behind the `xcb`.
    kernel::LowerConnection connection{};
    std::int32_t state = lower_state::none;
    streams::Queue* lower_write_queue = nullptr;  ///< Where the access method sends down.
    streams::Queue* top_queue = nullptr;          ///< The multiplexer's write queue of the daemon stream.
    std::int32_t mux_index = 0;
    std::uint16_t lam = 0;               ///< The lower access method, set by `ALLOC_MOD`.
    std::uint16_t lower_sap_number = 0;  ///< The method's lower SAP, set by its allocate operation.
    /// The method's own record for the stream.
    std::unique_ptr<InterfaceRecord> method;

    std::int16_t sap() const { return connection.sap_index; }
    void set_sap(std::int16_t index) { connection.sap_index = index; }
};

inline Lctx* lower_block_of(streams::Queue* queue) {
    return static_cast<Lctx*>(queue->q_ptr);
}

/// The crash state of the multiplexer.
enum class CrashState : std::uint16_t {
    running = 0,
    down = 1,           ///< The engine is down; the next refused user message is still to be reported.
    down_reported = 2,  ///< The refusal has been reported.
};

/// The multiplexer's global control block.
struct DriverControl {
    std::int32_t open_streams = 0;  ///< `AdmCb` blocks in the open state; unload is refused while not 0.
    bool unloading = false;
    CrashState crash_state = CrashState::running;
    bool start_failed = false;  ///< The engine could not be started at module load: every open fails.

    bool engine_down() const { return crash_state != CrashState::running; }
};

extern DriverControl CBG;

}  // namespace kesta::stackmux
