// What the ASN.1 tests share: the entity the decoder runs for, its trace lines, and buffers cut into fragments.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../kernel/buffer_fixture.h"
#include "chains.h"
#include "engine/asn1/coder_call.h"
#include "engine/asn1/decoder.h"
#include "engine/asn1/decoder_exits.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/entity.h"

namespace kesta::asn1::test {

using kernel::BufferChain;

/// The entity the decoder calls back into.
struct TestEntity {
    /// The entity's record, current (`GLP`) during each test.
    kernel::lecb record{};
    /// Switches the entity's trace flag.
    void trace(bool on);
    /// Answers exit calls; null accepts every value.
    std::function<std::int32_t(std::uint32_t exit, void* place, std::uint32_t row)> exit;
    bool refuses_memory = false;
    /// The memory given out for linked elements, freed with the test.
    std::vector<std::unique_ptr<std::uint8_t[]>> memory;
    /// The text of each trace record.
    std::vector<std::string> lines;
};
extern TestEntity entity;

/// Clean buffers, a fresh entity, and trace records collected into `entity.lines`.
class Asn1Test : public kernel::test::BufferTest {
protected:
    Asn1Test();
    ~Asn1Test() override;
};

/// Whether a generated decoder given no input answers so and leaves its outputs alone: the output that `field`
/// picks out, set beforehand, keeps its value.
template <class Outputs, class Decoder, class Field>
bool leaves_outputs_alone(Decoder decoder, Field field) {
    constexpr int marked = 9;
    Outputs outputs{};
    field(outputs) = marked;
    BufferChain nothing;
    const Decoded result = decoder(nothing, outputs);
    return result.status == DecodeStatus::no_input && result.error == AsnError::asneOVRBOUND &&
           field(outputs) == marked;
}

/// A buffer holding `octets` in fragments of `piece` octets each.
inline BufferChain fragmented(OctetSpan octets, std::size_t piece) {
    return chain_of(octets, piece);
}

}  // namespace kesta::asn1::test
