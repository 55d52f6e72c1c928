#include "lib/cmd/device_mailbox.h"

#include <fcntl.h>
#include <kesta/streams.h>
#include <utility>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fmt/printf.h>

#include "base/octet_reader.h"
#include "base/octet_writer.h"
#include "lib/cmd/buffer_chains.h"
#include "lib/cmd/mailbox_error.h"
#include "lib/cmd/utilities.h"
#include "messages/opi_header.h"
#include "platform/tli/stream_calls.h"

namespace kesta::cmd {
namespace {

using namespace opi::message_type;

/// The driver's events that the reader understands.
namespace driver_event {
inline constexpr std::uint16_t operator_register = 0x4161;
inline constexpr std::uint16_t operator_text = 0x4266;
inline constexpr std::uint16_t packet_register = 0x4141;
inline constexpr std::uint16_t packet_cancel = 0x4242;
inline constexpr std::uint16_t operator_registered = 0x8263;
inline constexpr std::uint16_t operator_refused = 0x8862;
inline constexpr std::uint16_t operator_report = 0x826D;
inline constexpr std::uint16_t operator_answer_a = 0x826A;
inline constexpr std::uint16_t operator_answer_c = 0x826C;
inline constexpr std::uint16_t registration_confirmed = 0x8243;
inline constexpr std::uint16_t registration_refused = 0x8842;
inline constexpr std::uint16_t registration_cancelled = 0x8441;
inline constexpr std::uint16_t acknowledgement = 0x8223;
inline constexpr std::uint16_t cancel_done = 0x8246;
inline constexpr std::uint16_t interface_error = 0x8422;
}  // namespace driver_event

/// The bits of an event that mark an answer on the operator channel.
constexpr std::uint16_t operator_answer_bits = 0x0060;
/// An event with this bit clears the first identifier of later segments.
constexpr std::uint16_t clears_identifier = 0x0100;

/// The header types of the packet form: the first segment of a message, and every later one.
constexpr std::uint16_t first_packet_segment = MSG_OSIPI | MSG_PKT | MSG_EVENT;
constexpr std::uint16_t later_packet_segment = MSG_OSIPI | MSG_PKT;
/// The tags Pi1 and Pi2 of both registration requests.
constexpr std::uint16_t registration_pi1 = 0x0020;
constexpr std::uint16_t registration_pi2 = 0x0001;

/// A packet-form registration: the address kind in the caller's flags, and the mode word's bits.
namespace packet_registration_bits {
inline constexpr std::uint32_t address_kind = 0x300;
inline constexpr std::uint32_t kind_none = 0x000;
inline constexpr std::uint32_t kind_named = 0x100;
inline constexpr std::uint32_t kind_invalid = 0x300;
inline constexpr std::uint32_t first_flag = 0x1;
inline constexpr std::uint32_t second_flag = 0x2;
inline constexpr std::uint16_t mode_w1_given = 0x0001;
inline constexpr std::uint16_t mode_w1_absent = 0x0002;
inline constexpr std::uint16_t mode_second_flag = 0x0004;
inline constexpr std::uint16_t mode_first_flag = 0x0008;
inline constexpr std::uint16_t mode_kind_none = 0x0010;
inline constexpr std::uint16_t mode_kind_named = 0x0020;
inline constexpr std::uint16_t mode_kind_other = 0x0080;
/// The address of a kind other than none: a word of ones.
inline constexpr std::uint32_t no_address = 0xFFFFFFFF;
/// The control part when the name is empty or begins with a zero octet.
inline constexpr std::size_t bare_size = 40;
}  // namespace packet_registration_bits

/// The mailbox events of the registration services carry this bit; the driver's own events do not.
constexpr std::uint16_t registration_service = 0x8000;

constexpr std::size_t most_mailboxes = 10;
constexpr std::size_t control_room = 4096;  ///< `ctlsize`
constexpr std::size_t most_parameters = 128;
constexpr std::size_t text_work_area = 300;
constexpr std::size_t packet_control_size = 20;
constexpr std::uint16_t registration_mode = 0x00BF;
constexpr std::uint16_t echo_registration_mode = 0x0100;

/// The transport's process-wide state.
struct DeviceState {
    std::array<pollfd, most_mailboxes> poll_tab{};
    std::size_t fd_cnt = 0;
    short poll_event = 0;
    bool poll_on = false;
    std::array<std::uint8_t, control_room> ctlbuf{};
    std::string usrmsgb;
};
DeviceState state;

/// Waits for a stream to become ready for `events`; false with errno when the wait itself fails.
bool wait_for(int descriptor, short events) {
    pollfd entry{descriptor, events, 0};
    for (;;) {
        int ready = tli::stream_calls->poll(&entry, 1, -1);
        if (ready >= 0) return true;
        if (errno != EINTR && errno != EAGAIN) return false;
    }
}

/// One putmsg, repeated when interrupted and, under flow control, once the stream can take it. 0 or errno.
int put(int descriptor, OctetSpan control, std::optional<OctetSpan> data) {
    strbuf control_part{0, static_cast<int>(control.size()),
                        reinterpret_cast<char*>(const_cast<std::uint8_t*>(control.data()))};
    strbuf data_part{0, data ? static_cast<int>(data->size()) : -1,
                     data ? reinterpret_cast<char*>(const_cast<std::uint8_t*>(data->data())) : nullptr};
    for (;;) {
        if (tli::stream_calls->putmsg(descriptor, &control_part, &data_part, 0) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno == EAGAIN && wait_for(descriptor, POLLOUT)) continue;
        return errno;
    }
}

Octets operator_header(std::uint16_t event, std::uint16_t pi1, std::uint16_t pi2, std::uint16_t word6,
                       std::uint16_t word7) {
    Octets control;
    OctetWriter{control}.u16(MSG_OSIPI | MSG_EVENT).u16(event).u16(0).u16(0).u16(pi1).u16(pi2).u16(word6).u16(word7);
    return control;
}

/// The registration request; the mode comes from the fourth 16-bit word of the caller's block.
Octets registration_request(OctetSpan block) {
    OctetReader reader{block};
    reader.skip(6);
    auto fourth = reader.u16();
    std::uint16_t mode = fourth && *fourth == 0 ? echo_registration_mode : registration_mode;
    return operator_header(driver_event::operator_register, registration_pi1, registration_pi2, 0, mode);
}

// --- the packet form ---------------------------------------------------------------------------------------------

/// A packet-form control part being built: the header, the identifiers and the parameters.
class PacketHeader {
public:
    PacketHeader(const MailboxMessage& message, std::uint16_t bln1, std::uint16_t bln2)
        : event_(message.event),
          first_id_(message.first_id),
          second_id_(message.second_id),
          bln1_(bln1),
          bln2_(bln2),
          parameters_(message.parameters.begin(), message.parameters.end()) {}

