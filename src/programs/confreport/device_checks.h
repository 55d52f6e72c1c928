// The report's view of each statement: checked against the file that the console writes, and recorded for the
// devices section. Operator texts go on to the command interpreter.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lib/config/statements.h"
#include "programs/confreport/diagnostics.h"
#include "programs/confreport/stack_model.h"

namespace kesta::confreport {

class DeviceChecks : public config::StatementHandler {
public:
    static constexpr std::size_t max_lan_devices = 128;

    using CommandInterpreter = std::function<void(const std::string& text)>;

    DeviceChecks(Diagnostics& diagnostics, const StackModel& stack, CommandInterpreter interpret)
        : diagnostics_(diagnostics), stack_model_(stack), interpret_(std::move(interpret)) {}

    void push_module(const std::string& module, const std::string& device) override;
    void pop_module(const std::string& module, const std::string& device) override;
    void open_device(const config::DeviceStatement& statement) override;
    void link(const std::string& lower, const std::string& upper) override;
    void set_multicast(OctetSpan address, const std::string& device) override;
    void send_operator(const std::string& text, const std::string& device, config::OperatorText kind) override;
    void trace(bool on) override;
    void trace_device(const std::string& path) override;
    void close_device(const std::string& device) override;

    void print_devices(std::ostream& out) const;

private:
    enum class State { closed, open, started };

    /// The timer, operator and stack devices: one of each.
    struct SingleDevice {
        std::string name;  // empty while none is declared
        State state = State::closed;
        int links = 0;
    };
    struct LanDevice {
        std::string name;
        std::string path;
        std::string lsap;
        std::string mac_device;
        int ppa = 0;
        std::string esh_multicast;
        std::string ish_multicast;
        int links = 0;
    };
    /// The RFC 1006 or the X.25 devices, together.
    struct DevicePool {
        std::int64_t pool = 0;
        int devices = 0;
        int links = 0;
        std::string address;  // X.25 only: "0x" and its digits
    };

    void check_single(SingleDevice& device, const config::DeviceStatement& statement, const char* path,
                      const char* name, const char* keyword);
    void check_lan(const config::DeviceStatement& statement);
    void check_x25(const config::DeviceStatement& statement);
    void check_rfc1006(const config::DeviceStatement& statement);
    void take_pool(DevicePool& devices, int conind, const char* keyword);
    void count_link(int& links);
    /// Takes a Low Interface context for one more stream under the stack device; reports when none is left.
    void take_lower_context();
    /// Whether `device` names the recorded one; reports a wrong or an unopened device.
    bool sent_to(const SingleDevice& recorded, const std::string& device);

    void print_x25(std::ostream& out) const;

    Diagnostics& diagnostics_;
    const StackModel& stack_model_;
    CommandInterpreter interpret_;
    SingleDevice timer_, operator_, stack_;
    std::vector<LanDevice> lan_;
    DevicePool rfc1006_, x25_;
    int links_under_stack_ = 0;
    std::optional<bool> trace_;  // the switch of the last trace statement
};

}  // namespace kesta::confreport
