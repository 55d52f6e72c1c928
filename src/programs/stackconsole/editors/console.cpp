/*
 * Runs the console's main window and the life of the process around it. The constructor binds the
 * window procedures and builds the editors; start then reads the configuration file, attaches to
 * the engine and fills the editors. A restart detaches, stops the editors, follows one child
 * process per stage through child_ended, and finally rebuilds the model and restarts the editors.
 * The run mode in state_ tells a first attempt from a repeated one after a failed stage. A
 * ConsoleError caught here goes to fail, which reports it and ends the process.
 */
#include "programs/stackconsole/editors/console.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "base/root.h"
#include "programs/stackconsole/editors/address_editor.h"
#include "programs/stackconsole/editors/device_editor.h"
#include "programs/stackconsole/editors/esis_editor.h"
#include "programs/stackconsole/editors/resource_editor.h"
#include "programs/stackconsole/editors/route_manager.h"
#include "programs/stackconsole/editors/sap_editors.h"
#include "programs/stackconsole/editors/stack_manager.h"
#include "programs/stackconsole/model/messages.h"
#include "programs/stackconsole/toolkit/application.h"
#include "programs/stackconsole/toolkit/controls.h"
#include "programs/stackconsole/toolkit/notice.h"
#include "programs/stackconsole/windows/procedures.h"

#ifndef KESTA_RELEASE
// Stands in the window title when the build defines no release.
#define KESTA_RELEASE "0"
#endif

