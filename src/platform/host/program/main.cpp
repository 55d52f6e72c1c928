// stackhost: the one process that plays the kernel for the stack's STREAMS modules and drivers.
//
//     stackhost [--daemon] [--trace all|MODULE[:LEVEL]]
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <asio/signal_set.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "platform/client/host_link.h"
#include "platform/drivers/llc/llc_driver.h"
#include "platform/drivers/tcp/tcp_driver.h"
#include "platform/drivers/x25/x25_driver.h"
#include "platform/host/asio_reactor.h"
#include "platform/host/daemon.h"
#include "platform/host/host_log.h"
#include "platform/host/host_loop.h"
#include "platform/host/listener.h"
#include "platform/host/module_loader.h"
#include "platform/host/node_table.h"
#include "platform/host/registry_service.h"
#include "platform/host/root_lock.h"
#include "platform/host/settings.h"
#include "platform/streams/kernel_log.h"

namespace kesta::host {
namespace {

struct Options {
    bool daemon = false;
    std::optional<std::string> traces;
};

constexpr const char* usage = "usage: stackhost [--daemon] [--trace all|MODULE[:LEVEL]]\n";

std::optional<Options> read_options(int count, char** arguments) {
    Options options;
    for (int i = 1; i < count; ++i) {
        std::string_view argument = arguments[i];
        if (argument == "--daemon")
            options.daemon = true;
        else if (argument == "--trace" && i + 1 < count)
            options.traces = arguments[++i];
        else
            return std::nullopt;
    }
    return options;
}

/// As many descriptors as the system lets the host have: one a stream, and sockets for TCP.
void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

/// Says why the host cannot start: to its starter when it is becoming a daemon, else on standard error.
int fail(const std::string& why, std::optional<Detachment>& detachment) {
    if (detachment)
        detachment->failed(why);
    else
        std::fprintf(stderr, "stackhost: %s\n", why.c_str());
    return EXIT_FAILURE;
}

void declare_nodes(streams::Registry& registry, const Settings& settings) {
    for (const auto& row : system_nodes)
        registry.declare_node({row.name, row.driver, row.minor, row.clone, row.access});
    for (const auto& node : settings.nodes)
        registry.declare_node({node.name, node.driver, node.minor, node.clone,
                               node.privileged ? streams::NodeAccess::privileged : streams::NodeAccess::anyone});
}

std::map<std::string, std::int32_t, std::less<>> variable_values(const Settings& settings) {
    std::map<std::string, std::int32_t, std::less<>> values;
    // Called once `refused_variable` has passed every value: each is an integer within a 32-bit range.
    for (const auto& [name, setting] : settings.variables) values[name] = static_cast<std::int32_t>(*setting.value);
    return values;
}

/// Refuses a variable that no module declares, or a value that is no integer of its module's range.
std::optional<std::string> refused_variable(const Settings& settings) {
    if (settings.variables.empty()) return std::nullopt;
    const ModuleLoader modules{ModuleLoader::beside_program(), {}};
    auto refusal = check_variables(settings, modules.declared_variables(), settings_file_name());
    return refusal ? std::optional<std::string>{refusal->text} : std::nullopt;
}

/// The drivers that the host itself holds, beside the modules it loads.
void add_built_in_drivers(ModuleLoader& modules) {
    modules.add_built_in(tcp::tcp_driver());
    modules.add_built_in(llc::llc_driver());
    modules.add_built_in(xot::x25_driver());
}

/// Refuses a node whose driver is none of the host's, which could only fail each open of the node.
std::optional<std::string> refused_node(const Settings& settings) {
    if (settings.nodes.empty()) return std::nullopt;
    ModuleLoader modules{ModuleLoader::beside_program(), {}};
    add_built_in_drivers(modules);
    auto refusal = check_nodes(
        settings, [&](std::string_view driver) { return modules.has(driver); }, settings_file_name());
    return refusal ? std::optional<std::string>{refusal->text} : std::nullopt;
}

/// Keeps the traces that the options ask for; the refusal when they name no module the host could load.
std::optional<std::string> refused_traces(const Options& options) {
    if (!options.traces) return std::nullopt;
    ModuleLoader modules{ModuleLoader::beside_program(), {}};
    add_built_in_drivers(modules);
    return ask_for_traces(*options.traces, modules.log_ids());
}

/// Serves until SIGTERM or SIGINT, then closes every stream and unloads every module.
int serve(const Settings& settings, std::optional<Detachment>& detachment) {
    streams::Scheduler scheduler;
    HostLoop loop{scheduler};
    auto after_deferred_work = [&loop](std::function<void()> work) { loop.after_deferred_work(std::move(work)); };
    AsioReactor reactor{loop.io(), after_deferred_work};
    tcp::use_reactor(&reactor);
    llc::use_reactor(&reactor);
    tcp::use_place({settings.tcp.address, settings.tcp.port});
    xot::use_reactor(&reactor);
    std::vector<xot::X25Link> x25_links;
    for (const X25Setting& link : settings.x25)
        x25_links.push_back({link.link, link.listen, link.routes,
                             link.modulo == 128 ? xot::Modulo::one_twenty_eight : xot::Modulo::eight});
    xot::use_links(std::move(x25_links));
    ModuleLoader modules{ModuleLoader::beside_program(), variable_values(settings)};
    add_built_in_drivers(modules);
    streams::Registry registry{modules};
    declare_nodes(registry, settings);
    RegistryService service{registry};
    SessionTable sessions{service, after_deferred_work};

    FileDescriptor socket = host_link::listen_for_streams(host_link::socket_directory());
    if (!socket) return fail(cannot_keep("socket", host_link::socket_directory(), std::strerror(errno)), detachment);
    Listener listener{loop.io(), std::move(socket), sessions, {geteuid(), settings.admin_group}};
    listener.start();
    asio::signal_set stop_signals{loop.io(), SIGTERM, SIGINT};
    stop_signals.async_wait([&](const std::error_code& error, int signal) {
        if (error) return;
        streams::cmn_err(streams::CE_CONT, "stopping on %s", sigabbrev_np(signal));
        loop.stop();
    });
    // A daemon's log is rotated: logrotate moves the file aside and sends SIGHUP, on which the host opens it anew.
    std::optional<asio::signal_set> reopen_signal;
    std::function<void(const std::error_code&, int)> reopen_log = [&](const std::error_code& error, int) {
        if (error) return;
        reopen_host_log();
        reopen_signal->async_wait(reopen_log);
    };
    if (detachment) {
        reopen_signal.emplace(loop.io(), SIGHUP);
        reopen_signal->async_wait(reopen_log);
    }

    streams::cmn_err(streams::CE_CONT, "serving %s as process %d", host_link::socket_directory(), getpid());
    if (detachment) detachment->serving();
    loop.run();

    listener.stop();
    sessions.dismantle();
    registry.unload_all();
    std::string socket_path = host_link::socket_directory() + "/" + std::string{host_link::socket_name};
    unlink(socket_path.c_str());
    streams::cmn_err(streams::CE_CONT, "stopped");
    return EXIT_SUCCESS;
}

int run(const Options& options) {
    signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();
    std::optional<Detachment> detachment;
    if (options.daemon) detachment = Detachment::detach();
    auto fail = [&](const std::string& why) { return host::fail(why, detachment); };

    std::string refusal;
    auto lock = RootLock::take(refusal);
    if (!lock) return fail(refusal);
    auto settings = read_settings();
    if (auto* error = std::get_if<SettingsError>(&settings)) return fail(error->text);
    if (auto refusal = refused_variable(std::get<Settings>(settings))) return fail(*refusal);
    if (auto refusal = refused_node(std::get<Settings>(settings))) return fail(*refusal);
    if (auto refusal = refused_traces(options)) return fail(*refusal);

    FileDescriptor log;
    if (options.daemon) {
        log = open_host_log();
        if (!log) return fail(cannot_keep("log", host_log_path(), own_file_failure(errno)));
    }
    log_to(std::move(log));
    return serve(std::get<Settings>(settings), detachment);
}

}  // namespace
}  // namespace kesta::host

int main(int count, char** arguments) {
    auto options = kesta::host::read_options(count, arguments);
    if (!options) {
        std::fputs(kesta::host::usage, stderr);
        return EXIT_FAILURE;
    }
    return kesta::host::run(*options);
}
