// The library's global control block and the endpoint control block (`ecb`) of each open endpoint.
#pragma once

#include <kesta/assoc.h>
#include <kesta/assoc_internals.h>
#include <kesta/streams.h>

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

/// Marks the published names, the only ones the shared library exports.
#define KESTA_ASSOC_EXPORT __attribute__((visibility("default")))

namespace kesta::assoc {

/// An attribute value kept in the engine's byte form.
struct CodedValue {
    long len = 0;
    unsigned char* buf = nullptr;
};

/// A presentation address in the engine's form: the presentation selector and the session address, whose bytes
/// lie in one allocation that begins at `psl.buf` when there is a selector, else at `sad.buf`.
struct CodedAddress {
    CodedValue psl;
    CodedValue sad;
};

/// The session functional units in the two octets of the ISO 8327 session user requirements.
struct FunctionalUnits {
    std::uint8_t fu0 = 0;  ///< units 8 to 10: capability data, exceptions, typed data
    std::uint8_t fu1 = 0;  ///< units 0 to 7, half-duplex in bit 0x01
};

/// The presence bit of an attribute in `setflags`.
constexpr std::size_t presence_bit(unsigned long attribute) {
    return attribute & 0x7f;
}

/// The attribute store of an endpoint.
struct ApEnvironment {
    std::bitset<128> setflags;
    long ap_lib_avail = 0, ap_lib_sel = 0, ap_acse_avail = 0, ap_acse_sel = 0, ap_role_allowed = 0;
    long ap_cld_aeid = 0, ap_cld_apid = 0, ap_clg_aeid = 0, ap_clg_apid = 0, ap_dpcr = 0;
    long ap_mode_avail = 0, ap_mode_sel = 0, ap_pfu_avail = 0, ap_pfu_sel = 0, ap_pres_avail = 0, ap_pres_sel = 0;
    long ap_rsp_aeid = 0, ap_rsp_apid = 0, ap_role_current = 0, ap_sess_avail = 0, ap_init_sync_pt = 0;
    long ap_sfu_avail = 0, ap_tokens_avail = 0, ap_sess_opt_avail = 0;
    long ap_state = AP_UNBOUND;
    long ap_mstate = 0;
    long ap_stream_flags = 0;
    long ap_tokens_owned = 0;
    std::uint8_t ap_sess_sel = 0;
    std::uint8_t ap_qos = 0;
    FunctionalUnits ap_sfu_sel;
    CodedValue cntx_name, cld_aeq, cld_apt, clg_aeq, clg_apt, rsp_aeq, rsp_apt;
    CodedValue pcdl, pcdrl, dpcn, clg_conn_id, cld_conn_id;
    CodedAddress bind_paddr, lcl_paddr, rem_paddr;

    bool has(unsigned long attribute) const { return setflags.test(presence_bit(attribute)); }
    void mark(unsigned long attribute) { setflags.set(presence_bit(attribute)); }
    void unmark(unsigned long attribute) { setflags.reset(presence_bit(attribute)); }
};

/// Bits of `ap_mstate`.
inline constexpr long send_more_open = 0x1;
inline constexpr long receive_more_open = 0x2;

/// Flag bits of an `ecb`.
namespace ecb_flag {
inline constexpr std::uint32_t env_init = 1u << 31;       ///< the environment holds its defaults
inline constexpr std::uint32_t abort_pending = 1u << 30;  ///< an A-P-ABORT indication awaits the next ap_rcv
inline constexpr std::uint32_t event_pending = 1u << 29;  ///< a P-TOKEN-GIVE indication awaits the next ap_rcv
inline constexpr std::uint32_t got_pci = 1u << 28;        ///< the header of a received interaction is in `rcvhdr`
inline constexpr std::uint32_t snd_cont = 1u << 27;       ///< a segmented send is under way
inline constexpr std::uint32_t end_prim = 1u << 26;       ///< the last segment of the received interaction is read
inline constexpr std::uint32_t udata_begun = 1u << 25;    ///< the next message sent begins the second data part
}  // namespace ecb_flag

/// An allocator whose elements, made without a value, are left as they are: a data area that is only ever read where
/// it was received into need not be cleared each time it is made or grown.
template <typename T>
struct UnclearedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnclearedAllocator<U>;
    };
    UnclearedAllocator() = default;
    template <typename U>
    explicit UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}

    template <typename U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Arguments>
    void construct(U* place, Arguments&&... arguments) {
        ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
    }
};

/// Octets received from the host, read only where they were written.
using ReceivedOctets = std::vector<unsigned char, UnclearedAllocator<unsigned char>>;

/// The data area while an A-ASSOCIATE primitive may arrive.
inline constexpr std::uint32_t association_room = 8192;

