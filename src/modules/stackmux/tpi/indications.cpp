#include "modules/stackmux/tpi/indications.h"

#include <algorithm>

#include "base/octet_reader.h"

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/scheduler.h"
#include "engine/kernel/stop.h"
#include "engine/kernel/transfer.h"
#include "engine/service/transport_primitives.h"
#include "modules/stackmux/binding.h"
#include "modules/stackmux/entry_points.h"
#include "modules/stackmux/tpi/answers.h"
#include "modules/stackmux/tpi/connection.h"
#include "modules/stackmux/tpi/data_transfer.h"
#include "modules/stackmux/tpi/engine_side.h"
#include "modules/stackmux/tpi/unitdata.h"
#include "platform/streams/kernel_log.h"
#include "platform/streams/queue.h"

namespace kesta::stackmux::tpi {
namespace {

using namespace streams;
using namespace kesta::tpi;
namespace primitive = service::transport_primitive;

/// `Unique`: the last sequence number given to a connect indication, on any stream.
constexpr std::int32_t first_unique = 1;
std::int32_t Unique = first_unique;

/// Stop codes of an outstanding-indication count that does not match the slots.
constexpr kernel::StopCode no_free_slot = 999;
constexpr kernel::StopCode no_indicated_slot = 998;

/// A T-CONNECT indication's addresses, with the rests of long selectors put back.
struct ConnectAddresses {
    Octets calling;  ///< TSEL length, TSEL, NSAP length, NSAP: the source address of T_CONN_IND.
    Octets called_tsel;
};

/// The addresses of the indication's parameter area; empty when they do not lie inside their fields.
std::optional<ConnectAddresses> addresses_of(const service::TransportConnect& parameters) {
    auto calling = service::read_transport_address(parameters.remote);
    if (!calling) return std::nullopt;
    OctetReader local{parameters.local.octets};
    auto empty_first = local.length_prefixed();
    auto called = local.length_prefixed();
    if (!empty_first || !called || called->size() > service::tsel_limit) return std::nullopt;
    return ConnectAddresses{to_octets(calling->tsel), to_octets(*called)};
}

/// Appends the rests of long selectors at the front of the user data to the addresses and takes the prefix off
/// the data; false when the data announces more than it holds or a TSEL grows past its limit.
bool take_selector_prefix(ConnectAddresses& addresses, Message& data) {
    constexpr std::size_t longest_prefix = 2 * (service::tsel_limit + 1) + 2;
    const Octets front = leading_octets(data.get(), longest_prefix);
    OctetReader in{front};
    auto calling_rest = in.length_prefixed();
    auto called_rest = in.length_prefixed();
    if (!calling_rest || !called_rest || !in.skip(2)) return false;
    if (addresses.calling.size() + calling_rest->size() > service::tsel_limit ||
        addresses.called_tsel.size() + called_rest->size() > service::tsel_limit)
        return false;
    append(addresses.calling, *calling_rest);
    append(addresses.called_tsel, *called_rest);
    drop_leading(data, calling_rest->size() + called_rest->size() + 4);
    return true;
}

/// The transport address of T_CONN_IND: the calling TSEL and NSAP, length-prefixed.
Octets source_address(const Octets& calling_tsel, OctetSpan nsap) {
    Octets address{static_cast<std::uint8_t>(calling_tsel.size())};
    append(address, calling_tsel);
    address.push_back(static_cast<std::uint8_t>(nsap.size()));
    append(address, nsap);
    return address;
}

bool same_tsel(const AdmCb& stream, const Octets& tsel) {
    return stream.local_address[0] == tsel.size() &&
           std::equal(tsel.begin(), tsel.end(), stream.local_address.begin() + 1);
}

/// The first stream on the SAP that listens on the called TSEL and can take one more indication.
AdmCb* listener_for(int sap_index, const Octets& called_tsel) {
    for (AdmCb* stream = bound_streams(sap_index).first; stream != nullptr; stream = stream->bound_next) {
        if (stream->state != TS_IDLE && stream->state != TS_WRES_CIND) continue;
        if (!is_tpi(stream->device_type) || is_connectionless(*stream)) continue;
        const TpiRecord* record = stream->record<TpiRecord>();
        if (record == nullptr || record->indications_outstanding >= stream->indication_limit) continue;
        if (same_tsel(*stream, called_tsel)) return stream;
    }
    return nullptr;
}

/// Refuses a connection that no stream takes.
void reject(kernel::chcb* channel) {
    trace("[OsiTpiCONID]: reject");
    kernel::osirelb(kernel::GIP->chain1);
    kernel::osirelb(kernel::GIP->chain2);
    kernel::xferb(channel, {}, {}, 0, primitive::disconnect_request);
}

/// Suspends the stream's channel with the current interaction, which is delivered again once buffers return.
void suspend_for_buffers(AdmCb& stream, std::size_t size) {
    Message none;
    kernel::KmxBufcall(stream.retry, none, kernel::GIP, static_cast<std::int32_t>(size), kernel::BC_OUT);
    kernel::GIP = nullptr;
}

using IndicationHandler = void (*)(AdmCb& stream);

void deliver_disconnect(AdmCb& stream) {
    OsiTpiDISID(stream);
}

/// The handlers by primitive number, the low octet of the code word; 0 (T-CONNECT) has no stream yet.
constexpr std::array<IndicationHandler, 7> tabinter{
    nullptr, OsiTpiCONCF, OsiTpiDTAID, deliver_disconnect, OsiTpiRDYID, OsiTpiDTAID, OsiTpiEXRID,
};

/// Data, expedited data and readinesses, which only the stream's own connection carries: a connection still only
/// indicated to a listener has none yet.
bool in_data_phase(kernel::CodeWord code) {
    return code == primitive::data_indication || code == primitive::expedited_indication ||
           code == primitive::ready_indication || code == primitive::expedited_ready_indication;
}

void drop_current() {
    kernel::osirelb(kernel::GIP->chain1);
    kernel::osirelb(kernel::GIP->chain2);
}

}  // namespace

void reset_connect_sequence() {
    Unique = first_unique;
}

void Trs_Tpi_up(void* context) {
    act_for_users();
    const kernel::CodeWord code = kernel::GIP->code_word();
    if (code == primitive::unitdata_indication) return deliver_unitdata();
    if (code == primitive::connect_indication) return OsiTpiCONID();
    const std::size_t number = code & 0xFF;
    auto* stream = static_cast<AdmCb*>(context);
    if (number >= tabinter.size() || tabinter[number] == nullptr || context == nullptr || context == kernel::GDCP ||
        stream->record<TpiRecord>() == nullptr || (in_data_phase(code) && tpi_record(*stream).channel != kernel::GCP)) {
        streams::cmn_err(streams::CE_WARN, "[Trs_Tpi_up]: interaction %x dropped", code);
        return drop_current();
    }
    tabinter[number](*stream);
}

void OsiTpiCONID() {
    kernel::chcb* channel = kernel::GCP;
    const auto parameters = read_padded_record<service::TransportConnect>(kernel::GIP->parameters);
    auto addresses = addresses_of(parameters);
    const int sap_index = kernel::GSAP;
    Message data = stream_data(kernel::GIP->chain1);
    if (!addresses || (has_long_selectors(sap_index) && !take_selector_prefix(*addresses, data))) {
        freemsg(std::move(data));
        return reject(channel);
    }
    const auto nsap = service::read_transport_address(parameters.remote)->nsap;
    AdmCb* listener = listener_for(sap_index, addresses->called_tsel);
    if (listener == nullptr) {
        freemsg(std::move(data));
        return reject(channel);
    }
    const Octets source = source_address(addresses->calling, nsap);
    Message indication = zeroed_block(sizeof(TConnInd) + source.size() + sizeof(TpiOptions), M_PROTO);
    if (!indication) {
        freemsg(std::move(data));
        return reject(channel);
    }
    TpiRecord& record = tpi_record(*listener);
    auto free_slot = std::ranges::find_if(record.slots, &IndicationSlot::free);
    if (free_slot == record.slots.end()) kernel::osiexit(no_free_slot);

    free_slot->channel = channel;
    free_slot->sequence = ++Unique;
    const std::uint16_t requested = record.options.requested_size;
    free_slot->options = TpiOptions{be16{static_cast<std::uint16_t>(parameters.size.value())},
                                    be16{requested != 0 ? requested : configured_tidu(sap_index)},
                                    parameters.class_options, parameters.qos};
    channel->user.context = listener;
    ++record.indications_outstanding;
    listener->state = TS_WRES_CIND;

    TConnInd header;
    header.SRC_length = static_cast<std::int32_t>(source.size());
    header.SRC_offset = static_cast<std::int32_t>(sizeof(TConnInd));
    header.OPT_length = static_cast<std::int32_t>(sizeof(TpiOptions));
    header.OPT_offset = static_cast<std::int32_t>(sizeof(TConnInd) + source.size());
    header.SEQ_number = free_slot->sequence;
    write_at(*indication, 0, header);
    std::ranges::copy(source, indication->b_rptr + sizeof header);
    write_at(*indication, sizeof header + source.size(), free_slot->options);
    linkb(indication, std::move(data));
    trace("[OsiTpiCONID]: passed ");
    putnext(listener->read_queue, std::move(indication));
}

void OsiTpiCONCF(AdmCb& stream) {
    Message confirmation = zeroed_block(sizeof(TConnCon) + sizeof(TpiOptions), M_PROTO);
    if (!confirmation) return suspend_for_buffers(stream, sizeof(TConnCon) + sizeof(TpiOptions));
    const auto accepted = read_padded_record<service::TransportAccept>(kernel::GIP->parameters);
    if (has_long_selectors(stream.sap_index) && kernel::GIP->chain1) {
        kernel::osiremb(kernel::GIP->chain1, std::min<std::int32_t>(accept_prefix_size, kernel::GIP->chain1->length));
    }
    stream.state = TS_DATA_XFER;
    Message data = stream_data(kernel::GIP->chain1);
    TpiRecord& record = tpi_record(stream);
    record.slots[0].options.reported_size = static_cast<std::uint16_t>(accepted.size.value());
    record.slots[0].options.class_options = accepted.class_options;
    TConnCon header;
    header.RES_length = 0;
    header.RES_offset = 0;
    header.OPT_length = static_cast<std::int32_t>(sizeof(TpiOptions));
    header.OPT_offset = static_cast<std::int32_t>(sizeof(TConnCon));
    write_at(*confirmation, 0, header);
    write_at(*confirmation, sizeof header, record.slots[0].options);
    linkb(confirmation, std::move(data));
    trace("[OsiTpiCONCF]: passed");
    putnext(stream.read_queue, std::move(confirmation));
}

namespace {

/// Tells the user of the disconnect indication `GIP`: the withdrawal of the indication in `slot`, or the end of the
/// stream's own connection when it is null. False, with nothing told, when no block could be had for it.
bool tell_disconnection(AdmCb& stream, IndicationSlot* slot) {
    Message flush;
    if (slot == nullptr) {
        set_channel(stream, nullptr);
        if (stream.state == TS_DATA_XFER) {
            discard_data_phase(stream);
            flush = allocb(1, BPRI_MED);
        }
    }
    Message indication = zeroed_block(sizeof(TDisconInd), M_PROTO);
    if (!indication || (slot == nullptr && stream.state == TS_DATA_XFER && !flush)) return false;
    const std::uint8_t reason = kernel::GIP->parameters[0];
    linkb(indication, stream_data(kernel::GIP->chain1));
    std::int32_t sequence = -1;
    if (slot != nullptr) {
        sequence = slot->sequence;
        release_slot(stream, *slot);
    } else {
        stream.state = TS_IDLE;
    }
    TDisconInd header;
    header.DISCON_reason = reason;
    header.SEQ_number = sequence;
    write_at(*indication, 0, header);
    if (flush) {
        flush->set_type(M_FLUSH);
        *flush->b_wptr++ = FLUSHRW;
        putnext(stream.read_queue, std::move(flush));
    }
    trace("[OsiTpiDISID]: passed (%d)", sequence);
    putnext(stream.read_queue, std::move(indication));
    return true;
}

/// Registers the stream for the retry that delivers its held disconnect indications. The provider keeps them
/// itself, in order, so the retry holds none.
///
/// The registration is the stream's one BC_OUT, which a data phase stopped for buffers holds too; the retry then
/// restarts no channel of the stream. None is left to restart: a disconnection is held only once the engine has
/// released the channel it ends, a listener that holds a withdrawal has no connection of its own and takes none on
/// itself until it is told, and a stream whose own end is held takes a new connection only once that end is told or
/// its user's request has dropped it.
void wait_for_buffers(AdmCb& stream) {
    Message none;
    kernel::KmxBufcall(stream.retry, none, nullptr, static_cast<std::int32_t>(sizeof(TDisconInd)),
                       kernel::BufcallFlags{kernel::BC_OUT, kernel::BC_HPRI});
}

/// Holds the disconnect indication `GIP` behind any held before it. The engine released its channel as it sent it:
/// the stream's own connection, or the slot's, is gone.
void hold_disconnection(AdmCb& stream, IndicationSlot* slot) {
    if (slot != nullptr) {
        slot->channel = nullptr;
    } else {
        set_channel(stream, nullptr);
    }
    tpi_record(stream).held_disconnections.push_back({kernel::GIP, slot != nullptr ? slot->sequence : -1});
    kernel::GIP = nullptr;
    wait_for_buffers(stream);
}

void release(kernel::intcb* interaction) {
    kernel::osirelb(interaction->chain1);
    kernel::osirelb(interaction->chain2);
    kernel::recycle(interaction);
}

}  // namespace

bool OsiTpiDISID(AdmCb& stream) {
    TpiRecord& record = tpi_record(stream);
    IndicationSlot* slot = nullptr;
    if (stream.state == TS_WRES_CIND) {
        auto found = std::ranges::find(record.slots, kernel::GCP, &IndicationSlot::channel);
        if (found == record.slots.end()) kernel::osiexit(no_indicated_slot);
        slot = &*found;
    }
    // One held already goes first: the user learns of the ends in the order they came.
    if (record.held_disconnections.empty() && tell_disconnection(stream, slot)) return true;
    hold_disconnection(stream, slot);
    return false;
}

void Tpi_term(kernel::RetryRegistration& registration) {
    if (registration.queue == nullptr) return;
    AdmCb* stream = block_of(registration.queue);
    if (stream == nullptr || stream->record<TpiRecord>() == nullptr) return;
    act_for_users();
    auto& held = tpi_record(*stream).held_disconnections;
    while (!held.empty()) {
        IndicationSlot* slot = nullptr;
        if (held.front().sequence != -1) {
            // Every request that ends a withdrawn indication first forgets its held disconnection.
            slot = slot_of(tpi_record(*stream), held.front().sequence);
            if (slot == nullptr) kernel::osiexit(no_indicated_slot);
        }
        kernel::GIP = held.front().interaction;
        const bool told = tell_disconnection(*stream, slot);
        kernel::GIP = nullptr;
        if (!told) return wait_for_buffers(*stream);
        release(held.front().interaction);
        held.erase(held.begin());
    }
}

bool disconnection_held(const AdmCb& stream, std::int32_t sequence) {
    const TpiRecord* record = stream.record<TpiRecord>();
    return record != nullptr && std::ranges::find(record->held_disconnections, sequence,
                                                  &HeldDisconnection::sequence) != record->held_disconnections.end();
}

void drop_held_disconnection(AdmCb& stream, std::int32_t sequence) {
    auto& held = tpi_record(stream).held_disconnections;
    std::erase_if(held, [&](const HeldDisconnection& disconnection) {
        if (disconnection.sequence != sequence) return false;
        release(disconnection.interaction);
        return true;
    });
    if (held.empty() && stream.retry.retry_flags.has(kernel::BC_HPRI))
        kernel::KmxUnBufcall(stream.retry, kernel::BC_OUT);
}

void drop_held_disconnections(AdmCb& stream) {
    auto& held = tpi_record(stream).held_disconnections;
    for (const HeldDisconnection& disconnection : held) release(disconnection.interaction);
    held.clear();
    if (stream.retry.retry_flags.has(kernel::BC_HPRI)) kernel::KmxUnBufcall(stream.retry, kernel::BC_OUT);
}

}  // namespace kesta::stackmux::tpi
