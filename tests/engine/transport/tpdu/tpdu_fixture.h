// What the TPDU tests share: the entity whose spec hook finds connections by DST-REF, and clean buffers.
#pragma once

#include <map>

#include "../../asn1/chains.h"
#include "../../kernel/buffer_fixture.h"
#include "engine/kernel/engine.h"
#include "engine/transport/tpdu/tpdu_decoder.h"
#include "support/octets.h"

namespace kesta::transport::test {

using asn1::test::chain_of;
using asn1::test::octets_of;
using kesta::test::hex;
using kesta::test::shown;

/// A connection as the spec hook reports it.
struct KnownConnection {
    std::uint8_t options = 0;
    bool altfmt = false;
};

/// The connections the test entity knows, by DST-REF; the hook answers with a pointer to the entry.
extern std::map<std::uint16_t, KnownConnection> connections;

/// Clean buffers, an entity current with an empty table of connections, and `GCCP` at a caller's value.
class TpduTest : public kernel::test::BufferTest {
protected:
    TpduTest();
    ~TpduTest() override;

    /// Decodes `octets` in fragments of `piece` octets.
    tabpdu_kind decode(OctetSpan octets, std::uint8_t mode, std::size_t piece = 1000);

    kernel::lecb entity{};
    int caller_context = 0;
    tpdu_dec record;
    BufferChain nsdu;
};

/// The octets of a chain built by a coder.
inline std::string built(const BufferChain& chain) {
    return shown(octets_of(chain));
}

}  // namespace kesta::transport::test
