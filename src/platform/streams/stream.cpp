// A stream's layers: its driver and the modules pushed on it, how they open and close, and how the stream ends.
#include "platform/streams/stream.h"

#include <algorithm>
#include <cerrno>

#include "platform/streams/registry.h"
#include "platform/streams/stream_parts.h"

namespace kesta::streams {
namespace {

StreamId last_stream_id = 0;

}  // namespace

void set_up_queue(Queue& queue, const QueueInit* init, bool read, Stream* stream, ModuleRecord* module) {
    queue = Queue{};
    queue.q_qinfo = init;
    queue.q_flag = read ? Flags<QueueFlag>{QREADR, QWANTR} : Flags<QueueFlag>{QWANTR};
    if (const ModuleInfo* info = init ? init->qi_minfo : nullptr) {
        queue.q_minpsz = info->mi_minpsz;
        queue.q_maxpsz = info->mi_maxpsz;
        queue.q_hiwat = info->mi_hiwat;
        queue.q_lowat = info->mi_lowat;
    }
    queue.links.stream = stream;
    queue.links.module = module;
}

void drop_messages(Queue& queue) {
    while (queue.q_first) freemsg(getq(&queue));
    Scheduler::current().unschedule(&queue);
}

Stream::Stream(ModuleRecord& driver, const Node& node, DeviceNumber device)
    : id_(++last_stream_id), node_name_(node.name), device_(device) {
    mutex_init(&freeze_lock_, "stream", MUTEX_DEFAULT, nullptr);
    set_up_head();
    auto layer = std::make_unique<Layer>();
    const StreamTab* table = driver.table();
    set_up_queue(layer->queues.read, table->st_rdinit, true, this, &driver);
    set_up_queue(layer->queues.write, table->st_wrinit, false, this, &driver);
    layer->module = &driver;
    layers_.push_back(std::move(layer));
    relink();
}

Stream::~Stream() {
    if (ioctl_) untimeout(ioctl_->timer);
    for (auto& waiting : waiting_ioctls_) untimeout(waiting->timer);
    if (drain_timer_) untimeout(drain_timer_);
    for (auto& layer : layers_) {
        drop_messages(layer->queues.read);
        drop_messages(layer->queues.write);
    }
    drop_messages(head_.read);
    drop_messages(head_.write);
}

Queue* Stream::driver_write() {
    return &layers_.front()->queues.write;
}

void Stream::relink() {
    // Downwards from the head through the modules, top first, to the driver; upwards the other way round.
    Queue* write = &head_.write;
    write->links.previous = nullptr;
    for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
        Queue* next = &(*layer)->queues.write;
        write->q_next = next;
        next->links.previous = write;
        write = next;
    }
    write->q_next = nullptr;

    Queue* read = &layers_.front()->queues.read;
    read->links.previous = nullptr;
    for (auto layer = layers_.begin() + 1; layer != layers_.end(); ++layer) {
        Queue* next = &(*layer)->queues.read;
        read->q_next = next;
        next->links.previous = read;
        read = next;
    }
    read->q_next = &head_.read;
    head_.read.links.previous = read;
    head_.read.q_next = nullptr;
}

int Stream::open_layer(Layer& layer, DeviceNumber* device, int flag, int kind, const Credentials& credentials) {
    Queue* read = &layer.queues.read;
    int result = 0;
    if (OpenProcedure open = read->q_qinfo->qi_qopen) {
        if (!run_in_module(layer.module, [&] { result = open(read, device, flag, kind, &credentials); }))
            result = ENXIO;
    }
    if (result != 0) return result < 0 ? ENXIO : result;
    if (!read->q_flag.has(QPROCSON)) qprocson(read);
    layer.opened = true;
    ++layer.module->instances;
    return 0;
}

void Stream::close_layer(Layer& layer, int flag, const Credentials& credentials) {
    Queue* read = &layer.queues.read;
    if (layer.opened) {
        if (CloseProcedure close = read->q_qinfo->qi_qclose)
            run_in_module(layer.module, [&] { close(read, flag, &credentials); });
        --layer.module->instances;
        layer.opened = false;
    }
    qprocsoff(read);
    drop_messages(layer.queues.read);
    drop_messages(layer.queues.write);
}

int Stream::open_driver(int flag, int kind, const Credentials& credentials) {
    return open_layer(*layers_.front(), &device_, flag, kind, credentials);
}

int Stream::user_side_error(Side side) const {
    if (linked_under_ || being_linked_) return EINVAL;
    if (closing_) return EBADF;
    int error = side == Side::read ? read_error_ : write_error_;
    if (error == 0 && side == Side::either) error = read_error_;
    if (error != 0) return error;
    return hung_up_ ? ENXIO : 0;
}

