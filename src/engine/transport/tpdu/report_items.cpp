/*
 * Writes a connection's identity, TPDU size, references, status, cause and counters as tagged
 * items through the kernel's report writer. The functions keep no state of their own: what is not
 * passed in comes from the kernel's current entity and its status and cause words, so they must be
 * called while those still describe the connection reported.
 */
#include "engine/transport/tpdu/report_items.h"

#include <algorithm>
#include <array>

#include "base/endian.h"
#include "engine/admin/administration.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_words.h"
#include "engine/kernel/report_writer.h"

namespace kesta::transport {
namespace {

namespace tag {
constexpr int entity = 0x8105;
constexpr int connection = 0x8103;
constexpr int channel = 0x8104;
constexpr int sap = 0x8108;
constexpr int tsel = 0x8605;
constexpr int nsap = 0x8604;
constexpr int tpdu_size = 0x0103;
constexpr int reference = 0x0600;
constexpr int status = 0x0508;
constexpr int cause = 0x0502;
}  // namespace tag

/// An address item: the length octet and the address.
void address_item(int item_tag, OctetSpan address) {
    // Room for the length octet and the 255 octets it can count; a longer address is cut to 255,
    // so the length always matches what follows.
    std::array<std::uint8_t, 256> item{};
    const std::size_t length = std::min<std::size_t>(address.size(), UINT8_MAX);
    item[0] = static_cast<std::uint8_t>(length);
    std::copy_n(address.begin(), length, item.begin() + 1);
    kernel::osibbstr(item_tag, OctetSpan{item}.first(length + 1));
}

}  // namespace

// The order of the items carries meaning, since tags repeat: the user's SAP and channel come
// before the network's, and each local address before the remote one.
std::int32_t tmbid(const ConnectionIdentity& identity) {
    // Without a current entity the number is written as 0, which keeps the item in its place.
    kernel::osibint(tag::entity, kernel::GLP != nullptr ? kernel::GLP->entity_number : 0);
    kernel::osibint(tag::connection, identity.connection);
    kernel::osibint(tag::channel, identity.user_channel);
    kernel::osibint(tag::sap, identity.user_sap);
    address_item(tag::tsel, identity.local_tsel);
    address_item(tag::tsel, identity.remote_tsel);
    kernel::osibint(tag::sap, identity.network_sap);
    address_item(tag::nsap, identity.local_nsap);
    address_item(tag::nsap, identity.remote_nsap);
    kernel::osibint(tag::connection, identity.network_connection);
    kernel::osibint(tag::channel, identity.network_channel);
    return identity.connection;
}

std::int32_t tmbpi(std::int32_t tpdu_size, std::uint16_t local_reference, std::uint16_t remote_reference) {
    kernel::osibint(tag::tpdu_size, tpdu_size);
    // References go out as two octets, high one first: 0x1234 is written as 12 34.
    kernel::osibbstr(tag::reference, octets_of(be16{local_reference}));
    kernel::osibbstr(tag::reference, octets_of(be16{remote_reference}));
    kernel::osiblong(tag::status, static_cast<std::int64_t>(kernel::tstatus));
    return tpdu_size;
}

std::int32_t tmbdi(std::int32_t value) {
    kernel::osiblong(tag::cause, static_cast<std::int64_t>(kernel::tcause));
    return value;
}

kernel::xcb* tmbsi(kernel::xcb* context) {
    // A null context adds no items and is handed back as null.
    if (context != nullptr) admin::admcntr(context->counters, false);
    return context;
}

}  // namespace kesta::transport
