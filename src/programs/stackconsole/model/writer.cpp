/*
 * Builds the whole text of a configuration file in memory, one section after another, and leaves
 * the writing to the caller. The order of the sections matters because statements refer to names
 * opened earlier: the operator stream comes first, devices are opened before they are linked, and
 * the operator stream is closed at the very end. Devices, subnets and the trace setting come from
 * the selected model, while entities, addresses, access points, unmanaged values and routes are
 * shared by both. Empty or absent optional values produce no statement.
 */
#include "programs/stackconsole/model/writer.h"

#include <fmt/format.h>

#include <array>

#include "programs/stackconsole/model/conversions.h"

#ifndef KESTA_RELEASE
// Used only when the build defines no release of its own; the value appears in the header's first
// line.
#define KESTA_RELEASE "0"
#endif

namespace kesta::console {
namespace {

constexpr std::string_view product = "Tarvinel OSI";
constexpr std::string_view author = "RAD Ezuziroverizev Oder";
/// The multicast addresses of ISO 9542 clause 7.3: all end systems, all intermediate systems.
constexpr std::string_view all_end_systems = "0x09002b000004";
constexpr std::string_view all_intermediate_systems = "0x09002b000005";
constexpr std::array<int, 5> saved_entities{30, 40, 41, 50, 60};

// Visits the used slots in rising order, so the same table gives the same order in each section.
// The slot number is passed along because the X.25 stream names are made from it.
template <typename Visit>
void for_each_device(const DeviceTable& devices, Visit visit) {
    for (int slot = 0; slot < device_slots; ++slot)
        if (devices[slot].in_use) visit(slot, devices[slot]);
}

// Opens "opdv", the stream that the operator statements of all later sections are sent on, so this
// text has to precede them.
std::string timer_and_operator_devices() {
    return "### Opens the TIMER STREAMS Driver.\n#\n"
           "timerdev = \"/dev/ticker\" type timer\n\n"
           "### Opens the operator Streams queue.\n#\n"
           "opdv = \"/dev/stackmux0\" type oper\n\n";
}

// Stream 0 of the slot is the listener; link_section links it under the same name and numbers the
// pool from 1. The address is written in two forms, as the digits of the stored block and, in the
// suffix statement, as the SNPA form of its DTE digits.
std::string x25_listener(int slot, const DeviceEntry& device) {
    auto digits = device.x25_address.dte_digits();
    return fmt::format("### Opens the NPI X25 Device.\n#\n"
                       "# Listener Streams queue, handling {0} concurrent connections indications\n#\n"
                       "{1} = \"/dev/x25\" type npi address 0x{2}  conind_number {0}\n\n"
                       "### Set X25 Dummy SAP suffix to SNPA.\n#\n"
                       "initoper \"def suf 80 H{3}\" on opdv\n\n",
                       device.connections, x25_stream_name(slot, 0), x25_address_digits(device.x25_address),
                       x25_snpa_form(digits));
}

std::string rfc1006_listener(const DeviceEntry& device) {
    return fmt::format("### Opens the TCP/IP STREAMS Driver.\n#\n"
                       "# Listener Streams queue, handling {0} concurrent connections indications\n#\n"
                       "tcpdev = \"/dev/tcp\" type ositcp  conind_number {0}\n\n",
                       device.connections);
}

/// `Fm_dev_list`: the DLPI devices with their multicast addresses, then the listeners.
std::string device_section(const DeviceTable& devices) {
    std::string text = "#### Low Interface Device Configuration ####\n\n### Opens the DLPI devices\n#\n";
    // The DLPI devices are walked twice so that all of them are opened before the first multicast
    // statement names one.
    auto each_dlpi = [&](auto visit) {
        for_each_device(devices, [&](int, const DeviceEntry& device) {
            if (device.kind == DeviceKind::dlpi) visit(device);
        });
    };
    each_dlpi([&](const DeviceEntry& device) {
        // The fla and nla numbers tie the device to its full and null subnets, the ones that
        // SubnetTable::make_coherent adjusts.
        text += fmt::format("{} = \"{}\" type dlpi lsap {} macdev \"{}\" ppa {} fla {} nla {}\n", device.name,
                            device.llc_device, device.lsap, device.mac_device, device.ppa, device.fla, device.nla);
    });
    text += "#\n### Multicast : Accepts ESH and ISH frames.\n#\n";
    each_dlpi([&](const DeviceEntry& device) {
        text += fmt::format("set multicast {} {}\nset multicast {} {}\n\n", all_end_systems, device.name,
                            all_intermediate_systems, device.name);
    });
    // Listeners follow in slot order, so X.25 and RFC 1006 entries may be mixed.
    for_each_device(devices, [&](int slot, const DeviceEntry& device) {
        if (device.kind == DeviceKind::x25) text += x25_listener(slot, device);
        if (device.kind == DeviceKind::rfc1006) text += rfc1006_listener(device);
    });
    // Suffix 80 is defined in either case: x25_listener does it for a present device, and this
    // placeholder does it when find reports none with a negative slot.
    if (devices.find(DeviceKind::x25) < 0)
        text += "### Set X25 Dummy SAP suffix to Dummy value\n#\ninitoper \"def suf 80 CNOX25DEVICE\" on opdv\n\n";
    return text;
}

/// `Fm_unmanaged`.
std::string unmanaged_section(const UnmanagedValues& values) {
    // Paired by position with transport_user_data, which needs an entry for each of the five rows.
    // A value at position 1 is written as "def 1trsudt" followed by the value. Reordering the rows
    // would send values to the wrong names.
    constexpr std::array<std::pair<std::string_view, std::string_view>, 5> user_data{{
        {"Transport User Data", "trsudt"},
        {"Transport User Data ALternate 1", "1trsudt"},
        {"Transport User Data ALternate 2", "2trsudt"},
        {"Transport User Data ALternate 3", "3trsudt"},
        {"Transport User Data ALternate 41", "4trsudt"},
    }};
    std::string text;
    for (std::size_t at = 0; at < user_data.size(); ++at) {
        const auto& value = values.transport_user_data[at];
        if (value.empty()) continue;
        text += fmt::format("### {}\n#\nsendoper \"def {} {}\" on opdv\n#\n", user_data[at].first, user_data[at].second,
                            value);
    }
    if (!values.all_subnets.empty())
        text += fmt::format("### Default IS on All Subnet\n#\nsendoper \"def allsubn {}\" on opdv\n#\n",
                            values.all_subnets);
    // Tests whether a device is given, not whether its text is empty.
    if (values.rfc1006_trace_device)
        text += fmt::format("### Activate Trace module on RFC1006\n#\ntrace {}\n#\n\n", *values.rfc1006_trace_device);
    return text;
}

// Opens the multiplexor under the name "stack", which the link statements of the two later
// sections need.
std::string start_section() {
    return "### Starts the KESTA Stack.\n#\n"
           "initoper \"start\" on opdv\n\n"
           "### Opens the KESTA STREAMS Multiplexor.\n#\n"
           "stack = \"/dev/stackmux1\" type kestax\n\n";
}

/// `Fm_kmx_build`: the timer, then each listener and its pool of streams.
std::string link_section(const DeviceTable& devices) {
    std::string text = "link timerdev under stack\n\n";
    for_each_device(devices, [&](int slot, const DeviceEntry& device) {
        if (device.kind == DeviceKind::x25) {
            text += fmt::format("### Links the X25 NPI Driver.\n#\nlink {} under stack\n\n", x25_stream_name(slot, 0));
            text += fmt::format("### Pool of {} Streams queue for X25 in/out cnx\n#\n", device.connections);
            auto digits = x25_address_digits(device.x25_address);
            // Counts from 1 because stream 0 is the listener linked above. With 3 connections the
            // pool has streams 1, 2 and 3, so four streams are linked for the device; with 0
            // connections only the listener is.
            for (int j = 1; j <= device.connections; ++j) {
                auto name = x25_stream_name(slot, j);
                text +=
                    fmt::format("{} = \"/dev/x25\" type npi address 0x{} \nlink {} under stack\n", name, digits, name);
            }
            text += "\n";
        } else if (device.kind == DeviceKind::rfc1006) {
            text += "### Links the TCP/IP STREAMS Driver.\n#\nlink tcpdev under stack\n\n";
            text += fmt::format("### Pool of {} Streams queue for in/out cnx\n#\n", device.connections);
            // With 2 connections this opens and links tcpres1 and tcpres2, in addition to the
            // listener tcpdev.
            for (int j = 1; j <= device.connections; ++j)
                text += fmt::format("tcpres{0} = \"/dev/tcp\" type ositcp\nlink tcpres{0} under stack\n", j);
            text += "\n";
        }
    });
    return text;
}

/// `Fm_link_llc` and `Fm_end`.
std::string closing_section(const DeviceTable& devices) {
    // DLPI devices are linked here, after the subnet and route statements, whereas link_section
    // deals only with listeners and their pools.
    std::string text = "### Links the DLPI devices\n#\n";
    for_each_device(devices, [&](int, const DeviceEntry& device) {
        if (device.kind == DeviceKind::dlpi) text += fmt::format("link {} under stack\n", device.name);
    });
    // Must stay the last statement, since an operator text after it would have no open stream to
    // go to.
    return text + "### Closes the operator Streams queue\n#\nclose opdv\n";
}

}  // namespace

std::string x25_address_digits(const X25AddressBlock& block) {
    return hex_to_ascii(block.octets);
}

std::string configuration_header(const Configuration& configuration, ModelSelector selector, std::time_t now) {
    std::array<char, 128> date{};
    std::tm local{};
    // Fills a local structure instead of the C library's shared one. The date is in local time,
    // and its "%c" form follows the locale in force.
    localtime_r(&now, &local);
    std::strftime(date.data(), date.size(), "%c", &local);
    bool trace_on = configuration.model(selector).trace == TraceSetting::on;
    return fmt::format("# {0} {1} {2} configuation file\n#\n"
                       "# ident \"{3} {4}\"\n#\n"
                       "# Author: created by {5}\n#\n"
                       "# {0} stackplumbd configuration information\n\n"
                       "### Activates the verbose tracing mode of the daemon.\n#\n"
                       "trace {6}\n\n",
                       product, KESTA_RELEASE, "", configuration_path, date.data(), author, trace_on ? "on" : "off");
}

std::string configuration_statements(const Configuration& configuration, ModelSelector selector) {
    const auto& model = configuration.model(selector);
    // The address and route sections and the X.25 test below use the stack model even when the
    // backup is written. A change to the backup's own devices therefore alters its device, link
    // and closing sections, but not those parts.
    const auto& stack = configuration.model(ModelSelector::stack);
    bool backup = selector == ModelSelector::backup;
    std::string text = timer_and_operator_devices();
    text += device_section(model.devices);
    // Parameter sections come out in the order of saved_entities, and an entity not listed there
    // gets none.
    for (int entity : saved_entities) text += configuration.entities.parameter_section(entity);
    text += configuration.entities.pool_section(backup);
    text += address_section(configuration.addresses, stack.devices, backup);
    text += configuration.saps.section();
    text += unmanaged_section(configuration.unmanaged);
    text += start_section();
    text += link_section(model.devices);
    text += esis_section(model.subnets, stack.devices.find(DeviceKind::x25) >= 0);
    text += route_section(configuration.routes, stack.subnets, configuration.addresses.clnp.hex());
    text += closing_section(model.devices);
    return text;
}

// The time is used only in the header; the statements are built without it.
std::string configuration_text(const Configuration& configuration, ModelSelector selector, std::time_t now) {
    return configuration_header(configuration, selector, now) + configuration_statements(configuration, selector);
}

}  // namespace kesta::console
