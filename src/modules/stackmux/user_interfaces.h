// The user interfaces of the upper streams (`HiamOps`: the programming interface and the transport provider
// interface), the services a SAP offered to users can carry (`ServiceDesc`), and the disconnect path from a stream
// to its service.
//
// The driver's core names no interface: each one installs its operations at module start, so that the entry points
// reach the OPI and the TPI only through this table.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/kernel/channel.h"
#include "modules/stackmux/stream_blocks.h"

namespace kesta::stackmux {

/// The operations of one user interface (high access method); an empty slot is null.
struct HiamOps {
    void (*open)(streams::Queue* queue) = nullptr;
    void (*write_service)(streams::Queue* queue) = nullptr;
    void (*read_service)(streams::Queue* queue) = nullptr;
    /// Finishes an up delivery that the buffer-shortage retry held.
    kernel::TerminateOperation terminate = nullptr;
    void (*flush)(AdmCb& stream, streams::Message message) = nullptr;
    /// The stream's up and down routines (`OsiSetProc`).
    UpRoutine up = nullptr;
    DownRoutine down = nullptr;
    /// Prepares a new stream's own record (the TPI record), right after its block is made.
    void (*init)(AdmCb& stream) = nullptr;
    /// Ends whatever the stream still holds in the engine (its registrations, connections and binding), at close
    /// and before an M_ERROR; the stream's state becomes `final_state`.
    void (*clean)(AdmCb& stream, std::uint32_t final_state) = nullptr;
};

/// Makes `operations` the interface of a device family (its lifetime is the module's); null takes it away.
void install_user_interface(DeviceFamily family, const HiamOps* operations);
/// The interface of a device type's family; the empty one for a family without.
const HiamOps& PreHiamTab(DeviceType type);

/// Takes an M_CTL from the module above a stream (the connectionless table queries); installed by their code.
using ControlHandler = void (*)(AdmCb& stream, streams::Queue* queue, streams::Message message);
void install_control_handler(ControlHandler handler);
ControlHandler control_handler();

/// How the driver cuts a stream's connection: the disconnect routine and the abort the user is told of.
struct DisconnectRecord {
    void (*disconnect)(kernel::chcb* channel);
    std::uint32_t abort_event;  ///< The OPI event of the abort indication sent up to the user.
    std::uint16_t parameter_length;
    std::uint8_t reason;
};

/// A service that a SAP offered to users can carry.
struct ServiceDesc {
    std::uint16_t number;
    std::string_view name;
    /// The interface whose up and down routines serve its TPI users; none when it has no TPI user.
    int tpi_family = 0;
    const DisconnectRecord* disconnect = nullptr;
    /// Rows of the OPI's table of accepted down events; 0 when OPI users cannot use the service.
    std::uint16_t down_event_rows = 0;

    UpRoutine up() const;
    DownRoutine down() const;
};

/// Service numbers 0 to 43.
inline constexpr int OsiServMax = 44;
/// The service with that number, or null.
const ServiceDesc* service_desc(int number);

/// Stores the up and down routines and the service number of a newly opened stream.
void OsiSetProc(DeviceType type, UpRoutine& up, DownRoutine& down, std::uint16_t& service);

/// Cuts a stream's connection: the disconnect routine of the service of the channel's SAP.
void OsiDisconnect(kernel::chcb* channel);

}  // namespace kesta::stackmux
