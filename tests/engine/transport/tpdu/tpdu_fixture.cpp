/*
 * Answers the decoder's search for a connection from the table `connections`, through the entity's
 * spec hook, and gives back the chains a test leaves in `nsdu` and `record`.
 */
#include "tpdu_fixture.h"

namespace kesta::transport::test {

std::map<std::uint16_t, KnownConnection> connections;

namespace {

int find_connection(int code, void* argument) {
    if (code != spec_find_connection) return 0;
    auto& request = *static_cast<specpar*>(argument);
    auto found = connections.find(request.dst_ref);
    // An unknown reference also returns 0 and leaves the request as it came.
    if (found == connections.end()) return 0;
    // The pointer leads into the map, so it holds only while the entry stays there.
    request.sp_ctx = &found->second;
    request.sp_options = found->second.options;
    request.sp_altfmt = found->second.altfmt;
    return 0;
}

}  // namespace

TpduTest::TpduTest() {
    entity.spec = find_connection;
    kernel::GLP = &entity;
    kernel::GCCP = &caller_context;
    connections.clear();
}

TpduTest::~TpduTest() {
    kernel::osirelb(nsdu);
    kernel::osirelb(record.udata);
    kernel::osirelb(record.rest);
    kernel::GLP = nullptr;
    kernel::GCCP = nullptr;
}

tabpdu_kind TpduTest::decode(OctetSpan octets, std::uint8_t mode, std::size_t piece) {
    nsdu = chain_of(octets, piece);
    return tdecode(nsdu, mode, record);
}

}  // namespace kesta::transport::test
