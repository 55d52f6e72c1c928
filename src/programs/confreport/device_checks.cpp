/*
 * Takes the statements of a configuration one at a time, compares them with the paths and names
 * the report expects, and records devices for print_devices. What one statement records decides
 * how later ones are judged: links and operator texts are compared with names declared earlier, so
 * the order of statements matters. Operator texts other than start go to the interpreter, and link
 * reads back from the stack model how many contexts are defined. A finding goes to the diagnostics
 * and does not stop the reading.
 */
#include "programs/confreport/device_checks.h"

#include <fmt/printf.h>

#include <algorithm>

#include "base/hex.h"

namespace kesta::confreport {
namespace {

using enum Text;
using config::DeviceType;

constexpr const char* quoted_start = "\"start\"";
// Counted in octets, not digits. A longer address is refused before any device is looked up; a
// shorter one still has to equal one of the two addresses below.
constexpr std::size_t max_multicast = 147;
/// ISO 9542 multicast addresses: all end systems, all intermediate systems.
constexpr const char* all_end_systems = "0x09002b000004";
constexpr const char* all_intermediate_systems = "0x09002b000005";

/// The SNPA of an NPI address record: its digit count at octet 5, its digits from octet 6.
constexpr std::size_t snpa_count_offset = 5;
constexpr std::size_t max_snpa_digits = 18;

const char* keyword_of(DeviceType type) {
    switch (type) {
    case DeviceType::lli: return "LLI";
    case DeviceType::extendedlli: return "EXTENDEDLLI";
    case DeviceType::npiloop: return "NPILOOP";
    case DeviceType::mip: return "MIP";
    default: return "";
    }
}

std::string hex_text(OctetSpan octets) {
    return "0x" + to_hex(octets);
}

void print_title(std::ostream& out, Text title) {
    out << fmt::sprintf("\t\t%-16.16s\n", text(title));
}

// Label and value are each padded and cut to 16 characters, the value set to the right: a path of
// 20 characters shows its first 16.
void print_text(std::ostream& out, Text label, const std::string& value) {
    out << fmt::sprintf("\t\t\t%-16.16s%16.16s\n", text(label), value);
}

void print_number(std::ostream& out, Text label, std::int64_t value) {
    out << fmt::sprintf("\t\t\t%-16.16s%16d\n", text(label), value);
}

}  // namespace

void DeviceChecks::push_module(const std::string&, const std::string&) {
    diagnostics_.error(gen_unsupp, "PUSH");
}

void DeviceChecks::pop_module(const std::string&, const std::string&) {
    diagnostics_.error(gen_unsupp, "POP");
}

void DeviceChecks::open_device(const config::DeviceStatement& statement) {
    if (!statement.type) {
        diagnostics_.error(gen_unsupp, "\"=\"");
        return;
    }
    switch (*statement.type) {
    case DeviceType::timer:
        // The console never gives a quantum; such a timer is taken as it stands.
        if (!statement.options.quantum) check_single(timer_, statement, "/dev/ticker", "timerdev", "TIMER");
        break;
    case DeviceType::oper: check_single(operator_, statement, "/dev/stackmux0", "opdv", "OPER"); break;
    case DeviceType::kestax: check_single(stack_, statement, "/dev/stackmux1", "stack", "KESTAX"); break;
    case DeviceType::dlpi: check_lan(statement); break;
    case DeviceType::npi: check_x25(statement); break;
    case DeviceType::ositcp: check_rfc1006(statement); break;
    default: diagnostics_.error(gen_unsupp, keyword_of(*statement.type)); break;
    }
}

// A wrong path is an error and leaves the device undeclared. A wrong name only warns, and the
// device is recorded under the name given, which later statements must then use.
void DeviceChecks::check_single(SingleDevice& device, const config::DeviceStatement& statement, const char* path,
                                const char* name, const char* keyword) {
    if (statement.path != path) {
        diagnostics_.error(gen_idev, keyword);
        return;
    }
    if (statement.name != name) diagnostics_.warn(gen_ndefid, keyword);
    // The name marks the slot as taken, not the state: close_device keeps the name, so a second
    // declaration after a close warns and does not open the device again.
    if (!device.name.empty()) {
        diagnostics_.warn(gen_dup, keyword);
        return;
    }
    device.name = statement.name;
    device.state = State::open;
}

void DeviceChecks::check_lan(const config::DeviceStatement& statement) {
    if (statement.path != "/dev/llc") diagnostics_.warn(gen_idev, "DLPI");
    if (lan_.size() == max_lan_devices) {
        diagnostics_.error(std::string{"Too many DLPI devices\n"});
        return;
    }
    const auto& options = statement.options;
    lan_.push_back({.name = statement.name,
                    .path = statement.path,
                    .lsap = fmt::sprintf("0x%x", options.lsap.empty() ? 0 : options.lsap.front()),
                    .mac_device = options.macdev,
                    .ppa = options.ppa});
}

void DeviceChecks::check_x25(const config::DeviceStatement& statement) {
    const auto& options = statement.options;
    if (statement.path != "/dev/x25") diagnostics_.error(gen_idev, "NPI");
    // Without a full address of its own the device is dropped here, before its pool or count is
    // taken, so x25_.address holds only complete records.
    if (options.address_is_default || options.address.size() != config::max_npi_address) {
        diagnostics_.error(npi_iaddr);
        return;
    }
    auto address = hex_text(options.address);
    take_pool(x25_, options.conind, "NPI");
    // The first device sets the address for all; a later one that differs is an error, yet its
    // pool has been taken and it is still counted.
    if (x25_.address.empty())
        x25_.address = address;
    else if (x25_.address != address)
        diagnostics_.error(npi_naddr);
    ++x25_.devices;
}

void DeviceChecks::check_rfc1006(const config::DeviceStatement& statement) {
    if (statement.path != "/dev/tcp") diagnostics_.error(gen_idev, "OSITCP");
    take_pool(rfc1006_, statement.options.conind, "OSITCP");
    ++rfc1006_.devices;
}

// Zero means that the statement gives no pool. A second pool warns and replaces the first: conind
// 0, 20 and 30 in turn give one warning and a pool of 30.
void DeviceChecks::take_pool(DevicePool& devices, int conind, const char* keyword) {
    if (conind == 0) return;
    if (devices.pool != 0) diagnostics_.warn(gen_dup, keyword);
    devices.pool = conind;
}

void DeviceChecks::count_link(int& links) {
    if (links > 0) diagnostics_.warn(gen_dup, "LINK");
    ++links;
}

// The daemon sends the file's operator texts as it reads them, so a Def Ent 0 before the link has already sized the
// pool that the link draws from; without one the engine's default applies, which is not known here.
void DeviceChecks::take_lower_context() {
    // Counted before the comparison, and also while no number is defined. With 2 contexts defined,
    // the third link makes 3 > 2 and is an error that quotes 2.
    ++links_under_stack_;
    auto contexts = stack_model_.defined_contexts(StackModel::lower_boundary_entity);
    if (contexts && links_under_stack_ > *contexts) diagnostics_.error(link_noctx, *contexts);
}

void DeviceChecks::link(const std::string& lower, const std::string& upper) {
    if (upper != stack_.name) {
        diagnostics_.error(gen_invid);
        return;
    }
    if (stack_.state == State::closed) diagnostics_.error(gen_unopen);
    take_lower_context();

    // Exact names come first: a LAN device called tcp0 counts as a LAN link. RFC 1006 and X.25
    // devices are recorded without their names, so a link to one is known only by tcp or npi
    // within its name.
    auto lan = std::ranges::find(lan_, lower, &LanDevice::name);
    if (lower == timer_.name) {
        count_link(timer_.links);
    } else if (lan != lan_.end()) {
        count_link(lan->links);
    } else if (lower.find("tcp") != std::string::npos) {
        ++rfc1006_.links;
    } else if (lower.find("npi") != std::string::npos) {
        ++x25_.links;
    } else {
        diagnostics_.error(link_undev);
    }
}

void DeviceChecks::set_multicast(OctetSpan address, const std::string& device) {
    if (address.size() > max_multicast) {
        diagnostics_.error(set_imcast);
        return;
    }
    auto text = hex_text(address);
    bool found = false;
    for (auto& lan : lan_) {
        if (lan.name != device) continue;
        found = true;
        std::string* slot = text == all_end_systems            ? &lan.esh_multicast
                            : text == all_intermediate_systems ? &lan.ish_multicast
                                                               : nullptr;
        // No slot means neither of the two addresses; a filled slot warns and keeps its first
        // address.
        if (!slot)
            diagnostics_.error(set_imcast);
        else if (!slot->empty())
            diagnostics_.warn(gen_dup, "SET");
        else
            *slot = text;
    }
    if (!found) diagnostics_.error(gen_unopen);
}

bool DeviceChecks::sent_to(const SingleDevice& recorded, const std::string& device) {
    if (device != recorded.name) {
        diagnostics_.error(gen_invid);
        return false;
    }
    // A closed device is reported but still accepted, so the caller goes on and the text's own
    // errors are found as well.
    if (recorded.state == State::closed) diagnostics_.error(gen_unopen);
    return true;
}

void DeviceChecks::send_operator(const std::string& text, const std::string& device, config::OperatorText) {
    if (!sent_to(operator_, device)) return;
    if (text != "start") {
        interpret_(text);
    } else if (operator_.state == State::started) {
        diagnostics_.warn(gen_dup, quoted_start);
    } else {
        operator_.state = State::started;
    }
}

void DeviceChecks::trace(bool on) {
    // An empty optional equals neither true nor false, so the first trace statement never warns,
    // whichever way it switches.
    if (trace_ == on) diagnostics_.warn(gen_dup, on ? "ON" : "OFF");
    trace_ = on;
}

// The console writes it when RFC 1006 tracing is on; there is nothing to check.
void DeviceChecks::trace_device(const std::string&) {}

void DeviceChecks::close_device(const std::string& device) {
    if (!sent_to(operator_, device)) return;
    operator_.state = State::closed;
}

void DeviceChecks::print_devices(std::ostream& out) const {
    out << fmt::sprintf("\t%s\n\n", text(dev_conf));
    for (const auto& lan : lan_) {
        print_title(out, llc1_dev);
        print_text(out, dev_name, lan.path);
        print_text(out, llc1_mac, lan.mac_device);
        print_number(out, llc1_ppa, lan.ppa);
        print_text(out, llc1_esh, lan.esh_multicast);
        print_text(out, llc1_ish, lan.ish_multicast);
        print_text(out, llc1_lsap, lan.lsap);
        out << "\n";
    }
    // A pool of 0 means that no device gave one, and the section is left out even if devices were
    // counted.
    if (rfc1006_.pool != 0) {
        print_title(out, rk6_dev);
        print_text(out, dev_name, "/dev/tcp");
        print_number(out, rk6_pool, rfc1006_.pool);
        out << "\n";
    }
    if (x25_.pool != 0) print_x25(out);
}

// The address is an NPI address record: a 32-bit link number, then the SNPA as a digit count and digits.
void DeviceChecks::print_x25(std::ostream& out) const {
    // A nonzero pool, which print_devices checks first, implies an address, as check_x25 sets both
    // in one call. substr(2) relies on that: it throws on a text shorter than 2.
    auto octets = from_hex(std::string_view{x25_.address}.substr(2)).value_or(Octets{});
    auto digits = to_hex(octets);
    std::int64_t link_number = 0;
    // Most significant octet first: 00 00 01 02 gives 258.
    for (std::size_t i = 0; i < std::min<std::size_t>(4, octets.size()); ++i)
        link_number = link_number << 8 | octets[i];
    std::size_t count = octets.size() > snpa_count_offset ? octets[snpa_count_offset] : 0;
    // Octet 5 is characters 10 and 11 of the text, so the SNPA starts at 2 * 5 + 2 = 12. A count
    // of 5 before the octets 12 34 50 gives 12345. The first min keeps substr from throwing on a
    // short record.
    auto snpa = digits.substr(std::min(digits.size(), 2 * snpa_count_offset + 2), std::min(count, max_snpa_digits));

    print_title(out, x25_dev);
    print_text(out, dev_name, "/dev/x25");
    print_number(out, x25_link, link_number);
    print_number(out, rk6_pool, x25_.pool);
    print_text(out, x25_snpa, snpa);
    out << "\n";
}

}  // namespace kesta::confreport
