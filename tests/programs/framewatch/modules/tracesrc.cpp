// A trace source for framewatch's tests. Asked as a LAN source, it sends up two LLC2 records that each carry an
// ES-IS hello, with a record of an unknown type between them, then a CLNP PDU; asked as the RFC 1006 tap, a transport
// connect request and a data TPKT split over two records. Then it hangs up.
#include <sys/stat.h>

#include <array>

#include "messages/stream_ioctls.h"
#include "platform/host/export/module_export.h"

namespace {

using namespace kesta;
using namespace kesta::streams;

constexpr int llc_trace = 'L' << 8 | 7;
constexpr int rfc1006_trace = 0x5202;
constexpr std::uint8_t llc2_record = 202;
constexpr std::uint8_t rfc1006_record = 250;
constexpr std::uint8_t unknown_record = 77;

// An end system hello of 490001 as LLC type 1 carries it (ISO 9542 clause 9.5).
constexpr std::array<std::uint8_t, 17> hello{0xFE, 0xFE, 0x03, 0x82, 0x0E, 0x01, 0x00, 0x02, 0x00,
                                             0x1E, 0x00, 0x00, 0x01, 0x03, 0x49, 0x00, 0x01};

// A CLNP data PDU from 490002 to 490001, whole in one segment, that carries a transport disconnect request from
// reference 1 to 2 (ISO 8473 clause 7, ISO 8073 clause 13.5), as LLC type 1 carries it.
constexpr std::array<std::uint8_t, 33> clnp_disconnect{
    0xFE, 0xFE, 0x03, 0x81, 0x17, 0x01, 0x1E, 0x9C, 0x00, 0x1E, 0x00, 0x00, 0x03, 0x49, 0x00, 0x01, 0x03,
    0x49, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1E, 0x06, 0x80, 0x00, 0x02, 0x00, 0x01, 0x00};

// A connect request and a data TPKT of RFC 1006 (RFC 1006 clause 6).
constexpr std::array<std::uint8_t, 22> connect_request{0x03, 0x00, 0x00, 0x16, 0x11, 0xE0, 0x00, 0x00,
                                                       0x00, 0x01, 0x00, 0xC0, 0x01, 0x0B, 0xC1, 0x02,
                                                       0x00, 0x01, 0xC2, 0x02, 0x12, 0x34};
constexpr std::array<std::uint8_t, 12> data_tpkt{0x03, 0x00, 0x00, 0x0C, 0x02, 0xF0,
                                                 0x80, 0x01, 0x00, 0x01, 0x00, 0x41};

void send_record(Queue* queue, std::uint8_t type, OctetSpan data, std::uint16_t sequence = 0,
                 std::uint32_t offset = 0) {
    std::array<std::uint8_t, 36> header{};
    header[1] = type;
    header[7] = 2;  // the tap's stream of the first connection
    header[8] = 1;  // received
    header[16] = static_cast<std::uint8_t>(sequence >> 8);
    header[17] = static_cast<std::uint8_t>(sequence);
    header[23] = static_cast<std::uint8_t>(offset);
    auto message = message_of(M_PROTO, type == rfc1006_record ? OctetSpan{header} : OctetSpan{header}.first(16));
    if (!message) return;
    linkb(message, message_of(M_DATA, data));
    qreply(queue, std::move(message));
}

void send_lan_records(Queue* queue) {
    send_record(queue, llc2_record, hello);
    send_record(queue, unknown_record, hello);
    send_record(queue, llc2_record, hello);
    send_record(queue, llc2_record, clnp_disconnect);
}

void send_tap_records(Queue* queue) {
    send_record(queue, rfc1006_record, connect_request, 0, 0);
    OctetSpan data{data_tpkt};
    send_record(queue, rfc1006_record, data.first(4), 1, 22);
    send_record(queue, rfc1006_record, data.subspan(4), 2, 26);
}

void answer(Queue* queue, Message message, bool positive) {
    auto block = read_record<IoctlBlock>(message->data());
    if (!block) return;
    IoctlBlock answer = *block;
    answer.ioc_count = 0;
    answer.ioc_error = positive ? 0 : EINVAL;
    std::copy_n(octets_of(answer).begin(), sizeof answer, message->b_rptr);
    message->set_type(positive ? M_IOCACK : M_IOCNAK);
    freemsg(unlinkb(message));
    qreply(queue, std::move(message));
}

void write_put(Queue* queue, Message message) {
    if (message->type() != M_IOCTL) return;
    auto block = read_record<IoctlBlock>(message->data());
    int command = block ? static_cast<int>(block->ioc_cmd) : 0;
    bool trace = command == llc_trace || command == rfc1006_trace;
    answer(queue, std::move(message), trace);
    if (!trace) return;
    if (command == llc_trace)
        send_lan_records(queue);
    else
        send_tap_records(queue);
    if (auto hangup = allocb(0)) {
        hangup->set_type(M_HANGUP);
        qreply(queue, std::move(hangup));
    }
}

std::uint32_t next_minor = 0;

int open(Queue*, DeviceNumber* device, int, int kind, const Credentials*) {
    if (kind != CLONEOPEN) return ENXIO;
    *device = makedevice(getmajor(*device), ++next_minor);
    return 0;
}

int close(Queue*, int, const Credentials*) {
    return 0;
}

int attach(DeviceInfo* device, int) {
    return ddi_create_minor_node(device, "tracesrc", S_IFCHR, 0, "ddi_pseudo", CLONE_DEV);
}

int detach(DeviceInfo* device, int) {
    ddi_remove_minor_node(device, nullptr);
    return DDI_SUCCESS;
}

constexpr ModuleInfo info{9003, "tracesrc", 0, INFPSZ, 4096, 1024};
constexpr QueueInit read_init{nullptr, nullptr, open, close, &info};
constexpr QueueInit write_init{write_put, nullptr, nullptr, nullptr, &info};
constexpr StreamTab table{&read_init, &write_init, nullptr, nullptr};
constexpr ModuleLinkage linkage{"tracesrc", ModuleKind::driver, &table, nullptr, nullptr, attach, detach, nullptr};

}  // namespace

KESTA_MODULE_EXPORT(linkage)
