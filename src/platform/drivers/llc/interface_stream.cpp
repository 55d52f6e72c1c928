// An interface stream: one Ethernet interface of the host, whole frames both ways over a packet socket.
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "base/octet_reader.h"
#include "platform/drivers/llc/driver_units.h"
#include "platform/drivers/llc/packet_port.h"
#include "platform/streams/kernel_log.h"

namespace kesta::llc {
namespace {

using namespace dlpi;
using streams::Message;

/// Frames read from the socket in one turn of the loop, so that a busy LAN delays nothing else for long.
constexpr int frames_a_turn = 8;
/// Blocks sent in place as one frame; a frame of more is copied into one piece first.
constexpr std::size_t most_parts = 64;
/// Room for the largest frame and more, so that an oversized one shows by its size.
constexpr std::size_t frame_room = 2048;

class InterfaceUnit final : public Unit {
public:
    InterfaceUnit(streams::Queue* read_queue, std::uint32_t minor, std::string family)
        : Unit(read_queue, minor), family_(std::move(family)) {}
    ~InterfaceUnit() override { detach(); }

    void write_put(Message message) override {
        switch (message->type()) {
        case streams::M_DATA:
            if (port_) streams::putq(write_, std::move(message));
            return;
        case streams::M_PROTO:
        case streams::M_PCPROTO: return primitive(std::move(message));
        case streams::M_FLUSH: return flush(std::move(message));
        case streams::M_IOCTL: message->set_type(streams::M_IOCNAK); return streams::qreply(write_, std::move(message));
        default: return;
        }
    }

    /// Sends the first frame that waits at once and leaves the rest of a burst to the loop's next turn, so that the
    /// host answers its programs first: a put that set off the burst waits for that answer, and the program then
    /// prepares its next data while the burst goes out.
    void write_service() override {
        if (!sending_later_) send_waiting(1);
    }

    /// Sends up to `most` of the frames that wait, as far as the interface takes them; the rest go from the loop.
    /// The queue is read until it is empty or a frame goes back, so that the next frame put on it enables it again.
    void send_waiting(std::size_t most) {
        std::size_t sent = 0;
        while (Message frame = streams::getq(write_)) {
            if (!port_) continue;
            if (sent == most) {
                streams::putbq(write_, std::move(frame));
                return send_later();
            }
            if (send(*frame)) {
                ++sent;
                continue;
            }
            // A full socket waits until it drains; a full interface queue loses the frame, as a busy LAN would.
            if (errno == EAGAIN) {
                streams::putbq(write_, std::move(frame));
                return send_later();
            }
            note_trouble("sending", errno);
        }
    }

    /// The socket tells the loop when it takes frames again, at once while it has room.
    void send_later() {
        sending_later_ = true;
        reactor()->when_writable(port_->descriptor(), [this] {
            sending_later_ = false;
            send_waiting(std::numeric_limits<std::size_t>::max());
        });
    }

    /// The stream above has room again.
    void read_service() override {
        if (reading_paused_ && port_) {
            reading_paused_ = false;
            read_frames();
        }
    }

private:
    void primitive(Message message) {
        OctetSpan control = message->data();
        auto type = OctetReader{control}.number<std::int32_t>(4);
        if (!type) return;
        switch (*type) {
        case DL_ATTACH_REQ: return attach(control);
        case DL_DETACH_REQ:
            if (!port_) return error_ack(*type, DL_OUTSTATE);
            detach();
            return ok_ack(*type);
        case DL_INFO_REQ: return info();
        case DL_ENABMULTI_REQ:
        case DL_DISABMULTI_REQ: return multicast(*type, control);
        default: return error_ack(*type, DL_BADPRIM);
        }
    }

    void attach(OctetSpan control) {
        auto request = read_record<DlAttachReq>(control);
        if (!request) return error_ack(DL_ATTACH_REQ, DL_BADPRIM);
        if (port_) return error_ack(DL_ATTACH_REQ, DL_OUTSTATE);
        auto interface = select_interface(family_, request->dl_ppa);
        if (!interface) {
            streams::cmn_err(streams::CE_WARN, "llc: no Ethernet interface %s%u or %s on this host", family_,
                             request->dl_ppa.value(), family_);
            return error_ack(DL_ATTACH_REQ, DL_BADPPA);
        }
        port_ = PacketPort::open(*interface);
        if (!port_) {
            const int error = errno;
            if (error == EPERM || error == EACCES) {
                streams::cmn_err(streams::CE_WARN, "llc: the host may not use %s: it needs CAP_NET_RAW", *interface);
                return error_ack(DL_ATTACH_REQ, DL_ACCESS, error);
            }
            streams::cmn_err(streams::CE_WARN, "llc: cannot open %s: %s", *interface, std::strerror(error));
            return error_ack(DL_ATTACH_REQ, DL_SYSERR, error);
        }
        ok_ack(DL_ATTACH_REQ);
        watch();
    }

