// The three registry commands a management user sends to a presentation SAP without a connection: insert, delete
// and read a row of the object-identifier registry. Each is answered to the SAP it came on.
#pragma once

#include "engine/kernel/interaction.h"
#include "engine/presentation/object_id_registry.h"

namespace kesta::presentation {

namespace registry_code {
inline constexpr kernel::CodeWord insert_request = 0x2030;  ///< "P-Ins-OId-Rq": chain 1 one row's image
inline constexpr kernel::CodeWord delete_request = 0x2031;  ///< "P-Del-OId-Rq"
inline constexpr kernel::CodeWord read_request = 0x2032;    ///< "P-Read-OId-Rq"
inline constexpr kernel::CodeWord insert_confirm = 0x1030;  ///< "P-Ins-OId-Cf"
inline constexpr kernel::CodeWord delete_confirm = 0x1031;  ///< "P-Del-OId-Cf"
inline constexpr kernel::CodeWord read_confirm = 0x1032;    ///< "P-Read-OId-Cf": chain 1 the row's image
}  // namespace registry_code

/// Carries out a registry command and answers it to `sap_index`; the command's chains are used up. False, leaving
/// the command as it was, when its code is not a registry command.
bool answer_registry_command(ObjectIdRegistry& registry, kernel::intcb& command, int sap_index);

}  // namespace kesta::presentation
