// The statements of the stack configuration language, as the parser hands them to the program that reads the file.
#pragma once

#include <optional>
#include <string>

#include "base/octets.h"
#include "lib/config/tokens.h"

namespace kesta::config {

/// The type of a device statement. The numbers are those of the type keywords, which executors store and compare.
enum class DeviceType : std::uint16_t {
    oper = static_cast<std::uint16_t>(TokenKind::oper),
    lli = static_cast<std::uint16_t>(TokenKind::lli),
    dlpi = static_cast<std::uint16_t>(TokenKind::dlpi),
    timer = static_cast<std::uint16_t>(TokenKind::timer),
    npi = static_cast<std::uint16_t>(TokenKind::npi),
    npiloop = static_cast<std::uint16_t>(TokenKind::npiloop),
    kestax = static_cast<std::uint16_t>(TokenKind::kestax),
    mip = static_cast<std::uint16_t>(TokenKind::mip),
    ositcp = static_cast<std::uint16_t>(TokenKind::ositcp),
    extendedlli = static_cast<std::uint16_t>(TokenKind::extendedlli),
};

/// An attachment slot of a LAN stream that receives nothing.
inline constexpr int no_attachment = 255;
/// The slot for the full network layer protocol when a statement names neither slot.
inline constexpr int default_full_attachment = 2;

/// The most octets of X.25 call user data and of an NPI address, and of a multicast address.
inline constexpr std::size_t max_call_user_data = 4;
inline constexpr std::size_t max_npi_address = 36;
inline constexpr std::size_t max_multicast_address = 116;

/// The option values of one device statement; what its form does not set keeps the value given here.
struct DeviceOptions {
    Octets lsap;                        // LLC service access point
    int board = 0;                      // board number
    int ppa = 0;                        // DLPI physical point of attachment
    int fla = default_full_attachment;  // slot for PDUs of the full network layer protocol
    int nla = no_attachment;            // slot for PDUs of the inactive subset
    std::string macdev;                 // MAC driver below the LLC stream
    std::optional<int> quantum;         // the timer's, when the statement gives one
    int conind = 0;  // connect indications the stream accepts; minus the number of devices when negative
    Octets address;  // local NPI address: its octets, or the octets of its text
    bool address_is_text = false;
    bool address_is_default = false;
    Octets call_user_data;  // X.25 call user data
};

/// `name = "path" [type ...]`.
struct DeviceStatement {
    std::string name;
    std::string path;
    std::optional<DeviceType> type;
    DeviceOptions options;
};

enum class OperatorText { sent_always, initial };

/// What a program does with each statement, called as soon as the statement is complete: after its last token,
/// or, where optional clauses could follow, once the next token (its newline) has been read. The line count then
/// already names the next line.
class StatementHandler {
public:
    virtual ~StatementHandler() = default;

    virtual void push_module(const std::string& module, const std::string& device) = 0;
    virtual void pop_module(const std::string& module, const std::string& device) = 0;
    virtual void open_device(const DeviceStatement& statement) = 0;
    virtual void link(const std::string& lower, const std::string& upper) = 0;
    virtual void set_multicast(OctetSpan address, const std::string& device) = 0;
    virtual void send_operator(const std::string& text, const std::string& device, OperatorText kind) = 0;
    /// `trace on` and `trace off`.
    virtual void trace(bool on) = 0;
    /// `trace "path"`: the RFC 1006 trace device.
    virtual void trace_device(const std::string& path) = 0;
    virtual void close_device(const std::string& device) = 0;
};

}  // namespace kesta::config
