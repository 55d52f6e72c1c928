// What a transport connection has received in sequence and not yet handed to its user: one entry per TSDU, or per
// piece of a long TSDU, delivered one T-DATA indication at a time. The user answers each indication with one T-READY
// request before the next is given (the pacing of the transport service between the layers).
//
// DTs of a TSDU are joined into its entry as they arrive; the entry is handed over once the TSDU ends or, for a long
// one, once it has reached the piece size. Whatever the piece size, no entry grows past `longest_piece`.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "engine/kernel/buffer_chain.h"

namespace kesta::transport {

using kernel::BufferChain;

/// How a DT ends, as the receiving side marks it.
enum class DtEnd : std::uint8_t {
    more = 0x00,         ///< The TSDU goes on.
    end_of_tsdu = 0x80,  ///< The last DT of its TSDU.
    empty_end = 0x01,    ///< A DT with EOT and no data; a placeholder buffer stands for it.
};

/// The most octets one T-DATA indication carries, whatever interface data unit size the user named: a user of the
/// programming interface is given each indication as one primitive, whose header counts its octets in 16 bits.
inline constexpr std::int32_t longest_piece = 0xFFFF;

/// When an entry in assembly is closed as a piece of a long TSDU.
enum class PieceRule : std::uint8_t {
    at_size,         ///< Once it holds the piece size (the entity over the connection-mode network service).
    odd_size_early,  ///< Also before a DT that would make it reach an odd piece size (class 4 over CLNP).
};

class ReceiveQueue {
public:
    explicit ReceiveQueue(PieceRule rule = PieceRule::at_size) : rule_(rule) {}

    /// What an entry holds: the data of its DTs, joined, and the flags octet of its indication.
    struct Entry {
        BufferChain data;
        std::int16_t dts = 0;
        /// `end_of_tsdu` once complete, 0 for a piece closed before the TSDU's end; unset while in assembly.
        std::optional<std::uint8_t> flags;
    };

    /// Takes a DT that arrived in sequence, with its end mark. `piece_size` is the interface data unit size: an
    /// entry in assembly is closed once it holds that much and, by the queue's rule, when the size is odd also before
    /// a DT that would make it reach it; it is closed before any DT that would take it past `longest_piece`. True
    /// when an entry may now be delivered (the caller asks `take_deliverable`).
    bool accept(BufferChain dt, DtEnd end, std::int32_t piece_size);

    /// Whether a TSDU is being assembled, which an empty DT with EOT needs.
    bool assembling() const { return !entries_.empty() && !entries_.back().flags; }
    /// The next entry for the user, unless one is already indicated and unanswered or none is complete; taking it
    /// makes an indication outstanding.
    std::optional<Entry> take_deliverable();
    /// The user's T-READY: the outstanding indication is answered. False when none was outstanding.
    bool answer_ready();

    /// Whether an indication is outstanding (`rdypend`).
    bool ready_pending() const { return ready_pending_; }
    /// DTs held in the queue (`rcvqn`).
    std::int16_t held() const { return held_; }
    bool empty() const { return entries_.empty(); }
    /// The octets of every entry waiting, kept as they come and go: a peer without flow control may send a great
    /// many small DTs, and each is measured against this.
    std::int64_t octets() const { return octets_; }
    void clear();

private:
    bool append(BufferChain dt, DtEnd end);

    std::deque<Entry> entries_;
    PieceRule rule_;
    std::int16_t held_ = 0;
    std::int64_t octets_ = 0;
    bool ready_pending_ = false;
};

}  // namespace kesta::transport
