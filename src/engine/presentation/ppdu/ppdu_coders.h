// The presentation PPDU coders (ISO 8823): an encoder `C...` and a decoder `D...` for each PPDU, list element and
// the user-data and PDV-list types, each a thin layer over the ASN.1 engine and the presentation syntax.
//
// An encoder codes its PPDU in front of `out` and consumes the chains it is given; lists are handed over as one
// chain of their elements' encodings, made with the element encoders, and user data as one encoded User-data made
// with `CUsD`. False when the engine is short of buffers; `out` is then released.
//
// A decoder takes the PPDU off the front of `input`, which then holds what followed it; list elements are decoded
// by calling an element decoder until the chain is used up. User data and lists arrive as chains of their
// encodings, decoded later with `DUsD`, `DPDVL` and the element decoders. Strings are held in arrays as large as
// the syntax allows: 16 octets for a selector, 10 for an OBJECT IDENTIFIER's contents. A decoder given no input
// touches none of its outputs; otherwise it first empties the string counts and alternative numbers it fills, and
// writes the other outputs only as their elements are decoded.
#pragma once

#include <optional>

#include "engine/asn1/coder_call.h"
#include "engine/kernel/buffer.h"

namespace kesta::presentation {

using asn1::BitString;
using asn1::BitStringValue;
using asn1::Decoded;
using asn1::OctetsValue;
using kernel::BufferChain;

/// Selectors and OBJECT IDENTIFIER contents as the syntax bounds them.
inline constexpr std::size_t longest_selector = 16;
inline constexpr std::size_t longest_object_identifier = 10;
using Selector = OctetsValue<longest_selector>;
using ObjectIdentifier = OctetsValue<longest_object_identifier>;

// ---- User-data and PDV-list

enum class UserDataForm : std::int32_t { simply_encoded = 1, fully_encoded = 2 };

struct UserDataParameters {
    UserDataForm form = UserDataForm::simply_encoded;
    BufferChain simply_encoded;  ///< The octets of simply-encoded data.
    BufferChain pdv_lists;       ///< The encodings of the PDV-lists, one after the other.
};
bool CUsD(UserDataParameters parameters, BufferChain& out);

struct UserDataDecoded {
    std::int32_t form = 0;  ///< A `UserDataForm`, 0 when none.
    BufferChain simply_encoded;
    BufferChain pdv_lists;
};
Decoded DUsD(BufferChain& input, UserDataDecoded& out);

enum class PdvForm : std::int32_t { single_asn1_type = 1, octet_aligned = 2, arbitrary = 3 };

struct PdvListParameters {
    std::optional<OctetSpan> transfer_syntax_name;
    std::int32_t context_identifier = 0;
    PdvForm form = PdvForm::single_asn1_type;
    /// The encoding of the ASN.1 value, the octets, or the bits (unused-bits count in the buffer's first word).
    BufferChain data;
};
bool CPDVL(PdvListParameters parameters, BufferChain& out);

struct PdvListDecoded {
    std::int32_t transfer_syntax_name_present = 0;
    ObjectIdentifier transfer_syntax_name;
    std::int32_t context_identifier = 0;
    std::int32_t form = 0;         ///< A `PdvForm`, 0 when none.
    BufferChain single_asn1_type;  ///< The whole encoding of the value.
    BufferChain octet_aligned;
    BufferChain arbitrary;
};
Decoded DPDVL(BufferChain& input, PdvListDecoded& out);

// ---- Connection set-up

/// The normal-mode parameters of CP; each absent unless given.
struct CpNormalMode {
    std::optional<BitString> protocol_version;
    std::optional<OctetSpan> calling_selector;
    std::optional<OctetSpan> called_selector;
    std::optional<BufferChain> definition_list;  ///< Encoded Context-list elements.
    struct DefaultContextName {
        OctetSpan abstract_syntax;
        OctetSpan transfer_syntax;
    };
    std::optional<DefaultContextName> default_context_name;
    std::optional<BitString> presentation_requirements;
    std::optional<BitString> user_session_requirements;
    std::optional<BufferChain> user_data;  ///< An encoded User-data.
};

struct CpParameters {
    std::int32_t mode_value = 1;
    std::optional<BufferChain> x410_parameters;  ///< The contents of the SET OF ANY.
    std::optional<CpNormalMode> normal_mode;
};
bool CCP(CpParameters parameters, BufferChain& out);

/// What `DCP` delivers; absent parameters with a DEFAULT come as their default (empty, or version 1).
struct CpDecoded {
    std::int32_t mode_value = 0;
    BufferChain x410_parameters;
    BitStringValue<1> protocol_version;
    Selector calling_selector;
    Selector called_selector;
    BufferChain definition_list;
    std::int32_t default_context_name_present = 0;
    ObjectIdentifier default_abstract_syntax;
    ObjectIdentifier default_transfer_syntax;
    BitStringValue<1> presentation_requirements;
    std::int32_t user_session_requirements_present = 0;
    BitStringValue<2> user_session_requirements;
    std::int32_t user_data_present = 0;
    BufferChain user_data;  ///< The whole encoding of the User-data.
};
Decoded DCP(BufferChain& input, CpDecoded& out);

struct CpaNormalMode {
    std::optional<BitString> protocol_version;
    std::optional<OctetSpan> responding_selector;
    std::optional<BufferChain> result_list;  ///< Encoded Result-list elements.
    std::optional<BitString> presentation_requirements;
    std::optional<BitString> user_session_requirements;
    std::optional<BufferChain> user_data;
};

struct CpaParameters {
    std::int32_t mode_value = 1;
    std::optional<BufferChain> x410_parameters;
    std::optional<CpaNormalMode> normal_mode;
};
bool CCPA(CpaParameters parameters, BufferChain& out);

struct CpaDecoded {
    std::int32_t mode_value = 0;
    BufferChain x410_parameters;
    BitStringValue<1> protocol_version;
    Selector responding_selector;
    std::int32_t result_list_present = 0;
    BufferChain result_list;
    BitStringValue<1> presentation_requirements;
    std::int32_t user_session_requirements_present = 0;
    BitStringValue<2> user_session_requirements;
    std::int32_t user_data_present = 0;
    BufferChain user_data;
};
Decoded DCPA(BufferChain& input, CpaDecoded& out);

enum class CprForm : std::int32_t { x400_mode = 1, normal_mode = 2 };

struct CprParameters {
    CprForm form = CprForm::normal_mode;
    BufferChain x400_parameters;  ///< The contents of the SET OF ANY.
    std::optional<BitString> protocol_version;
    std::optional<OctetSpan> responding_selector;
    std::optional<BufferChain> result_list;
    std::optional<std::int32_t> default_context_result;
    std::optional<std::int32_t> provider_reason;
    std::optional<BufferChain> user_data;
};
bool CCPR(CprParameters parameters, BufferChain& out);

struct CprDecoded {
    std::int32_t form = 0;  ///< A `CprForm`, 0 when none.
    BufferChain x400_parameters;
    BitStringValue<1> protocol_version;
    std::int32_t responding_selector_present = 0;
    Selector responding_selector;
    std::int32_t result_list_present = 0;
    BufferChain result_list;
    std::int32_t default_context_result_present = 0;
    std::int32_t default_context_result = 0;
    std::int32_t provider_reason_present = 0;
    std::int32_t provider_reason = 0;
    std::int32_t user_data_present = 0;
    BufferChain user_data;
};
Decoded DCPR(BufferChain& input, CprDecoded& out);

// ---- Abort, resynchronization and context alteration

/// ARU-PPDU, RS-PPDU and RSA-PPDU: a list of context identifiers and user data, each optional.
struct IdentifierListParameters {
    std::optional<BufferChain> context_identifiers;  ///< Encoded Context-identifier-list elements.
    std::optional<BufferChain> user_data;
};
struct IdentifierListDecoded {
    std::int32_t context_identifiers_present = 0;
    BufferChain context_identifiers;
    std::int32_t user_data_present = 0;
    BufferChain user_data;
};
bool CARU(IdentifierListParameters parameters, BufferChain& out);
Decoded DARU(BufferChain& input, IdentifierListDecoded& out);
bool CRS(IdentifierListParameters parameters, BufferChain& out);
Decoded DRS(BufferChain& input, IdentifierListDecoded& out);
bool CRSA(IdentifierListParameters parameters, BufferChain& out);
Decoded DRSA(BufferChain& input, IdentifierListDecoded& out);

struct ArpParameters {
    std::optional<std::int32_t> provider_reason;
    std::optional<std::int32_t> event_identifier;
};
struct ArpDecoded {
    std::int32_t provider_reason_present = 0;
    std::int32_t provider_reason = 0;
    std::int32_t event_identifier_present = 0;
    std::int32_t event_identifier = 0;
};
bool CARP(ArpParameters parameters, BufferChain& out);
Decoded DARP(BufferChain& input, ArpDecoded& out);

/// AC-PPDU (addition and deletion lists) and ACA-PPDU (their results), as typed data carries them.
struct AlterationParameters {
    std::optional<BufferChain> additions;  ///< Encoded Context-list elements, or Result-list elements.
    std::optional<BufferChain> deletions;  ///< Encoded context identifiers, or results.
    std::optional<BufferChain> user_data;
};
struct AlterationDecoded {
    std::int32_t additions_present = 0;
    BufferChain additions;
    std::int32_t deletions_present = 0;
    BufferChain deletions;
    std::int32_t user_data_present = 0;
    BufferChain user_data;
};
bool CacPPDU_TyDT(AlterationParameters parameters, BufferChain& out);
Decoded DacPPDU_TyDT(BufferChain& input, AlterationDecoded& out);
bool CacaPPDU_TyDT(AlterationParameters parameters, BufferChain& out);
Decoded DacaPPDU_TyDT(BufferChain& input, AlterationDecoded& out);

// ---- List elements

struct ContextIdentifierElement {
    std::int32_t context_identifier = 0;
    OctetSpan transfer_syntax_name;
};
struct ContextIdentifierDecoded {
    std::int32_t context_identifier = 0;
    ObjectIdentifier transfer_syntax_name;
};
bool CPsCILe(const ContextIdentifierElement& element, BufferChain& out);
Decoded DPsCILe(BufferChain& input, ContextIdentifierDecoded& out);

struct ResultElement {
    std::int32_t result = 0;
    std::optional<OctetSpan> transfer_syntax_name;
    std::optional<std::int32_t> provider_reason;
};
struct ResultDecoded {
    std::int32_t result = 0;
    std::int32_t transfer_syntax_name_present = 0;
    ObjectIdentifier transfer_syntax_name;
    std::int32_t provider_reason_present = 0;
    std::int32_t provider_reason = 0;
};
bool CReLe(const ResultElement& element, BufferChain& out);
Decoded DReLe(BufferChain& input, ResultDecoded& out);

bool CTrSN(OctetSpan transfer_syntax_name, BufferChain& out);
Decoded DTrSN(BufferChain& input, ObjectIdentifier& out);

struct ContextElement {
    std::int32_t context_identifier = 0;
    OctetSpan abstract_syntax_name;
    BufferChain transfer_syntax_names;  ///< Encoded transfer-syntax-names, made with `CTrSN`.
};
struct ContextDecoded {
    std::int32_t context_identifier = 0;
    ObjectIdentifier abstract_syntax_name;
    BufferChain transfer_syntax_names;  ///< Their encodings, for `DTrSN`.
};
bool CCxLe(ContextElement element, BufferChain& out);
Decoded DCxLe(BufferChain& input, ContextDecoded& out);

}  // namespace kesta::presentation
