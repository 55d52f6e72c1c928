/*
 * Turns an M_CTL query into a reply that carries a whole ES-IS table. SteCtl filters the message
 * and hands it to answer_query, which obtains a header block, builds the table from the registered
 * blocks, links one M_DATA block per entry behind the header and sends the chain back with qreply.
 * The header is written last, because its length depends on how many entries could be linked. No
 * state is kept between queries.
 */
#include "modules/stackmux/clns_tables.h"

#include "base/hex.h"
#include "engine/network/esis/mib_tables.h"
#include "engine/network/esis/registry.h"
#include "platform/streams/kernel_log.h"
#include "platform/streams/queue.h"

namespace kesta::stackmux {
namespace {

// Entries go out as raw octets of these records, so a change in a record's size would break the
// layout the asking module reads.
static_assert(sizeof(network::esis::MibRoute) == table_query::route_entry_size);
static_assert(sizeof(network::esis::MibNetToMedia) == table_query::net_to_media_entry_size);

constexpr int trace_level = 9;

template <class... Arguments>
void trace(std::string_view format, const Arguments&... arguments) {
    streams::strlog(table_query_log, 0, trace_level, streams::SL_TRACE, format, arguments...);
}

std::size_t destination_length(const network::esis::MibRoute& route) {
    // The length comes from the record itself; capping it at the array's size keeps the spans
    // built from it inside destination.
    return std::min<std::size_t>(route.destination_length.value(), sizeof route.destination);
}

/// The table's routes to learned end systems, each with its place in the table, as the table is filled.
void trace_learned_end_systems(const std::vector<network::esis::MibRoute>& routes) {
    for (std::size_t place = 0; place < routes.size(); ++place) {
        const auto& route = routes[place];
        if (route.protocol.value() != network::esis::mib::learned ||
            route.metric1.value() != network::esis::mib::unused_metric)
            continue;
        trace("[sat2mib]: set entry %d", static_cast<int>(place));
        trace("[sat2mib]: nsap len is %d", static_cast<int>(destination_length(route)));
    }
}

/// Links one block of each entry behind the answer; on a shortage the answer holds the entries linked so far.
template <class Entry>
std::size_t append_entries(streams::Message& answer, const std::vector<Entry>& entries) {
    std::size_t linked = 0;
    for (const Entry& entry : entries) {
        streams::Message block = streams::message_of(streams::M_DATA, octets_of(entry));
        // Stopping at the first failure keeps the linked entries an unbroken run from the table's
        // start, matching the count returned.
        if (!block) break;
        streams::linkb(answer, std::move(block));
        ++linked;
    }
    return linked;
}

/// The answer's first block, empty: a new one, or when memory is short the query's own, so that the module that
/// asks is answered all the same.
streams::Message answer_block(streams::Message query) {
    streams::Message answer = streams::allocb(sizeof(SteCtlMsg), streams::BufferPriority::BPRI_HI);
    // A shared data block must not be overwritten, as another message still refers to it, and a
    // smaller one could not hold the header. In both cases the null answer is returned.
    if (answer || query->shared() || query->b_datap->size() < sizeof(SteCtlMsg)) return answer;
    streams::freemsg(streams::unlinkb(query));
    // Rewinding both pointers to the buffer's base empties the block and makes its full size
    // available for the header.
    query->b_rptr = query->b_wptr = query->b_datap->db_base;
    return query;
}

/// `get_clns_route` and `get_clns_net2media`.
void answer_query(streams::Queue* queue, std::uint32_t magic, streams::Message query) {
    trace("[get_clns_route]: begin");
    streams::Message answer = answer_block(std::move(query));
    if (!answer) return;
    answer->set_type(streams::M_CTL);
    SteCtlMsg header{be32{0}, be32{magic}, be32{0}};
    std::size_t linked = 0;
    std::size_t entry_size = 0;
    const auto blocks = network::esis::registered_blocks();
    if (magic == table_query::route_table) {
        const auto routes = network::esis::route_table(blocks);
        trace_learned_end_systems(routes);
        trace("[get_clns_route]: get nb_route = %d", static_cast<int>(routes.size()));
        for (const auto& route : routes) {
            const std::size_t length = destination_length(route);
            trace("[get_clns_route]:NSAP len is %d", static_cast<int>(length));
            trace("[get_clns_route]: nsap is");
            trace("%s", to_hex(OctetSpan{route.destination, length}, LetterCase::upper));
        }
        linked = append_entries(answer, routes);
        entry_size = sizeof(network::esis::MibRoute);
    } else {
        linked = append_entries(answer, network::esis::net_to_media_table(blocks));
        entry_size = sizeof(network::esis::MibNetToMedia);
    }
    // Counts linked entries, not table rows: if 3 of 5 were linked, the length is 3 * entry_size.
    // An empty table gives a header alone, with length 0.
    header.length = static_cast<std::uint32_t>(linked * entry_size);
    std::copy_n(octets_of(header).begin(), sizeof header, answer->b_wptr);
    answer->b_wptr += sizeof header;
    streams::qreply(queue, std::move(answer));
}

}  // namespace

void SteCtl(AdmCb&, streams::Queue* queue, streams::Message message) {
    if (!message || message->type() != streams::M_CTL) return;
    const auto query = read_record<SteCtlMsg>(message->data());
    if (!query || query->status.value() != 0) return;
    // Read before the message is moved on, since answer_block may free or reuse its block.
    // Checking both values here also lets answer_query treat anything but route_table as
    // net_to_media.
    const std::uint32_t magic = query->magic.value();
    if (magic == table_query::route_table || magic == table_query::net_to_media)
        answer_query(queue, magic, std::move(message));
}

void install_clns_table_queries() {
    install_control_handler(SteCtl);
}

}  // namespace kesta::stackmux
