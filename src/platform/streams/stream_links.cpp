// A stream's ioctls, one at a time with their answers matched by id, and the links of a multiplexer.
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <ranges>

#include "platform/streams/registry.h"
#include "platform/streams/stream.h"
#include "platform/streams/stream_parts.h"

namespace kesta::streams {
namespace {

std::uint32_t last_ioctl_id = 0;
std::int32_t last_mux_id = 0;

/// The link ioctls wait for the multiplexer's answer however long it takes: a link that one side took and the other
/// gave up on would point at a stream that is gone.
constexpr Ticks link_wait = -1;

/// An M_IOCTL with a new id, from who asks, with its data behind it; empty when no block can be had.
std::pair<Message, std::uint32_t> ioctl_request(std::uint32_t command, OctetSpan data, const Credentials& credentials) {
    IoctlBlock block{};
    block.ioc_cmd = command;
    block.ioc_id = ++last_ioctl_id;
    block.ioc_uid = credentials.uid;
    block.ioc_gid = credentials.gid;
    block.ioc_count = static_cast<std::int32_t>(data.size());
    block.ioc_privileged = credentials.privileged;
    Message message = message_of(M_IOCTL, octets_of(block));
    if (message && !data.empty()) {
        Message tail = message_of(M_DATA, data);
        if (!tail) return {};
        linkb(message, std::move(tail));
    }
    return {std::move(message), block.ioc_id};
}

void defer_done(IoctlDone done, IoctlResult result) {
    Scheduler::current().defer([done = std::move(done), result = std::move(result)] { done(result); });
}

}  // namespace

void Stream::ioctl(const StreamIoctl& request, const Credentials& credentials, IoctlDone done) {
    if (int error = user_side_error(Side::either)) return defer_done(std::move(done), {error});
    if (is_head_command(request.command) || request.data.size() > max_data_part ||
        request.timeout_seconds < StreamIoctl::no_time_limit)
        return defer_done(std::move(done), {EINVAL});
    auto [message, id] = ioctl_request(request.command, request.data, credentials);
    if (!message) return defer_done(std::move(done), {ENOSR});
    Ticks wait = request.timeout_seconds == 0 ? ioctl_wait : request.timeout_seconds * hz;
    start_ioctl(std::make_unique<PendingIoctl>(PendingIoctl{std::move(message), id, wait, std::move(done)}));
}

void Stream::start_ioctl(std::unique_ptr<PendingIoctl> pending) {
    waiting_ioctls_.push_back(std::move(pending));
    if (!ioctl_) send_next_ioctl();
}

void Stream::send_next_ioctl() {
    if (ioctl_ || waiting_ioctls_.empty()) return;
    ioctl_ = std::move(waiting_ioctls_.front());
    waiting_ioctls_.pop_front();
    if (ioctl_->wait >= 0) {
        ioctl_->timer = timeout(
            [stream = id_, id = ioctl_->id] {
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
    auto [message, id] = link_request(I_LINK, lower, mux_id, credentials);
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
    start_ioctl(std::make_unique<PendingIoctl>(PendingIoctl{std::move(message), id, link_wait, std::move(finished)}));
}

std::pair<Message, std::uint32_t> Stream::link_request(std::uint32_t command, Stream& lower, std::int32_t mux_id,
                                                       const Credentials& credentials) {
    LinkBlock link{driver_write(), &lower.head_.write, mux_id};
    return ioctl_request(command, {reinterpret_cast<const std::uint8_t*>(&link), sizeof link}, credentials);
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
    auto next = [controller = id_, done = std::move(done), credentials](IoctlResult result) mutable {
        Stream* self = Registry::current().find_stream(controller);
        if (result.error != 0 || !self) return done(result);
        self->unlink_newest(std::move(done), false, credentials);
    };
    unlink_one(links_.back(), credentials, std::move(next));
}

void Stream::unlink_one(const Link& link, const Credentials& credentials, IoctlDone done) {
    auto [message, id] = link_request(I_UNLINK, *link.lower, link.mux_id, credentials);
    if (!message) return defer_done(std::move(done), {ENOSR});
    auto finished = [controller = id_, mux_id = link.mux_id, done = std::move(done)](IoctlResult result) {
        Stream* self = Registry::current().find_stream(controller);
        if (result.error == 0 && self) self->detach_lower(mux_id);
        done(result);
    };
    start_ioctl(std::make_unique<PendingIoctl>(PendingIoctl{std::move(message), id, link_wait, std::move(finished)}));
}

void Stream::add_streams_below(std::vector<StreamId>& below) const {
    for (const Link& link : links_) {
        below.push_back(link.lower->id());
        link.lower->add_streams_below(below);
    }
}

void Stream::unlink_all_at_close() {
    // Newest first, each whatever the multiplexer answers: its answers come with ids nobody waits for.
    while (!links_.empty()) {
        Link link = links_.back();
        if (auto [message, id] = link_request(I_UNLINK, *link.lower, link.mux_id, Credentials{0, 0, 0, true}); message)
            putnext(&head_.write, std::move(message));
        detach_lower(link.mux_id);
    }
}

void Stream::detach_lower(std::int32_t mux_id) {
    // Looked for from the newest, which a close takes each time: a close of many links is not a walk for each.
    auto newest_first = links_ | std::views::reverse;
    auto found = std::ranges::find(newest_first, mux_id, &Link::mux_id);
    if (found == newest_first.end()) return;
    auto link = std::prev(found.base());
    Stream* lower = link->lower;
    links_.erase(link);
    lower->linked_under_ = nullptr;
    lower->restore_head();
    if (lower->user_closed_) lower->dismantle();
}

}  // namespace kesta::streams
