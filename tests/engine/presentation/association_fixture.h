// An engine with the real presentation entity between a scripted session entity (50) and a scripted ACSE user
// (80): a session SAP with two ACSE SAPs under it, "c" to call from and "s" to be called on, and the exchanges that
// set an association up from either side.
#pragma once

#include <array>
#include <initializer_list>

#include "base/octets.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/channel.h"
#include "engine/presentation/upward_builders.h"
#include "support/engine/engine_fixture.h"

namespace kesta::presentation::test {

inline constexpr int session_entity = 50;
inline constexpr int user = 80;
inline constexpr int session_sap = 150;
inline constexpr int calling_sap = 170;  ///< "c"
inline constexpr int called_sap = 171;   ///< "s"
inline constexpr int plain_sap = 172;    ///< "pl", plain presentation
inline constexpr int x410_sap = 173;     ///< "x410.1984.CONNECT-ID"
inline constexpr int simple_sap = 174;   ///< "se", ACSE with simple encoding
inline constexpr int rose_sap = 175;     ///< "ro", ROSE

/// Contexts 1 = ACSE (2.2.1.0.1) and 3 = 1.0.9506.2.1, both in the basic encoding rules, names inline.
extern const Octets proposal;
/// The application context name 1.0.9506.2.3.
extern const Octets context_name;
/// The CP of that proposal up to its AARQ, the AARQ, the CPA accepting it up to the AARE, and the AARE.
extern const Octets cp_head;
extern const Octets aarq;
extern const Octets cpa_head;
extern const Octets aare;

/// The session functional units of version 2 and of version 1, with duplex.
inline constexpr std::array<std::uint8_t, 2> version2_units{0x80, 0x02};
inline constexpr std::array<std::uint8_t, 2> version1_units{0x40, 0x02};
/// Version 2 with typed data, which context management needs.
inline constexpr std::array<std::uint8_t, 2> managed_units{0x84, 0x02};

Octets operator+(Octets a, const Octets& b);
/// A chain of one buffer per segment.
kernel::BufferChain segments(std::initializer_list<Octets> parts);
/// The parameters of an S-CONNECT indication or confirmation with these functional units.
Octets session_connect_parameters(std::array<std::uint8_t, 2> units);

class AssociationEngine : public kernel::test::EngineTest {
protected:
    /// Assembles and starts the engine.
    void assemble();
    /// The A-ASSOCIATE request of the user, with the proposal and the application context name.
    static AssociationBlock request_block(std::array<std::uint8_t, 2> units);
    /// Sends an A-ASSOCIATE request down a new channel of the calling SAP.
    kernel::chcb* associate(std::array<std::uint8_t, 2> units = version2_units, const Octets& list = proposal,
                            int sap = calling_sap);
    /// Sends an S-CONNECT indication carrying `cp` up a new channel of the session SAP.
    kernel::chcb* indicate(const Octets& cp, std::array<std::uint8_t, 2> units = version2_units);
    /// The user's answer on the channel of an indication: it accepts both contexts.
    void accept(kernel::chcb* channel, std::array<std::uint8_t, 2> units = version2_units);
    /// Sets up an association from this side, the peer accepting; returns the user's channel, and keeps the
    /// session's in `session_down`.
    kernel::chcb* associated(std::array<std::uint8_t, 2> units = version2_units, int sap = calling_sap);
    /// The same with the context management functional unit (and the typed data it needs), which the peer's CPA
    /// accepts; null when the confirmation does not reach the user.
    kernel::chcb* associated_with_context_management(int sap = calling_sap);

    kernel::chcb* session_down = nullptr;
};

}  // namespace kesta::presentation::test
