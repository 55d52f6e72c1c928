// How the flow-control module sorts the events of the OPI messages that pass it (`fc_cat`).
#pragma once

#include <cstdint>

#include "messages/opi.h"

namespace kesta::flowgate {

/// What the module does with a message, by its event.
enum class FcCategory : std::uint8_t {
    other = 0,
    immediate = 1,   ///< Set-up, registration and their answers: pass at once.
    ordered = 2,     ///< Data-phase events that keep their place behind paced data.
    paced_data = 3,  ///< Data, tokens, typed data and minor synchronisation: one per ready.
    expedited = 4,
    abort = 5,
    ready = 6,  ///< The session entity's ready indication.
    expedited_ready = 7,
    error_answer = 8,  ///< `OPI_ERR`
    deregistration = 9,
    cancellation = 10,
    accept_response = 11,
};

/// The category of an event code; the flow-control mark 0x80 is part of the code here, as it travels.
FcCategory fc_cat(kesta::opi::EventCode event);

}  // namespace kesta::flowgate