    void detach() {
        if (!port_) return;
        if (reactor()) reactor()->forget(port_->descriptor());
        streams::flushq(write_, streams::FLUSHDATA);
        port_.reset();
        next_frame_.reset();
        reading_paused_ = false;
        sending_later_ = false;
    }

    /// The interface's address behind the fixed part.
    void info() {
        DlInfoAck ack{};
        ack.dl_max_sdu = maximum_mac_data;
        ack.dl_min_sdu = 1;
        ack.dl_addr_length = port_ ? 6 : 0;
        ack.dl_mac_type = DL_CSMACD;
        ack.dl_current_state = port_ ? DL_UNBOUND : DL_UNATTACHED;
        ack.dl_service_mode = DL_CLDLS;
        ack.dl_provider_style = DL_STYLE2;
        ack.dl_addr_offset = port_ ? sizeof ack : 0;
        ack.dl_version = DL_VERSION_2;
        OctetSpan address = port_ ? OctetSpan{port_->address()} : OctetSpan{};
        send_up(streams::M_PCPROTO, ack, address);
    }

    void multicast(std::int32_t type, OctetSpan control) {
        auto request = read_record<DlMulticastReq>(control);
        if (!request) return error_ack(type, DL_BADPRIM);
        if (!port_) return error_ack(type, DL_OUTSTATE);
        auto octets = slice(control, request->dl_addr_offset, request->dl_addr_length);
        MacAddress group{};
        if (!octets || octets->size() != group.size()) return error_ack(type, DL_BADADDR);
        std::copy(octets->begin(), octets->end(), group.begin());
        if (!is_group(group)) return error_ack(type, DL_BADADDR);
        const bool done = type == DL_ENABMULTI_REQ ? port_->join(group) : port_->leave(group);
        if (!done) return error_ack(type, type == DL_DISABMULTI_REQ ? DL_NOTENAB : DL_SYSERR, errno);
        ok_ack(type);
    }

    bool send(const streams::MessageBlock& frame) {
        ::iovec parts[most_parts];
        std::size_t count = 0;
        for (const streams::MessageBlock* block = &frame; block; block = block->b_cont) {
            if (block->type() != streams::M_DATA || block->empty()) continue;
            if (count == most_parts) return send_joined(frame);
            parts[count++] = {block->b_rptr, block->size()};
        }
        if (!port_->send({parts, count})) return false;
        note_working();
        return true;
    }

    /// A frame of many small blocks, in one piece.
    bool send_joined(const streams::MessageBlock& frame) {
        const Octets joined = streams::gathered_octets(&frame);
        const ::iovec whole{const_cast<std::uint8_t*>(joined.data()), joined.size()};
        if (!port_->send({&whole, 1})) return false;
        note_working();
        return true;
    }

    void watch() {
        reactor()->when_readable(port_->descriptor(), [this] { read_frames(); });
    }

    /// Reads each frame straight into the block that carries it up; a block that no frame filled waits for the
    /// next. A frame for which no block can be had is read into spare room all the same, and lost.
    void read_frames() {
        thread_local std::vector<std::uint8_t> room(frame_room);
        for (int turn = 0; turn < frames_a_turn; ++turn) {
            if (!streams::canputnext(read_)) {
                reading_paused_ = true;
                return;
            }
            if (!next_frame_) next_frame_ = streams::allocb(frame_room);
            auto received = port_->receive(next_frame_ ? MutableOctetSpan{next_frame_->b_wptr, next_frame_->tailroom()}
                                                       : MutableOctetSpan{room});
            if (!received) {
                if (errno == EAGAIN || errno == EINTR) break;
                note_trouble("receiving", errno);
                continue;
            }
            note_working();
            if (received->arrival == Arrival::ours || received->arrival == Arrival::another_station || !next_frame_)
                continue;
            next_frame_->b_wptr += received->size;
            streams::putnext(read_, std::move(next_frame_));
        }
        watch();
    }

    /// An interface that is down, or gone, is said once; the stream waits for it to come back.
    void note_trouble(const char* doing, int error) {
        if (trouble_noted_) return;
        trouble_noted_ = true;
        streams::cmn_err(streams::CE_WARN, "llc: %s on %s fails: %s; frames are lost until it works again", doing,
                         port_->name(), std::strerror(error));
    }

    void note_working() {
        if (!trouble_noted_) return;
        trouble_noted_ = false;
        streams::cmn_err(streams::CE_NOTE, "llc: %s works again", port_->name());
    }

    std::string family_;
    std::optional<PacketPort> port_;
    Message next_frame_;  ///< The block the next frame is read into.
    bool reading_paused_ = false;
    bool trouble_noted_ = false;
    bool sending_later_ = false;
};

}  // namespace

std::unique_ptr<Unit> make_interface_unit(streams::Queue* read_queue, std::uint32_t minor, std::string family) {
    return std::make_unique<InterfaceUnit>(read_queue, minor, std::move(family));
}

}  // namespace kesta::llc
