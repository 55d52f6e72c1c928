#include "platform/streams/stream.h"

#include <poll.h>
#include <algorithm>
#include <cerrno>
#include <csignal>

#include "platform/streams/registry.h"

namespace kesta::streams {
namespace {

StreamId last_stream_id = 0;
std::uint32_t last_ioctl_id = 0;
std::int32_t last_mux_id = 0;

void head_read_put_procedure(Queue* queue, Message message) {
    queue->links.stream->head_read_put(std::move(message));
}

/// The head's read queue is where flow control from below ends; it is scheduled only by high-priority messages,
/// which the head has already told the host of.
void head_read_service(Queue*) {}

/// Only the head itself sends down through its write queue.
void head_write_put_procedure(Queue* queue, Message message) {
    putnext(queue, std::move(message));
}

void head_write_service(Queue* queue);

constexpr ModuleInfo head_info{0, "strhead", 0, INFPSZ, Stream::head_high_water, Stream::head_low_water};
constexpr QueueInit head_read_init{head_read_put_procedure, head_read_service, nullptr, nullptr, &head_info};
constexpr QueueInit head_write_init{head_write_put_procedure, head_write_service, nullptr, nullptr, &head_info};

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

void set_up_head(QueuePair& head, Stream* stream) {
    set_up_queue(head.read, &head_read_init, true, stream, nullptr);
    set_up_queue(head.write, &head_write_init, false, stream, nullptr);
    for (Queue* queue : {&head.read, &head.write}) queue->q_flag.set({QHEAD, QPROCSON});
    // The user takes what waits at the head; nothing there needs to be scheduled for it.
    noenable(&head.read);
}

void drop_messages(Queue& queue) {
    while (queue.q_first) freemsg(getq(&queue));
    Scheduler::current().unschedule(&queue);
}

/// The octets of the blocks of a chain from `first` up to, not including, `end`.
Octets octets_between(const MessageBlock* first, const MessageBlock* end) {
    Octets octets;
    for (; first != end; first = first->b_cont) append(octets, first->data());
    return octets;
}

/// Splits what a reader has room for off a part; the rest is left in `part`.
Octets take_front(Octets& part, std::size_t room) {
    std::size_t taken = std::min(room, part.size());
    Octets front(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(taken));
    part.erase(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(taken));
    return front;
}

Message ioctl_message(MessageType type, const IoctlBlock& block, OctetSpan data) {
    Message message = message_of(type, octets_of(block));
    if (message && !data.empty()) {
        Message tail = message_of(M_DATA, data);
        if (!tail) return {};
        linkb(message, std::move(tail));
    }
    return message;
}

void defer_done(IoctlDone done, IoctlResult result) {
    Scheduler::current().defer([done = std::move(done), result = std::move(result)] { done(result); });
}

}  // namespace

struct Stream::Layer {
    QueuePair queues;
    ModuleRecord* module;
    bool opened = false;
};

struct Stream::Link {
    std::int32_t mux_id;
    Stream* lower;
};

struct Stream::PendingIoctl {
    Message request;  ///< The M_IOCTL, with its id still to be given.
    Ticks wait;       ///< How long to wait for the answer; negative for ever.
    IoctlDone done;
    std::uint32_t id = 0;
    TimeoutId timer = 0;
};

namespace {

void head_write_service(Queue* queue) {
    // Back-enabled: the stream below can take writes again.
    queue->links.stream->writable_again();
}

}  // namespace

Stream::Stream(ModuleRecord& driver, const Node& node, DeviceNumber device)
    : id_(++last_stream_id), node_name_(node.name), device_(device) {
    mutex_init(&freeze_lock_, "stream", MUTEX_DEFAULT, nullptr);
    set_up_head(head_, this);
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
        RunningModule in_module{layer.module};
        result = open(read, device, flag, kind, &credentials);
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
        if (CloseProcedure close = read->q_qinfo->qi_qclose) {
            RunningModule in_module{layer.module};
            close(read, flag, &credentials);
        }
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

int Stream::put_message(const OutgoingMessage& outgoing) {
    if (int error = user_side_error(Side::write)) return error;
    if (outgoing.control && outgoing.control->size() > max_control_part) return ERANGE;
    if (outgoing.data && outgoing.data->size() > max_data_part) return ERANGE;
    if (!outgoing.control && !outgoing.data) return 0;
    if (outgoing.high_priority && !outgoing.control) return EINVAL;
    if (outgoing.data) {
        const Queue* top = head_.write.q_next;
        auto size = static_cast<ssize_t>(outgoing.data->size());
        if (size < top->q_minpsz || (top->q_maxpsz != INFPSZ && size > top->q_maxpsz)) return ERANGE;
    }
    if (!outgoing.high_priority && !canputnext(&head_.write)) return EAGAIN;

    Message message;
    if (outgoing.control) {
        message = message_of(outgoing.high_priority ? M_PCPROTO : M_PROTO, *outgoing.control);
        if (!message) return ENOSR;
    }
    if (outgoing.data) {
        Message data = message_of(M_DATA, *outgoing.data);
        if (!data) return ENOSR;
        linkb(message, std::move(data));
    }
    putnext(&head_.write, std::move(message));
    return 0;
}

ReceivedMessage Stream::get_message(const MessageRequest& request) {
    if (linked_under_ || being_linked_) return {EINVAL};
    if (closing_) return {EBADF};
    if (read_error_) return {read_error_};
    deliver_leading_signals();

    Message message = std::move(partial_);
    bool high = std::exchange(partial_high_, false);
    if (!message) {
        MessageBlock* first = head_.read.q_first;
        if (!first) return hung_up_ ? ReceivedMessage{0, Octets{}, Octets{}} : ReceivedMessage{EAGAIN};
        if (request.high_priority_only && !is_high_priority(first->type())) return {EAGAIN};
        high = is_high_priority(first->type());
        message = rmvq(&head_.read, first);
    } else if (request.high_priority_only && !high) {
        partial_ = std::move(message);
        return {EAGAIN};
    }

    // The control part is the blocks ahead of the first M_DATA block, the data part that block and what follows.
    const MessageBlock* data_start = message.get();
    while (data_start && data_start->type() != M_DATA) data_start = data_start->b_cont;
    std::optional<Octets> control;
    std::optional<Octets> data;
    MessageType control_type = message->type();
    if (data_start != message.get()) control = octets_between(message.get(), data_start);
    if (data_start) data = octets_between(data_start, nullptr);
    message.reset();

    ReceivedMessage received{0, std::nullopt, std::nullopt, 0, high};
    if (control) {
        if (request.control_room) received.control = take_front(*control, *request.control_room);
        if (!control->empty()) received.more |= MORECTL;
    }
    if (data) {
        if (request.data_room) received.data = take_front(*data, *request.data_room);
        if (!data->empty()) received.more |= MOREDATA;
    }
    keep_rest(control_type, high, control, data);
    deliver_leading_signals();
    return received;
}

void Stream::keep_rest(MessageType control_type, bool high, const std::optional<Octets>& control,
                       const std::optional<Octets>& data) {
    bool control_left = control && !control->empty();
    bool data_left = data && !data->empty();
    if (!control_left && !data_left) return;
    Message rest;
    if (control_left) rest = message_of(control_type, *control);
    if (data_left) linkb(rest, message_of(M_DATA, *data));
    // Without a block for the rest, the rest is lost; the reader learnt from MORECTL or MOREDATA that it existed.
    partial_ = std::move(rest);
    partial_high_ = high;
}

short Stream::poll_events() {
    short events = 0;
    if (read_error_ || write_error_) events |= POLLERR;
    if (hung_up_) events |= POLLHUP;
    if (partial_)
        events |= partial_high_ ? POLLPRI : POLLIN | POLLRDNORM;
    else if (const MessageBlock* first = head_.read.q_first)
        events |= is_high_priority(first->type()) ? POLLPRI : POLLIN | POLLRDNORM;
    if (!hung_up_ && !write_error_ && !linked_under_ && canputnext(&head_.write)) events |= POLLOUT | POLLWRNORM;
    return events;
}

void Stream::ioctl(const StreamIoctl& request, const Credentials& credentials, IoctlDone done) {
    if (int error = user_side_error(Side::either)) return defer_done(std::move(done), {error});
    if (is_head_command(request.command) || request.data.size() > max_data_part)
        return defer_done(std::move(done), {EINVAL});
    IoctlBlock block{};
    block.ioc_cmd = request.command;
    block.ioc_uid = credentials.uid;
    block.ioc_gid = credentials.gid;
    block.ioc_count = static_cast<std::int32_t>(request.data.size());
    block.ioc_privileged = credentials.privileged;
    Message message = ioctl_message(M_IOCTL, block, request.data);
    if (!message) return defer_done(std::move(done), {ENOSR});
    Ticks wait = request.timeout_seconds == 0 ? ioctl_wait : request.timeout_seconds * hz;
    start_ioctl(std::make_unique<PendingIoctl>(PendingIoctl{std::move(message), wait, std::move(done)}));
}

void Stream::start_ioctl(std::unique_ptr<PendingIoctl> pending) {
    waiting_ioctls_.push_back(std::move(pending));
    if (!ioctl_) send_next_ioctl();
}

void Stream::send_next_ioctl() {
    if (ioctl_ || waiting_ioctls_.empty()) return;
    ioctl_ = std::move(waiting_ioctls_.front());
    waiting_ioctls_.pop_front();
    std::uint32_t id = ioctl_->id = ++last_ioctl_id;
    auto block = read_record<IoctlBlock>(ioctl_->request->data());
    block->ioc_id = id;
    std::copy_n(octets_of(*block).begin(), sizeof(IoctlBlock), ioctl_->request->b_rptr);
    if (ioctl_->wait >= 0) {
        ioctl_->timer = timeout(
            [stream = id_, id] {
                Stream* self = Registry::current().find_stream(stream);
                if (self && self->ioctl_ && self->ioctl_->id == id) {
                    self->ioctl_->timer = 0;
                    self->finish_ioctl({ETIME});
                }
            },
            ioctl_->wait);
    }
    // Ioctls pass flow control, as high-priority messages do.
    putnext(&head_.write, std::move(ioctl_->request));
}

void Stream::answer_ioctl(Message answer) {
    auto block = read_record<IoctlBlock>(answer->data());
    // An answer to an ioctl that is no longer awaited, or not an answer at all, is dropped.
    if (!block || !ioctl_ || block->ioc_id != ioctl_->id) return;
    IoctlResult result;
    if (answer->type() == M_IOCNAK) {
        result.error = block->ioc_error != 0 ? static_cast<int>(block->ioc_error) : EINVAL;
    } else {
        result.error = block->ioc_error;
        result.value = block->ioc_rval;
        if (block->ioc_count > 0) {
            result.data = gathered_octets(answer->b_cont);
            result.data.resize(std::min<std::size_t>(result.data.size(), block->ioc_count));
        }
    }
    finish_ioctl(std::move(result));
}

void Stream::finish_ioctl(IoctlResult result) {
    if (ioctl_->timer) untimeout(ioctl_->timer);
    IoctlDone done = std::move(ioctl_->done);
    ioctl_.reset();
    // The answer may have come straight back inside the driver's put procedure: the user hears of it, and the
    // next ioctl goes down, only from the loop.
    Scheduler::current().defer([stream = id_, done = std::move(done), result = std::move(result)] {
        done(result);
        if (Stream* self = Registry::current().find_stream(stream)) self->send_next_ioctl();
    });
}

void Stream::fail_ioctls(int error) {
    if (ioctl_) finish_ioctl({error});
    for (auto& waiting : std::exchange(waiting_ioctls_, {})) defer_done(std::move(waiting->done), {error});
}

bool Stream::linked_below(const Stream& other) const {
    for (const Stream* at = this; at; at = at->linked_under_)
        if (at == &other) return true;
    return false;
}

void Stream::link(Stream& lower, const Credentials& credentials, IoctlDone done) {
    if (!credentials.privileged) return defer_done(std::move(done), {EACCES});
    if (int error = user_side_error(Side::either)) return defer_done(std::move(done), {error});
    const StreamTab* table = layers_.front()->module->table();
    if (!table->st_muxrinit || !table->st_muxwinit) return defer_done(std::move(done), {EINVAL});
    if (lower.linked_under_ || lower.being_linked_ || lower.closing_ || linked_below(lower))
        return defer_done(std::move(done), {EINVAL});

    std::int32_t mux_id = ++last_mux_id;
    Message message = link_message(I_LINK, lower, mux_id, credentials);
    if (!message) return defer_done(std::move(done), {ENOSR});
    turn_into_mux_lower(lower);
    auto finished = [controller = id_, lower_id = lower.id_, mux_id, done = std::move(done)](IoctlResult result) {
        Registry& registry = Registry::current();
        Stream* self = registry.find_stream(controller);
        Stream* below = registry.find_stream(lower_id);
        if (below) below->being_linked_ = false;
        if (result.error == 0 && self && below) {
            self->links_.push_back({mux_id, below});
            below->linked_under_ = self;
            result.value = mux_id;
        } else if (below) {
            below->restore_head();
            if (result.error == 0) result.error = ENXIO;
            // Its descriptor went while the link was on its way.
            if (below->user_closed_) below->dismantle();
        }
        done(result);
    };
    start_ioctl(std::make_unique<PendingIoctl>(PendingIoctl{std::move(message), ioctl_wait, std::move(finished)}));
}

Message Stream::link_message(std::uint32_t command, Stream& lower, std::int32_t mux_id,
                             const Credentials& credentials) {
    IoctlBlock block{};
    block.ioc_cmd = command;
    block.ioc_uid = credentials.uid;
    block.ioc_gid = credentials.gid;
    block.ioc_count = sizeof(LinkBlock);
    block.ioc_privileged = credentials.privileged;
    LinkBlock link{driver_write(), &lower.head_.write, mux_id};
    return ioctl_message(M_IOCTL, block, {reinterpret_cast<const std::uint8_t*>(&link), sizeof link});
}

void Stream::turn_into_mux_lower(Stream& lower) {
    ModuleRecord* mux = layers_.front()->module;
    const StreamTab* table = mux->table();
    lower.being_linked_ = true;
    for (auto [queue, init] :
         {std::pair{&lower.head_.read, table->st_muxrinit}, std::pair{&lower.head_.write, table->st_muxwinit}}) {
        queue->q_qinfo = init;
        queue->q_ptr = nullptr;
        queue->q_flag.clear({QHEAD, QNOENB});
        queue->links.module = mux;
        if (const ModuleInfo* info = init->qi_minfo) set_water_marks(queue, info->mi_hiwat, info->mi_lowat);
    }
    // What had reached the lower head before the link is now the multiplexer's to take.
    if (lower.head_.read.q_first) qenable(&lower.head_.read);
}

void Stream::restore_head() {
    for (auto [queue, init] : {std::pair{&head_.read, &head_read_init}, std::pair{&head_.write, &head_write_init}}) {
        Scheduler::current().unschedule(queue);
        queue->q_qinfo = init;
        queue->q_ptr = nullptr;
        queue->q_flag.set(QHEAD);
        queue->links.module = nullptr;
        set_water_marks(queue, head_high_water, head_low_water);
    }
    noenable(&head_.read);
    drop_messages(head_.write);
    tell_observer();
}

void Stream::unlink(int mux_id, const Credentials& credentials, IoctlDone done) {
    if (!credentials.privileged) return defer_done(std::move(done), {EACCES});
    if (int error = user_side_error(Side::either)) return defer_done(std::move(done), {error});
    if (mux_id == MUXID_ALL) return unlink_newest(std::move(done), true, credentials);
    auto link = std::ranges::find(links_, mux_id, &Link::mux_id);
    if (link == links_.end()) return defer_done(std::move(done), {EINVAL});
    unlink_one(*link, credentials, std::move(done));
}

void Stream::unlink_newest(IoctlDone done, bool first, const Credentials& credentials) {
    if (links_.empty()) return defer_done(std::move(done), {first ? EINVAL : 0});
    auto next = [controller = id_, done = std::move(done), credentials](IoctlResult result) {
        Stream* self = Registry::current().find_stream(controller);
        if (result.error != 0 || !self) return done(result);
        self->unlink_newest(std::move(done), false, credentials);
    };
    unlink_one(links_.back(), credentials, std::move(next));
}

void Stream::unlink_one(const Link& link, const Credentials& credentials, IoctlDone done) {
    Message message = link_message(I_UNLINK, *link.lower, link.mux_id, credentials);
    if (!message) return defer_done(std::move(done), {ENOSR});
    auto finished = [controller = id_, mux_id = link.mux_id, done = std::move(done)](IoctlResult result) {
        Stream* self = Registry::current().find_stream(controller);
        if (result.error == 0 && self) self->detach_lower(mux_id);
        done(result);
    };
    start_ioctl(std::make_unique<PendingIoctl>(PendingIoctl{std::move(message), ioctl_wait, std::move(finished)}));
}

void Stream::unlink_all_at_close() {
    // Newest first, each whatever the multiplexer answers: its answers come with ids nobody waits for.
    while (!links_.empty()) {
        Link link = links_.back();
        if (Message message = link_message(I_UNLINK, *link.lower, link.mux_id, Credentials{0, 0, 0, true})) {
            auto request = read_record<IoctlBlock>(message->data());
            request->ioc_id = ++last_ioctl_id;
            std::copy_n(octets_of(*request).begin(), sizeof(IoctlBlock), message->b_rptr);
            putnext(&head_.write, std::move(message));
        }
        detach_lower(link.mux_id);
    }
}

void Stream::detach_lower(std::int32_t mux_id) {
    auto link = std::ranges::find(links_, mux_id, &Link::mux_id);
    if (link == links_.end()) return;
    Stream* lower = link->lower;
    links_.erase(link);
    lower->linked_under_ = nullptr;
    lower->restore_head();
    if (lower->user_closed_) lower->dismantle();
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

int Stream::flush(int which) {
    if (which != FLUSHR && which != FLUSHW && which != FLUSHRW) return EINVAL;
    if (int error = user_side_error(Side::either)) return error;
    Message message = message_of(M_FLUSH, std::array{static_cast<std::uint8_t>(which)});
    if (!message) return ENOSR;
    if (which & FLUSHR) flush_head();
    putnext(&head_.write, std::move(message));
    return 0;
}

void Stream::flush_head() {
    flushq(&head_.read, FLUSHALL);
    partial_.reset();
    partial_high_ = false;
}

int Stream::set_read_option(std::uint32_t option) {
    bool known_bits = (option & ~(read_mode_mask | read_protocol_mask)) == 0;
    bool one_mode = (option & read_mode_mask) != read_mode_mask;
    bool one_protocol_treatment = (option & read_protocol_mask) != read_protocol_mask;
    if (!known_bits || !one_mode || !one_protocol_treatment) return EINVAL;
    read_option_ = option;
    return 0;
}

int Stream::set_signals(pid_t pid, std::uint32_t events) {
    if (events & ~all_signal_events) return EINVAL;
    auto request = std::ranges::find(signal_requests_, pid, &std::pair<pid_t, std::uint32_t>::first);
    if (events == 0) {
        if (request == signal_requests_.end()) return EINVAL;
        signal_requests_.erase(request);
    } else if (request == signal_requests_.end()) {
        signal_requests_.emplace_back(pid, events);
    } else {
        request->second = events;
    }
    return 0;
}

std::optional<std::uint32_t> Stream::signals_of(pid_t pid) const {
    auto request = std::ranges::find(signal_requests_, pid, &std::pair<pid_t, std::uint32_t>::first);
    if (request == signal_requests_.end()) return std::nullopt;
    return request->second;
}

std::pair<std::size_t, std::size_t> Stream::waiting() const {
    std::size_t messages = qsize(&head_.read) + (partial_ ? 1 : 0);
    const MessageBlock* first = partial_ ? partial_.get() : head_.read.q_first;
    return {messages, msgdsize(first)};
}

void Stream::close(int flag, const Credentials& credentials, std::function<void()> done) {
    user_closed_ = true;
    if (linked_under_ || being_linked_) {
        // A linked stream lives on under its multiplexer; it closes when it is unlinked.
        Scheduler::current().defer(std::move(done));
        return;
    }
    closing_ = true;
    fail_ioctls(EBADF);
    bool wait = !(flag & FNDELAY) && !write_error_ && !hung_up_;
    wait_for_drain(wait ? lbolt() + close_drain_wait : lbolt(), flag, credentials, std::move(done));
}

bool Stream::output_drained() const {
    return std::ranges::all_of(layers_, [](const auto& layer) { return layer->queues.write.q_first == nullptr; });
}

void Stream::wait_for_drain(Ticks deadline, int flag, Credentials credentials, std::function<void()> done) {
    drain_timer_ = 0;
    if (output_drained() || lbolt() >= deadline || write_error_ || hung_up_)
        return finish_close(flag, credentials, std::move(done));
    // The output drains by the work of service procedures; the close looks again at every tick.
    drain_timer_ = timeout(
        [stream = id_, deadline, flag, credentials, done = std::move(done)]() mutable {
            if (Stream* self = Registry::current().find_stream(stream))
                self->wait_for_drain(deadline, flag, credentials, std::move(done));
        },
        1);
}

void Stream::finish_close(int flag, const Credentials& credentials, std::function<void()> done) {
    closing_ = true;
    fail_ioctls(EBADF);
    unlink_all_at_close();
    // Modules from the top, then the driver.
    while (layers_.size() > 1) remove_top(credentials);
    close_layer(*layers_.front(), flag, credentials);
    if (done) Scheduler::current().defer(std::move(done));
    Registry::current().remove_stream(*this);
}

void Stream::dismantle() {
    finish_close(FREAD | FWRITE, Credentials{0, 0, 0, true}, nullptr);
}

void Stream::head_read_put(Message message) {
    switch (message->type()) {
    case M_DATA:
    case M_PROTO:
    case M_PCPROTO:
        raise(is_high_priority(message->type()) ? S_HIPRI : S_INPUT | S_RDNORM);
        putq(&head_.read, std::move(message));
        return;
    case M_FLUSH: return take_flush(std::move(message));
    case M_ERROR: return take_error(*message);
    case M_HANGUP:
        hung_up_ = true;
        fail_ioctls(ENXIO);
        raise(S_HANGUP);
        return;
    case M_UNHANGUP:
        hung_up_ = false;
        tell_observer();
        return;
    case M_SETOPTS: return take_options(*message);
    case M_IOCACK:
    case M_IOCNAK: return answer_ioctl(std::move(message));
    case M_SIG:
        if (head_.read.q_first || partial_) {
            putq(&head_.read, std::move(message));
            return;
        }
        [[fallthrough]];
    case M_PCSIG: return take_signal(*message);
    default:
        // Nothing else means anything to a head: M_COPYIN and M_COPYOUT belong to transparent ioctls, which the
        // head does not make, and the rest flows downwards only.
        return;
    }
}

void Stream::take_flush(Message message) {
    std::uint8_t which = message->empty() ? 0 : message->b_rptr[0];
    if (which & FLUSHR) flush_head();
    if (which & FLUSHW) {
        message->b_rptr[0] = static_cast<std::uint8_t>(which & ~FLUSHR);
        qreply(&head_.read, std::move(message));
    }
    tell_observer();
}

void Stream::take_error(const MessageBlock& message) {
    // One octet sets both sides; two set the read side and the write side, where NOERROR clears one and RETAINED
    // leaves it as it is.
    constexpr std::uint8_t no_error = 0;
    constexpr std::uint8_t retained = 0xFF;
    OctetSpan octets = message.data();
    if (octets.empty()) return;
    if (octets.size() == 1) {
        read_error_ = write_error_ = octets[0];
    } else {
        if (octets[0] != retained) read_error_ = octets[0] == no_error ? 0 : octets[0];
        if (octets[1] != retained) write_error_ = octets[1] == no_error ? 0 : octets[1];
    }
    if (read_error_ == 0 && write_error_ == 0) return tell_observer();
    flush_head();
    if (Message flush = message_of(M_FLUSH, std::array{static_cast<std::uint8_t>(FLUSHRW)}))
        putnext(&head_.write, std::move(flush));
    fail_ioctls(write_error_ ? write_error_ : read_error_);
    raise(S_ERROR);
}

void Stream::take_options(const MessageBlock& message) {
    auto options = read_padded_record<StreamOptions>(message.data());
    std::uint32_t which = options.so_flags;
    if (which & SO_READOPT) set_read_option(options.so_readopt);
    std::size_t high = which & SO_HIWAT ? options.so_hiwat.value() : head_.read.q_hiwat;
    std::size_t low = which & SO_LOWAT ? options.so_lowat.value() : head_.read.q_lowat;
    if (which & (SO_HIWAT | SO_LOWAT)) set_water_marks(&head_.read, high, low);
    if (which & SO_NDELON) no_delay_option_ = true;
    if (which & SO_NDELOFF) no_delay_option_ = false;
}

void Stream::take_signal(const MessageBlock& message) {
    if (message.empty()) return;
    int signal = message.b_rptr[0];
    if (signal == SIGPOLL)
        raise(S_MSG);
    else
        raise(0, signal);
}

void Stream::deliver_leading_signals() {
    while (head_.read.q_first && head_.read.q_first->type() == M_SIG && !partial_)
        take_signal(*rmvq(&head_.read, head_.read.q_first));
}

void Stream::writable_again() {
    raise(S_OUTPUT);
}

void Stream::raise(std::uint32_t events, int signal) {
    for (auto [pid, asked] : signal_requests_) {
        if (signal != 0)
            signals_.push_back({pid, signal});
        else if (asked & events)
            signals_.push_back({pid, SIGPOLL});
    }
    tell_observer();
}

void Stream::tell_observer() {
    if (news_pending_) return;
    news_pending_ = true;
    Scheduler::current().defer([stream = id_] {
        Stream* self = Registry::current().find_stream(stream);
        if (!self) return;
        self->news_pending_ = false;
        if (self->observer_) self->observer_();
    });
}

}  // namespace kesta::streams
