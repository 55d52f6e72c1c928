// Any settings text is read or refused with a reason; none stops the host.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/host/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto result = kesta::host::parse_settings({reinterpret_cast<const char*>(data), size}, "stackhost.toml");
    if (auto* error = std::get_if<kesta::host::SettingsError>(&result); error && error->text.empty()) __builtin_trap();
    return 0;
}
