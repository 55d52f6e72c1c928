// The texts of the library's error word: a headline for the code and a detail for the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/cmd/mailbox_error.h"

namespace kesta::cmd {

/// A headline and its detail, both untranslated; the caller looks them up in the catalogue when it shows them.
struct ErrorTexts {
    std::string headline;
    std::string detail;
};

/// `pkt_geterrstr`: the text of one error code; "Unknown error code" for a code no table has.
const char* pkt_geterrstr(std::uint32_t code);

/// `pkterr`: the texts of both words. For 0xFC04 the detail is the engine's text of its interface error number.
ErrorTexts pkterr(MailboxError error);

/// The engine's text of one of its interface error numbers (0 to 126); nothing for a number past them.
std::optional<std::string> kesta_error_text(std::uint32_t number);

}  // namespace kesta::cmd