namespace kesta::console {
namespace {

constexpr std::string_view product_title = "RAD Ezuziroverizev Oder";
/// The main window's image buttons that open the editors of the running stack.
constexpr std::array<std::string_view, 4> editor_buttons{"button1", "button2", "button3", "button4"};
/// The main window's Help menu button, which the console does not offer.
constexpr std::string_view help_button = "button5";
/// The console window's text pane.
constexpr std::string_view console_pane = "textpane1";
/// The pieces in which a file is copied to the console window.
constexpr std::size_t console_piece = 79;

}  // namespace

// Parsing the file and attaching to the engine wait for start, which can report their errors
// through fail.
Console::Console(windows::ConsoleWindowSet& windows, ConsoleOptions options)
    : windows_(windows), options_(options), saver_(getpid(), [] { return std::time(nullptr); }) {
    bind_procedures();
    make_editors();
}

void Console::make_editors() {
    // The mode and the run state are passed as functions, so an editor sees the present value:
    // attach replaces attachment_ after each restart. Saving goes through write_model, which
    // handles a failed write in one place.
    auto& services = services_.emplace(
        editors::ConsoleServices{.windows = windows_,
                                 .configuration = configuration_,
                                 .ctx = ctx_,
                                 .save = [this](ModelSelector selector) { write_model(selector); },
                                 .iso8878 = options_.iso8878,
                                 .compatibility_mode = [this] { return attachment_.compatibility_mode; },
                                 .running = [this] { return running(); },
                                 .write_console = [this](std::string_view text) { write_console(text); },
                                 .error_exit = [this](const ConsoleError& error) { fail(error); }});
    resources_ = std::make_unique<editors::ResourceEditor>(services);
    stack_manager_ = std::make_unique<editors::StackManager>(services);
    addresses_ = std::make_unique<editors::AddressEditor>(services);
    // Takes the resource editor by reference, so resources_ has to be built first and must outlive
    // this editor.
    devices_ = std::make_unique<editors::DeviceEditor>(services, *resources_);
    // The subnets that the ES-IS editor reads from the engine are the Route Manager's subnet choices.
    route_manager_ = std::make_unique<editors::RouteManager>(services);
    esis_editor_ = std::make_unique<editors::EsisEditor>(services, *route_manager_);
    // A DLPI device's subnets are rows of the ES-IS list from its apply on, and go with it, routes and all.
    devices_->on_lan_device_applied([this](int slot) { esis_editor_->update_device_rows(slot); });
    devices_->on_lan_device_deleted([this](int slot) { esis_editor_->delete_device_subnets(slot); });
    sap_editors_ = std::make_unique<editors::SapEditors>(services);
    // The restart's order: the entities (the Stack Manager's windows and the resources), the devices, the SAPs,
    // the addresses, ES-IS and the routes, which take the subnets that ES-IS has just read.
    editors_.add(*stack_manager_);
    editors_.add(*resources_);
    editors_.add(*devices_);
    editors_.add(*sap_editors_);
    editors_.add(*addresses_);
    editors_.add(*esis_editor_);
    editors_.add(*route_manager_);
}

// The save callback of the editors. The exception is caught here, so a ConsoleError from the saver
// does not travel through editor code.
void Console::write_model(ModelSelector selector) {
    try {
        saver_.save(configuration_, selector);
    } catch (const ConsoleError& error) {
        fail(error);
    }
}

// Answer 1 is the first button, which keeps the console open; the question comes up only when
// edits are unapplied.
void Console::quit(toolkit::Frame& frame) {
    if (unapplied_changes() && ask(&frame, message("gen_quit"), {"b_noquit", "b_quit"}) == 1) return;
    clean_up(state_);
    toolkit::Application::current().quit(0);
}

Console::~Console() {
    // The handler set in start captures this object, so it is withdrawn before the members it uses
    // are destroyed.
    toolkit::Application::on_failure({});
    // The mailbox goes back to the engine-access library, which holds only a few of them for the whole process.
    if (ctx_.command_descriptor >= 0) detach_engine(ctx_);
}

// Ties the names used by the window descriptions to this object's methods. Menu procedures receive
// several operations, and only notify, the actual choice, may act.
void Console::bind_procedures() {
    auto& procedures = windows::console_procedures();
    procedures.bind("osimain_save_proc",
                    windows::ButtonProcedure{[this](toolkit::Button&, const toolkit::Event&) { save(); }});
    procedures.bind("osimain_restart_proc",
                    windows::MenuItemProcedure{[this](toolkit::MenuItem&, toolkit::MenuOperation operation) {
                        if (operation == toolkit::MenuOperation::notify) restart();
                    }});
    procedures.bind("osimain_console_proc",
                    windows::MenuItemProcedure{[this](toolkit::MenuItem&, toolkit::MenuOperation operation) {
                        if (operation != toolkit::MenuOperation::notify) return;
                        if (auto* frame = console_frame()) {
                            frame->set_pinned(true);
                            frame->show();
                        }
                        control<toolkit::TextPane>("Osimain_popup1", console_pane).set_read_only(false);
                    }});
    procedures.bind("console_done_proc", windows::DoneProcedure{[](toolkit::Frame& frame) { frame.hide(); }});
    procedures.bind("osimain_menu8_item0_callback",
                    windows::MenuItemProcedure{[this](toolkit::MenuItem&, toolkit::MenuOperation operation) {
                        if (operation != toolkit::MenuOperation::notify) return;
                        auto& filters = frame("Osimain_popup2");
                        filters.set_pinned(true);
                        filters.show();
                    }});
    procedures.bind("osimain_help_proc",
                    windows::MenuProcedure{[this](toolkit::Menu&, toolkit::MenuOperation operation) {
                        if (operation == toolkit::MenuOperation::notify) frame("Osimain_popup3").show();
                    }});
}

// The title, the quit procedure and the failure and signal handlers come first, so that the slower
// steps after them can already be ended in an orderly way. The run mode becomes running only once
// the editors are filled.
void Console::start() {
    state_.run_mode = RunMode::starting;
    auto* frame = main_frame();
    frame->set_title(fmt::format("{} - {}{}", product_title, KESTA_RELEASE, ""));
    utsname system{};
    if (uname(&system) != 0) fail(ConsoleError(error_code::generic, ErrorClass::configuration));
    frame->set_right_footer(system.nodename);
    frame->set_done_procedure([this](toolkit::Frame& main) { quit(main); });
    if (auto* record = windows_.record("Osimain_window1"))
        if (auto* help = record->get<toolkit::Control>(help_button)) help->set_shown(false);
    // A toolkit or display that fails ends the console as any error does that it cannot survive.
    toolkit::Application::on_failure([this] {
        clean_up(state_);
        end_console(EXIT_FAILURE);
    });
    // These signals clean up and end with status 0, whereas a toolkit failure above ends with
    // EXIT_FAILURE.
    for (int signal_number : {SIGINT, SIGHUP, SIGUSR1, SIGUSR2})
        toolkit::Application::current().on_signal(signal_number, [this](int) {
            clean_up(state_);
            end_console(0);
        });
    try {
        // Privilege is checked before the single instance is claimed, so an unprivileged start
        // does not take the claim.
        if (!privileged_user()) throw ConsoleError(error_code::not_root, ErrorClass::configuration);
        if (!take_single_instance(getpid())) throw ConsoleError(error_code::another_copy, ErrorClass::configuration);
        // Raised only once the claim is won. A second copy throws on the line before and reaches
        // clean_up without having set it.
        state_.holds_single_instance = true;
        configuration_.reset_devices();
        configuration_.entities.clear_pools();
        parse_configuration(configuration_, state_, {std::cout, std::cerr});
        attach();
        // Start-up fills the windows in an order of its own: the addresses, ES-IS, then the routes that take
        // its subnets, and the SAPs last.
        addresses_->start();
        esis_editor_->start();
        route_manager_->start();
        sap_editors_->start();
    } catch (const ConsoleError& error) {
        fail(error);
    }
    state_.run_mode = RunMode::running;
}

// The order matters: attach_engine prepares ctx_, through which both reads go, and yields the
// attachment that read_saps needs. Called at the first start and again after each successful
// restart, each time after the file has been parsed.
void Console::attach() {
    attachment_ = attach_engine(ctx_, configuration_);
    read_addresses(ctx_, configuration_);
    read_saps(ctx_, configuration_, attachment_);
}

// Ends the process for an error that the console cannot survive. The report decides which steps
// apply: the text on standard error, an abort, a notice, the removal of the backup file and the
// exit status.
void Console::fail(const ConsoleError& error) {
    // Built first, so that mbxerrno is read before the calls below could change it.
    auto report = error_report(error, state_, error.system_error(), cmd::mbxerrno);
    std::fputs(report.standard_error.c_str(), stderr);
    // An abort skips the notice, the removal of the backup file and clean_up.
    if (report.abort) std::abort();
    // The notice needs a window to stand over; without one, standard error alone carries the
    // message.
    if (report.notice && main_frame())
        toolkit::notice({main_frame(), std::nullopt, *report.notice, {message("b_exit")}});
    if (report.remove_backup) unlink(rooted(backup_path).c_str());
    clean_up(state_);
    end_console(report.exit_status);
}

// Gives null when the popup has no record, so callers test the result before showing the window.
toolkit::Frame* Console::console_frame() const {
    auto* record = windows_.record("Osimain_popup1");
    return record ? record->frame() : nullptr;
}

// Appends a text as whole lines: "abc" gets a newline, "abc\n" stays as it is, and an empty text
// writes nothing.
void Console::write_console(std::string_view text) {
    if (text.empty()) return;
    auto* record = windows_.record("Osimain_popup1");
    auto* pane = record ? record->get<toolkit::TextPane>(console_pane) : nullptr;
    if (!pane) return;
    pane->append(text);
    if (!text.ends_with('\n')) pane->append("\n");
}

// Copies a text of many lines in pieces that end at a newline or after 79 characters, whichever
// comes first.
void Console::insert_console(const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        auto line_end = rest.find('\n');
        // For "ab\ncd" the pieces are "ab\n" and "cd". A line of 100 characters and its newline is
        // cut into 79 and 22, and write_console breaks the line after the first piece. A piece
        // holds at least one character, so the loop ends.
        std::size_t piece = std::min(line_end == std::string_view::npos ? rest.size() : line_end + 1, console_piece);
        write_console(rest.substr(0, piece));
        rest.remove_prefix(piece);
    }
}

