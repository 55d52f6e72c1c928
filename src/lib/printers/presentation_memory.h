// What the presentation printer remembers from one PDU to the next: the presentation contexts that connections have
// defined, and the codes that choose the tables of later elements.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string_view>

namespace kesta::printers {

struct SyntaxElement;

/// The protocols whose PDUs the BER printer can name; `unknown` is an abstract syntax without a table.
enum class Protocol : std::uint16_t { none = 0, presentation = 256, acse = 512, cmip = 1024, unknown = 2048 };

/// A presentation context that a connection defined (ISO 8823 clause 6.2.2).
struct ContextEntry {
    std::uint32_t connection;  // the transport reference
    int identifier;
    Protocol protocol;
    std::string_view abstract_syntax;
};

struct PresentationMemory {
    /// Contexts of connections that end without a release or abort stay; the oldest go beyond this many.
    static constexpr std::size_t most_contexts = 256;

    std::deque<ContextEntry> contexts;           // newest first
    int current_context = 0;                     // the identifier of the context being defined, 0 for none
    Protocol current_protocol = Protocol::none;  // of the presentation data value being printed
    int current_identifier = 0;                  // the last CMIP operation or error code, -1 when not one octet
    bool forget_connection = false;              // the connection's contexts go once the block has been printed
    int walk_depth = 0;                          // how many levels of one block the walker is inside
    // Include rows that an error PDU gave another table, which they keep until the next error PDU.
    std::map<const SyntaxElement*, const SyntaxElement*> rewired_includes;

    void remember(ContextEntry entry) {
        contexts.push_front(entry);
        if (contexts.size() > most_contexts) contexts.pop_back();
    }
    void forget(std::uint32_t connection) {
        std::erase_if(contexts, [&](const ContextEntry& entry) { return entry.connection == connection; });
    }
};

}  // namespace kesta::printers
