// The coder of ISO 8073 TPDUs shared by both transport entities (clause 13). Each builder prepends one TPDU header
// to the first buffer of a chain that already holds the user data (or is empty, the header then being the whole
// TPDU) and leaves the chain with its caller; nothing is sent here and user data is never copied.
//
// A builder that cannot have room for its header (a buffer shortage) answers `BufferStatus::shortage` and leaves the
// chain as it was: the caller sends nothing and ends that connection.
//
// The checksum (ISO 8073 clause 6.17) and the caller's ready-coded parameters are arguments of each call, so that
// they serve exactly the TPDU being built. When present, the checksum parameter is the first of the variable part and
// the ready-coded parameters the last.
#pragma once

#include <cstdint>

#include "base/octets.h"
#include "engine/kernel/buffer_chain.h"

namespace kesta::transport {

using kernel::BufferChain;
using kernel::BufferStatus;

/// What a caller adds to the header of the TPDU being built.
struct HeaderAdditions {
    /// `cd_chksum`: the TPDU carries a checksum parameter, filled in over header and user data.
    bool cd_chksum = false;
    /// `tcdtrsp`: ready-coded parameters (code, length, value, possibly several), appended as they stand.
    OctetSpan tcdtrsp;
};

/// How the sequence numbers of DT, ED, AK, EA and RJ are coded.
enum class Numbering {
    normal,       ///< 7 bits in one octet, behind the EOT or ED mark.
    extended,     ///< 31 bits in four octets, most significant first; an AK's credit in two octets after it.
    alternative,  ///< Extended, with the number and the credit least significant octet first.
};

/// The fields of a CR or CC.
struct ConnectFields {
    std::uint8_t code = 0;  ///< `tpdu_code::cr` or `tpdu_code::cc`.
    std::uint16_t dst_ref = 0;
    std::uint16_t src_ref = 0;
    std::uint8_t cdt = 0;
    std::uint8_t opts = 0;  ///< The connection's class and option octet (`class_option`); 0 for class 0.
    std::int32_t size = 2048;
    OctetSpan calling;  ///< Calling TSAP-ID, at most 32 octets; empty leaves the parameter out.
    OctetSpan called;   ///< Called TSAP-ID, likewise.
};

/// `tblddr`: a DR with its reason.
BufferStatus tblddr(BufferChain& chain, std::uint16_t dst_ref, std::uint16_t src_ref, std::uint8_t reason,
                    const HeaderAdditions& additions = {});
/// `tblddc`: a DC.
BufferStatus tblddc(BufferChain& chain, std::uint16_t dst_ref, std::uint16_t src_ref,
                    const HeaderAdditions& additions = {});
/// `tbldrj`: an RJ (classes 3 and 4 of the connection-mode entity), never checksummed.
BufferStatus tbldrj(BufferChain& chain, std::uint16_t dst_ref, std::uint8_t cdt, std::uint32_t nr);
/// `tbldak`: an AK; in the extended numberings `cdt` is the 16-bit credit.
BufferStatus tbldak(BufferChain& chain, std::uint16_t dst_ref, std::uint16_t cdt, std::uint32_t nr,
                    const HeaderAdditions& additions = {}, Numbering numbering = Numbering::normal);
/// `tbldea`: an EA.
BufferStatus tbldea(BufferChain& chain, std::uint16_t dst_ref, std::uint32_t nr, const HeaderAdditions& additions = {},
                    Numbering numbering = Numbering::normal);
/// `tbld0dt`: a class 0 DT; `eot` is `end_of_tsdu` or 0.
BufferStatus tbld0dt(BufferChain& chain, std::uint8_t eot);
/// `tbld2dt`: a DT of classes 2 to 4; `eot` is `end_of_tsdu` or 0. Takes only the checksum switch.
BufferStatus tbld2dt(BufferChain& chain, std::uint16_t dst_ref, std::uint8_t eot, std::uint32_t nr,
                     bool cd_chksum = false, Numbering numbering = Numbering::normal);
/// `tblded`: an ED.
BufferStatus tblded(BufferChain& chain, std::uint16_t dst_ref, std::uint32_t nr, const HeaderAdditions& additions = {},
                    Numbering numbering = Numbering::normal);
/// `tblder`: an ER with its reject cause and, unless empty, the rejected header as the invalid TPDU parameter.
BufferStatus tblder(BufferChain& chain, std::uint16_t dst_ref, std::uint8_t cause, OctetSpan invalid,
                    const HeaderAdditions& additions = {});
/// A UD of the connectionless transport (ISO 8602 clause 6.2): the checksum when asked, then the calling and the
/// called TSAP-ID (each when not empty).
BufferStatus tbldud(BufferChain& chain, OctetSpan calling, OctetSpan called, bool cd_chksum = false);
/// A copy sharing the data of a TPDU kept for sending again, which its builder left in one buffer; empty on a
/// shortage.
BufferChain copy_of(const BufferChain& tpdu);

/// `tbldcrcc`: a CR or CC. Its variable part is, in order: TPDU size, version number, additional option selection,
/// alternative protocol classes, calling and called TSAP-ID (each when present).
BufferStatus tbldcrcc(BufferChain& chain, const ConnectFields& fields, const HeaderAdditions& additions = {});

}  // namespace kesta::transport
