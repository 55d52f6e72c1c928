// The toolkit's start and its notifier loop, which also delivers signals and the exits of child processes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>

namespace kesta::console::toolkit {

class Frame;

/// How the window tables' design units become pixels: the tables assume text fields 15 pixels high
/// and a font of about six pixels a character; the factors follow today's font and control height.
struct Scale {
    double x = 1;
    double y = 1;

    int across(int design) const { return static_cast<int>(design * x + (design < 0 ? -0.5 : 0.5)); }
    int down(int design) const { return static_cast<int>(design * y + (design < 0 ? -0.5 : 0.5)); }
};

struct ApplicationOptions {
    /// The point size of the windows' font; the platform's own when empty.
    std::optional<int> font_points;
};

class Application {
public:
    /// Starts the toolkit; there is one application in a process.
    Application(int& argc, char** argv, ApplicationOptions options = {});
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    static Application& current();

    /// Changes the windows' font; windows built afterwards follow it.
    void set_font_points(int points);
    int font_points() const;
    Scale scale() const;

    /// Runs the notifier loop until `quit`; answers the loop's status.
    int run();
    /// Ends the loop with `status`; outside the loop it does nothing.
    void quit(int status = 0);
    /// Runs what is ready to run and returns: a test's way of letting posted work happen.
    void process_pending();

    /// Calls `handler` from the loop each time the signal arrives.
    void on_signal(int signal_number, std::function<void(int)> handler);
    /// Calls `handler` from the loop with the wait status when the child ends.
    void on_child_exit(pid_t child, std::function<void(pid_t, int status)> handler);

    /// The toolkit's error handler: called when the toolkit or its display fails, on a fatal error of the
    /// toolkit (its text already on standard error) or as the toolkit ends the process itself from inside the
    /// loop, on losing the display. The process then ends with a failure status, if the handler has not ended it.
    static void on_failure(std::function<void()> handler);

private:
    struct Notifier;
    std::unique_ptr<Notifier> notifier_;
};

}  // namespace kesta::console::toolkit
