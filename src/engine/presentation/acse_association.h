// The A-ASSOCIATE service of the ACSE (ISO 8650 clause 7.1) on the connections of SAPs of the ACSE and ROSE
// services: the AARQ and AARE built from the user's segments before the CP, CPA or CPR is coded, and read from the
// user data of a received one after it is decoded.
//
// The user's segments: chain 1 the context list (0x01), the session connection identifier (0x02) and then the user
// data; chain 2 the application context name (0x01) and the AP titles and AE qualifiers, calling then called for a
// request (0x02 to 0x10), responding for a response (0x02, 0x04). Once the APDU is built chain 1 holds the context
// list and the connection identifier in the entity's own `setup_segment` order, and chain 2 the APDU alone, one
// presentation data value of the ACSE context.
#pragma once

#include <array>
#include <cstdint>

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/interaction.h"
#include "engine/presentation/acse_user_information.h"
#include "engine/presentation/connection.h"
#include "engine/presentation/upward_builders.h"

namespace kesta::presentation {

/// What an ACSE set-up step came to.
enum class AcseResult : int {
    failed = 0,   ///< An abort of source acse-service-provider is built where one goes to the peer.
    done = 1,     ///< The APDU is built or read.
    refused = 2,  ///< The association is refused: no usable ACSE context, or (received) an AARE refusing it.
};

/// The user-information settings of a connection.
UserInformationSettings user_information_settings(PstConnection& connection);

/// A-ASSOCIATE request: the AARQ. Without an application context name nothing is touched and it fails; with a
/// context list lacking one usable ACSE context it is refused, chain 2 then holding the application context name.
AcseResult aasrq(PstConnection& connection, kernel::intcb& request);
/// A-ASSOCIATE response: the AARE of an acceptance. On failure `abort` holds the ARU that ends the association.
AcseResult aasrs(PstConnection& connection, kernel::intcb& response, BufferChain& abort);
/// A-ASSOCIATE response refusing (`RefusalBlock`): the AARE of a refusal, carried as user data of the CPR.
AcseResult arfrs(PstConnection& connection, kernel::intcb& response, BufferChain& abort);

/// What a received AARQ or AARE gives the user: the ACSE items of chain 2 and their map, the invocation
/// identifiers (calling AP, AE, called AP, AE; or responding AP, AE) and the user information.
struct AcseItems {
    BufferChain items;
    std::uint8_t map = 0;
    std::array<std::int32_t, 4> invocations{absent_invocation, absent_invocation, absent_invocation, absent_invocation};
};

/// The AARQ of a received CP. `list` is the `CodedContextList` for the user and `user_data` the CP's decoded user
/// data, which becomes the user information. Refused: `list` holds a `CodedResultList`, `reason` the presentation
/// provider reason, and for 255 `user_data` the AARE that refuses. Failed: `abort` holds the ARU to send.
AcseResult aasid(PstConnection& connection, std::uint8_t session_units, BufferChain& list, BufferChain& user_data,
                 AcseItems& items, std::uint8_t& reason, BufferChain& abort);
/// The AARE of a received CPA, against the result list for the user. Failed: `abort` holds the ARU to send.
bool aascf(PstConnection& connection, std::uint8_t session_units, const BufferChain& results, BufferChain& user_data,
           AcseItems& items, BufferChain& abort);
/// The refusal confirmation from a received CPR: its AARE, or without one the presentation refusal `reason` alone
/// (255 for none). Fills the ACSE half of `block`. False when neither gives a refusal; nothing goes to the peer.
bool arfcf(PstConnection& connection, std::uint8_t reason, const BufferChain& results, BufferChain& user_data,
           RefusalBlock& block, BufferChain& items);

}  // namespace kesta::presentation
