// The mailbox transport on a stream of the engine's clone node: mailbox messages go down as STREAMS messages, and
// the driver's answers come back as mailbox events. Two forms exist: the operator form, which turns registration
// and text commands into the operator channel's requests, and the packet form, which carries the mailbox event
// itself behind two 32-bit identifiers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/octets.h"
#include "lib/cmd/user_buffers.h"

namespace kesta::cmd {

/// Mailbox events.
namespace mailbox_event {
inline constexpr std::uint16_t packet_register = 0xEF00;
inline constexpr std::uint16_t packet_deregister = 0xEF02;
inline constexpr std::uint16_t register_operator = 0xEF10;
inline constexpr std::uint16_t end = 0xEF13;
inline constexpr std::uint16_t text_command = 0xEF15;
inline constexpr std::uint16_t packet_registered = 0xFF01;
inline constexpr std::uint16_t packet_refused = 0xFF03;
inline constexpr std::uint16_t registered = 0xFF11;
inline constexpr std::uint16_t answer = 0xFF1D;
inline constexpr std::uint16_t refused = 0xFF1E;
inline constexpr std::uint16_t nothing = 254;    ///< nothing came in time (device), or end of file (pipe)
inline constexpr std::uint16_t timed_out = 255;  ///< the time limit of a pipe wait expired
}  // namespace mailbox_event

/// The five words of a packet-form registration.
struct PacketRegistration {
    std::uint32_t flags = 0, w1 = 0, w2 = 0, w3 = 0, w4 = 0;
};

/// One mailbox message to write.
struct MailboxMessage {
    int form = 0;                 ///< 0 the operator form; otherwise the packet form (device) or the form octet
    std::string_view reply_name;  ///< where the peer answers (named pipes)
    std::uint32_t first_id = 0;   ///< the peer's handle of the connection
    std::uint32_t second_id = 0;  ///< the writer's process word
    std::uint16_t event = 0;
    OctetSpan parameters;  ///< at most 128 octets in the packet form
    usrbufT* list1 = nullptr;
    usrbufT* list2 = nullptr;
    PacketRegistration registration;  ///< for 0xEF00
};

/// What a read found, besides its buffers.
struct MailboxReceipt {
    int form = 0;        ///< 1 a packet-form answer, 0 an operator answer (pipes: the form octet)
    std::string sender;  ///< the peer's reply mailbox, empty on the device
    std::uint32_t first_id = 0;
    std::uint32_t second_id = 0;
    std::uint16_t event = 0;
    std::uint16_t parameter_length = 0;
    MutableOctetSpan parameters;  ///< the caller's room for them; empty discards them
};

/// `x_mbx_init`: records `osixrel` for memory kind 11; failure 0xF101/0.
int x_mbx_init();
int x_mbx_end();

/// `x_getusrbuf`: size 0 a descriptor without buffer (type 15); 1 to 8192 one with a local buffer (type 2).
usrbufT* x_getusrbuf(std::int32_t size);
/// `x_relusrbuf`: gives back every descriptor of the list, with the local buffers and chains it holds.
int x_relusrbuf(usrbufT* list);

/// `oxmbow`: opens the node named by the mailbox name, non-blocking, and adds it to the poll set of at most ten.
int oxmbow(std::string_view name, int* descriptor);
/// `oxmbor`, `oxmbdl`: the answers come on the same stream, so there is nothing to do.
int oxmbor(std::string_view name, int* descriptor);
int oxmbdl(std::string_view name, int descriptor);
/// `oxmbcm`: the answer mailbox is the command mailbox's stream.
int oxmbcm(int* answer_descriptor, int descriptor);
/// `oxmbcl`: closes a stream of the poll set; one not in it is left alone.
int oxmbcl(std::string_view name, int descriptor);

/// `ox_sigon`: with exactly one mailbox open, `handler` takes SIGPOLL and new mailboxes raise it on input.
int ox_sigon(void (*handler)(int));
/// `ox_sigoff`: ignores SIGPOLL; answers the number of open mailboxes.
int ox_sigoff();
/// `poll_event`: the returned events of the last mailbox found ready.
short last_poll_events();

/// `usrmsgb`: the text of the last write this transport refused for its buffer's memory type.
const std::string& usrmsgb();

/// `oxmbuw`: writes one message, in the operator form for form 0, else in the packet form.
int oxmbuw(int* descriptor, const MailboxMessage& message);
/// `axmbuw`: the operator-form writer; a nonzero form fails with 0xFC09/0xE105.
int axmbuw(int* descriptor, const MailboxMessage& message);

/// `oxmbur`: waits for and reads one message. A descriptor of 0 waits on the whole poll set and stores the one
/// that became ready. A read that finds nothing in time answers 0 with event 254. A null list pointer discards
/// the data of that list.
int oxmbur(int* descriptor, MailboxReceipt& receipt, usrbufT** list1, usrbufT** list2);

}  // namespace kesta::cmd
