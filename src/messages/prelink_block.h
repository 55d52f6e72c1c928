// The link-type block: what the daemon tells the multiplexer about a lower stream just before linking it under
// the stack device, with the ALLOC_MOD ioctl. The access method named by `link_type` reads its own fields.
#pragma once

#include "base/endian.h"
#include "base/octets.h"

namespace kesta::messages {

/// The ioctl command that carries the block, before each I_LINK under the stack device.
inline constexpr std::uint32_t ALLOC_MOD = 302;
/// The one that releases a lower context allocated and never linked.
inline constexpr std::uint32_t REL_MOD = 303;

/// The lower access method a stream is for.
enum class LinkType : std::uint32_t { timer = 5, lan = 7, rfc1006 = 10, x25 = 12 };

/// An LLC attachment slot that receives nothing.
inline constexpr std::uint8_t no_attachment_slot = 255;

/// `PrelinkBlock`, as the multiplexer first reads it: the link type, then the fields of that type.
struct PrelinkBlock {
    BigEndian<LinkType> link_type;
    std::uint8_t fields[56]{};
};

struct TimerPrelink {
    BigEndian<LinkType> link_type{LinkType::timer};
    be32 quantum;  // the number after `timer` in the device statement; no access method reads it
    std::uint8_t unused[52]{};
};

struct LanPrelink {
    BigEndian<LinkType> link_type{LinkType::lan};
    be32 lsap;  // the method keeps its low octet as the stream's LLC SAP
    be32 board;
    std::uint8_t fla = no_attachment_slot;  // slot that receives PDUs of the full network layer protocol
    std::uint8_t nla = no_attachment_slot;  // slot that receives PDUs of the inactive subset
    std::uint8_t mac_address[6]{};          // the stream's own, from the provider's DL_BIND_ACK
    std::uint8_t unused[40]{};
};

struct Rfc1006Prelink {
    BigEndian<LinkType> link_type{LinkType::rfc1006};
    be32 tidu_size;     // from TCP's T_INFO_ACK
    be32 listen_count;  // 0: the stream does not listen
    std::uint8_t unused[48]{};
};

struct X25Prelink {
    BigEndian<LinkType> link_type{LinkType::x25};
    be32 token;                        // TOKEN_value of the provider's N_BIND_ACK, 0 when not learned
    be32 nsdu_size;                    // from the provider's N_INFO_ACK, 0 when not learned
    be32 nidu_size;                    // likewise
    be32 link_options;                 // option bits of the X.25 access method; the daemon writes 0
    be32 listen_count;                 // CONIND_number of the provider's N_BIND_ACK
    std::uint8_t local_address[36]{};  // the configured address octets, as the provider's address record
};

inline constexpr std::size_t prelink_block_size = 60;
static_assert(sizeof(PrelinkBlock) == prelink_block_size);
static_assert(sizeof(TimerPrelink) == prelink_block_size && sizeof(LanPrelink) == prelink_block_size);
static_assert(sizeof(Rfc1006Prelink) == prelink_block_size && sizeof(X25Prelink) == prelink_block_size);

/// The link type a block names; empty when it is not a whole block.
inline std::optional<LinkType> prelink_type(OctetSpan block) {
    if (block.size() != prelink_block_size) return std::nullopt;
    return read_record<PrelinkBlock>(block)->link_type.value();
}

}  // namespace kesta::messages
