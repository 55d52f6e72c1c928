// The daemon's actions for the statements of its configuration file, each run as soon as the parser has read it:
// open and initialise devices, push and pop modules, link streams, send operator commands, close devices.
#pragma once

#include "lib/config/statements.h"
#include "programs/stackplumbd/operator_channel.h"
#include "programs/stackplumbd/plumbing.h"
#include "programs/stackplumbd/tcp_init.h"

namespace kesta::plumb {

class StatementExecutor : public config::StatementHandler {
public:
    explicit StatementExecutor(Plumbing& plumbing) : plumbing_(plumbing), operators_(plumbing), tcp_(plumbing) {}

    void push_module(const std::string& module, const std::string& device) override;
    void pop_module(const std::string& module, const std::string& device) override;
    void open_device(const config::DeviceStatement& statement) override;
    void link(const std::string& lower, const std::string& upper) override;
    void set_multicast(OctetSpan address, const std::string& device) override;
    void send_operator(const std::string& text, const std::string& device, config::OperatorText kind) override;
    void trace(bool on) override { plumbing_.settings.verbose = on ? 1 : 0; }
    void trace_device(const std::string& path) override { rfc1006_trace_device_ = path; }
    void close_device(const std::string& device) override;

private:
    DeviceEntry& open_entry(const std::string& device, const std::string& not_open_message);
    /// `do_link`.
    void link_streams(DeviceEntry& lower, DeviceEntry& upper);
    void announce_link_type(const DeviceEntry& lower, const DeviceEntry& stack);
    void link_through_trace_driver(DeviceEntry& tcp, DeviceEntry& stack);

    Plumbing& plumbing_;
    OperatorChannel operators_;
    TcpInitialiser tcp_;
    std::optional<std::string> rfc1006_trace_device_;  ///< set by `trace "path"`
};

}  // namespace kesta::plumb
