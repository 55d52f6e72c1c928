// The console's lower devices (DLPI LAN devices, the X.25 device, the RFC 1006 device): the record, the table of
// each model, and the checks of the fields that the device editor hands in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::console {

enum class DeviceKind : std::uint8_t { none = 0, x25 = 1, dlpi = 2, rfc1006 = 3 };

inline constexpr int device_slots = 33;
inline constexpr int no_subnet_slot = 255;  ///< fla or nla of a DLPI device that carries no such subnet
inline constexpr int most_dlpi_devices = 31;
inline constexpr std::size_t most_snpa_digits = 18;
inline constexpr std::size_t most_nsap_digits = 40;

/// The address block handed to the X.25 provider; written to the file as 72 hexadecimal digits.
struct X25AddressBlock {
    static constexpr std::size_t size = 36;
    static constexpr std::size_t dte_length_at = 5;
    static constexpr std::size_t dte_digits_at = 6;
    static constexpr std::size_t dte_digit_octets = 9;
    static constexpr std::size_t nsap_length_at = 15;
    static constexpr std::size_t nsap_digits_at = 16;

    std::array<std::uint8_t, size> octets{};

    std::uint32_t link_number() const;
    void set_link_number(std::uint32_t number);
    int dte_length() const { return octets[dte_length_at]; }
    /// The DTE address digits, as many as the length says (none for a length beyond the field).
    std::string dte_digits() const;
};

/// One device; the fields of other kinds stay empty.
struct DeviceEntry {
    std::string label;  ///< the line of the device list
    DeviceKind kind = DeviceKind::none;
    bool in_use = false;  ///< belongs to the configuration; false while created and not yet applied
    int connections = 0;  ///< X.25 and RFC 1006: listener indications and the size of the stream pool
    X25AddressBlock x25_address;
    std::string mac_device;  ///< without "/dev/"
    std::string llc_device;  ///< the whole path
    std::string lsap;        ///< "0x" and hexadecimal digits
    std::string name;        ///< the stream's name in the configuration file
    int ppa = 0;
    int fla = 0;  ///< the subnet of the full protocol, or no_subnet_slot
    int nla = 0;  ///< the subnet of the null protocol, or no_subnet_slot

    void set_label();
};

/// Why a DLPI device's fields were refused; the numbers are the editor's notice codes.
enum class DlpiFieldError {
    none = 0,
    llc_device_missing = 256,
    mac_device_invalid = 257,
    name_empty = 258,
    lsap_invalid = 259,
    name_invalid = 260,
    ppa_invalid = 261,
};

/// The fields of a DLPI device as the device editor hands them in.
struct DlpiFields {
    std::string name;
    std::string llc_device;
    std::string mac_device;
    std::string lsap;
    std::string ppa;
};

/// The 33 devices of one model.
class DeviceTable {
public:
    DeviceEntry& operator[](int slot) { return entries_.at(static_cast<std::size_t>(slot)); }
    const DeviceEntry& operator[](int slot) const { return entries_.at(static_cast<std::size_t>(slot)); }

    void clear() { entries_ = {}; }
    /// `get_free_dev`: the first slot not in use, zeroed; -1 when all are.
    int take_free_slot();
    /// `Xdev_exist`: the first in-use slot of the kind, or -1.
    int find(DeviceKind kind) const;
    /// `Xdev_next_dev`: the next in-use slot after `slot`, or -1.
    int next_in_use(int slot) const;
    /// `get_dev_entry`: the slot of the DLPI device of that name, or -1.
    int find_dlpi(std::string_view name) const;
    /// The DLPI entries, in use or being created.
    int dlpi_count() const;
    /// `x25_device`: the DTE digits of the first X.25 device in use.
    std::optional<std::string> x25_snpa() const;
    /// `Xdev_getctx`: the connections of every device in use but `slot`; `lan_channels` counts for each DLPI one.
    int connection_total(int slot, int lan_channels) const;

private:
    std::array<DeviceEntry, device_slots> entries_{};
};

/// The stream name of slot's X.25 streams: "npidev", two letters for the slot, and the pool index.
std::string x25_stream_name(int slot, int index);

/// Whether a character (as from `std::istream::get`, EOF included) may follow the first letter of an `ID` of the
/// configuration language: a letter, a digit or one of "!$%&()*+-?@^_".
bool identifier_character(int character);

/// A name that the configuration reader takes for a DLPI device's stream, that names nothing else there and that
/// holds no wildcard character.
bool valid_stream_name(std::string_view name);

/// `Xdev_setllc_field`, checked whole before anything is stored: `entry` changes only when the result is none.
/// `slot` is the entry's own slot of `table`, which the uniqueness check passes over. `device_exists` says
/// whether a device node can be opened for reading.
DlpiFieldError set_dlpi_fields(DeviceTable& table, int slot, const DlpiFields& fields,
                               bool (*device_exists)(const std::string& path));

/// What the X.25 provider says of an X.25 device.
enum class X25ProviderCheck { ready = 0, no_provider = 1, unknown_link = 2, too_few_circuits = 3 };

/// `Xdev_npi_check`: asks the X.25 provider for the device's link; its two-way circuits must hold the device's
/// connections.
X25ProviderCheck check_x25_provider(const DeviceEntry& entry);

/// `Xdev_setx25_snpa`: the DTE digits of the entry; returns their number, 0 (and the old address) for an empty
/// or invalid text.
std::size_t set_x25_snpa(DeviceEntry& entry, std::string_view digits);

}  // namespace kesta::console
