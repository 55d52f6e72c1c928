// The loop that runs everything deferred: service procedures, timeouts, buffer callbacks and the stream heads'
// news for the host, on a clock of `hz` ticks a second that the host (or a test) moves by hand.
//
// Nothing here runs from inside the call that asked for it: `qenable`, `timeout` and `bufcall` only record the
// work, and `Scheduler::run` does it, each handler to completion, on the host's one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/streams/message_block.h"
#include "platform/streams/queue.h"

namespace kesta::streams {

using Ticks = std::int64_t;
/// Clock ticks in a second.
inline constexpr Ticks hz = 100;

/// Ticks since an arbitrary point well before the host started, so that no caller meets a small or zero clock.
Ticks lbolt();

/// What `drv_getparm` can tell.
enum class DriverParameter { LBOLT, TIME };
/// The value of a parameter (LBOLT: the clock in ticks; TIME: seconds since the epoch); 0 on success, -1 if unknown.
int drv_getparm(DriverParameter parameter, Ticks* value);

using TimeoutId = std::uint64_t;
using BufcallId = std::uint64_t;
using Callback = std::function<void()>;

/// Calls `callback` from the loop once `delay` ticks (at least 1) have passed; 0 when it cannot be registered.
TimeoutId timeout(Callback callback, Ticks delay);
/// Cancels a timeout; the ticks it still had to run, or -1 if it had fired or was never there.
Ticks untimeout(TimeoutId id);

/// Calls `callback` from the loop once a block of `size` octets can be had; 0 when it cannot be registered.
BufcallId bufcall(std::size_t size, BufferPriority priority, Callback callback);
/// Cancels a buffer callback that has not run.
void unbufcall(BufcallId id);

/// The module whose code runs now, or null (also when there is no scheduler).
ModuleRecord* running_module();

/// The scheduler of the one STREAMS layer of a process: made by the host or a test, current while it lives.
class Scheduler {
public:
    /// Where the clock starts by default: far enough from 0 that no difference of two readings is mistaken for none.
    static constexpr Ticks initial_lbolt = 1'000'000;

    /// The clock starts at `start` ticks.
    explicit Scheduler(Ticks start = initial_lbolt);
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;
    ~Scheduler();

    /// The scheduler in use; there is always one while streams exist.
    static Scheduler& current();

    Ticks now() const { return now_; }
    /// Moves the clock on; the timeouts that fall due run at the next `run`.
    void advance_clock(Ticks ticks);

    /// Runs what is due until nothing is left: timeouts whose time has come, buffer callbacks whose memory is
    /// there, scheduled service procedures, then the news for the host. Whether anything ran.
    bool run();
    /// Whether `run` would find nothing to do now.
    bool idle() const;
    /// When the next timeout falls due, for the host to sleep until then.
    std::optional<Ticks> next_timeout() const;

    /// Work for the host that must not run inside a handler (an ioctl's answer, a head's news); it runs after the
    /// service procedures of this turn.
    void defer(Callback callback);

    // For the framework.
    void schedule(Queue* queue);
    void unschedule(Queue* queue);
    TimeoutId add_timeout(Callback callback, Ticks delay);
    Ticks cancel_timeout(TimeoutId id);
    BufcallId add_bufcall(std::size_t size, Callback callback);
    void cancel_bufcall(BufcallId id);
    /// Forgets every timeout and buffer callback that a module registered: it is being unloaded.
    void cancel_owned_by(const ModuleRecord* module);
    /// The module whose code runs now; timeouts and buffer callbacks are registered in its name.
    ModuleRecord* running_module() const { return running_; }
    ModuleRecord* enter_module(ModuleRecord* module) { return std::exchange(running_, module); }

private:
    struct Timeout {
        Ticks due;
        Callback callback;
        ModuleRecord* owner;
    };
    struct Bufcall {
        std::size_t size;
        Callback callback;
        ModuleRecord* owner;
    };

    bool run_due_timeouts();
    bool run_bufcalls();
    bool run_service_procedures();
    bool run_deferred();

    Ticks now_;
    std::uint64_t last_id_ = 0;
    std::map<TimeoutId, Timeout> timeouts_;
    std::set<std::pair<Ticks, TimeoutId>> timeouts_by_due_;
    std::map<BufcallId, Bufcall> bufcalls_;
    Queue* first_scheduled_ = nullptr;
    Queue* last_scheduled_ = nullptr;
    std::vector<Callback> deferred_;
    std::vector<Callback> spare_deferred_;  ///< Emptied, with its room, for the next deferred work.
    ModuleRecord* running_ = nullptr;
};

/// Logs that a module's code let an exception escape.
void report_escape(const ModuleRecord* module, const char* what) noexcept;

/// Runs a module's code in its name, and restores the one before at the end of the scope.
class [[nodiscard]] RunningModule {
public:
    explicit RunningModule(ModuleRecord* module) : saved_(Scheduler::current().enter_module(module)) {}
    RunningModule(const RunningModule&) = delete;
    RunningModule& operator=(const RunningModule&) = delete;
    ~RunningModule() { Scheduler::current().enter_module(saved_); }

private:
    ModuleRecord* saved_;
};

/// Runs a module's code in its name. What the code lets escape ends only that call: it is logged, and the host goes
/// on. Whether the code ran to its end.
template <class Code>
bool run_in_module(ModuleRecord* module, Code&& code) noexcept {
    RunningModule in_module{module};
    try {
        code();
        return true;
    } catch (const std::exception& escaped) {
        report_escape(module, escaped.what());
    } catch (...) {
        report_escape(module, "an exception of unknown kind");
    }
    return false;
}

}  // namespace kesta::streams
