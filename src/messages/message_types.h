// The kinds of STREAMS message, and the flags that some of them carry in their first octet.
#pragma once

#include <cstdint>

namespace kesta::streams {

/// What a message is, kept in its data block. Types from 0x80 up are high priority: they go ahead of every ordinary
/// message on a queue, and flow control never holds them back.
enum class MessageType : std::uint8_t {
    // Ordinary messages.
    M_DATA = 0x00,     ///< User data.
    M_PROTO = 0x01,    ///< A protocol primitive (TPI, NPI, DLPI, OPI) and, behind it, its data.
    M_BREAK = 0x08,    ///< A line break, to a driver.
    M_PASSFP = 0x09,   ///< A file pointer passed between streams.
    M_EVENT = 0x0A,    ///< An event trace.
    M_SIG = 0x0B,      ///< A signal for the user, queued behind the data before it.
    M_DELAY = 0x0C,    ///< A real-time pause, to a driver.
    M_CTL = 0x0D,      ///< Control between neighbouring modules; never from a user.
    M_IOCTL = 0x0E,    ///< An ioctl request; its first block is an `IoctlBlock`.
    M_SETOPTS = 0x10,  ///< Options for the stream head; its first block is a `StreamOptions`.
    M_RSE = 0x11,      ///< Reserved.
    // High-priority messages.
    M_IOCACK = 0x81,    ///< The positive answer to an M_IOCTL.
    M_IOCNAK = 0x82,    ///< The negative answer to an M_IOCTL.
    M_PCPROTO = 0x83,   ///< A high-priority protocol primitive.
    M_PCSIG = 0x84,     ///< A signal for the user, at once.
    M_READ = 0x85,      ///< A read at the head, told downwards.
    M_FLUSH = 0x86,     ///< Flush the queues; its first octet holds `FlushFlag`s.
    M_STOP = 0x87,      ///< Stop output at once.
    M_START = 0x88,     ///< Start output again.
    M_HANGUP = 0x89,    ///< The stream can no longer carry data upwards.
    M_ERROR = 0x8A,     ///< A fatal error: its first octet is the error number (an `ErrorCode`).
    M_COPYIN = 0x8B,    ///< Ask for the user's ioctl data.
    M_COPYOUT = 0x8C,   ///< Give the user ioctl data.
    M_IOCDATA = 0x8D,   ///< The answer to M_COPYIN or M_COPYOUT.
    M_PCRSE = 0x8E,     ///< Reserved.
    M_STOPI = 0x8F,     ///< Stop input at once.
    M_STARTI = 0x90,    ///< Start input again.
    M_PCEVENT = 0x91,   ///< A high-priority event trace.
    M_UNHANGUP = 0x92,  ///< The stream carries data upwards again.
};
using enum MessageType;

/// The lowest high-priority type.
inline constexpr std::uint8_t high_priority_types = 0x80;

constexpr bool is_high_priority(MessageType type) {
    return static_cast<std::uint8_t>(type) >= high_priority_types;
}

/// Whether `flushq` of data (as opposed to all messages) drops this type: data and protocol primitives.
constexpr bool is_data_message(MessageType type) {
    return type == M_DATA || type == M_PROTO || type == M_PCPROTO;
}

/// The first octet of an M_FLUSH: which side to flush. Modules test it bit by bit, so it is a plain enumeration.
enum FlushFlag : std::uint8_t {
    FLUSHR = 0x01,   ///< The read side.
    FLUSHW = 0x02,   ///< The write side.
    FLUSHRW = 0x03,  ///< Both.
};

}  // namespace kesta::streams
