#include "programs/stackconsole/toolkit/application.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLineEdit>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "programs/stackconsole/toolkit/native.h"
#include "programs/stackconsole/toolkit/object.h"

namespace kesta::console::toolkit {
namespace {

Application* the_application = nullptr;

/// The console's handler of a failing toolkit, and whether the loop runs: an exit from inside the loop is the
/// toolkit's own, on losing its display.
std::function<void()> failure_handler;
bool loop_running = false;
QtMessageHandler next_message_handler = nullptr;

/// A toolkit that failed is not used again: without a handler, or after one that returned, the process ends
/// with a failure status, and without the toolkit's exit handlers, which would use it.
[[noreturn]] void toolkit_failed() {
    if (failure_handler) failure_handler();
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}

/// Fatal messages of the toolkit go on standard error and to the failure handler; the others as before.
void take_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        if (next_message_handler) next_message_handler(type, context, text);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    std::fflush(stderr);
    toolkit_failed();
}

void exit_from_the_loop() {
    if (loop_running) toolkit_failed();
}

/// The write end of the pipe through which a signal handler wakes the loop.
int signal_pipe_writer = -1;

void note_signal(int signal_number) {
    const int saved = errno;
    const auto octet = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] auto written = ::write(signal_pipe_writer, &octet, 1);
    errno = saved;
}

// The design's text field is 15 pixels high with rows 25 apart, and its font about six pixels a character.
constexpr double design_row_pitch = 25;
constexpr double design_row_gap = 10;
constexpr double design_character_width = 6.2;

}  // namespace

/// Signals reach the loop through a pipe; SIGCHLD is answered by reaping and calling each child's handler.
struct Application::Notifier {
    std::array<int, 2> pipe{-1, -1};
    std::unique_ptr<QSocketNotifier> reader;
    std::map<int, std::function<void(int)>> signal_handlers;
    std::map<pid_t, std::function<void(pid_t, int)>> child_handlers;
    std::unique_ptr<QApplication> application;

    void deliver() {
        unsigned char octet = 0;
        while (::read(pipe[0], &octet, 1) == 1) {
            if (octet == SIGCHLD) reap();
            if (auto found = signal_handlers.find(octet); found != signal_handlers.end()) found->second(octet);
        }
    }

    void reap() {
        for (auto it = child_handlers.begin(); it != child_handlers.end();) {
            int status = 0;
            if (::waitpid(it->first, &status, WNOHANG) == it->first) {
                auto handler = std::move(it->second);
                const pid_t child = it->first;
                it = child_handlers.erase(it);
                handler(child, status);
            } else {
                ++it;
            }
        }
    }

    void catch_signal(int signal_number) {
        struct sigaction action {};
        action.sa_handler = note_signal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal_number, &action, nullptr);
    }
};

Key unique_key() {
    static Key next = 0;
    return ++next;
}

Application::Application(int& argc, char** argv, ApplicationOptions options) : notifier_{std::make_unique<Notifier>()} {
    // Installed first, so that a display that cannot be opened is reported as well.
    next_message_handler = qInstallMessageHandler(take_message);
    notifier_->application = std::make_unique<QApplication>(argc, argv);
    // Registered after the toolkit's own exit handlers, so that it runs before them.
    std::atexit(exit_from_the_loop);
    QApplication::setStyle("Fusion");
    if (options.font_points) set_font_points(*options.font_points);
    if (::pipe2(notifier_->pipe.data(), O_CLOEXEC | O_NONBLOCK) == 0) {
        signal_pipe_writer = notifier_->pipe[1];
        notifier_->reader = std::make_unique<QSocketNotifier>(notifier_->pipe[0], QSocketNotifier::Read);
        QObject::connect(notifier_->reader.get(), &QSocketNotifier::activated, [this] { notifier_->deliver(); });
    }
    the_application = this;
}

Application::~Application() {
    the_application = nullptr;
    notifier_->reader.reset();
    signal_pipe_writer = -1;
    for (int end : notifier_->pipe)
        if (end >= 0) ::close(end);
}

Application& Application::current() {
    return *the_application;
}

void Application::set_font_points(int points) {
    QFont font = QApplication::font();
    font.setPointSize(points);
    QApplication::setFont(font);
}

int Application::font_points() const {
    return QApplication::font().pointSize();
}

Scale Application::scale() const {
    const QFontMetrics metrics{QApplication::font()};
    QLineEdit probe;
    const int control_height = std::max(probe.sizeHint().height(), metrics.height());
    const double character = metrics.horizontalAdvance(QStringLiteral("Abcdefghijklmnopqrstuvwxyz: ")) / 28.0;
    return {std::max(1.0, character / design_character_width),
            std::max(1.0, (control_height + design_row_gap) / design_row_pitch)};
}

int Application::run() {
    loop_running = true;
    int status = QApplication::exec();
    loop_running = false;
    return status;
}

void Application::quit(int status) {
    // Outside the loop there is nothing to end, and an exit asked then would make every later modal loop, such as
    // a notice's, return at once.
    if (loop_running) QApplication::exit(status);
}

void Application::process_pending() {
    QApplication::sendPostedEvents();
    QApplication::processEvents();
}

void Application::on_signal(int signal_number, std::function<void(int)> handler) {
    notifier_->signal_handlers[signal_number] = std::move(handler);
    notifier_->catch_signal(signal_number);
}

void Application::on_child_exit(pid_t child, std::function<void(pid_t, int)> handler) {
    notifier_->child_handlers[child] = std::move(handler);
    notifier_->catch_signal(SIGCHLD);
    // The child may have ended before its handler was known.
    note_signal(SIGCHLD);
}

void Application::on_failure(std::function<void()> handler) {
    failure_handler = std::move(handler);
}

namespace native {

QFont fixed_font() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSize(QApplication::font().pointSize());
    return font;
}

Point pointer() {
    const QPoint at = QCursor::pos();
    return {at.x(), at.y()};
}

}  // namespace native
}  // namespace kesta::console::toolkit
