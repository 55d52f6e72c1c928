// The stream head's own vocabulary: ioctl commands and the records that carry them down a stream, the options a
// module sets on its head, and the flags of putmsg, getmsg, read modes and signals.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "base/endian.h"
#include "base/octets.h"

namespace kesta::streams {

struct Queue;

/// The stream head's ioctl commands. Those that reach a driver travel in an `IoctlBlock`.
enum IoctlCommand : std::uint32_t {
    I_NREAD = 0x5301,    ///< Octets of data in the first message at the head.
    I_PUSH = 0x5302,     ///< Push a module by name.
    I_POP = 0x5303,      ///< Pop the top module.
    I_LOOK = 0x5304,     ///< The name of the top module.
    I_FLUSH = 0x5305,    ///< Flush the stream: FLUSHR, FLUSHW or FLUSHRW.
    I_SRDOPT = 0x5306,   ///< Set the read mode.
    I_GRDOPT = 0x5307,   ///< Get the read mode.
    I_STR = 0x5308,      ///< Send an ioctl of the user's to the modules and driver.
    I_SETSIG = 0x5309,   ///< Ask for SIGPOLL on the given events.
    I_GETSIG = 0x530A,   ///< The events asked for.
    I_FIND = 0x530B,     ///< Whether a module of that name is on the stream.
    I_LINK = 0x530C,     ///< Link another stream under this multiplexer; reaches the driver as M_IOCTL.
    I_UNLINK = 0x530D,   ///< Undo a link by its multiplexer id; reaches the driver as M_IOCTL.
    I_PLINK = 0x5316,    ///< A link that outlives the controlling stream: not offered; refused as I_STR too.
    I_PUNLINK = 0x5317,  ///< Its undoing: not offered; refused as I_STR too.
};

/// Whether a command belongs to the head alone, so that a user may not send it down as an I_STR.
constexpr bool is_head_command(std::uint32_t command) {
    return (command >= I_NREAD && command <= I_UNLINK) || command == I_PLINK || command == I_PUNLINK;
}

/// I_UNLINK of every link of the controlling stream.
inline constexpr std::int32_t MUXID_ALL = -1;

/// The first block of an M_IOCTL, M_IOCACK or M_IOCNAK. The data, if any, follows in `b_cont`.
struct IoctlBlock {
    be32 ioc_cmd;  ///< The command: the user's I_STR command, or I_LINK or I_UNLINK.
    be32 ioc_id;   ///< Chosen by the head; an answer with another id is not the answer.
    be32 ioc_uid;  ///< Who asked.
    be32 ioc_gid;
    sbe32 ioc_count;  ///< Octets of data in the request; in an M_IOCACK, octets of data to return.
    sbe32 ioc_error;  ///< In an M_IOCNAK or M_IOCACK: the error number for the user; 0 in an M_IOCNAK is EINVAL.
    sbe32 ioc_rval;   ///< In an M_IOCACK: the value the ioctl returns.
    std::uint8_t ioc_privileged;  ///< 1 when the caller is privileged.
    std::uint8_t reserved[3];
};
static_assert(WireRecord<IoctlBlock>);

/// The data of the I_LINK and I_UNLINK M_IOCTLs. It is made by the head and read by the multiplexer inside the host;
/// the queues never leave it.
struct LinkBlock {
    Queue* l_qtop;  ///< The multiplexer's write queue on the controlling stream.
    Queue* l_qbot;  ///< The write queue at the top of the stream linked below.
    sbe32 l_index;  ///< The multiplexer id of the link, unique among the links of the host.
};

/// The link block at the front of an I_LINK's or I_UNLINK's data; empty when the data is too short for one.
inline std::optional<LinkBlock> read_link_block(OctetSpan data) {
    if (data.size() < sizeof(LinkBlock)) return std::nullopt;
    LinkBlock block;
    std::memcpy(&block, data.data(), sizeof block);
    return block;
}

/// The options that a module sets on its stream head with M_SETOPTS.
struct StreamOptions {
    be32 so_flags;    ///< Which fields count: `StreamOption`s.
    be32 so_readopt;  ///< SO_READOPT: a read mode.
    be32 so_hiwat;    ///< SO_HIWAT: the head's read-side high-water mark.
    be32 so_lowat;    ///< SO_LOWAT: its low-water mark.
};
static_assert(WireRecord<StreamOptions>);

enum StreamOption : std::uint32_t {
    SO_READOPT = 0x0001,
    SO_HIWAT = 0x0010,
    SO_LOWAT = 0x0020,
    SO_NDELON = 0x0100,  ///< Old-style no-delay: recorded, with no effect on putmsg and getmsg.
    SO_NDELOFF = 0x0200,
};

/// Read modes (I_SRDOPT, SO_READOPT): one of the first three, with one of the protocol-message treatments.
enum ReadOption : std::uint32_t {
    RNORM = 0x0000,      ///< Byte stream.
    RMSGD = 0x0001,      ///< Message, discarding what a read does not take.
    RMSGN = 0x0002,      ///< Message, keeping what a read does not take.
    RPROTNORM = 0x0000,  ///< A read of a protocol message fails with EBADMSG.
    RPROTDAT = 0x0004,   ///< A read takes a protocol message's control part as data.
    RPROTDIS = 0x0008,   ///< A read drops a protocol message's control part.
};
inline constexpr std::uint32_t read_mode_mask = 0x0003;
inline constexpr std::uint32_t read_protocol_mask = 0x000C;

/// The events that I_SETSIG asks SIGPOLL for.
enum SignalEvent : std::uint32_t {
    S_INPUT = 0x0001,   ///< An ordinary message arrived.
    S_HIPRI = 0x0002,   ///< A high-priority message arrived.
    S_OUTPUT = 0x0004,  ///< The stream can take writes again.
    S_MSG = 0x0008,     ///< An M_SIG or M_PCSIG of SIGPOLL arrived.
    S_ERROR = 0x0010,   ///< An M_ERROR arrived.
    S_HANGUP = 0x0020,  ///< An M_HANGUP arrived.
    S_RDNORM = 0x0040,  ///< As S_INPUT.
};
inline constexpr std::uint32_t all_signal_events = 0x007F;

/// putmsg and getmsg flags, and getmsg's results.
enum MessageFlag : int {
    RS_HIPRI = 0x01,  ///< putmsg: send high priority; getmsg: take only a high-priority message, or one was taken.
    MORECTL = 0x01,   ///< getmsg: more of the control part waits.
    MOREDATA = 0x02,  ///< getmsg: more of the data part waits.
};

/// The most octets one putmsg carries in each part.
inline constexpr std::size_t max_control_part = 4096;
inline constexpr std::size_t max_data_part = 65536;

}  // namespace kesta::streams
