// The words of the command lines that choose what the printers decode, and the layers at which a stored PDU can
// be handed to them.
#pragma once

#include <string_view>

#include "base/octets.h"
#include "lib/printers/trace.h"

namespace kesta::printers {

/// A word that switches on the detailed decoding of layers.
struct DisplayWord {
    std::string_view word;
    Layers layers;
    int link_lines = 0;
    int x25_lines = 0;
};

inline constexpr DisplayWord display_words[]{
    {"llc", {}, 1},
    {"hdlc", {}, 1},
    {"snap"},
    {"x25", {}, 0, 1},
    {"tp", Layer::transport},
    {"ses", Layer::session},
    {"ber", Layer::ber},
    {"ber_debug", {Layer::ber, Layer::ber_detail}},
    {"pres", Layer::presentation},
    {"pres+", {Layer::ber, Layer::presentation, Layer::acse, Layer::cmip}},
    {"acse", Layer::acse},
    {"cmip", Layer::cmip},
    {"cons", Layer::cons},
    {"clnp", Layer::clnp},
    {"inactive", Layer::clnp},
    {"esis", Layer::esis},
};

/// Applies a display word; false if `word` is none.
bool apply_display_word(Display& display, std::string_view word);

/// A layer whose PDU can be printed on its own: the PDU starts with that layer's header.
struct Level {
    std::string_view word;
    bool (*print)(Trace& trace, OctetSpan pdu);
    bool has_mac_header = false;  // the PDU is a LAN frame, whose first 14 octets are its MAC header
};

/// The level of `word`, or none.
const Level* find_level(std::string_view word);

}  // namespace kesta::printers