int Stream::push(std::string_view name, const Credentials& credentials) {
    if (int error = user_side_error(Side::either)) return error;
    if (layers_.size() - 1 >= max_pushed) return EINVAL;
    int error = 0;
    ModuleRecord* module = Registry::current().acquire(name, &error);
    if (!module || module->linkage->kind != ModuleKind::module) return EINVAL;

    auto layer = std::make_unique<Layer>();
    set_up_queue(layer->queues.read, module->table()->st_rdinit, true, this, module);
    set_up_queue(layer->queues.write, module->table()->st_wrinit, false, this, module);
    layer->module = module;
    Layer& pushed = *layers_.emplace_back(std::move(layer));
    relink();
    DeviceNumber device = device_;
    if (int refused = open_layer(pushed, &device, FREAD | FWRITE, MODOPEN, credentials)) {
        remove_top(credentials);
        return refused;
    }
    return 0;
}

int Stream::pop(const Credentials& credentials) {
    if (int error = user_side_error(Side::either)) return error;
    if (layers_.size() == 1) return EINVAL;
    remove_top(credentials);
    return 0;
}

void Stream::remove_top(const Credentials& credentials) {
    close_layer(*layers_.back(), FREAD | FWRITE, credentials);
    layers_.pop_back();
    relink();
}

int Stream::find(std::string_view name) const {
    if (!Registry::current().known(name)) return -EINVAL;
    auto named = [&](const auto& layer) { return layer->module->name == name; };
    return std::any_of(layers_.begin() + 1, layers_.end(), named) ? 1 : 0;
}

std::optional<std::string> Stream::look() const {
    if (layers_.size() == 1) return std::nullopt;
    return layers_.back()->module->name;
}

void Stream::close(int flag, const Credentials& credentials, std::function<void()> done, WrittenMessages unwritten) {
    user_closed_ = true;
    if (linked_under_ || being_linked_) {
        // A linked stream lives on under its multiplexer; it closes when it is unlinked.
        Scheduler::current().defer(std::move(done));
        return;
    }
    closing_ = true;
    fail_ioctls(EBADF);
    bool wait = !(flag & FNDELAY) && !write_error_ && !hung_up_;
    std::ranges::reverse(unwritten);
    closer_ =
        Closer{flag, credentials, std::move(done), wait ? lbolt() + close_drain_wait : lbolt(), std::move(unwritten)};
    wait_for_drain();
}

void Stream::write_held_output() {
    WrittenMessages& unwritten = closer_.unwritten;
    while (!unwritten.empty() && !write_error_ && !hung_up_ && canputnext(&head_.write)) {
        const WrittenMessage& next = unwritten.back();
        auto span_of = [](const std::optional<Octets>& part) {
            return part ? std::optional<OctetSpan>{*part} : std::nullopt;
        };
        // Written before the close began, the message goes as its put would have; one the stream refuses is lost,
        // as that put's failure would have lost it. One that finds no block waits for the next look.
        if (put_down({span_of(next.control), span_of(next.data)}) == ENOSR) return;
        unwritten.pop_back();
    }
}

bool Stream::output_drained() const {
    return closer_.unwritten.empty() &&
           std::ranges::all_of(layers_, [](const auto& layer) { return layer->queues.write.q_first == nullptr; });
}

void Stream::wait_for_drain() {
    drain_timer_ = 0;
    write_held_output();
    if (!output_drained() && lbolt() < closer_.deadline && !write_error_ && !hung_up_) {
        // The output drains by the work of service procedures; the close looks again at every tick.
        drain_timer_ = timeout(
            [stream = id_] {
                if (Stream* self = Registry::current().find_stream(stream)) self->wait_for_drain();
            },
            1);
        // Without a timer to look again there is no waiting.
        if (drain_timer_) return;
    }
    Closer closer = std::move(closer_);
    finish_close(closer.flag, closer.credentials, std::move(closer.done));
}

void Stream::finish_close(int flag, const Credentials& credentials, std::function<void()> done) {
    closing_ = true;
    fail_ioctls(EBADF);
    // Modules from the top, then the links, which the driver hears of first-hand, then the driver.
    while (layers_.size() > 1) remove_top(credentials);
    unlink_all_at_close();
    close_layer(*layers_.front(), flag, credentials);
    if (done) Scheduler::current().defer(std::move(done));
    Registry::current().remove_stream(*this);
}

void Stream::dismantle() {
    // A close that was waiting for its output is ended, and told so.
    finish_close(FREAD | FWRITE, Credentials{0, 0, 0, true}, std::move(closer_.done));
}

}  // namespace kesta::streams
