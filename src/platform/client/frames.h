// The frames that carry stream calls between a program and the stack host, one frame a packet.
//
// Each stream is a sequenced-packet socket of its own. The program sends a request and reads packets until the reply
// with the same sequence number; the host may put notices before it, which say that the head has become readable
// or writable. After every reply the host sends one notice if a message waits, so the socket is readable exactly
// while the head is. A notice of new input alone is not sent while a request that the host reads in its next turn
// waits unread in the socket: the answer to that request tells of the input, and the notice then due follows it.
// A blocking getmsg is held by the host until it can be answered; the requests behind it are answered meanwhile, so
// replies need not come in the order of their requests.
//
// An ordinary put may go on credit: the host sends no reply to it, and takes the requests of a stream in the order
// they came, so the next request sees what the put did. Every reply and notice carries the credit granted so far,
// the octets of puts on credit that the host will take in all, counted from the open and modulo 2^32: what its put
// side's flow control admits beyond those it has taken. A put on credit that fails leaves its error to the
// stream's next request, which is answered with it, not carried out (a close is carried out all the same); the
// stream shows POLLERR until then, and further puts on credit are dropped.
#pragma once

#include <cstdint>
#include <optional>

#include "base/endian.h"
#include "base/octets.h"

namespace kesta::host_link {

enum class PacketKind : std::uint8_t {
    request = 1,  ///< From the program: a call.
    reply = 2,    ///< From the host: the answer to the call with the same sequence number.
    notice = 3,   ///< From the host: the stream's poll events have changed.
};

/// The calls. Their numbers, in `first`, `second` and `third`, are given with each.
enum class Call : std::uint8_t {
    open = 1,       ///< first: open flags; control: the node's path; data, if present: a module to push once the
                    ///< node is open, as I_PUSH does. With `CallOption::node_required`, second and third: the
                    ///< major and minor the node must have, and `CallOption::clone_required` its clone flag; the
                    ///< node's status is asked first and the open is made only for that node. Reply first: the
                    ///< minor; third: the `OpenStep` that failed.
    close = 2,      ///< Reply once the write side has drained, or at once when non-blocking.
    putmsg = 3,     ///< first: RS_HIPRI or 0; control and data: the parts.
    getmsg = 4,     ///< first: RS_HIPRI or 0; second, third: room for control and data, -1 to leave the part.
                    ///< Reply first: MORECTL | MOREDATA; third: RS_HIPRI for a high-priority message. Unless it is
                    ///< non-blocking, the host holds it until a message can be given or the stream fails or hangs up.
    ioctl = 5,      ///< first: the request; second: its number (I_STR: the command); third: I_STR's timeout,
                    ///< I_SETSIG's process id; control: a module name; data: I_STR's data; I_LINK passes the
                    ///< lower stream's socket, I_SETSIG the channel that raises SIGPOLL.
                    ///< Reply first: the result; data: I_STR's answer.
    poll = 6,       ///< first: the events wanted; a notice comes when one of them appears. Reply: the events now.
    stat = 7,       ///< control: the node's path. Reply data: a `NodeStatus`.
    modules = 8,    ///< Reply data: one `ModuleEntry` a loaded module.
    unload = 9,     ///< control: the module's name.
    cancel = 10,    ///< sequence: a held getmsg's. That getmsg is answered at once with EINTR, unless it has been
                    ///< answered already; the cancel itself has no reply.
    putmsgs = 11,   ///< Several putmsgs, carried out in order as that many requests would be, flow control asked
                    ///< at each. first: RS_HIPRI or 0, for each; control: a `PieceLengths` a message;
                    ///< data: the messages' parts one after another, each control then data. Reply first: the number
                    ///< put; second: the errno of the one that failed, which ends the request.
    putchain = 12,  ///< Ordinary messages put one by one, each once the answer to the one before it has been read
                    ///< as a blocking getmsg and has not ended the chain. second, third: room for the answers'
                    ///< control and data, -1 to leave the part; control: an `AnswerTest`, then a `PieceLengths` a
                    ///< message; data: the messages' parts, as for putmsgs. An answer ends the chain when its read
                    ///< fails, leaves part of it at the head, or holds the test's octets. Reply: that answer as a
                    ///< getmsg's, with third the `chain_end` of the message it answers; when a put fails, its errno.
};

/// Options of a request.
enum class CallOption : std::uint8_t {
    /// The stream is in O_NDELAY or O_NONBLOCK mode for this call. The program tells it for the calls whose answer
    /// it decides, a getmsg and a close; every other call is answered alike in either mode.
    nonblocking = 0x01,
    on_credit = 0x02,  ///< A putmsg or putmsgs that has no reply: the program has credit for it.
    /// A putmsg of an ordinary message that is answered as a blocking getmsg made right after it, whose rooms are
    /// `second` and `third`. A put that fails is answered with its error and `third` 1.
    then_read = 0x04,
    /// A getmsg that also reads the next message when the first says that more of the same interaction follows
    /// (`NextRead`), and that one waits ready. Its control: a `NextRead`; its reply's control: a `PieceLengths` a
    /// message read, and its data their parts, each control then data.
    and_next = 0x20,
    node_required = 0x08,   ///< An open only of the node whose major and minor the request gives.
    clone_required = 0x10,  ///< With `node_required`: the node must be a clone node; without, must not be one.
};

/// What failed of an open, in its reply's `third`.
enum class OpenStep : std::int32_t {
    open = 0,        ///< The open itself, or nothing.
    push = 1,        ///< The push: the stream was opened, and is to be closed.
    status = 2,      ///< The node's status could not be had; the error is the status's.
    wrong_node = 3,  ///< The node is not the one required: EINVAL, and the data is its `NodeStatus`.
};

/// Every packet starts with this. A part whose length is -1 is absent; the parts follow in order.
struct FrameHeader {
    PacketKind kind{};
    Call call{};
    std::uint8_t options = 0;  ///< `CallOption` bits of a request.
    std::uint8_t reserved = 0;
    be32 sequence;  ///< Chosen by the program; the reply repeats it. Notices carry 0.
    be32 events;    ///< Reply and notice: the stream's POLLIN, POLLPRI, POLLOUT, POLLERR and POLLHUP.
    be32 credit;    ///< Reply and notice: the credit granted so far.
    sbe32 first;
    sbe32 second;
    sbe32 third;  ///< Reply: `second` is the errno of a failed call, 0 for success.
    sbe32 control_length{-1};
    sbe32 data_length{-1};
};
static_assert(sizeof(FrameHeader) == 36);

/// The largest parts of a frame: a message's, and a module list's.
inline constexpr std::size_t max_control = 4096;
inline constexpr std::size_t max_data = 65536;
inline constexpr std::size_t max_frame = sizeof(FrameHeader) + max_control + max_data;

/// The lengths of one message of a `putmsgs` request, -1 for an absent part.
struct PieceLengths {
    sbe32 control{-1};
    sbe32 data{-1};
};
/// The most messages one `putmsgs` request carries.
inline constexpr std::size_t max_pieces = max_control / sizeof(PieceLengths);

/// When a getmsg with `CallOption::and_next` reads a second message: the first was read whole, is ordinary, and
/// its control part has a bit of `mask` set in its octet at `offset`; the second waits at the head, is ordinary and
/// fits whole in `control_room`, in `data_room` and in what the first left of its own data room, which must not
/// be 0.
struct NextRead {
    be16 offset;
    std::uint8_t mask = 0;
    std::uint8_t reserved = 0;
    be32 control_room;
    be32 data_room;
};

/// The answer that ends a `putchain` request: the one whose control part holds `octets` at `offset`.
struct AnswerTest {
    be16 offset;
    be16 length;  ///< Of `octets`, at most their room.
    std::uint8_t octets[12]{};
};

/// How a `putchain` ended, in its reply's `third`: the index of the last message put, and these bits.
namespace chain_end {
inline constexpr std::int32_t index_mask = 0xffff;
inline constexpr std::int32_t put_failed = 0x10000;     ///< That message's put failed; the reply's error is its.
inline constexpr std::int32_t high_priority = 0x20000;  ///< The answer is a high-priority message.
}  // namespace chain_end

/// What `stat` answers.
struct NodeStatus {
    be32 major;
    be32 minor;
    std::uint8_t clone = 0;
    std::uint8_t privileged = 0;
};

/// One module in the answer to `modules`.
struct ModuleEntry {
    be32 id;
    be32 open_streams;
    std::uint8_t name[32]{};  ///< NUL-terminated.
};

/// A frame as it was read: its header, and views of its parts into the packet. An absent part is empty.
struct FrameView {
    FrameHeader header;
    std::optional<OctetSpan> control;
    std::optional<OctetSpan> data;
};

/// One frame in one buffer, as a packet to send.
Octets encode_frame(const FrameHeader& header, std::optional<OctetSpan> control = {},
                    std::optional<OctetSpan> data = {});

/// Reads a packet as a frame; empty if it is shorter than the header, its lengths are out of range or do not add
/// up to the packet's size.
std::optional<FrameView> parse_frame(OctetSpan packet);

}  // namespace kesta::host_link
