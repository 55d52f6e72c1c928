// The operator channel: operators (the daemon on `/dev/stackmux0`, the console and the echo program on the clone
// node) send text and binary commands to the engine and receive its answers and spontaneous reports.
//
// An operator is an OPI registration of the operator kind; the OPI code creates, locates and releases it, and calls
// the handlers here. The operator channel lends the report writer its buffer and receives every finished report
// message back through `binexit`, which hands it to the operators that take it.
#pragma once

#include <cstdint>
#include <memory>

#include "base/octets.h"
#include "modules/stackmux/stream_blocks.h"
#include "platform/streams/message_block.h"

namespace kesta::stackmux {

/// A buffer the report writer or the text interpreter writes into: a STREAMS message when one could be had, else
/// the fallback allocated once at start.
struct OperatorBuffer {
    streams::Message current;
    std::unique_ptr<std::uint8_t[]> fallback;
    std::uint8_t* write_pointer = nullptr;
    std::uint32_t size = 0;
    std::uint32_t room = 0;
};

/// The operator control block `OPRCB`: the block of the operator minor and the channel's global fields.
struct OperatorChannel {
    AdmCb block;
    std::uint32_t maximum_incoming = 127;  ///< For a modify request.
    std::uint32_t send_limit = 512;        ///< Messages an operator's stream head may hold.
    std::uint32_t maximum_operators = 12;
    std::uint32_t operator_count = 0;
    AdmCb* first_operator = nullptr;
    AdmCb* last_operator = nullptr;
    AdmCb* current_operator = nullptr;  ///< Whose command executes; the block itself when none.
    streams::Message in_delivery;
    std::uint16_t capability_bits = 16;
    std::uint16_t event_in_delivery = 0;
    std::uint16_t length_in_delivery = 0;
    std::uint16_t answer_copy_count = 0;  ///< Operators that take copies of others' answers.
    std::uint16_t report_count = 0;       ///< Operators that take spontaneous reports.
    OperatorBuffer report_buffer;
    /// The longest help text a refused command is answered with.
    std::size_t text_room = 1024;
};

extern OperatorChannel OPRCB;

/// Operator events.
namespace operator_event {
inline constexpr std::uint16_t registration = 0x4161;
inline constexpr std::uint16_t mode_change = 0x4263;
inline constexpr std::uint16_t status = 0x4265;
inline constexpr std::uint16_t text_command = 0x4266;
inline constexpr std::uint16_t binary_command = 0x4267;
inline constexpr std::uint16_t registered = 0x8263;
inline constexpr std::uint16_t registration_refused = 0x8862;
inline constexpr std::uint16_t mode_changed = 0x8264;
inline constexpr std::uint16_t mode_refused = 0x8265;
inline constexpr std::uint16_t status_answer = 0x8268;
inline constexpr std::uint16_t status_refused = 0x8269;
inline constexpr std::uint16_t report = 0x826D;
}  // namespace operator_event

/// Refusals of a mode setting.
namespace operator_error {
inline constexpr int not_allowed_here = 111;  ///< Capabilities on a registration that may not have them.
inline constexpr int bad_capability = 112;
}  // namespace operator_error

/// At module start: the block, its buffers, the first report buffer lent to the writer. False when the buffers
/// cannot be had.
bool OsiOpInit();
/// At module unload: frees the buffers.
void OsiOpRelease();

/// Registration, mode change and status of an operator, with the error the OPI's state check found (0 none);
/// answers and returns 3.
int OsiOpRq(streams::Message message, AdmCb& context, int error);
/// A text or binary command; returns 3.
int OsiOpMsgRq(streams::Message message, AdmCb& context);

/// Stores an operator's mode: 0, or a refusal of `operator_error`.
int OsiOpModSet(AdmCb& context, std::uint32_t capability, std::uint32_t mode);
void OsiOpModUnset(AdmCb& context);
/// Adds an operator registration to the list, and takes it off.
void OsiLinkOper(AdmCb& context);
void OsiUnlinkOper(AdmCb& context);

/// The report writer's exit: one finished report message in the lent buffer.
void binexit(OctetSpan message);

}  // namespace kesta::stackmux
