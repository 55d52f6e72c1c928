// The binary operator commands: a 4-octet header naming a command table and a slot in it, then typed parameters.
//
//     octet 0     table class, low octet
//     octet 1     slot (0 to 255)
//     octet 2     table class, high octet
//     octet 3     mask: its low six bits, plus 0x40, are the class of the records written during the command
//     then        parameters: 1 n <n octets> an integer, 2 n <n octets> a string, 6 x an absent string; then 0
//
// A parameter is taken only when at least one octet of the command follows it, so the closing zero must be there.
// The kernel owns the table of class 99; layers register theirs at boot.
#pragma once

#include <cstdint>
#include <span>

#include "base/octets.h"

namespace kesta::admin {

/// Reads its parameters with `TLVscalar`, `TLVstring` or `mgetscal` and writes its own answer, if any; 0 when it
/// did its work, non-zero for a failure that the dispatcher answers.
using BinaryCommand = int (*)();

/// A binary command table `bcomtab`: null slots are empty.
struct bcomtab {
    std::int16_t table_class;
    std::span<const BinaryCommand> slots;
};

/// The most tables that can be registered, the kernel's included.
inline constexpr std::size_t most_binary_tables = 10;
/// The class of the kernel's own table.
inline constexpr std::int16_t kernel_binary_class = 99;

/// Registers a layer's table (`osiadbcom`); an eleventh table stops the engine.
const bcomtab& osiadbcom(const bcomtab& table);

/// Executes one binary command (`osibcom`).
void osibcom(OctetSpan command);

/// The next parameter as an integer; null when it is not one or does not end before the command does.
const std::int64_t* TLVscalar();
/// The next parameter as a counted string (its length octet, then the octets); null when it is not one, or is the
/// absent form and `allow_absent` is false, or does not end before the command does.
const std::uint8_t* TLVstring(bool allow_absent);
/// Reads `results.size()` integers in order: 0, or 1 at the first that is missing.
int mgetscal(std::span<std::int32_t> results);

/// Forgets the tables that layers registered (module unload, and between tests).
void reset_binary_tables();

}  // namespace kesta::admin
