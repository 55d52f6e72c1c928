/*
 * Turns a frame into one contiguous packet and back: the encoder derives both part lengths from
 * the parts it is given, and the parser accepts a packet only when those lengths account for all
 * of it.
 */
#include "platform/client/frames.h"

#include "base/octet_reader.h"
#include "base/octet_writer.h"

namespace kesta::host_link {

Octets encode_frame(const FrameHeader& header, std::optional<OctetSpan> control, std::optional<OctetSpan> data) {
    FrameHeader sent = header;
    // An empty part is sent as length 0 and an absent one as -1, so the reader can tell them
    // apart; lengths the caller set are overwritten.
    sent.control_length = control ? static_cast<std::int32_t>(control->size()) : -1;
    sent.data_length = data ? static_cast<std::int32_t>(data->size()) : -1;
    Octets packet;
    packet.reserve(sizeof sent + (control ? control->size() : 0) + (data ? data->size() : 0));
    OctetWriter writer{packet};
    writer.record(sent);
    if (control) writer.octets(*control);
    if (data) writer.octets(*data);
    return packet;
}

std::optional<FrameView> parse_frame(OctetSpan packet) {
    OctetReader reader{packet};
    auto header = reader.record<FrameHeader>();
    if (!header) return std::nullopt;
    FrameView frame{*header, {}, {}};
    // The outer optional is empty for a malformed length, the inner one for an absent part.
    auto take_part = [&](std::int32_t length, std::size_t limit) -> std::optional<std::optional<OctetSpan>> {
        if (length == -1) return std::optional<OctetSpan>{};
        if (length < 0 || static_cast<std::size_t>(length) > limit) return std::nullopt;
        auto octets = reader.take(static_cast<std::size_t>(length));
        if (!octets) return std::nullopt;
        return std::optional<OctetSpan>{*octets};
    };
    auto control = take_part(header->control_length, max_control);
    auto data = control ? take_part(header->data_length, max_data) : std::nullopt;
    // Octets left over also reject the packet: with control length 4 and data length -1, only 36 +
    // 4 = 40 octets pass.
    if (!control || !data || !reader.empty()) return std::nullopt;
    frame.control = *control;
    frame.data = *data;
    return frame;
}

}  // namespace kesta::host_link
