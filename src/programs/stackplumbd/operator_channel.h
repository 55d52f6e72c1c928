// The daemon as an operator of the engine: it registers on an `oper` device, asks once whether the engine is
// started, and sends the configuration's command texts, each answered before the next goes.
#pragma once

#include <optional>
#include <string>

#include "base/endian.h"
#include "kesta/opi.h"
#include "lib/config/statements.h"
#include "messages/opi_header.h"
#include "programs/stackplumbd/plumbing.h"

namespace kesta::plumb {

/// The control part of the daemon's messages on the operator stream: the programming interface's header and two
/// further words (for the registration, the mode mask and the mode).
struct OperatorMessage {
    opi::MessageHeader header;
    be16 word6;
    be16 word7;
};
static_assert(sizeof(OperatorMessage) == 16);

namespace operator_event {
inline constexpr std::uint16_t registration = OPI_OPERATOR_REGISTER;
inline constexpr std::uint16_t registration_confirm = 0x8263;
inline constexpr std::uint16_t registration_refuse = 0x8862;
inline constexpr std::uint16_t started_query = OPI_STARTED_QUERY;
inline constexpr std::uint16_t started_answer = OPI_STARTED;
inline constexpr std::uint16_t text = OPI_OPERATOR_TEXT;
}  // namespace operator_event

/// An event message of the daemon's, all words but the event zero.
OperatorMessage operator_message(std::uint16_t event);

/// Why a command was refused, when an answer's report records say so: the help text of a text answer of code 14,
/// or what one of the kernel's refusal codes means.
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
    /// The open operator device of this name: any other ends the daemon.
    DeviceEntry& open_device(const std::string& device);
    void put(int stream, const OperatorMessage& message, std::optional<OctetSpan> data);
    void read_answers(int stream, const std::string& text);

    Plumbing& plumbing_;
    std::optional<bool> started_;  ///< `Opstarted`: asked once a run
};

}  // namespace kesta::plumb
