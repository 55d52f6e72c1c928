// The connectionless transport over CLNP (ISO 8602): a T-UNITDATA request becomes one UD TPDU in one NSDU, and a
// received UD one T-UNITDATA indication to the transport SAP its called TSAP-ID names. No connection takes part;
// every UD that cannot be delivered is dropped without a word.
#include <utility>

#include "base/octet_reader.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "engine/service/buffer_octets.h"
#include "engine/service/interaction_builder.h"
#include "engine/service/transport_primitives.h"
#include "engine/transport/class4/handlers.h"
#include "engine/transport/tpdu/checksum.h"
#include "engine/transport/tpdu/tpdu_codes.h"

namespace kesta::transport::class4 {
namespace {

using namespace kernel;
namespace tp = kesta::service::transport_primitive;

/// SAP option octet 0 of a class 4 transport SAP: T-UNITDATA requests are admitted.
constexpr std::uint8_t unitdata_admitted = 0x01;
/// Bits of a T-UNITDATA request's option octet that ask for the checksum.
constexpr std::uint8_t checksum_wanted = 0x28;
/// The bit of the option octet that never reaches the network layer.
constexpr std::uint8_t transport_only = 0x40;
/// The mark of the indication's QoS value for a UD that carried a checksum.
constexpr std::uint8_t checksummed = 0x40;

/// The child SAP of the arrival SAP for a selector; -1 when none.
int transport_sap_for(OctetSpan tsel) {
    std::array<std::uint8_t, 1 + tsap_id_limit> prefixed{};
    prefixed[0] = static_cast<std::uint8_t>(tsel.size());
    std::copy(tsel.begin(), tsel.end(), prefixed.begin() + 1);
    return osibuild(static_cast<int>(arrival().sap_word & 0xFF), prefixed.data());
}

/// What the variable part of a UD names.
struct UnitdataHeader {
    int destination = -1;
    CountedOctets<32> calling;
    CountedOctets<32> local;
    bool checksum = false;
};

/// Reads the variable part; empty for a UD that is to be dropped.
std::optional<UnitdataHeader> read_header(OctetSpan variable) {
    UnitdataHeader header;
    header.destination = transport_sap_for({});
    OctetReader in{variable};
    while (!in.empty()) {
        const auto code = in.u8();
        const auto value = in.length_prefixed();
        if (!code || !value) return std::nullopt;
        if (value->empty()) continue;
        switch (*code) {
        case parameter::calling_tsap:
            if (!header.calling.assign(*value)) return std::nullopt;
            break;
        case parameter::called_tsap: {
            if (value->size() > tsap_id_limit) return std::nullopt;
            header.destination = transport_sap_for(*value);
            if (header.destination == -1) return std::nullopt;
            if (sap_at(header.destination)->has(selector_flag::wildcard)) (void)header.local.assign(*value);
            break;
        }
        case parameter::checksum:
            if (value->size() != 2 || header.checksum) return std::nullopt;
            header.checksum = true;
            break;
        default: return std::nullopt;
        }
    }
    if (header.destination == -1) return std::nullopt;
    return header;
}

}  // namespace

void trclrq() {
    const auto request = kesta::service::parameters_of<kesta::service::TransportUnitdata>(*GIP);
    BufferChain data = std::move(GIP->chain1);
    const std::uint8_t option = !request.qos.empty() ? request.qos.octets[0] : 0;
    const SapEntry* sap = sap_at(GSAP);
    const auto remote = kesta::service::read_unitdata_address(request.remote);
    if (sap == nullptr || (sap->options[0] & unitdata_admitted) == 0 || !remote) {
        osirelb(data);
        return;
    }
    const std::uint8_t* own = osismap(GSAP);
    const OctetSpan calling =
        sap->has(selector_flag::wildcard) ? request.local_tsel.view() : OctetSpan{own + 1, own[0]};
    if (tbldud(data, calling, remote->tsel, (option & checksum_wanted) != 0) != BufferStatus::done) {
        osirelb(data);
        return;
    }
    send_to_network({static_cast<std::uint32_t>(kestaap(GSAP)),
                     remote->nsap,
                     std::move(data),
                     static_cast<std::uint8_t>(option & ~transport_only),
                     {},
                     nullptr});
}

void take_unitdata(BufferChain& rest) {
    const bcb& buffer = *rest;
    const Octets first = kesta::service::buffer_octets(buffer, 1);
    const std::uint8_t li = first.empty() ? 0 : first[0];
    const Arrival& from = arrival();
    // The LI must cover at least the code octet.
    if (li == 0 || (li & 0x80) != 0 || buffer.length <= li || !from.source_fits) {
        osirelb(rest);
        return;
    }
    const Octets octets = kesta::service::buffer_octets(buffer, static_cast<std::size_t>(li) + 1);
    const std::optional<UnitdataHeader> header = read_header(OctetSpan{octets}.subspan(2));
    if (!header || (header->checksum && !verchk(buffer))) {
        osirelb(rest);
        return;
    }
    // The header goes before the data is handed on, and a UD without data is no service data unit.
    osiremb(rest, li + 1);
    if (!rest || rest->length == 0) {
        osirelb(rest);
        return;
    }
    const auto remote = kesta::service::unitdata_address(header->calling.view(), from.source.view());
    CountedOctets<8> qos;
    const std::array<std::uint8_t, 1> quality{
        static_cast<std::uint8_t>((header->checksum ? checksummed : 0) | from.option)};
    (void)qos.assign(quality);
    if (!remote) {
        osirelb(rest);
        return;
    }
    kesta::service::xtudta(header->destination, *remote, header->local, qos, std::move(rest), tp::unitdata_indication);
}

}  // namespace kesta::transport::class4
