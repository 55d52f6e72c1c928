// The debug text ring: plain text lines about unusual events (refused connectionless transfers, messages of the
// programming interface that cannot be handled, LAN events, protocol events of transport class 4), kept in memory
// beside the console and the traces for as long as the module is loaded. Nothing reads it back but a debugger.
//
// Texts follow one another, each ended only by its own line end; the NUL behind the newest marks where the next one
// goes. Before each text the ring wraps to its start when less than `wrap_margin` octets are left, so that older
// texts stay until they are overwritten.
#pragma once

#include <fmt/printf.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace kesta::kernel {

struct DebugTextRing {
    static constexpr std::size_t size = 200000;
    /// The longest text; a longer one is cut to it.
    static constexpr std::size_t longest_text = 159;
    /// Room a text needs before the ring's last octet, its NUL included.
    static constexpr std::ptrdiff_t wrap_margin = longest_text + 1;

    std::array<char, size> trace_texte{};
    char* begin_texte = trace_texte.data();
    char* end_texte = trace_texte.data() + size - 1;  ///< The last octet.
    char* write_texte = trace_texte.data();           ///< Where the next text goes.

    DebugTextRing() = default;
    DebugTextRing(const DebugTextRing&) = delete;
    DebugTextRing& operator=(const DebugTextRing&) = delete;

    /// Appends one text and its NUL, wrapping first when it might not fit.
    void append(std::string_view text);
};

extern DebugTextRing debug_ring;

/// Appends a printf-style text to the ring, such as "PB :  %s %d\n" with a module name and a line number.
template <class... Args>
void debug_text(std::string_view format, const Args&... args) {
    debug_ring.append(fmt::sprintf(format, args...));
}

}  // namespace kesta::kernel
