// The daemon as an operator of the engine: it registers on an `oper` device, asks once whether the engine is
// started, and sends the configuration's command texts, each answered before the next goes.
#pragma once

#include <optional>
#include <string>

#include "base/endian.h"
#include "lib/config/statements.h"
#include "programs/stackplumbd/plumbing.h"

namespace kesta::plumb {

/// The control part of the daemon's messages on the operator stream: the programming interface's `msghdr` and two
/// further words.
struct OperatorHeader {
    be16 type{0x8800};  // MSG_OSIPI with MSG_EVENT
    be16 event;
    be16 bln1;
    be16 bln2;
    be16 pi1;
    be16 pi2;
    be16 word6;
    be16 word7;
};
static_assert(sizeof(OperatorHeader) == 16);

namespace operator_event {
inline constexpr std::uint16_t registration = 0x4161;
inline constexpr std::uint16_t registration_confirm = 0x8263;
inline constexpr std::uint16_t registration_refuse = 0x8862;
inline constexpr std::uint16_t started_query = 0x4222;
inline constexpr std::uint16_t started_answer = 0x8225;
inline constexpr std::uint16_t text = 0x4266;
}  // namespace operator_event

/// The help text of a refused command, when an answer's report records hold one (a text answer of code 14).
std::optional<std::string> refusal_in(OctetSpan records);

class OperatorChannel {
public:
    explicit OperatorChannel(Plumbing& plumbing) : plumbing_(plumbing) {}

    /// `operinit`: registers on a just-opened `oper` device; ends the daemon when refused.
    void register_on(DeviceEntry& entry);
    /// `sendtooper`: an `initoper` text is skipped when the engine was already started at the first query.
    void send(const std::string& text, const std::string& device, config::OperatorText kind);

private:
    /// `KestaStarted`.
    bool engine_started(const std::string& device);
    DeviceEntry& open_device(const std::string& device);
    void put(int stream, const OperatorHeader& header, std::optional<OctetSpan> data);
    void read_answers(int stream, const std::string& text);

    Plumbing& plumbing_;
    std::optional<bool> started_;  ///< `Opstarted`: asked once a run
};

}  // namespace kesta::plumb
