// Feeds what a peer sends through the real presentation entity: a CP of an S-CONNECT indication (answered by the
// user when it gets through), a CPA or CPR answering an association request, or the user data of a session
// indication on an established association. Whatever the octets, the engine must not stop, and nothing it holds may
// leak or be released twice.
#include <array>
#include <cstdlib>

#include "association_fixture.h"
#include "engine/kernel/transfer.h"
#include "support/fuzz_findings/fuzz_findings.h"
#include "support/octets.h"

namespace kesta::presentation::test {
namespace {

/// The session indications that carry a peer's PPDU or APDU in the data phase.
constexpr std::array<kernel::CodeWord, 9> data_phase_codes{0x1202, 0x1219, 0x1205, 0x1806, 0x121D,
                                                           0x1403, 0x121B, 0x1212, 0x120A};

class Harness : public AssociationEngine {
public:
    void TestBody() override {}

    void feed(OctetSpan input) {
        assemble();
        const std::uint8_t selector = input[0];
        const Octets ppdu(input.begin() + 1, input.end());
        const auto units = (selector & 0x80) != 0 ? version1_units : version2_units;
        switch (selector & 0x03) {
        case 0: connect_indication(ppdu, units); break;
        case 1: answer(ppdu, units, 0x1201, session_connect_parameters(units)); break;
        case 2: answer(ppdu, units, 0x1804, Octets{0, static_cast<std::uint8_t>(selector >> 2 & 0x03)}); break;
        default: data_phase(ppdu, units, data_phase_codes[(selector >> 2) % data_phase_codes.size()]); break;
        }
        if (stops != 0) std::abort();
    }

private:
    void connect_indication(const Octets& cp, std::array<std::uint8_t, 2> units) {
        indicate(cp, units);
        if (!left.empty() && left[0].code == 0x1100) accept(left[0].channel, units);
    }
    void answer(const Octets& ppdu, std::array<std::uint8_t, 2> units, kernel::CodeWord code,
                const Octets& parameters) {
        associate(units);
        if (deliveries.empty()) return;
        act_as(session_entity);
        kernel::osixfer(interaction_of(code, parameters, {}, segments({ppdu})), deliveries.back().channel);
        run();
    }
    /// The first octet of `data` chooses the SAP (bit 0: ROSE), whether the data ends the session data unit (bit
    /// 1 clear), with bit 4 the resynchronisation type 0x80 to 0x83 (bits 2 and 3), with bit 5 an association
    /// with context management, and with bit 6 one whose user has proposed an alteration, so that the peer's AC,
    /// ACA and RS are decoded whole; the PPDU follows it. The same PPDU comes twice, so that pieces and parts meet
    /// what the first left.
    void data_phase(const Octets& data, std::array<std::uint8_t, 2> units, kernel::CodeWord code) {
        const std::uint8_t flags = data.empty() ? 0 : data[0];
        const Octets ppdu(data.begin() + (data.empty() ? 0 : 1), data.end());
        const int sap = (flags & 0x01) != 0 ? rose_sap : calling_sap;
        if ((flags & 0x60) == 0) {
            if (associated(units, sap) == nullptr) return;
        } else {
            kernel::chcb* up = associated_with_context_management(sap);
            if (up == nullptr) return;
            if ((flags & 0x40) != 0 && !propose_alteration(up)) return;
        }
        Octets parameters(2, 0);
        if ((flags & 0x10) != 0) parameters[1] = static_cast<std::uint8_t>(0x80 | (flags >> 2 & 0x03));
        for (int time = 0; time < 2 && session_down != nullptr; ++time) {
            BufferChain chain = segments({ppdu});
            if (chain) chain->pri1 = (flags & 0x02) != 0 && time == 0 ? 0 : 1;  // the end of the session data unit
            act_as(session_entity);
            kernel::osixfer(interaction_of(code, parameters, {}, std::move(chain)), session_down);
            run();
            if (!left.empty() && (left.back().code & 0x0400) != 0) break;
        }
    }

    /// The user's AC: context 5 added, contexts 3 and 300 deleted; an ACA is then awaited.
    bool propose_alteration(kernel::chcb* up) {
        Octets parameters(8, 0);
        parameters[4] = 0x03;
        act_as(user);
        kernel::osixfer(interaction_of(0x221d, parameters,
                                       segments({kesta::test::hex("0D 00 00 05 80 04 52 01 00 01 00 02 51 01"),
                                                 kesta::test::hex("00 03 01 2c")})),
                        up);
        run();
        const bool sent = !deliveries.empty() && deliveries.back().code == 0x220d;
        deliveries.clear();
        return sent;
    }
};

}  // namespace
}  // namespace kesta::presentation::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kesta::test::abort_on_failed_expectations();
    if (size == 0) return 0;
    kesta::presentation::test::Harness harness;
    harness.feed({data, size});
    return 0;
}