/// The receive buffer of the interaction being received: its data area and the segments of the interaction in it.
struct ReceiveBuffer {
    /// One message's worth of data (or a run of messages joined by continuations) in the data area.
    struct Segment {
        std::uint32_t length = 0;
        std::uint32_t start = 0;  ///< offset of the first octet in the data area
    };

    explicit ReceiveBuffer(std::uint32_t size_) : size(size_), area(size_) { segments.emplace_back(); }

    /// Empties the buffer for the next interaction.
    void empty() {
        rlen = offset = count = 0;
        header = {};
        segments.assign(1, Segment{});
        forget_place();
    }

    /// Where the data of the interaction lies: in the area, or in place in the caller's buffer.
    unsigned char* octets() { return in_place ? in_place : area.data(); }

    /// Moves what was read in place into the area, at the same offsets, for a decoder that reads the area or a
    /// later call that has another buffer.
    void leave_place() {
        if (in_place) std::memcpy(area.data(), in_place, placed);
        forget_place();
    }
    /// Ends the reading in place once all that was read there has been handed over.
    void forget_place() {
        in_place = nullptr;
        placed = 0;
    }

    std::uint32_t size;                      ///< octets of the data area
    std::uint32_t rlen = 0;                  ///< octets received into the area and not yet delivered
    std::uint32_t offset = 0;                ///< octets of the area in use: received data goes on here
    std::uint32_t count = 0;                 ///< index of the current segment
    std::array<unsigned char, 12> header{};  ///< the last message header that came with a control part
    std::vector<Segment> segments;
    ReceivedOctets area;  ///< read only within the segments, that is where messages were received into
    /// While a value is read straight into the caller's buffer, the place there that stands for the area: within
    /// the one call of ap_rcv that reads the interaction's start and hands it over, and null at any other time.
    unsigned char* in_place = nullptr;
    std::uint32_t placed = 0;  ///< octets read in place, from the start of the area's stand-in
};

}  // namespace kesta::assoc

/// The control block of one endpoint (`ap_ecb_t` to programs, which see no further into it).
struct ap_ecb {
    using ApEnvironment = kesta::assoc::ApEnvironment;
    using ReceiveBuffer = kesta::assoc::ReceiveBuffer;

    std::uint32_t flags = 0;
    int fd = -1;
    int sap = 0;          ///< granted by the engine at the last address registration
    int assoc_count = 0;  ///< copied into each A-ASSOCIATE request, then incremented
    char* pathname = nullptr;
    int oflags = 0;
    unsigned long sevent = 0;                 ///< primitive being sent
    unsigned long asevent = 0;                ///< abort primitive being sent
    unsigned long revent = 0;                 ///< primitive being received
    int sstate = 0, asstate = 0, rstate = 0;  ///< steps reached by the sends and the receive in progress
    int soff = 0, asoff = 0, pdoff = 0;       ///< user-data octets already passed down
    unsigned char rcvhdr[140] = {};           ///< header and parameter area of the interaction being received
    int rcvlen = 0;                           ///< octets of `rcvhdr` that came
    std::uint8_t pend_tokens = 0;             ///< tokens of a P-TOKEN-GIVE still to be delivered
    int intlen = 0;                           ///< user-data octets of the received interaction still in the stream
    ReceiveBuffer* rbuf = nullptr;
    std::uint8_t sbm1 = 0, sbm2 = 0;  ///< optional segments of the association primitive still to be sent
    std::uint8_t rbm1 = 0, rbm2 = 0;  ///< optional segments of the received one still to be decoded
    long snxap_state = 0;             ///< the state taken when the send in progress completes
    long rnxap_state = 0;             ///< the state taken when the receive in progress completes
    ApEnvironment env;

    bool has(std::uint32_t flag) const { return (flags & flag) != 0; }
};

namespace kesta::assoc {

using Ecb = ::ap_ecb;

/// The library's global control block, and the flag that the A-P-ABORT decoder sets (1 when the engine's last
/// A-P-ABORT came with `Pi1` 3, else 0; nothing in the library reads it): globals of the exported interface.
using GlobalControlBlock = ::ap_gcb_t;
using ::ag_exception;
using ::ag_gcb;

/// Finds the endpoint of `fd` and makes it the current one; null when it names none.
Ecb* lookup(int fd);

/// The table slot of `fd`, grown to hold it; null when the descriptor is out of range or memory is short.
Ecb** endpoint_slot(int fd);

/// Raises or lowers the pending-event count for `flag` as it is set or cleared on the current endpoint.
void set_pending(std::uint32_t flag);
void clear_pending(std::uint32_t flag);

/// The library's error codes, as they go into `ap_errno`.
constexpr unsigned long library_error(unsigned n) {
    return AP_ERROR_BASE + n;
}

}  // namespace kesta::assoc
