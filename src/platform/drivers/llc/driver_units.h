// What the driver's streams have in common: every stream's queues point to its unit, an interface stream's or an
// LLC stream's, and the driver's entry points hand each message to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "messages/dlpi.h"
#include "platform/drivers/tcp/socket_reactor.h"
#include "platform/streams/queue.h"

namespace kesta::llc {

/// The module id of the driver's `strlog` traces and `cmn_err` texts.
inline constexpr std::uint16_t llc_module_id = 5020;

/// One stream of the driver.
class Unit {
public:
    Unit(streams::Queue* read_queue, std::uint32_t minor)
        : read_(read_queue), write_(streams::WR(read_queue)), minor_(minor) {}
    virtual ~Unit() = default;
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    std::uint32_t minor() const { return minor_; }
    streams::Queue* read_queue() const { return read_; }
    streams::Queue* write_queue() const { return write_; }

    virtual void write_put(streams::Message message) = 0;
    virtual void write_service() {}
    virtual void read_service() {}

protected:
    /// Answers M_FLUSH as a driver does: flushes the sides it names and sends the read side back up.
    void flush(streams::Message message);
    /// Sends a DLPI primitive up: the record, then `extra` behind it in the same block.
    template <WireRecord Record>
    void send_up(streams::MessageType type, const Record& record, OctetSpan extra = {}) {
        send_up(type, octets_of(record), extra);
    }
    void send_up(streams::MessageType type, OctetSpan record, OctetSpan extra);
    void ok_ack(std::int32_t primitive);
    void error_ack(std::int32_t primitive, dlpi::DlError error, std::int32_t unix_error = 0);

    streams::Queue* read_;
    streams::Queue* write_;
    std::uint32_t minor_;
};

/// The reactor the host gave, or null.
tcp::SocketReactor* reactor();

/// An interface stream of the interface family `family` ("eth").
std::unique_ptr<Unit> make_interface_unit(streams::Queue* read_queue, std::uint32_t minor, std::string family);
/// An /dev/llc stream.
std::unique_ptr<Unit> make_llc_unit(streams::Queue* read_queue, std::uint32_t minor);

/// The procedures of the multiplexer's queues on the streams linked under /dev/llc streams.
void lower_read_put(streams::Queue* queue, streams::Message message);
void lower_read_service(streams::Queue* queue);
void lower_write_service(streams::Queue* queue);

/// Forgets every link, when the driver is unloaded.
void forget_links();

}  // namespace kesta::llc
