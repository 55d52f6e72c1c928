// The rules of the Network Layer Addresses editor that need no window: the AFI table of ISO 8348 Addendum 2, the
// checks of each address family's fields, the composition of an NSAP from them, and the footer's text of an
// address.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "programs/stackconsole/model/addresses.h"

namespace kesta::console::editors {

/// The abstract syntax of a DSP (ISO 8348 Addendum 2, clause 7.4).
enum class DspSyntax { decimal, binary, characters };

/// One AFI: its IDI's length in decimal digits, the digit that pads a shorter IDI (none when the IDI must have
/// that length), and the DSP's syntax and longest length (digits for a decimal DSP, octets for a binary one).
struct AfiRow {
    int afi;
    int idi_digits;
    std::optional<char> pad;
    DspSyntax dsp;
    int dsp_maximum;
};

/// `lookup_afi`: the row of the AFI that the text's leading decimal digits give; none outside 36 to 59.
std::optional<AfiRow> lookup_afi(std::string_view text);

/// `check_syntax`'s kinds: decimal digits, hexadecimal digits (either case), characters below 128.
enum class Syntax { decimal = 10, hexadecimal = 16, ascii = 0 };
bool check_syntax(std::string_view text, Syntax syntax);

/// `is_odd`.
constexpr bool is_odd(int number) {
    return number % 2 != 0;
}

/// A refusal: a catalogue key, and the number that fills its placeholder where it has one.
struct Refusal {
    std::string_view key;
    std::optional<int> value = std::nullopt;

    std::string text() const;
};

/// What a field of a family's panel holds and how its Apply checks it.
enum class FieldRule {
    fixed,           ///< read-only, made with its value
    exact,           ///< exactly `length` hexadecimal digits
    nbs_subnetwork,  ///< one octet, or five whose first is not 00
    end_system,      ///< four to eight whole octets
};

struct FamilyField {
    std::string_view control;
    FieldRule rule;
    int length = 0;
    std::string_view refusal = {};
};

/// The check of one field of the nbs, ICD 0004 and two GOSIP families.
std::optional<Refusal> check_field(const FamilyField& field, std::string_view value);

/// The result of the user-defined family's AFI and IDI checks.
struct UserDefinedPrefix {
    std::optional<Refusal> refusal;
    AfiRow row{};
    int pad_digits = 0;  ///< the IDI is shorter: this many pad digits, if the user agrees
};
UserDefinedPrefix check_user_defined_prefix(std::string_view afi, std::string_view idi);
/// The user-defined DSP for the AFI's row.
std::optional<Refusal> check_user_defined_dsp(const AfiRow& row, std::string_view dsp);

/// "hex-pub": a whole NSAP in hexadecimal, checked against the AFI table.
std::optional<Refusal> check_public_nsap(std::string_view nsap);

/// The longest NSAP, in hexadecimal digits (ISO 8348 Addendum 2: 20 octets).
inline constexpr std::size_t most_nsap_hex_digits = 40;

/// Joins the parts of an NSAP, leaving out those that are "NULL", to at most 40 digits.
std::string compose_nsap(std::span<const std::string> parts);

/// The user-defined family's NSAP: the AFI, the IDI's pad digits and the IDI, the pad semi-octet 1111 where
/// these hold an odd number of digits (ISO 8348 Addendum 2, the preferred binary encoding), then the DSP.
std::string compose_user_defined(std::string_view afi, std::string_view padding, std::string_view idi,
                                 std::string_view dsp);

/// The left-hand footer for an address of the chosen type ("CLNP", "CONS", "NET"): as quoted characters when
/// it is held as characters or every octet it spells is printable, else as its digits.
std::string address_footer(int type, const AddressSlot& address);

}  // namespace kesta::console::editors