// The buttons are message keys, turned into their texts here. Callers compare the answer with 1,
// the first button listed; for quit, save and restart that is the button that calls the action
// off.
int Console::ask(toolkit::Frame* over, std::string_view text, std::initializer_list<std::string_view> buttons) const {
    toolkit::NoticeRequest request{over, std::nullopt, std::string{text}, {}};
    for (auto button : buttons) request.buttons.push_back(message(button));
    return toolkit::notice(request);
}

// The model's own flag for ES-IS counts as well as the editors' answers; quit, save and restart
// all ask on this result.
bool Console::unapplied_changes() const {
    return configuration_.esis_need_save || editors_.unapplied_changes();
}

// Writes the model, not the fields, so edits that were never applied would be left out; hence the
// question first.
void Console::save() {
    if (unapplied_changes() && ask(main_frame(), message("gen_save"), {"b_nosave", "b_cosave"}) == 1) return;
    try {
        saver_.save(configuration_, ModelSelector::stack);
    } catch (const ConsoleError& error) {
        fail(error);
    }
}

// Keeps the user from opening editors while a restart is under way and the console is detached
// from the engine.
void Console::set_editors_busy(bool busy) {
    auto* record = windows_.record("Osimain_window1");
    if (!record) return;
    for (auto name : editor_buttons)
        if (auto* button = record->get<toolkit::Control>(name)) button->set_inactive(busy);
}

