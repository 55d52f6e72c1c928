// Decodes foreign octets as the NSDUs of every kind of connection, one TPDU after another, cut into fragments as the
// input's first octet says. Every TPDU of the input is decoded; whatever the result, nothing is read outside the
// buffer and every buffer comes back.
#include <cstdlib>

#include "../../asn1/chains.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_memory.h"
#include "engine/transport/tpdu/tpdu_codes.h"
#include "engine/transport/tpdu/tpdu_decoder.h"

namespace kesta::transport {
namespace {

/// Every DST-REF names a connection whose options are its low octet, so that one input reaches every state.
int any_connection(int code, void* argument) {
    static int context = 0;
    if (code != spec_find_connection) return 0;
    auto& request = *static_cast<specpar*>(argument);
    if ((request.dst_ref & 0x8000) != 0) return 0;
    request.sp_ctx = &context;
    request.sp_options = static_cast<std::uint8_t>(request.dst_ref);
    request.sp_altfmt = (request.dst_ref & 0x4000) != 0;
    return 0;
}

void run(OctetSpan input) {
    if (input.size() < 2) return;
    const std::size_t piece = input[0] % 32 + 1;
    const std::uint8_t mode = input[1];
    input = input.subspan(2);
    kernel::lecb entity{};
    entity.spec = any_connection;
    kernel::GLP = &entity;
    tpdu_dec record;
    BufferChain nsdu = asn1::test::chain_of(input, piece);
    for (int round = 0; nsdu && round < 256; ++round) {
        const tabpdu_kind kind = tdecode(nsdu, mode, record);
        kernel::osirelb(record.udata);
        if (kind == tabpdu_kind::malformed || kind == tabpdu_kind::protocol_error ||
            kind == tabpdu_kind::checksum_error)
            break;
    }
    kernel::osirelb(nsdu);
    kernel::GLP = nullptr;
}

}  // namespace
}  // namespace kesta::transport

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kesta::kernel::KmxInitMem();
    kesta::transport::run({data, size});
    kesta::kernel::OsiRelMem();
    return 0;
}
