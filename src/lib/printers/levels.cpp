#include "lib/printers/levels.h"

#include <algorithm>

#include "lib/printers/frame.h"
#include "lib/printers/link.h"
#include "lib/printers/network.h"
#include "lib/printers/optional_printers.h"
#include "lib/printers/session.h"
#include "lib/printers/transport.h"

namespace kesta::printers {

namespace {

/// Presentation PDUs that come without an SPDU.
bool print_presentation_level(Trace& trace, OctetSpan pdu) {
    if (optional_printers.presentation) return optional_printers.presentation(trace, pdu, 0);
    trace.line_head(true, "PRES");
    trace.print("%d bytes user data:\n", pdu.size());
    trace.dump(pdu);
    return true;
}

/// A stored LAN frame, or a frame that framewatch's raw dump shows: behind a MAC header of zeros, that is a
/// provider frame, which no LAN frame can be (its length would be 0).
bool print_stored_frame(Trace& trace, OctetSpan frame) {
    constexpr std::size_t mac_header_size = 14;
    bool provider = frame.size() >= mac_header_size &&
                    std::ranges::all_of(frame.first(mac_header_size), [](std::uint8_t octet) { return octet == 0; });
    return provider ? print_provider_frame(trace, frame.subspan(mac_header_size)) : print_lan_frame(trace, frame);
}

constexpr Level levels[]{
    {"llc", print_stored_frame, true}, {"net", print_network},      {"clnp", print_network},
    {"esis", print_network},           {"inactive", print_network}, {"cons", print_cons},
    {"tp", print_transport},           {"ses", print_session},      {"pres", print_presentation_level},
};

}  // namespace

bool apply_display_word(Display& display, std::string_view word) {
    auto found = std::ranges::find(display_words, word, &DisplayWord::word);
    if (found == std::end(display_words)) return false;
    display.layers.set(found->layers);
    display.link_lines += found->link_lines;
    display.x25_lines += found->x25_lines;
    return true;
}

const Level* find_level(std::string_view word) {
    auto found = std::ranges::find(levels, word, &Level::word);
    return found == std::end(levels) ? nullptr : found;
}

}  // namespace kesta::printers
