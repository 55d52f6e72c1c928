// The records of CLNP over X.25 circuits: the circuits to one remote DTE, the destination that shares them between
// the routes to that DTE and queues the PDUs waiting for a free circuit, and what one X.25 attachment keeps.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/channel.h"
#include "engine/kernel/entity.h"
#include "engine/network/esis/records.h"
#include "engine/network/esis/route_records.h"

namespace kesta::network::circuits {

/// The most circuits to one destination (`MaxNumberOfCv`).
inline constexpr std::size_t most_circuits = 3;
/// Each circuit may have this many PDUs waiting in its destination's queue.
inline constexpr std::size_t queued_per_circuit = 3;
/// The destinations and the circuits one attachment may have.
inline constexpr std::size_t destination_pool_size = 256;
inline constexpr std::size_t circuit_pool_size = 256;
/// The idle check runs once a minute.
inline constexpr int idle_check_seconds = 60;

/// PDUs waiting for a circuit, chained through their buffers' next pointers.
class PduQueue {
public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    /// Appends a chain of one or more PDUs.
    void append(kernel::BufferChain pdus, std::size_t count) {
        if (!pdus) return;
        kernel::bcb* added = pdus.release();
        if (!first_)
            first_.reset(added);
        else
            last_->next = added;
        for (last_ = added; last_->next != nullptr;) last_ = last_->next;
        count_ += count;
    }
    /// Detaches the first PDU.
    kernel::BufferChain take() {
        kernel::BufferChain pdu{first_.release()};
        if (!pdu) return pdu;
        first_.reset(std::exchange(pdu->next, nullptr));
        if (!first_) last_ = nullptr;
        --count_;
        return pdu;
    }
    void clear() {
        kernel::osirelb(first_);
        last_ = nullptr;
        count_ = 0;
    }

private:
    kernel::BufferChain first_;
    kernel::bcb* last_ = nullptr;
    std::size_t count_ = 0;
};

/// A circuit's state.
enum class CircuitState : std::int32_t {
    ready = 0,          ///< Open, and free for a PDU: on the ready list.
    outstanding = 1,    ///< Open, with a PDU sent that SN-READY has not yet answered.
    calling = 2,        ///< Our call is on its way.
    calling_again = 3,  ///< Our call is on its way again, after the first was refused.
};

struct Destination;

/// One virtual circuit; the context of its channel to the X.25 SAP.
struct Circuit : kernel::xcb {
    Destination* destination = nullptr;
    CircuitState state = CircuitState::calling;
    std::uint16_t number = 0;  ///< Carried in the call user data; the two ends agree on it.
    std::uint16_t uses = 0;    ///< PDUs sent or received since the last idle check.
    kernel::chcb* channel = nullptr;
};

using CircuitList = std::list<std::unique_ptr<Circuit>>;

/// One remote DTE reached through an attachment.
struct Destination {
    esis::Attachment* attachment = nullptr;
    /// The route cache entries that send through it, most recent first.
    std::vector<esis::RouteCacheEntry*> users;
    PduQueue queue;
    CircuitList ready;  ///< In state `ready`.
    CircuitList busy;   ///< In the other states.
    /// The DTE address followed by the route X.25 profile, if any.
    esis::Address remote_snpa;
    std::uint16_t profile_length = 0;

    std::size_t circuits() const { return ready.size() + busy.size(); }
    /// The remote SNPA without its profile.
    OctetSpan dte_address() const {
        return remote_snpa.view().first(remote_snpa.size() - std::min<std::size_t>(profile_length, remote_snpa.size()));
    }
    OctetSpan profile() const { return remote_snpa.view().subspan(dte_address().size()); }
    bool queue_full_for(std::size_t more) const { return queue.size() + more > queued_per_circuit * circuits(); }
};

/// What an attachment bound to an X.25 SAP keeps.
struct AttachmentCircuits {
    esis::Attachment* attachment = nullptr;
    std::uint16_t block_sap = 0;  ///< The SAP of the attachment's ES-IS block, on which CLNP receives.
    esis::Pool<Destination> destination_pool;
    esis::Pool<Circuit> circuit_pool;
    std::list<std::unique_ptr<Destination>> destinations;  ///< Newest first.
};

}  // namespace kesta::network::circuits
