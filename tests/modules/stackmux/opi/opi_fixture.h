// What the tests of OPI streams share: the multiplexer with its programming interface, a transport SAP between the
// boundary entities for users to register on, and the registration that binds it.
#pragma once

#include <string>
#include <vector>

#include "engine/kernel/channel.h"
#include "engine/kernel/interaction.h"

#include "../multiplexer_fixture.h"
#include "support/octets.h"

namespace kesta::test {

/// The SAP's index. It is served below by the timer method alone, so that nothing answers what is sent on it.
inline constexpr int transport_sap = 91;

/// Installs the timer's SAP and the transport SAP; for `use_sap_tree`.
void install_transport_sap();

/// The default SAP tree, its lower SAPs served by the timer method alone, the one method the fixture has.
void default_tree_over_the_timer();

/// The provider side of a SAP sends an interaction up a channel, as the entity below would, and the engine runs:
/// `parameters` octets of parameters (zeros), and `data` octets in buffer 2.
void provider_sends(kernel::chcb* channel, kernel::CodeWord word, std::size_t parameters = 1, std::size_t data = 0);
/// The provider side opens a channel on the SAP and indicates a connection on it; the channel.
kernel::chcb* provider_indicates(int sap_index);

/// An access method under a test's SAPs that keeps the code word of every interaction the engine sends down to it,
/// in place from before the engine starts to the end of the test.
inline constexpr int recording_method = 9;
std::vector<kernel::CodeWord>& sent_down();
void install_recording_method();
void remove_recording_method();

/// The transport SAP's registration by index, taking incoming connections.
inline const Octets transport_registration =
    hex("88 00 41 41 00 00 00 00 00 20 00 01 00 11 00 00 00 00 00 5B 00 00 00 07 "
        "00 00 00 00");

/// The multiplexer with its real programming interface in place of the test's own.
class OpiStreamTest : public MultiplexerTest {
protected:
    OpiStreamTest();

    /// Sends the operator's "Start" with the four parameter octets a text command has at least.
    void start(UserStream& operator_stream);

    /// An operator registered and the engine started; the operator's stream keeps it running.
    UserStream started_operator();

    /// An `OPI_ERR` as it comes up: high priority, 12 octets.
    static std::string error_answer(std::uint16_t code, std::uint16_t event);
};

}  // namespace kesta::test
