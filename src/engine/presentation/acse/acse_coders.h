// The ACSE APDU coders (ISO 8650): an encoder `C...` and a decoder `D...` for AARQ, AARE, RLRQ, RLRE, ABRT and the
// EXTERNAL values of their user information, each a thin layer over the ASN.1 engine and the ACSE syntax.
//
// An application-context-name or direct-reference is given and delivered as a chain of its OBJECT IDENTIFIER
// contents; an AP-title or AE-qualifier as the ready-made encoding of its value; user information as one chain of
// EXTERNAL encodings made with `CEXTERNAL` and taken apart with `DEXTERNAL`. Encoders consume the chains they are
// given and return false, with `out` released, when the engine is short of buffers. Decoders take the APDU off the
// front of `input`. The INTEGER exits (10 and 11) are answered by the current entity's spec hook.
#pragma once

#include <optional>

#include "engine/asn1/coder_call.h"
#include "engine/kernel/buffer.h"

namespace kesta::presentation {

using asn1::BitString;
using asn1::BitStringValue;
using asn1::Decoded;
using kernel::BufferChain;

/// The parts of an AARQ's or AARE's title: AP-title, AE-qualifier and the two invocation identifiers.
struct ApplicationEntityTitle {
    std::optional<BufferChain> ap_title;
    std::optional<BufferChain> ae_qualifier;
    std::optional<std::int32_t> ap_invocation_identifier;
    std::optional<std::int32_t> ae_invocation_identifier;
};

struct AarqParameters {
    std::optional<BitString> protocol_version;
    BufferChain application_context_name;
    ApplicationEntityTitle called;
    ApplicationEntityTitle calling;
    std::optional<BufferChain> implementation_information;
    std::optional<BufferChain> user_information;
};
bool CAARQ(AarqParameters parameters, BufferChain& out);

/// An AE title as a decoder delivers it: presence indicators beside the values.
struct ApplicationEntityTitleDecoded {
    std::int32_t ap_title_present = 0;
    BufferChain ap_title;
    std::int32_t ae_qualifier_present = 0;
    BufferChain ae_qualifier;
    std::int32_t ap_invocation_identifier_present = 0;
    std::int32_t ap_invocation_identifier = 0;
    std::int32_t ae_invocation_identifier_present = 0;
    std::int32_t ae_invocation_identifier = 0;
};

struct AarqDecoded {
    BitStringValue<1> protocol_version;
    BufferChain application_context_name;
    ApplicationEntityTitleDecoded called;
    ApplicationEntityTitleDecoded calling;
    std::int32_t implementation_information_present = 0;
    BufferChain implementation_information;
    std::int32_t user_information_present = 0;
    BufferChain user_information;
};
Decoded DAARQ(BufferChain& input, AarqDecoded& out);

enum class DiagnosticSource : std::int32_t { service_user = 1, service_provider = 2 };

struct AareParameters {
    std::optional<BitString> protocol_version;
    BufferChain application_context_name;
    std::int32_t result = 0;
    DiagnosticSource diagnostic_source = DiagnosticSource::service_user;
    std::int32_t diagnostic = 0;
    ApplicationEntityTitle responding;
    std::optional<BufferChain> implementation_information;
    std::optional<BufferChain> user_information;
};
bool CAARE(AareParameters parameters, BufferChain& out);

struct AareDecoded {
    BitStringValue<1> protocol_version;
    BufferChain application_context_name;
    std::int32_t result = 0;
    std::int32_t diagnostic_source = 0;  ///< A `DiagnosticSource`, 0 when none.
    std::int32_t service_user_diagnostic = 0;
    std::int32_t service_provider_diagnostic = 0;
    ApplicationEntityTitleDecoded responding;
    std::int32_t implementation_information_present = 0;
    BufferChain implementation_information;
    std::int32_t user_information_present = 0;
    BufferChain user_information;
};
Decoded DAARE(BufferChain& input, AareDecoded& out);

/// RLRQ and RLRE: a reason and user information, each optional.
struct ReleaseParameters {
    std::optional<std::int32_t> reason;
    std::optional<BufferChain> user_information;
};
struct ReleaseDecoded {
    std::int32_t reason_present = 0;
    std::int32_t reason = 0;
    std::int32_t user_information_present = 0;
    BufferChain user_information;
};
bool CRLRQ(ReleaseParameters parameters, BufferChain& out);
Decoded DRLRQ(BufferChain& input, ReleaseDecoded& out);
bool CRLRE(ReleaseParameters parameters, BufferChain& out);
Decoded DRLRE(BufferChain& input, ReleaseDecoded& out);

struct AbortParameters {
    std::int32_t abort_source = 0;
    std::optional<BufferChain> user_information;
};
struct AbortDecoded {
    std::int32_t abort_source = 0;
    std::int32_t user_information_present = 0;
    BufferChain user_information;
};
bool CABRT(AbortParameters parameters, BufferChain& out);
Decoded DABRT(BufferChain& input, AbortDecoded& out);

enum class ExternalEncoding : std::int32_t { single_asn1_type = 1, octet_aligned = 2, arbitrary = 3 };

struct ExternalParameters {
    std::optional<BufferChain> direct_reference;  ///< OBJECT IDENTIFIER contents.
    std::optional<std::int32_t> indirect_reference;
    std::optional<BufferChain> data_value_descriptor;
    ExternalEncoding encoding = ExternalEncoding::single_asn1_type;
    /// The value's encoding, its octets, or its bits (unused-bits count in the buffer's first word).
    BufferChain data;
};
bool CEXTERNAL(ExternalParameters parameters, BufferChain& out);

struct ExternalDecoded {
    std::int32_t direct_reference_present = 0;
    BufferChain direct_reference;
    std::int32_t indirect_reference_present = 0;
    std::int32_t indirect_reference = 0;
    std::int32_t data_value_descriptor_present = 0;
    BufferChain data_value_descriptor;
    std::int32_t encoding = 0;  ///< An `ExternalEncoding`, 0 when none.
    BufferChain single_asn1_type;
    BufferChain octet_aligned;
    BufferChain arbitrary;
};
Decoded DEXTERNAL(BufferChain& input, ExternalDecoded& out);

}  // namespace kesta::presentation
