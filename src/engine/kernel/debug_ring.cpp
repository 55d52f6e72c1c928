/*
 * Copies each text, cut to `longest_text`, behind the previous one and leaves `write_texte` on its
 * NUL for the next.
 */
#include "engine/kernel/debug_ring.h"

#include <algorithm>

namespace kesta::kernel {

DebugTextRing debug_ring;

void DebugTextRing::append(std::string_view text) {
    if (end_texte - write_texte < wrap_margin) write_texte = begin_texte;
    text = text.substr(0, longest_text);
    char* end = std::copy(text.begin(), text.end(), write_texte);
    *end = '\0';
    write_texte = end;
}

}  // namespace kesta::kernel
