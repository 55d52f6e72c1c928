// The STREAMS calls the daemon makes, behind one interface, so that its exchanges with the drivers can be played
// by a test. Every call answers -1 with errno set on failure, as libstreams does.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/octets.h"

namespace kesta::plumb {

/// Bits of a read's result: what of the message stays at the head.
inline constexpr int more_control_left = 0x01;
inline constexpr int more_data_left = 0x02;

/// One message read from a stream. A part that was not asked for, or that the message lacks, is empty.
struct ReceivedMessage {
    int result = -1;  ///< 0, MORECTL and MOREDATA for what stays at the head, or -1
    std::optional<Octets> control;
    std::optional<Octets> data;
    bool high_priority = false;
};

/// A loaded module of the host.
struct LoadedModule {
    int id = 0;
    std::string name;
};

class StreamCalls {
public:
    virtual ~StreamCalls() = default;

    virtual int open(const std::string& path) = 0;
    virtual int close(int stream) = 0;
    virtual int put(int stream, std::optional<OctetSpan> control, std::optional<OctetSpan> data,
                    bool high_priority = false) = 0;
    /// Reads the next message; a room of -1 leaves that part at the head. One that does not come in good time is
    /// a failure (ETIME), and so is the end of a hung-up stream (ENXIO).
    virtual ReceivedMessage get(int stream, int control_room, int data_room, bool high_priority_only = false) = 0;
    /// Whether a message waits at the head now.
    virtual bool pending(int stream) = 0;
    virtual int push(int stream, const std::string& module) = 0;
    virtual int pop(int stream) = 0;
    /// 1 when the module is on the stream, 0 when not.
    virtual int find(int stream, const std::string& module) = 0;
    /// Links `lower` under `upper`; the multiplexer id.
    virtual int link(int upper, int lower) = 0;
    /// An I_STR; `data` holds the answer's data on return.
    virtual int control(int stream, int command, int timeout_seconds, Octets& data) = 0;
    virtual std::optional<std::vector<LoadedModule>> modules() = 0;
    virtual int unload(const std::string& name) = 0;
};

/// The calls through libstreams, on the running host.
StreamCalls& host_streams();

}  // namespace kesta::plumb
