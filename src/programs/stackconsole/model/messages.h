// The console's message catalogue: every text it shows is looked up by its English default in the domain
// "ZEPH_PVRT_STACKCONSOLE", bound to the installed locale directory.
#pragma once

#include <string>
#include <string_view>

#include <fmt/printf.h>

namespace kesta::console {

/// Binds the domain under the root's installed locale directory; the texts then come from it.
void bind_message_catalogue();

/// The catalogue's text for a key such as "gen_root"; the key itself when the console has no such text.
std::string message(std::string_view key);

/// A catalogue text with placeholders, filled in as its placeholders say.
template <class... Values>
std::string formatted_message(std::string_view key, const Values&... values) {
    return fmt::sprintf(message(key), values...);
}

}  // namespace kesta::console
