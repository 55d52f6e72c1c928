/*
 * Connects the driver's streams to the interface and service they use, through two tables. One is
 * filled at run time with the operations of each device family; the other is constant and
 * describes each service, including how its connections are cut. A new stream gets its routines
 * from the first table, for TPI by way of the transport row of the second. Cutting a connection
 * goes from the channel to its SAP, from there to the service, and then to that service's
 * disconnect routine.
 */
#include "modules/stackmux/user_interfaces.h"

#include "engine/kernel/sap_table.h"
#include "engine/service/interaction_builder.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux {
namespace {

/// The abrupt end of a connection, sent down by the driver when it cuts a stream off.
constexpr kernel::CodeWord abrupt_end_request = 0x2403;

/// ACSE, presentation, ROSE and transport: a bare abrupt end.
void send_abrupt_end(kernel::chcb* channel) {
    kernel::xferb(channel, {}, {}, 0, abrupt_end_request);
}

/// The network service: an N-DISCONNECT with reason 0 and no responding address (a reason octet, then an empty
/// length-prefixed address).
void Cons_dfct(kernel::chcb* channel) {
    constexpr std::array<std::uint8_t, 2> no_reason_no_address{0, 0};
    service::send(channel, service::build(abrupt_end_request, no_reason_no_address));
}

/// The session service: an S-U-ABORT without user data (an empty length-prefixed data field).
void Ses_dfct(kernel::chcb* channel) {
    constexpr std::array<std::uint8_t, 1> no_user_data{0};
    service::send(channel, service::build(abrupt_end_request, no_user_data));
}

// Network and transport connections report the first event; session, presentation, ACSE and ROSE
// report the second.
constexpr std::uint32_t network_abort = 0x1403;
constexpr std::uint32_t upper_abort = 0x1407;

// Each record pairs the routine that sends the end down with what the user is told. ACSE and ROSE
// have no record of their own and share that of presentation.
constexpr DisconnectRecord network_disconnect{Cons_dfct, network_abort, 1, 0x00};
constexpr DisconnectRecord presentation_disconnect{send_abrupt_end, upper_abort, 1, 0xFE};
constexpr DisconnectRecord transport_disconnect{send_abrupt_end, network_abort, 1, 0xFC};
constexpr DisconnectRecord session_disconnect{Ses_dfct, upper_abort, 1, 0xFD};

// Kept as an int because `ServiceDesc` uses 0 in this field for a service without TPI users.
constexpr int tpi = static_cast<int>(DeviceFamily::tpi);

/// The services, with the rows of their OPI tables of accepted down events.
constexpr std::array<ServiceDesc, 7> defined_services{{
    {kernel::service::connection_network, "S-CONS", 0, &network_disconnect, 10},
    {kernel::service::connectionless_network, "S-CLNS", 0, nullptr, 1},
    {kernel::service::presentation, "S-PRES", 0, &presentation_disconnect, 51},
    {kernel::service::transport, "S-TRS", tpi, &transport_disconnect, 7},
    {kernel::service::session, "S-SES", 0, &session_disconnect, 29},
    {kernel::service::acse, "S-ACS", 0, &presentation_disconnect, 51},
    {kernel::service::rose, "S-ROS", 0, &presentation_disconnect, 51},
}};

// Stands in for a family with nothing installed: every slot is null, so a caller tests the slot it
// needs and not the table.
constexpr HiamOps HiamNULL{};

/// By family: none, OPI, TPI.
std::array<const HiamOps*, 3> installed_interfaces{};
ControlHandler installed_control_handler = nullptr;

}  // namespace

// A family outside the table makes `at` throw, whereas `PreHiamTab` answers an unknown family with
// the empty interface.
void install_user_interface(DeviceFamily family, const HiamOps* operations) {
    installed_interfaces.at(static_cast<std::size_t>(family)) = operations;
}

const HiamOps& PreHiamTab(DeviceType type) {
    const auto family = static_cast<std::size_t>(family_of(type));
    if (family >= installed_interfaces.size() || installed_interfaces[family] == nullptr) return HiamNULL;
    return *installed_interfaces[family];
}

void install_control_handler(ControlHandler handler) {
    installed_control_handler = handler;
}

ControlHandler control_handler() {
    return installed_control_handler;
}

// The family number is shifted into the high octet to form a device type for the lookup: family 2
// becomes 0x0200. The table is read at each call, so the result is null until the interface is
// installed.
UpRoutine ServiceDesc::up() const {
    return tpi_family != 0 ? PreHiamTab(static_cast<DeviceType>(tpi_family << 8)).up : nullptr;
}

DownRoutine ServiceDesc::down() const {
    return tpi_family != 0 ? PreHiamTab(static_cast<DeviceType>(tpi_family << 8)).down : nullptr;
}

// Returns null for a number without a row, which includes most of the range below `OsiServMax`.
const ServiceDesc* service_desc(int number) {
    for (const ServiceDesc& service : defined_services)
        if (service.number == number) return &service;
    return nullptr;
}

// An OPI stream starts with service 0, while a TPI stream is tied to transport from the start. For
// another family the three outputs keep the values the caller gave them.
void OsiSetProc(DeviceType type, UpRoutine& up, DownRoutine& down, std::uint16_t& service) {
    switch (static_cast<DeviceFamily>(family_of(type))) {
    case DeviceFamily::opi:
        up = PreHiamTab(type).up;
        down = PreHiamTab(type).down;
        service = 0;
        return;
    case DeviceFamily::tpi: {
        // The result is dereferenced unchecked, which relies on the transport row staying in
        // `defined_services`.
        const ServiceDesc& transport = *service_desc(kernel::service::transport);
        up = transport.up();
        down = transport.down();
        service = kernel::service::transport;
        return;
    }
    }
    streams::cmn_err(streams::CE_WARN, "OSISETPROC: invalid type %d", type);
}

// Does nothing beyond a warning for a null channel, and nothing at all when the SAP is unknown or
// its service has no disconnect record, as with the connectionless network service.
void OsiDisconnect(kernel::chcb* channel) {
    if (channel == nullptr) {
        streams::cmn_err(streams::CE_WARN, "OsiDisconnect no channel (%x)", 0);
        return;
    }
    const kernel::SapEntry* sap = kernel::sap_at(channel->sap_index);
    const ServiceDesc* service = sap != nullptr ? service_desc(sap->service) : nullptr;
    if (service == nullptr || service->disconnect == nullptr) return;
    service->disconnect->disconnect(channel);
}

}  // namespace kesta::stackmux
