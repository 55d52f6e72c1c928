// The local system's network addresses as the console keeps them (the CLNP and CONS NSAPs and the NET), their
// section of the configuration file, and the local host's line of the connectionless provider's hosts file.
#pragma once

#include <string>
#include <string_view>

namespace kesta::console {

class DeviceTable;

/// One address: hexadecimal digits, or characters that stand for their own codes.
struct AddressSlot {
    bool characters = false;
    std::string text;

    /// The form of an operator text or configuration line: "H#" for none, "C" and the characters where they are
    /// safe there, else "H" and the digits.
    std::string operator_form() const;
    /// The address as hexadecimal digits.
    std::string hex() const;
};

struct AddressModel {
    AddressSlot clnp;
    AddressSlot cons;
    AddressSlot net_in_use;    ///< the NET the engine runs with
    AddressSlot net_to_write;  ///< the NET the configuration file gives the next start
};

/// `cons80_nsap`: the NSAP that an X.121 address stands for (ISO 8348 Addendum 2: AFI 36, or 52 with a leading
/// zero, padded to whole octets).
std::string cons_alias_nsap(std::string_view x121_address);

/// `save_nsap`: the address section; the backup file gives the NET in use, the configuration file the new one.
std::string address_section(const AddressModel& addresses, const DeviceTable& stack_devices, bool backup);

/// The line of the hosts file that names `node` as the CLNP NSAP gives it: "'%s'" for characters, else digits.
std::string hosts_line(const AddressSlot& clnp, std::string_view node);

/// `save_hosts`: gives each line of `hosts` whose second word is `node` the CLNP NSAP, keeping the names after it;
/// others stay as they are, and all of them while the NSAP is not known. Returns the new text, the same as the old
/// when no line names the node.
std::string replace_hosts_lines(std::string_view hosts, const AddressSlot& clnp, std::string_view node);

/// Rewrites the hosts file of the connectionless provider beside itself and renames the new file over it,
/// keeping its mode; a failure is reported on standard error and leaves the file as it was.
void save_hosts(const AddressSlot& clnp);

}  // namespace kesta::console