// Begins the stop stage and returns; the rest happens in child_ended as the child processes
// finish. It can be called again after a failed stage, when the run mode is still restarting.
void Console::restart() {
    auto* record = windows_.record("Osimain_popup1");
    if (auto* pane = record ? record->get<toolkit::TextPane>(console_pane) : nullptr) pane->set_read_only(false);
    // Asked only in the running mode, because after a failed stage the editors have already been
    // stopped.
    if (state_.run_mode == RunMode::running && unapplied_changes() &&
        ask(console_frame(), message("gen_restart"), {"b_norestart", "b_restart"}) == 1)
        return;
    if (restart_.child()) return;  // a stage still runs
    if (auto* frame = console_frame()) {
        frame->set_pinned(true);
        frame->show();
    }
    write_console(message("gen_stop"));
    // Detaching and stopping all editors happens once per restart. A repeated attempt finds the
    // mode at restarting and takes the other branch.
    if (state_.run_mode == RunMode::running) {
        detach_engine(ctx_);
        state_.run_mode = RunMode::restarting;
        set_editors_busy(true);
        editors_.stop();
    } else {
        // A stage failed before: the other editors are still stopped, and the devices may have come back.
        devices_->stop();
    }
    // Only the stopping outcome has a child to follow. When the stage cannot begin, the mode stays
    // at restarting, so the user can try again from the menu.
    switch (restart_.begin()) {
    case RestartOutcome::stopping: follow_child(restart_.child()); break;
    case RestartOutcome::ignored: break;
    default:
        ask(console_frame(), message("dev_stop_failed"), {"b_ok"});
        write_console(message("gen_stopko"));
        break;
    }
}

// Each stage is a process of its own, so this is called once from restart for the stop stage and
// again from child_ended for the start stage.
void Console::follow_child(pid_t child) {
    toolkit::Application::current().on_child_exit(child, [this](pid_t pid, int status) { child_ended(pid, status); });
}

// Moves the restart on by one stage: a successful stop leads to the start stage, and a successful
// start to resume_after_restart. The failure cases leave the run mode at restarting and the editor
// buttons inactive until a later attempt succeeds.
void Console::child_ended(pid_t pid, int status) {
    // The stage's log is copied before its result is handled, so its output stands above the
    // closing message in the console window.
    if (auto log = restart_.log_text())
        insert_console(*log);
    else
        fmt::print(stderr, "***  Warning - open {} Error\n", restart_log_path);
    switch (restart_.child_ended(pid, status)) {
    case RestartOutcome::stack_in_use:
        ask(console_frame(), message("dev_busy"), {"b_ok"});
        write_console(message("gen_stopko"));
        break;
    case RestartOutcome::stop_failed:
        ask(console_frame(), message("dev_stop_failed"), {"b_ok"});
        write_console(message("gen_stopko"));
        break;
    case RestartOutcome::starting:
        write_console(message("gen_run"));
        follow_child(restart_.child());
        break;
    case RestartOutcome::start_failed:
        // Only the devices come back after a failed start, which is why a repeated restart stops
        // them again.
        devices_->restart();
        write_console(message("gen_startko"));
        ask(console_frame(), message("dev_start_failed"), {"b_ok"});
        break;
    case RestartOutcome::up:
        write_console(message("gen_ok"));
        resume_after_restart();
        break;
    case RestartOutcome::ignored:
    case RestartOutcome::stopping: break;
    }
}

void Console::resume_after_restart() {
    try {
        // The model still holds the devices and entities from before the restart, so both are
        // emptied before the file is parsed again.
        configuration_.reset_devices();
        configuration_.entities.clear_pools();
        parse_configuration(configuration_, state_, {std::cout, std::cerr});
        attach();
    } catch (const ConsoleError& error) {
        fail(error);
    }
    set_editors_busy(false);
    // Runs after parsing and attaching, since the editors refill themselves from the renewed
    // model, in the order in which make_editors added them.
    editors_.restart();
    // Set last: from here on a restart again asks about unapplied edits and detaches from the
    // engine.
    state_.run_mode = RunMode::running;
}

}  // namespace kesta::console
