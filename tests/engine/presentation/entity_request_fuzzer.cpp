// Feeds a user's requests and responses to the real presentation entity in each state of a connection: none yet,
// connect requested, connect indicated and data transfer. Each request is a code, its parameter octets and two
// chains of segments whose descriptors the input chooses. Whatever comes, the engine must not stop, and nothing it
// holds may leak or be released twice.
#include <array>
#include <cstdlib>
#include <optional>

#include "association_fixture.h"
#include "base/octet_reader.h"
#include "engine/kernel/transfer.h"
#include "engine/presentation/chain_editing.h"
#include "support/fuzz_findings/fuzz_findings.h"
#include "support/octets.h"

namespace kesta::presentation::test {
namespace {

/// The code words users send down, by primitive number (`PstPrimitive`), then the registry commands.
constexpr std::array<kernel::CodeWord, 40> down_codes{
    0x2100, 0x2201, 0x2202, 0x2403, 0x2804, 0x2205, 0x2806, 0x2207, 0x2208, 0x2209, 0x220A, 0x220B, 0x220C, 0x220D,
    0x220E, 0x220F, 0x2210, 0x2211, 0x2212, 0x2213, 0x2214, 0x2215, 0x2216, 0x2217, 0x2218, 0x2219, 0x221A, 0x221B,
    0x221C, 0x221D, 0x221E, 0x221F, 0x2420, 0x22A1, 0x22A2, 0x22A3, 0x22A4, 0x2030, 0x2031, 0x2032};
constexpr kernel::CodeWord x410_bit = 0x40;
constexpr kernel::CodeWord ready_bit = 0x80;
constexpr kernel::CodeWord ends = 0x0C00;

/// A chain of up to three segments read from the input: a count, then per segment its descriptor, context and
/// length octets and its octets.
std::optional<BufferChain> read_chain(OctetReader& in) {
    const auto count = in.u8();
    if (!count) return std::nullopt;
    std::vector<BufferChain> buffers;
    for (int n = 0; n < *count % 4; ++n) {
        const auto descriptor = in.u16();
        const auto context = in.u8();
        const auto octets = in.length_prefixed();
        if (!descriptor || !context || !octets) return std::nullopt;
        BufferChain buffer;
        if (make_buffer(buffer, *octets) != kernel::BufferStatus::done || !buffer) continue;
        buffer->pri1 = *descriptor;
        buffer->pri2 = *context;
        buffers.push_back(std::move(buffer));
    }
    return put_together(std::move(buffers));
}

class Harness : public AssociationEngine {
public:
    void TestBody() override {}

    void feed(OctetSpan input) {
        assemble();
        OctetReader in{input};
        kernel::chcb* up = into_state(*in.u8());
        while (up != nullptr && !in.empty()) up = request(in, up);
        if (stops != 0) std::abort();
    }

private:
    /// The user's channel of a connection brought into the state the input asks for. In data transfer, bit 3
    /// gives the association context management, and then bit 4 lets the peer propose an alteration and bit 5
    /// answers one of the user's, so that alteration responses and P-READY-ALTER meet their states.
    kernel::chcb* into_state(std::uint8_t state) {
        const auto units = (state & 0x80) != 0 ? version1_units : version2_units;
        const int sap = (state & 0x04) != 0 ? rose_sap : calling_sap;
        switch (state & 0x03) {
        case 0: act_as(user); return open_channel(calling_sap, user, kernel::SapSide::user);
        case 1: return associate(units, proposal, sap);
        case 2: indicate(cp_head + aarq, units); return left.empty() ? nullptr : left[0].channel;
        default: break;
        }
        if ((state & 0x08) == 0) return associated(units, sap);
        kernel::chcb* up = associated_with_context_management(sap);
        if (up == nullptr) return nullptr;
        if ((state & 0x20) != 0) {
            // Contexts 3 and 300 proposed for deletion; the ACA keeps 300 and brings user data.
            Octets parameters(8, 0);
            parameters[4] = 0x01;
            act_as(user);
            kernel::osixfer(interaction_of(0x221d, parameters, segments({kesta::test::hex("00 03 01 2c")})), up);
            run();
            typed_data(kesta::test::hex("a1 14 a1 06 02 01 00 02 01 01 61 0a 30 08 02 01 01 a0 03 02 01 07"));
        }
        if ((state & 0x10) != 0) typed_data(kesta::test::hex("a0 05 a1 03 02 01 03"));
        return up;
    }

    /// Typed data from the peer, complete in one indication.
    void typed_data(const Octets& data) {
        BufferChain chain = chain_of(data);
        if (!chain || session_down == nullptr) return;
        chain->pri1 = 1;
        act_as(session_entity);
        kernel::xferb(session_down, {}, std::move(chain), 0, 0x1219);
        run();
    }

    /// One request on the channel; the channel, or none once the connection has ended.
    kernel::chcb* request(OctetReader& in, kernel::chcb* up) {
        const auto code_octet = in.u8();
        const auto parameters = in.length_prefixed();
        if (!code_octet || !parameters) return nullptr;
        auto chain1 = read_chain(in);
        auto chain2 = read_chain(in);
        if (!chain1 || !chain2) return nullptr;
        kernel::CodeWord code = down_codes[*code_octet % down_codes.size()];
        const bool registry_command = code >= 0x2030 && code <= 0x2032;
        if ((*code_octet & 0x40) != 0 && !registry_command) code |= x410_bit;
        if ((*code_octet & 0x80) != 0 && (code & 0x0200) != 0) code |= ready_bit;
        const std::size_t left_before = left.size();
        act_as(user);
        if (registry_command) {
            kernel::osiyfer(interaction_of(code, *parameters, std::move(*chain1), std::move(*chain2)), calling_sap);
            run();
            return up;
        }
        kernel::osixfer(interaction_of(code, *parameters, std::move(*chain1), std::move(*chain2)), up);
        run();
        if ((code & ends) != 0) return nullptr;
        for (std::size_t at = left_before; at < left.size(); ++at)
            if (left[at].channel == up && (left[at].code & ends) != 0) return nullptr;
        return up;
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
