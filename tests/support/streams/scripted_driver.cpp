/*
 * Provides a STREAMS driver whose behaviour the test decides. The framework calls the plain
 * `scripted_` procedures, which find their `ScriptedDriver` by module name and pass the call on.
 * Each open makes a unit that collects what is written to it. Ioctls are answered at once from the
 * test's script, and messages for the stream above are sent by hand.
 */
#include "support/streams/scripted_driver.h"

#include <sys/stat.h>
#include <map>
#include <stdexcept>

namespace kesta::test {

using namespace streams;

namespace {

/// The scripted drivers alive, by name: their procedures find their driver through the queue's module.
std::map<std::string, ScriptedDriver*, std::less<>>& drivers() {
    // Built on first use, so a driver with static lifetime can register too.
    static std::map<std::string, ScriptedDriver*, std::less<>> alive;
    return alive;
}

ScriptedUnit& unit_of(Queue* queue) {
    return *static_cast<ScriptedUnit*>(queue->q_ptr);
}

int scripted_open(Queue* queue, DeviceNumber* device, int, int kind, const Credentials* opener) {
    return ScriptedDriver::of(queue).open(queue, device, kind, *opener);
}

int scripted_close(Queue* queue, int, const Credentials*) {
    ScriptedDriver::of(queue).close(queue);
    return 0;
}

void scripted_write_put(Queue* queue, Message message) {
    ScriptedDriver::of(queue).write(queue, std::move(message));
}

void scripted_write_service(Queue* queue) {
    ScriptedDriver::of(queue).drain(queue);
}

/// Back-enabled from above: nothing waits on the read side, which the test feeds by hand.
void scripted_read_service(Queue*) {}

int scripted_attach(DeviceInfo* device, int) {
    return ddi_create_minor_node(device, ddi_get_name(device), S_IFCHR, 0, "ddi_pseudo", CLONE_DEV);
}

int scripted_detach(DeviceInfo* device, int) {
    ddi_remove_minor_node(device, nullptr);
    return DDI_SUCCESS;
}

constexpr ModuleInfo scripted_info{999, "scripted", 0, INFPSZ, 4096, 1024};
constexpr QueueInit scripted_read_init{nullptr, scripted_read_service, scripted_open, scripted_close, &scripted_info};
constexpr QueueInit scripted_write_init{scripted_write_put, scripted_write_service, nullptr, nullptr, &scripted_info};
constexpr StreamTab scripted_table{&scripted_read_init, &scripted_write_init, nullptr, nullptr};

}  // namespace

ScriptedDriver::ScriptedDriver(std::string name)
    : name_(std::move(name)), linkage_{name_.c_str(), ModuleKind::driver, &scripted_table, nullptr,
                                       nullptr,       scripted_attach,    scripted_detach, nullptr} {
    // The name is the only way from a queue back to its driver, so a duplicate is refused.
    if (!drivers().emplace(name_, this).second) throw std::logic_error("two scripted drivers named " + name_);
}

ScriptedDriver::~ScriptedDriver() {
    drivers().erase(name_);
}

ScriptedDriver& ScriptedDriver::of(Queue* queue) {
    // Not checked: the driver must outlive every stream open on it.
    return *drivers().find(queue->links.module->name)->second;
}

int ScriptedDriver::open(Queue* queue, DeviceNumber* device, int kind, const Credentials& opener) {
    // Only a clone open draws a fresh minor number; an ordinary open keeps the device it was
    // given.
    if (kind == CLONEOPEN) *device = makedevice(getmajor(*device), next_minor_++);
    auto& unit = *units_.emplace_back(std::make_unique<ScriptedUnit>());
    unit.read_queue = queue;
    unit.device = *device;
    unit.opener = opener;
    // Both queues of the pair point to the unit, so it is found from the read side and the write
    // side alike.
    queue->q_ptr = WR(queue)->q_ptr = &unit;
    return 0;
}

void ScriptedDriver::close(Queue* queue) {
    ScriptedUnit& unit = unit_of(queue);
    // The unit stays in `units_`, so the test can still read what was written before the close.
    unit.closed = true;
    unit.read_queue = nullptr;
}

void ScriptedDriver::write(Queue* queue, Message message) {
    ScriptedUnit& unit = unit_of(queue);
    switch (message->type()) {
    // Not subject to holding: an ioctl is answered even while data waits.
    case M_IOCTL: return answer(queue, std::move(message));
    case M_FLUSH:
        if (message->b_rptr[0] & FLUSHW) flushq(queue, FLUSHDATA);
        if (message->b_rptr[0] & FLUSHR) {
            // The write side is already flushed, so only the read request travels back up.
            message->b_rptr[0] &= ~FLUSHW;
            qreply(queue, std::move(message));
        }
        return;
    default:
        // Queues behind waiting messages even when holding is over, because going straight to
        // `written` would overtake them.
        if (unit.holding || queue->q_first)
            putq(queue, std::move(message));
        else
            unit.written.push_back(std::move(message));
    }
}

void ScriptedDriver::drain(Queue* queue) {
    ScriptedUnit& unit = unit_of(queue);
    while (!unit.holding) {
        Message message = getq(queue);
        if (!message) return;
        unit.written.push_back(std::move(message));
    }
}

void ScriptedDriver::answer(Queue* queue, Message request) {
    // A request too short for the block makes `value` throw.
    IoctlBlock block = read_record<IoctlBlock>(request->data()).value();
    unit_of(queue).ioctls.push_back(block.ioc_cmd);
    Octets data = gathered_octets(request->b_cont);
    ScriptedAnswer chosen = answer_ ? answer_(block.ioc_cmd, data) : ScriptedAnswer{};
    block.ioc_error = chosen.error;
    block.ioc_rval = chosen.value;
    // The count must match the data linked behind the block. Three octets of answer give a count
    // of 3 and one M_DATA block; an empty answer gives 0 and no block.
    block.ioc_count = static_cast<std::int32_t>(chosen.data.size());
    Message reply = message_of(chosen.refuse ? M_IOCNAK : M_IOCACK, octets_of(block));
    if (!chosen.data.empty()) linkb(reply, message_of(M_DATA, chosen.data));
    qreply(queue, std::move(reply));
}

void ScriptedDriver::send_up(ScriptedUnit& unit, Message message) {
    // The unit must still be open, as closing clears its read queue.
    putnext(unit.read_queue, std::move(message));
}

void ScriptedDriver::discard_written() {
    for (const auto& unit : units_) unit->written.clear();
}

std::optional<Message> ScriptedDriver::take(ScriptedUnit& unit) {
    // Messages still held on the write queue do not count as written, so they are not found here.
    if (unit.written.empty()) return std::nullopt;
    Message oldest = std::move(unit.written.front());
    unit.written.pop_front();
    return oldest;
}

void ScriptedDriver::hold(ScriptedUnit& unit, bool holding) {
    unit.holding = holding;
    // Scheduling the write service lets `drain` move the held messages, oldest first. A closed
    // unit has no queue to enable.
    if (!holding && unit.read_queue) qenable(WR(unit.read_queue));
}

}  // namespace kesta::test
