/*
 * Carries out the configuration's statements on the shared device list: opening, pushing and
 * popping modules, linking, closing, and passing operator texts on. Each statement finds its
 * device by name and needs a stream that is still open; a device linked under another is closed
 * here and marked -1, so later statements see it as used up. Most failures go through fail(),
 * which throws and so ends the statement at that point. Linking under the stack device takes an
 * extra step, a block that describes the lower device.
 */
#include "programs/stackplumbd/statement_executor.h"

#include <fmt/format.h>

#include "messages/prelink_block.h"
#include "programs/stackplumbd/lan_init.h"
#include "programs/stackplumbd/x25_init.h"

namespace kesta::plumb {
namespace {

using config::DeviceType;

constexpr const char* source_file_name = "statement_executor.cpp";

/// The link-type block of a device going under the stack device; empty when its attachment slots do not fit.
std::optional<Octets> prelink_block(const DeviceEntry& lower, messages::LinkType type) {
    // The learned values used here (MAC address, TIDU size, X.25 data) sit in the entry, so the
    // device's initialisation must have run before it is linked.
    switch (type) {
    case messages::LinkType::timer: return to_octets(octets_of(config::timer_prelink(lower.options)));
    case messages::LinkType::lan: {
        auto block = config::lan_prelink(lower.options, lower.mac_address);
        if (!block) return std::nullopt;
        return to_octets(octets_of(*block));
    }
    case messages::LinkType::rfc1006:
        return to_octets(octets_of(config::rfc1006_prelink(lower.options, lower.tidu_size)));
    case messages::LinkType::x25: return to_octets(octets_of(config::x25_prelink(lower.options, lower.x25)));
    }
    return std::nullopt;
}

}  // namespace

// Returns only an entry with an open stream, because both refusals throw. The caller supplies the
// second message so that it can name its own operation.
DeviceEntry& StatementExecutor::open_entry(const std::string& device, const std::string& not_open_message) {
    auto* entry = plumbing_.devices.find(device);
    if (!entry) plumbing_.fail(fmt::format("stackplumbd: Can't find identifier {}", device));
    if (entry->stream < 0) plumbing_.fail(not_open_message);
    return *entry;
}

void StatementExecutor::push_module(const std::string& module, const std::string& device) {
    auto& entry =
        open_entry(device, fmt::format("stackplumbd: Can't push module {} once {} is closed/linked", module, device));
    if (plumbing_.streams.push(entry.stream, module) < 0)
        plumbing_.fail(fmt::format("stackplumbd: Failed to push module {} on {}", module, device));
}

void StatementExecutor::pop_module(const std::string& module, const std::string& device) {
    auto& entry = open_entry(device, fmt::format("stackplumbd: Can't pop module {} because {} is closed and/or"
                                                 "linked",
                                                 module, device));
    // The pop call is given no module name: it acts on the stream alone, and `module` serves only
    // the messages.
    if (plumbing_.streams.pop(entry.stream) < 0)
        plumbing_.fail(fmt::format("stackplumbd: Failed to pop module {} off {}", module, device));
}

void StatementExecutor::open_device(const config::DeviceStatement& statement) {
    // The newer device hides the older one, whose stream stays open with nothing to reach it: most likely a name
    // typed twice, which the operator is told of. A name whose device was linked or closed is free again.
    if (auto* earlier = plumbing_.devices.find(statement.name); earlier && earlier->stream >= 0) {
        // position() is called directly, so this is only a warning and the statement goes on to
        // open the new device.
        plumbing_.position();
        plumbing_.log.error(fmt::format(
            "stackplumbd: WARNING: {} is declared again while its device is open; that one stays open, unreachable",
            statement.name));
    }
    int stream = plumbing_.streams.open(statement.path);
    if (stream < 0) plumbing_.fail(fmt::format("stackplumbd: Failed to open device {}", statement.path));
    // The entry joins the list before its type is initialised, since the initialisers work on the
    // stored entry and its open stream. The list is searched newest first, so from here on the
    // name means this device.
    auto& entry = plumbing_.devices.add({statement.name, stream, statement.type, statement.options});
    // A device without a type is simply open. It can still be linked under an ordinary device, but
    // announce_link_type refuses it under the stack.
    if (!statement.type) return;
    switch (*statement.type) {
    case DeviceType::oper: return operators_.register_on(entry);
    case DeviceType::dlpi: return initialise_lan(plumbing_, entry);
    case DeviceType::npi:
    case DeviceType::npiloop: return initialise_x25(plumbing_, entry);
    case DeviceType::ositcp: return tcp_.initialise(entry);
    default: return;
    }
}

// Checks both ends before touching either stream, so a bad upper name leaves the lower device
// unlinked. A stream of -1 means closed as well as linked.
void StatementExecutor::link(const std::string& lower_name, const std::string& upper_name) {
    auto* lower = plumbing_.devices.find(lower_name);
    if (!lower) plumbing_.fail(fmt::format("stackplumbd: Can't find device {}", lower_name));
    if (lower->stream < 0) plumbing_.fail(fmt::format("stackplumbd: {} is already linked", lower_name));
    auto* upper = plumbing_.devices.find(upper_name);
    if (!upper) plumbing_.fail(fmt::format("stackplumbd: Can't find device {}", upper_name));
    if (upper->stream < 0)
        plumbing_.fail(fmt::format("stackplumbd: Can't link {} under {}, {} is already linked", lower_name, upper_name,
                                   upper_name));
    link_streams(*lower, *upper);
    plumbing_.verbose(fmt::format("{} has been linked under {}\n", lower_name, upper_name));
}

// Tells the stack device what kind of stream comes next, and so runs before the link itself. Each
// refusal here ends the daemon with the lower device still unlinked.
void StatementExecutor::announce_link_type(const DeviceEntry& lower, const DeviceEntry& stack) {
    if (!lower.type) plumbing_.fail("stackplumbd: Must specify device type for linking under KESTAX stack device");
    if (*lower.type == DeviceType::kestax) plumbing_.fail("stackplumbd: Can't link KESTA stack under itself!");
    auto type = config::link_type_of(lower.type);
    // Operator, LLI and MIP streams have no access method below the multiplexer.
    if (!type) plumbing_.fail(fmt::format("stackplumbd: Internal error {} {}", source_file_name, __LINE__));
    auto block = prelink_block(lower, *type);
    if (!block)
        plumbing_.fail(
            fmt::format("stackplumbd: The attachment slots of {} do not fit in an octet (at most 255)", lower.name));
    if (plumbing_.streams.control(stack.stream, static_cast<int>(messages::ALLOC_MOD), 0, *block) < 0)
        plumbing_.fail("stackplumbd: Fatal error. Can't specify link type");
}

// Builds a chain of three from the bottom up: tcp under the trace driver, then the trace driver
// under the stack. The trace stream has no entry in the device list, so close_all() cannot reach
// it and every path after its opening closes it here.
void StatementExecutor::link_through_trace_driver(DeviceEntry& tcp, DeviceEntry& stack) {
    int trace = plumbing_.streams.open(*rfc1006_trace_device_);
    if (trace < 0) plumbing_.fail(fmt::format("stackplumbd: Failed to open device {}", *rfc1006_trace_device_));
    if (plumbing_.streams.link(trace, tcp.stream) < 0) {
        plumbing_.streams.close(trace);
        plumbing_.fail("stackplumbd: Link of tcp under rfcsn failed");
    }
    if (plumbing_.streams.link(stack.stream, trace) < 0) {
        plumbing_.streams.close(trace);
        plumbing_.fail("stackplumbd: Link of rfcsn under stackmux failed");
    }
    // Both descriptors can go now: a linked lower stream is held by the link above it, not by its
    // own descriptor. Closing tcp through its entry also marks it -1 for later statements.
    plumbing_.streams.close(trace);
    plumbing_.close(tcp);
}

void StatementExecutor::link_streams(DeviceEntry& lower, DeviceEntry& upper) {
    bool under_stack = upper.type == DeviceType::kestax;
    // The announcement comes first on both routes, so with a trace driver between them the stack
    // is still told about the tcp device, not about the driver.
    if (under_stack) announce_link_type(lower, upper);
    if (under_stack && lower.type == DeviceType::ositcp && rfc1006_trace_device_)
        return link_through_trace_driver(lower, upper);
    if (plumbing_.streams.link(upper.stream, lower.stream) < 0)
        plumbing_.fail(fmt::format("stackplumbd: Link of {} under {} failed", lower.name, upper.name));
    // Reached only after a successful link; a failed one throws and leaves the entry's stream
    // number in place.
    plumbing_.close(lower);
}

void StatementExecutor::set_multicast(OctetSpan address, const std::string& device) {
    auto* entry = plumbing_.devices.find(device);
    if (!entry) plumbing_.fail(fmt::format("stackplumbd: Can't find device {}", device));
    if (entry->stream < 0)
        plumbing_.fail(fmt::format("stackplumbd: ERROR: Device {} is closed and/or linked!", device));
    // An entry declared without a type fails this test too, as an empty optional never equals a
    // value.
    if (entry->type != DeviceType::dlpi)
        plumbing_.fail("stackplumbd: Can only set multicast address for lli, extendedlli and dlpi types");
    enable_multicast(plumbing_, *entry, address);
}

void StatementExecutor::send_operator(const std::string& text, const std::string& device, config::OperatorText kind) {
    operators_.send(text, device, kind);
}

// An unknown name ends the daemon, but a device already closed or linked only draws a warning, and
// the file goes on. Closing the same device twice therefore logs a warning at the second statement
// and changes nothing.
void StatementExecutor::close_device(const std::string& device) {
    auto* entry = plumbing_.devices.find(device);
    if (!entry) plumbing_.fail(fmt::format("stackplumbd: Can't find identifier {}", device));
    if (entry->stream < 0) {
        plumbing_.position();
        plumbing_.log.error(fmt::format("stackplumbd: WARNING: Device {} already closed and/or linked", device));
        return;
    }
    plumbing_.close(*entry);
}

}  // namespace kesta::plumb
