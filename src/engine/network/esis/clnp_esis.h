// The ES-IS side of the CLNP entity: one ES-IS block for each LAN SAP of the entity, the entity's timer list, and
// the hellos and redirects that leave as N-UNITDATA requests on the LAN SAPs.
//
// CLNP starts it from the entity's start hook, feeds its timer list from the CLNP timer, and hands it the ES-IS
// PDUs it receives; route resolution works on the blocks it keeps.
#pragma once

#include <memory>
#include <vector>

#include "engine/kernel/entity.h"
#include "engine/network/esis/block.h"

namespace kesta::network::esis {

class ClnpEsis : public EsisPort {
public:
    /// Pool sizes of the CLNP entity's blocks.
    static constexpr BlockSizes sizes{256, 128, 256};
    /// Counters of each local attachment: eight 16-bit and four 32-bit.
    static constexpr std::size_t short_counters = 8;
    static constexpr std::size_t long_counters = 4;

    ClnpEsis() = default;
    ClnpEsis(const ClnpEsis&) = delete;
    ClnpEsis& operator=(const ClnpEsis&) = delete;
    ~ClnpEsis() override;

    /// `e2iinit`: registers the "E2I" commands and builds a block for every LAN SAP of `entity` that has none.
    /// The entity is the current one.
    void start(kernel::lecb& entity);

    /// `e2ittim`, for the CLNP timer.
    void elapse(unsigned half_seconds) { timers_.elapse(half_seconds); }

    /// The block of a LAN SAP, or null.
    EsisBlock* block(int sap) const;
    const std::vector<std::unique_ptr<EsisBlock>>& blocks() const { return blocks_; }
    TimerList& timers() { return timers_; }

    bool active() const override;
    /// The addresses of the children of the block's SAP (the alias of the attachment's subnetwork, else the SAP's own
    /// address), each ending in the selector 0 followed by a copy ending in 0x1E.
    std::vector<Address> announced_nsaps(const EsisBlock& block, const Attachment& attachment,
                                         std::size_t most) override;
    void send(const EsisBlock& block, const Attachment& attachment, OctetSpan snpa, Octets pdu) override;

private:
    kernel::lecb* entity_ = nullptr;
    TimerList timers_;  // Outlives the blocks, whose timers it holds.
    std::vector<std::unique_ptr<EsisBlock>> blocks_;
};

}  // namespace kesta::network::esis
