/*
 * Drives the streams under test through one scheduler. Calls that return at once, such as put,
 * push and pop, run it before handing back their result, so queued work has had its turn. Ioctls,
 * links and unlinks answer through a callback instead; their result sits in a shared slot that
 * await polls while moving the clock. Modules are found by name in BuiltInModules, which counts
 * their loads.
 */
#include "support/streams/streams_harness.h"

#include <fcntl.h>

namespace kesta::test {

using namespace streams;

// An unknown name gives null and is not counted. The two other maps are indexed with the key
// already stored, since operator[] takes a std::string and not a view.
const ModuleLinkage* BuiltInModules::load(std::string_view name) {
    auto found = linkages_.find(name);
    if (found == linkages_.end()) return nullptr;
    ++loads_[found->first];
    loaded_[found->first] = true;
    return found->second;
}

// Clears only the loaded mark; the count from loads() stays, so a load, unload and load again
// reads 2.
void BuiltInModules::unload(std::string_view name) {
    if (auto found = loaded_.find(name); found != loaded_.end()) found->second = false;
}

int BuiltInModules::loads(std::string_view name) const {
    auto found = loads_.find(name);
    return found == loads_.end() ? 0 : found->second;
}

bool BuiltInModules::loaded(std::string_view name) const {
    auto found = loaded_.find(name);
    return found != loaded_.end() && found->second;
}

// An absent part stays unset, which differs from a part present with no octets. The spans point
// into the parameters, which live until the return and so through the run as well.
int UserStream::put(std::optional<Octets> control, std::optional<Octets> data, bool high_priority) {
    OutgoingMessage message;
    if (control) message.control = OctetSpan{*control};
    if (data) message.data = OctetSpan{*data};
    message.high_priority = high_priority;
    int result = stream_->put_message(message);
    harness_->run();
    return result;
}

ReceivedMessage UserStream::get(std::optional<std::size_t> control_room, std::optional<std::size_t> data_room,
                                bool high_priority_only) {
    ReceivedMessage received = stream_->get_message({control_room, data_room, high_priority_only});
    harness_->run();
    return received;
}

// The callback owns a share of the slot, so an answer that comes after the caller has dropped its
// pointer still has somewhere to go.
std::shared_ptr<std::optional<IoctlResult>> UserStream::start_ioctl(std::uint32_t command, Octets data,
                                                                    int timeout_seconds) {
    auto result = std::make_shared<std::optional<IoctlResult>>();
    stream_->ioctl({command, std::move(data), timeout_seconds}, credentials_,
                   [result](IoctlResult answer) { *result = std::move(answer); });
    harness_->run();
    return result;
}

IoctlResult UserStream::await(std::shared_ptr<std::optional<IoctlResult>> result) {
    harness_->run();
    // Stops at the first tick that brings the answer, so the clock moves no further than needed.
    for (int tick = 0; !*result && tick < 60 * hz; ++tick) harness_->advance(1);
    // ETIME here means that 60 * hz ticks passed with the slot still empty.
    return result->value_or(IoctlResult{ETIME});
}

IoctlResult UserStream::ioctl(std::uint32_t command, Octets data, int timeout_seconds) {
    return await(start_ioctl(command, std::move(data), timeout_seconds));
}

IoctlResult UserStream::link(UserStream& lower) {
    auto result = std::make_shared<std::optional<IoctlResult>>();
    stream_->link(*lower.stream_, credentials_, [result](IoctlResult answer) { *result = std::move(answer); });
    return await(result);
}

IoctlResult UserStream::unlink(int mux_id) {
    auto result = std::make_shared<std::optional<IoctlResult>>();
    stream_->unlink(mux_id, credentials_, [result](IoctlResult answer) { *result = std::move(answer); });
    return await(result);
}

int UserStream::push(std::string_view name) {
    int result = stream_->push(name, credentials_);
    harness_->run();
    return result;
}

int UserStream::pop() {
    int result = stream_->pop(credentials_);
    harness_->run();
    return result;
}

short UserStream::poll() {
    harness_->run();
    return stream_->poll_events();
}

void UserStream::close(bool no_delay) {
    bool closed = false;
    stream_->close(no_delay ? FNDELAY : 0, credentials_, [&closed] { closed = true; });
    // From here open() is false and the object must make no more stream calls; the close itself
    // goes on in the scheduler.
    stream_ = nullptr;
    harness_->run();
    for (Ticks tick = 0; !closed && tick < 2 * Stream::close_drain_wait; ++tick) harness_->advance(1);
}

// census_ is declared last, so the count is taken after the scheduler and registry are built and
// includes blocks they made.
StreamsHarness::StreamsHarness() : census_(block_census()) {}

// Runs before the members are destroyed, so their teardown does not meet injected failures.
StreamsHarness::~StreamsHarness() {
    stop_failing();
}

// Only the linkage's address is kept, so it must outlive its use here.
void StreamsHarness::add(const ModuleLinkage& linkage) {
    modules.add(linkage);
}

void StreamsHarness::add(const ScriptedDriver& driver, NodeAccess access) {
    modules.add(driver.linkage());
    add_node(driver.name(), driver.name(), 0, true, access);
}

void StreamsHarness::add_node(std::string name, std::string driver, std::uint32_t minor, bool clone,
                              NodeAccess access) {
    registry.declare_node({std::move(name), std::move(driver), minor, clone, access});
}

UserStream StreamsHarness::open(std::string_view node, Credentials credentials, int flag) {
    // A flag of 0 stands for reading and writing.
    Opened opened = registry.open(node, flag ? flag : FREAD | FWRITE, credentials);
    run();
    return UserStream{*this, opened.stream, credentials};
}

int StreamsHarness::open_error(std::string_view node, Credentials credentials) {
    Opened opened = registry.open(node, FREAD | FWRITE, credentials);
    run();
    return opened.error;
}

void StreamsHarness::advance(Ticks ticks) {
    // Single steps let work started on the way fall due within the same call: in advance(10), a
    // timer set at tick 3 for two ticks later is reached at tick 5.
    for (Ticks tick = 0; tick < ticks; ++tick) {
        scheduler.advance_clock(1);
        scheduler.run();
    }
}

void StreamsHarness::fail_allocb(std::size_t failures, std::size_t successes) {
    fail_allocations(Allocator::message_blocks, failures, successes);
}

void StreamsHarness::fail_kmem_alloc(std::size_t failures, std::size_t successes) {
    fail_allocations(Allocator::kernel_memory, failures, successes);
}

void StreamsHarness::stop_failing() {
    stop_failing_allocations(Allocator::message_blocks);
    stop_failing_allocations(Allocator::kernel_memory);
    // Neither method above starts failures of this kind, but they are ended here too.
    stop_failing_allocations(Allocator::sub_allocation);
}

}  // namespace kesta::test
