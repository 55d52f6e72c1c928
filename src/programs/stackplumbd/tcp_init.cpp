#include "programs/stackplumbd/tcp_init.h"

#include <fmt/format.h>

#include "messages/tpi.h"

namespace kesta::plumb {
namespace {

using namespace kesta::tpi;

constexpr int info_room = sizeof(TInfoAck);
constexpr int bind_room = sizeof(TBindAck) + sizeof(InetAddress);

std::int32_t primitive_of(const std::optional<Octets>& control) {
    auto primitive = control ? read_record<sbe32>(*control) : std::nullopt;
    return primitive ? primitive->value() : -1;
}

std::string dotted(const std::uint8_t (&address)[4]) {
    return fmt::format("{}.{}.{}.{}", address[0], address[1], address[2], address[3]);
}

std::string address_lines(const InetAddress& address) {
    return fmt::format("        TCP port      = {}\n        Internet addr = {}\n", address.port.value(),
                       dotted(address.address));
}

}  // namespace

void TcpInitialiser::fail(DeviceEntry& entry, const std::string& message) {
    plumbing_.close(entry);
    plumbing_.fail(message);
}

std::uint32_t TcpInitialiser::ask_tidu_size(DeviceEntry& entry) {
    TPrimitiveOnly request{T_INFO_REQ};
    if (plumbing_.streams.put(entry.stream, octets_of(request), std::nullopt, true) < 0)
        fail(entry, "stackplumbd: Putmsg failed during OSITCP initialization (T_INFO_REQ).");
    auto answer = plumbing_.streams.get(entry.stream, info_room, -1, true);
    if (answer.result < 0) fail(entry, "stackplumbd: Getmsg failed during OSITCP initialization (T_INFO_ACK).");
    if (primitive_of(answer.control) == T_ERROR_ACK) {
        auto error = read_padded_record<TErrorAck>(*answer.control);
        fail(entry, fmt::format("stackplumbd: T_INFO_REQ failed during OSITCP initialization (Terr = {}, Uerr = {})",
                                error.TLI_error.value(), error.UNIX_error.value()));
    }
    auto ack = answer.control ? read_record<TInfoAck>(*answer.control) : std::nullopt;
    if (!ack || ack->PRIM_type.value() != T_INFO_ACK)
        fail(entry, "stackplumbd: Getmsg failed during OSITCP initialization (T_INFO_ACK).");
    plumbing_.verbose(
        fmt::format("Dump of T_INFO_ACK message:\n        PRIM_type     = {}\n        TSDU_size     = {}\n"
                    "        ETSDU_size    = {}\n        CDATA_size    = {}\n        DDATA_size    = {}\n"
                    "        ADDR_size     = {}\n        OPT_size      = {}\n        TIDU_size     = {}\n"
                    "        SERV_type     = {}\n        CURRENT_state = {}\n",
                    ack->PRIM_type.value(), ack->TSDU_size.value(), ack->ETSDU_size.value(), ack->CDATA_size.value(),
                    ack->DDATA_size.value(), ack->ADDR_size.value(), ack->OPT_size.value(), ack->TIDU_size.value(),
                    ack->SERV_type.value(), ack->CURRENT_state.value()),
        2);
    return static_cast<std::uint32_t>(ack->TIDU_size.value());
}

void TcpInitialiser::report_values(const DeviceEntry& entry) {
    plumbing_.verbose(fmt::format("Returned values are:\n        Tidusize      = {}\n        Conind_number = {}\n",
                                  entry.tidu_size, entry.options.conind),
                      2);
}

void TcpInitialiser::bind(DeviceEntry& entry) {
    TBindReq request;
    request.ADDR_length = sizeof(InetAddress);
    request.ADDR_offset = sizeof request;
    request.CONIND_number = entry.options.conind;
    InetAddress wanted;
    wanted.port = rfc1006_port;
    Octets message = to_octets(octets_of(request));
    append(message, octets_of(wanted));
    if (plumbing_.streams.put(entry.stream, message, std::nullopt) < 0)
        fail(entry, "stackplumbd: Putmsg failed during OSITCP initialization (T_BIND_REQ).");
    auto answer = plumbing_.streams.get(entry.stream, bind_room, -1, true);
    if (answer.result < 0) fail(entry, "stackplumbd: Getmsg failed during OSITCP initialization (T_BIND_ACK).");
    if (primitive_of(answer.control) == T_ERROR_ACK) {
        auto error = read_padded_record<TErrorAck>(*answer.control);
        fail(entry, fmt::format("stackplumbd: T_BIND_REQ failed during OSITCP initialization (Terr = {}, Uerr = {})",
                                error.TLI_error.value(), error.UNIX_error.value()));
    }
    auto ack = answer.control ? read_record<TBindAck>(*answer.control) : std::nullopt;
    auto bound_octets = ack ? slice(*answer.control, static_cast<std::size_t>(ack->ADDR_offset.value()),
                                    static_cast<std::size_t>(ack->ADDR_length.value()))
                            : std::nullopt;
    auto bound = bound_octets ? read_record<InetAddress>(*bound_octets) : std::nullopt;
    if (!ack || ack->PRIM_type.value() != T_BIND_ACK || !bound)
        fail(entry, "stackplumbd: Getmsg failed during OSITCP initialization (T_BIND_ACK).");
    if (bound->port.value() != rfc1006_port)
        fail(entry, "stackplumbd: OSITCP error during initialization (port 102 already used).");
    plumbing_.verbose(fmt::format("Dump of T_BIND_ACK message:\n        PRIM_type     = {}\n"
                                  "        ADDR_length   = {}\n        ADDR_offset   = {}\n"
                                  "        CONIND_number = {}\n",
                                  ack->PRIM_type.value(), ack->ADDR_length.value(), ack->ADDR_offset.value(),
                                  ack->CONIND_number.value()) +
                          "Listener binding address requested:\n" + address_lines(wanted) +
                          "Listener bound address:\n" + address_lines(*bound),
                      2);
    report_values(entry);
}

void TcpInitialiser::initialise(DeviceEntry& entry) {
    if (!tidu_size_) tidu_size_ = ask_tidu_size(entry);
    entry.tidu_size = *tidu_size_;
    if (entry.options.conind == 0) return report_values(entry);
    bind(entry);
}

}  // namespace kesta::plumb
