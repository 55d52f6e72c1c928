// The filter expression of framewatch: words that select the frames to print, and that switch on the decoding of
// protocol layers in the printers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/printers/trace.h"

namespace kesta::framewatch {

/// What a node of the expression tests.
enum class Predicate {
    and_,
    or_,
    not_,
    all,
    multicast,
    llc,
    eon,
    hdlc,
    x25,
    snap,
    clnp,
    clnp_er,
    tp_er,
    inactive,
    esis,
    cons,
    rfc1006,
    provider,
    pdu,
    pdu_in,
    pdu_out,
    mac,
    srcmac,
    dstmac,
    nsap,
    srcnsap,
    dstnsap,
    x25lcn,
    tpref,
    greater,
    less,
    byte,
    betweenmac,
    betweennsap,
};

using MacAddress = std::array<std::uint8_t, 6>;

/// An NSAP of at most 20 octets, as a CLNP header carries it (ISO 8348 Annex A), with room for a few more.
struct Nsap {
    static constexpr std::size_t most_octets = 23;
    std::vector<std::uint8_t> octets;
};

/// Two numbers and the character between them, as in "12:34" or "3=0x81".
struct NumberPair {
    long first = 0;
    long second = 0;
    char separator = '\0';
};

using Argument =
    std::variant<std::monostate, long, MacAddress, std::array<MacAddress, 2>, Nsap, std::array<Nsap, 2>, NumberPair>;

/// One node of the tree. The tracking forms of x25lcn and tpref change their node as frames pass.
struct Node {
    Predicate predicate;
    std::string_view name;
    int left = -1;   // the operand of "not", or the left of "and" and "or"
    int right = -1;  // the right of "and" and "or"
    Argument argument;
    char typed = '\0';  // the first character of the argument word as typed; '+' marks a tracking form
};

/// A parse that failed: the message for standard error, and whether the usage text follows it.
struct ParseError : std::runtime_error {
    ParseError(const std::string& message, bool with_usage) : std::runtime_error(message), with_usage(with_usage) {}
    bool with_usage;
};

class Expression {
public:
    /// Every keyword and operator takes a node; a longer expression is refused.
    static constexpr std::size_t most_nodes = 100;

    /// Parses the words and sets the display that they ask for; throws `ParseError`.
    static Expression parse(std::span<const std::string_view> words, printers::Display& display);

    /// The tree as "Parsed: " shows it.
    std::string text() const;

    std::vector<Node>& nodes() { return nodes_; }
    int root() const { return root_; }

private:
    std::vector<Node> nodes_;
    int root_ = -1;
};

}  // namespace kesta::framewatch