    void tags(std::uint32_t pi1, std::uint32_t pi2) {
        pi1_ = static_cast<std::uint16_t>(pi1);
        pi2_ = static_cast<std::uint16_t>(pi2);
    }

    Octets control(std::uint16_t flags) const {
        Octets bytes;
        OctetWriter writer{bytes};
        writer.u16(static_cast<std::uint16_t>((later_ ? later_packet_segment : first_packet_segment) | flags))
            .u16(event_)
            .u16(bln1_)
            .u16(bln2_);
        writer.u16(pi1_).u16(pi2_).u32(first_id_).u32(second_id_);
        if (parameters_.empty())
            writer.zeros(4);
        else
            writer.octets(parameters_);
        return bytes;
    }

    /// After each segment: a later segment has a bare header.
    void next_segment() {
        later_ = true;
        parameters_.clear();
        if (event_ & clears_identifier) first_id_ = 0;
    }

private:
    std::uint16_t event_;
    std::uint32_t first_id_, second_id_;
    std::uint16_t bln1_, bln2_;
    std::uint16_t pi1_ = 0, pi2_ = 0;
    Octets parameters_;
    bool later_ = false;
};

std::uint16_t list_length(const usrbufT* list) {
    std::int64_t total = 0;
    for (; list; list = list->next)
        total += list->type == buffer_type::chain ? chain_length(static_cast<const Bcb*>(list->data)) : list->length;
    return static_cast<std::uint16_t>(std::min<std::int64_t>(total, UINT16_MAX));
}

/// The octets of a buffer, read from its start.
Octets chain_octets(Bcb* buffer) {
    Octets octets(static_cast<std::size_t>(buffer->length));
    osistxb(buffer, 0);
    osirdb(buffer, octets.data(), buffer->length);
    return octets;
}

/// The name a packet-form registration carries: one descriptor with data.
std::optional<Octets> registration_name(const usrbufT* list) {
    if (!list || list->next || !holds_data(list)) return std::nullopt;
    if (list->type == buffer_type::chain) {
        Octets name;
        for (auto* buffer = static_cast<Bcb*>(list->data); buffer; buffer = buffer->next)
            append(name, chain_octets(buffer));
        return name;
    }
    if (list->type != buffer_type::caller_memory && list->type != buffer_type::local) return std::nullopt;
    auto* memory = static_cast<const std::uint8_t*>(list->data) + list->offset;
    return Octets(memory, memory + list->length);
}

/// `xbuild_rgrq`: the packet-form registration request; nothing when it cannot be built.
std::optional<Octets> packet_registration(const MailboxMessage& message) {
    using namespace packet_registration_bits;
    const auto& words = message.registration;
    const std::uint32_t kind = words.flags & address_kind;
    if (kind == kind_invalid) return std::nullopt;
    std::uint16_t mode = words.w1 ? mode_w1_given : mode_w1_absent;
    if (words.flags & first_flag)
        mode |= mode_first_flag;
    else if (words.flags & second_flag)
        mode |= mode_second_flag;
    mode |= kind == kind_none ? mode_kind_none : kind == kind_named ? mode_kind_named : mode_kind_other;
    Octets control;
    OctetWriter writer{control};
    writer.u16(first_packet_segment).u16(driver_event::packet_register).u16(0).u16(0);
    writer.u16(registration_pi1).u16(registration_pi2);
    writer.u32(0).u32(message.second_id).u16(mode).u16(0);
    writer.u32(kind == kind_none ? words.w2 : no_address).u32(words.w4).u32(words.w1);
    if (kind == kind_none) {
        writer.zeros(4);
        return control;
    }
    auto name = registration_name(message.list1);
    if (!name) return std::nullopt;
    writer.octets(*name);
    if (name->empty() || (*name)[0] == 0) control.resize(bare_size);
    return control;
}

/// `ox_regw`: the registration services of the packet form.
int packet_registration_write(int descriptor, const MailboxMessage& message) {
    if (message.event == mailbox_event::packet_register) {
        auto control = packet_registration(message);
        if (!control) return mailbox_failure(error_code::event_type, error_reason::register_event);
        int error = put(descriptor, *control, std::nullopt);
        return error ? mailbox_failure(error_code::register_write, static_cast<std::uint32_t>(error)) : 0;
    }
    if (message.event == mailbox_event::packet_deregister) {
        Octets control;
        OctetWriter{control}
            .u16(first_packet_segment)
            .u16(driver_event::packet_cancel)
            .zeros(8)
            .u32(message.first_id)
            .u32(message.second_id)
            .zeros(20);
        int error = put(descriptor, control, std::nullopt);
        return error ? mailbox_failure(error_code::cancel_write, static_cast<std::uint32_t>(error)) : 0;
    }
    return mailbox_failure(error_code::event_type, error_reason::register_event);
}

/// Sends both lists when every given list is a chain: one segment per fragment of each buffer.
int write_chains(int descriptor, PacketHeader& header, const usrbufT* list1, const usrbufT* list2) {
    auto* chain2 = list2 && list2->data ? static_cast<Bcb*>(list2->data) : nullptr;
    const usrbufT* lists[] = {list1, list2};
    for (int which = 0; which < 2; ++which) {
        auto* chain = lists[which] ? static_cast<Bcb*>(lists[which]->data) : nullptr;
        bool first_of_list = true;
        for (Bcb* buffer = chain; buffer; buffer = buffer->next) {
            header.tags(buffer->tag1, buffer->tag2);
            bool more_after_buffer = buffer->next || (which == 0 && chain2);
            std::uint16_t list_flag = which == 1 && first_of_list ? MSG_BUF2 : 0;
            first_of_list = false;
            if (buffer->length == 0) {
                int error =
                    put(descriptor, header.control(list_flag | (more_after_buffer ? MSG_MORE : 0)), std::nullopt);
                if (error) return mailbox_failure(error_code::chain_write, static_cast<std::uint32_t>(error));
                header.next_segment();
                continue;
            }
            for (Fcb* fragment = buffer->first; fragment; fragment = fragment->next) {
                std::uint16_t flags = (fragment == buffer->first ? list_flag : MSG_FRAG);
                if (fragment->next || more_after_buffer) flags |= MSG_MORE;
                int error =
                    put(descriptor, header.control(flags),
                        OctetSpan{fragment->base + fragment->start, static_cast<std::size_t>(fragment->length)});
                if (error) return mailbox_failure(error_code::chain_write, static_cast<std::uint32_t>(error));
                header.next_segment();
                list_flag = 0;
            }
        }
    }
    return 0;
}

/// Sends the lists descriptor by descriptor.
int write_descriptors(int descriptor, PacketHeader& header, const usrbufT* list1, const usrbufT* list2) {
    const usrbufT* lists[] = {list1, list2};
    bool list2_has_data = holds_data(list2);
    for (int which = 0; which < 2; ++which) {
        for (const usrbufT* each = lists[which]; each; each = each->next) {
            if (each->type == buffer_type::shared_list)
                return mailbox_failure(error_code::mailbox_write, error_reason::buffer_type);
            if (each->type != buffer_type::caller_memory && each->type != buffer_type::local) {
                state.usrmsgb = fmt::sprintf("<usrmbx> Invalid memory type (%d)\n", each->type);
                return mailbox_failure(error_code::buffer_write, error_reason::buffer_type);
            }
            std::uint16_t flags = which == 1 && each == list2 ? MSG_BUF2 : 0;
            if (each->next || (which == 0 && list2_has_data)) flags |= MSG_MORE;
            header.tags(each->pi1, each->pi2);
            std::optional<OctetSpan> data;
            if (each->length != 0)
                data = OctetSpan{static_cast<const std::uint8_t*>(each->data) + each->offset,
                                 static_cast<std::size_t>(each->length)};
            int error = put(descriptor, header.control(flags), data);
            if (error) return mailbox_failure(error_code::buffer_write, static_cast<std::uint32_t>(error));
            header.next_segment();
        }
    }
    return 0;
}

int packet_write(int descriptor, const MailboxMessage& message) {
    if (message.parameters.size() > most_parameters)
        return mailbox_failure(error_code::mailbox_write, error_reason::parameter_size);
    if (message.event & registration_service) return packet_registration_write(descriptor, message);
    PacketHeader header{message, list_length(message.list1), list_length(message.list2)};
    if (!holds_data(message.list1) && !holds_data(message.list2)) {
        int error = put(descriptor, header.control(0), std::nullopt);
        return error ? mailbox_failure(error_code::putmsg_header, static_cast<std::uint32_t>(error)) : 0;
    }
    auto is_chain = [](const usrbufT* list) { return !list || list->type == buffer_type::chain; };
    if (is_chain(message.list1) && is_chain(message.list2))
        return write_chains(descriptor, header, message.list1, message.list2);
    return write_descriptors(descriptor, header, message.list1, message.list2);
}

// --- reading -----------------------------------------------------------------------------------------------------

/// One message read: its header and its data in a local buffer (null without data).
struct Segment {
    std::uint16_t type = 0, event = 0, bln1 = 0, bln2 = 0, pi1 = 0, pi2 = 0;
    std::size_t control_length = 0;
    void* data = nullptr;
    std::int32_t data_length = 0;
};

void give_back(Segment& segment) {
    osixrel(std::exchange(segment.data, nullptr));
}

/// Waits for input on one stream, or on the whole set when the descriptor is 0. 1 ready, 0 nothing in time,
/// -1 with errno when the wait fails.
int wait_for_input(int* descriptor, int timeout) {
    for (;;) {
        int ready;
        if (*descriptor == 0) {
            ready = tli::stream_calls->poll(state.poll_tab.data(), state.fd_cnt, timeout);
        } else {
            pollfd entry{*descriptor, POLLIN | POLLPRI, 0};
            ready = tli::stream_calls->poll(&entry, 1, timeout);
            state.poll_event = entry.revents;
        }
        if (ready < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (ready <= 0) return ready;
        if (*descriptor == 0) {
            for (std::size_t i = 0; i < state.fd_cnt; ++i)
                if (state.poll_tab[i].revents) {
                    state.poll_event = state.poll_tab[i].revents;
                    *descriptor = state.poll_tab[i].fd;
                    break;
                }
        }
        return 1;
    }
}

/// Reads one message into `ctlbuf` and a fresh local buffer; `failure` is the code of a failing getmsg.
int read_segment(int descriptor, Segment& segment, std::uint32_t failure) {
    void* buffer = getprp(strpool);
    if (!buffer) return mailbox_failure(error_code::user_buffer, error_reason::no_descriptor);
    strbuf control{static_cast<int>(control_room), -1, reinterpret_cast<char*>(state.ctlbuf.data())};
    strbuf data{local_buffer_size, -1, static_cast<char*>(buffer)};
    int result;
    for (;;) {
        int flags = 0;
        result = tli::stream_calls->getmsg(descriptor, &control, &data, &flags);
        if (result >= 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN && wait_for(descriptor, POLLIN | POLLPRI)) continue;
        int cause = errno;
        osixrel(buffer);
        return mailbox_failure(failure, static_cast<std::uint32_t>(cause));
    }
    if (result != 0) {
        osixrel(buffer);
        if (result == (MORECTL | MOREDATA))
            return mailbox_failure(error_code::getmsg_parts, error_reason::both_too_small);
        if (result == MORECTL) return mailbox_failure(error_code::getmsg_parts, error_reason::control_too_small);
        if (result == MOREDATA) return mailbox_failure(error_code::getmsg_parts, error_reason::data_too_small);
        return mailbox_failure(error_code::getmsg_result, static_cast<std::uint32_t>(result));
    }
    // A hung-up stream, or a message without a whole header, is a failed read: nothing of ctlbuf is stale data.
    if (control.len < static_cast<int>(opi::basic_header_size)) {
        osixrel(buffer);
        return mailbox_failure(error_code::first_getmsg, static_cast<std::uint32_t>(control.len <= 0 ? 0 : EPROTO));
    }
    OctetReader header{OctetSpan{state.ctlbuf.data(), static_cast<std::size_t>(control.len)}};
    segment = Segment{*header.u16(),
                      *header.u16(),
                      *header.u16(),
                      *header.u16(),
                      *header.u16(),
                      *header.u16(),
                      static_cast<std::size_t>(control.len),
                      buffer,
                      std::max(data.len, 0)};
    if (data.len <= 0) give_back(segment);
    return 0;
}

std::uint32_t word_at(std::size_t offset) {
    return *OctetReader{OctetSpan{state.ctlbuf}.subspan(offset)}.u32();
}

/// `assign_buf`: places one segment's data in the descriptor at `place`, taking one when there is none.
int assign_buf(usrbufT** place, Segment& segment) {
    auto refuse = [&](std::uint32_t code, std::uint32_t reason) {
        give_back(segment);
        return mailbox_failure(code, reason);
    };
    if (!*place) {
        usrbufT* fresh = x_getusrbuf(0);
        if (!fresh) return refuse(error_code::user_buffer, error_reason::no_descriptor);
        fresh->type = buffer_type::local;
        *place = fresh;
    }
    usrbufT* target = *place;
    std::int32_t count = segment.data_length;
    auto* received = static_cast<std::uint8_t*>(segment.data);
    switch (target->type) {
    case buffer_type::caller_memory:
        if (count > target->length - target->offset || !target->data)
            return refuse(error_code::user_buffer, error_reason::local_buffer_small);
        if (count) std::memcpy(static_cast<std::uint8_t*>(target->data) + target->offset, received, count);
        give_back(segment);
        break;
    case buffer_type::local:
    case buffer_type::no_buffer:
        if (target->offset == 0) {
            osixrel(target->data);
            target->data = std::exchange(segment.data, nullptr);
        } else {
            std::int32_t room = (target->data && target->length ? target->length : local_buffer_size) - target->offset;
            if (count >= room) return refuse(error_code::user_buffer, error_reason::shared_buffer_small);
            if (!target->data) target->data = getprp(strpool);
            if (!target->data) return refuse(error_code::user_buffer, error_reason::no_descriptor);
            if (count) std::memcpy(static_cast<std::uint8_t*>(target->data) + target->offset, received, count);
            give_back(segment);
        }
        // The descriptor now holds a local buffer, which its release must give back to the pool.
        target->type = buffer_type::local;
        break;
    case buffer_type::chain: {
        Bcb* buffer = nullptr;
        if (target->offset == 0) {
            osibcre(&buffer, std::exchange(segment.data, nullptr), count, local_buffer_size, 0,
                    memory_kind::local_buffer);
        } else {
            osigetb(&buffer, count + target->offset);
            osistxb(buffer, target->offset);
            osiwrb(buffer, received, count);
            give_back(segment);
        }
        buffer->tag1 = segment.pi1;
        buffer->tag2 = segment.pi2;
        // Each further segment goes at the end of the chain the descriptor already holds.
        Bcb** end = reinterpret_cast<Bcb**>(&target->data);
        while (*end) end = &(*end)->next;
        *end = buffer;
        target->length = static_cast<std::int32_t>(chain_length(static_cast<Bcb*>(target->data)));
        return 0;
    }
    default: return refuse(error_code::user_buffer, error_reason::buffer_presence);
    }
    target->length = count;
    target->pi1 = segment.pi1;
    target->pi2 = segment.pi2;
    return 0;
}

/// Empties the first descriptor of a list: no data, and no chain.
void empty_first(usrbufT** list) {
    if (!list || !*list) return;
    usrbufT* first = *list;
    if (first->type == buffer_type::chain) {
        Bcb* chain = static_cast<Bcb*>(first->data);
        osirelb(&chain);
        first->data = nullptr;
    }
    first->length = 0;
}

/// Places the data of a message and of the segments that follow it into the two lists.
int place_data(int descriptor, Segment& segment, usrbufT** list1, usrbufT** list2) {
    if (segment.bln1 == 0 && segment.bln2 == 0) {
        give_back(segment);
        empty_first(list1);
        empty_first(list2);
        return 0;
    }
    usrbufT* discarded1 = nullptr;
    usrbufT* discarded2 = nullptr;
    usrbufT** heads[] = {list1 ? list1 : &discarded1, list2 ? list2 : &discarded2};
    int current = segment.bln1 != 0 ? 0 : 1;
    usrbufT** place = heads[current];
    bool switched = current == 1;
    int result = 0;
    for (;;) {
        result = assign_buf(place, segment);
        if (result != 0 || !(segment.type & MSG_MORE)) break;
        result = read_segment(descriptor, segment, error_code::getmsg_segment);
        if (result != 0) break;
        if ((segment.type & MSG_BUF2) && !switched) {
            switched = true;
            place = heads[1];
        } else if ((*place)->type != buffer_type::chain) {
            place = &(*place)->next;
        }
    }
    x_relusrbuf(discarded1);
    x_relusrbuf(discarded2);
    return result;
}

/// `axmbur`: an answer of the operator channel.
int operator_answer(int descriptor, Segment& segment, MailboxReceipt& receipt, usrbufT** list1, usrbufT** list2) {
    receipt.form = 0;
    switch (segment.event) {
    case driver_event::operator_registered:
    case driver_event::operator_refused:
        if (segment.bln1 || segment.bln2) {
            give_back(segment);
            return mailbox_failure(error_code::registration_answer, error_reason::buffer_presence);
        }
        receipt.event =
            segment.event == driver_event::operator_registered ? mailbox_event::registered : mailbox_event::refused;
        give_back(segment);
        empty_first(list1);
        empty_first(list2);
        return 0;
    case driver_event::operator_report:
        receipt.event = mailbox_event::answer;
        return place_data(descriptor, segment, list1, list2);
    case driver_event::operator_answer_a:
    case driver_event::operator_answer_c:
        receipt.event = segment.event;
        give_back(segment);
        return 0;
    default: give_back(segment); return mailbox_failure(error_code::event_type, error_reason::register_event);
    }
}

/// An answer in the packet form.
int packet_answer(int descriptor, Segment& segment, MailboxReceipt& receipt, usrbufT** list1, usrbufT** list2) {
    receipt.form = 1;
    if (segment.control_length < packet_control_size) {
        give_back(segment);
        return mailbox_failure(error_code::first_getmsg, EPROTO);
    }
    receipt.first_id = word_at(12);
    receipt.second_id = word_at(16);
    receipt.parameter_length = 0;
    switch (segment.event) {
    case driver_event::registration_confirmed:
    case driver_event::registration_refused:
    case driver_event::registration_cancelled:
        give_back(segment);
        if (segment.bln1 || segment.bln2)
            return mailbox_failure(segment.event == driver_event::registration_cancelled
                                       ? error_code::registration_cancelled
                                       : error_code::registration_answer,
                                   error_reason::buffer_presence);
        receipt.event = segment.event == driver_event::registration_confirmed ? mailbox_event::packet_registered
                        : segment.event == driver_event::registration_refused ? mailbox_event::packet_refused
                                                                              : segment.event;
        return 0;
    case driver_event::acknowledgement:
    case driver_event::cancel_done:
        give_back(segment);
        return mailbox_failure(error_code::device_read, error_reason::event_received);
    case driver_event::interface_error:
        give_back(segment);
        return mailbox_failure(error_code::interface_error, segment.pi1);
    default: break;
    }
    receipt.event = segment.event;
    receipt.parameter_length = static_cast<std::uint16_t>(segment.control_length - packet_control_size);
    std::size_t copied = std::min<std::size_t>(receipt.parameter_length, receipt.parameters.size());
    if (copied) std::memcpy(receipt.parameters.data(), state.ctlbuf.data() + packet_control_size, copied);
    return place_data(descriptor, segment, list1, list2);
}

}  // namespace

int x_mbx_init() {
    if (memrtv(memory_kind::local_buffer, osixrel, 0) != 0) return mailbox_failure(error_code::release_routine, 0);
    return 0;
}

int x_mbx_end() {
    return 0;
}

usrbufT* x_getusrbuf(std::int32_t size) {
    if (size < 0 || size > local_buffer_size) return nullptr;
    usrbufT* descriptor = new_descriptor();
    if (!descriptor || size == 0) return descriptor;
    descriptor->data = getprp(strpool);
    if (!descriptor->data) {
        relprp(ubfpool, descriptor);
        return nullptr;
    }
    descriptor->type = buffer_type::local;
    descriptor->length = size;
    return descriptor;
}

int x_relusrbuf(usrbufT* list) {
    while (list) {
        usrbufT* next = list->next;
        if (list->data && list->type == buffer_type::local) osixrel(list->data);
        if (list->data && list->type == buffer_type::chain) {
            Bcb* chain = static_cast<Bcb*>(list->data);
            osirelb(&chain);
        }
        relprp(ubfpool, list);
        list = next;
    }
    return 0;
}

int oxmbow(std::string_view name, int* descriptor) {
    if (state.fd_cnt == most_mailboxes) return mailbox_failure(error_code::device_open, EMFILE);
    std::string path{name};
    int stream;
    while ((stream = tli::stream_calls->open(path.c_str(), O_RDWR | O_NONBLOCK)) < 0)
        if (errno != EINTR && errno != EAGAIN) return mailbox_failure(error_code::device_open, errno);
    if (state.poll_on) {
        while (tli::stream_calls->ioctl(stream, I_SETSIG, S_INPUT | S_HIPRI) < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            int cause = errno;
            tli::stream_calls->close(stream);
            return mailbox_failure(error_code::device_ioctl, cause);
        }
    }
    state.poll_tab[state.fd_cnt++] = pollfd{stream, POLLIN | POLLPRI, 0};
    *descriptor = stream;
    return 0;
}

int oxmbor(std::string_view, int*) {
    return 0;
}

int oxmbdl(std::string_view, int) {
    return 0;
}

int oxmbcm(int* answer_descriptor, int descriptor) {
    *answer_descriptor = descriptor;
    return 0;
}

int oxmbcl(std::string_view, int descriptor) {
    auto* end = state.poll_tab.begin() + state.fd_cnt;
    auto* entry = std::find_if(state.poll_tab.begin(), end, [&](const pollfd& each) { return each.fd == descriptor; });
    if (entry == end) return 0;
    while (tli::stream_calls->close(descriptor) < 0 && errno == EINTR) {
    }
    std::move(entry + 1, end, entry);
    --state.fd_cnt;
    return 0;
}

int ox_sigon(void (*handler)(int)) {
    if (state.fd_cnt != 1) return 0;
    std::signal(SIGPOLL, handler);
    state.poll_on = true;
    return 0;
}

int ox_sigoff() {
    std::signal(SIGPOLL, SIG_IGN);
    return static_cast<int>(state.fd_cnt);
}

short last_poll_events() {
    return state.poll_event;
}

const std::string& usrmsgb() {
    return state.usrmsgb;
}

int axmbuw(int* descriptor, const MailboxMessage& message) {
    if (message.form != 0) return mailbox_failure(error_code::mailbox_write, error_reason::parameter_size);
    Octets control;
    std::optional<Octets> data;
    switch (message.event) {
    case driver_event::operator_register:
    case mailbox_event::register_operator: control = registration_request(message.parameters); break;
    case mailbox_event::text_command: {
        control = operator_header(driver_event::operator_text, 0, 0, 0, 0);
        auto text = message.parameters;
        auto nul = std::find(text.begin(), text.end(), 0);
        if (nul != text.end()) {
            data = Octets(text.begin(), nul + 1);
        } else {
            // The unterminated text gets its NUL in a work area of 300 octets.
            if (text.size() >= text_work_area)
                return mailbox_failure(error_code::mailbox_write, error_reason::parameter_size);
            data = Octets(text.begin(), text.end());
            data->push_back(0);
        }
        break;
    }
    case mailbox_event::end: return 0;
    default: return mailbox_failure(error_code::event_type, error_reason::register_event);
    }
    int error = put(*descriptor, control, data ? std::optional<OctetSpan>{*data} : std::nullopt);
    return error ? mailbox_failure(error_code::register_write, static_cast<std::uint32_t>(error)) : 0;
}

int oxmbuw(int* descriptor, const MailboxMessage& message) {
    if (message.form == 0) return axmbuw(descriptor, message);
    return packet_write(*descriptor, message);
}

int oxmbur(int* descriptor, MailboxReceipt& receipt, usrbufT** list1, usrbufT** list2) {
    int timeout = take_wait_request().value_or(-1);
    int ready = wait_for_input(descriptor, timeout);
    if (ready < 0) return mailbox_failure(error_code::first_getmsg, static_cast<std::uint32_t>(errno));
    if (ready == 0) {
        receipt.event = mailbox_event::nothing;
        return 0;
    }
    receipt.sender.clear();
    Segment segment;
    if (read_segment(*descriptor, segment, error_code::first_getmsg) != 0) return 1;
    if (!(segment.type & MSG_EVENT)) {
        give_back(segment);
        return mailbox_failure(error_code::message_type, segment.type);
    }
    if (segment.type & MSG_DESTR) {
        give_back(segment);
        return mailbox_failure(error_code::destroyed_message, 0);
    }
    if ((segment.event & operator_answer_bits) == operator_answer_bits)
        return operator_answer(*descriptor, segment, receipt, list1, list2);
    return packet_answer(*descriptor, segment, receipt, list1, list2);
}

}  // namespace kesta::cmd
