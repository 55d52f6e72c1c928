#include <array>

#include "base/octet_reader.h"
#include "lib/printers/ber.h"
#include "lib/printers/dumps.h"
#include "lib/printers/nesting.h"

namespace kesta::printers {

namespace {

/// A peer can nest elements at will; deeper than this the block is refused.
constexpr int deepest_level = 100;

constexpr std::uint8_t long_tag = 0x1F;
constexpr std::uint8_t constructed_bit = 0x20;
constexpr std::uint8_t more_octets = 0x80;
constexpr std::uint8_t indefinite_length = 0x80;
constexpr std::size_t most_number_octets = 4;  // tags and lengths of up to 28 and 32 bits

/// The identifier and length octets of one element (ISO 8825 clause 8.1).
struct ElementHeader {
    TagClass tag_class = TagClass::universal;
    bool constructed = false;
    int tag = 0;
    bool indefinite = false;
    std::uint32_t length = 0;
};

class LevelWalker {
public:
    LevelWalker(Trace& trace, int level, Protocol protocol, const SyntaxElement* syntax)
        : trace_(trace),
          memory_(trace.presentation),
          lines_(trace, level, proto_to_print(trace.display, protocol)),
          protocol_(protocol),
          syntax_(syntax),
          child_level_(lines_.mode() == PrintMode::silent ? level : level + 1) {}

    std::optional<std::size_t> walk(OctetSpan octets, bool indefinite) {
        octets_ = octets;
        OctetReader in{octets};
        while (!in.empty()) {
            header_text_.clear();
            if (indefinite && in.peek() == 0 && in.peek(1) == 0) {
                in.skip(2);
                note_header(octets.subspan(in.position() - 2, 2));
                lines_.prefix();
                lines_.print("EOC\n");
                break;
            }
            if (!element(in)) return std::nullopt;
        }
        return in.position();
    }

private:
    bool names_rows() const { return lines_.mode() != PrintMode::silent && lines_.mode() != PrintMode::generic; }

    void note_header(OctetSpan octets) {
        if (!trace_.shows(Layer::ber_detail)) return;
        append_hex_octets(header_text_, octets);
    }

    std::optional<ElementHeader> read_header(OctetReader& in) {
        auto start = in.position();
        auto header = read_identifier_and_length(in);
        if (!header) return std::nullopt;
        note_header(octets_.subspan(start, in.position() - start));
        return header;
    }

    std::optional<ElementHeader> read_identifier_and_length(OctetReader& in) {
        ElementHeader header;
        auto identifier = in.u8();
        if (!identifier) return cut_short();
        header.tag_class = static_cast<TagClass>(*identifier >> 6);
        header.constructed = (*identifier & constructed_bit) != 0;
        header.tag = *identifier & long_tag;
        if (header.tag == long_tag && !read_tag_number(in, header)) return std::nullopt;
        auto length = in.u8();
        if (!length) return cut_short();
        if (*length < indefinite_length) {
            header.length = *length;
        } else if (*length == indefinite_length) {
            header.indefinite = true;
        } else {
            std::size_t count = *length & ~indefinite_length;
            if (count > most_number_octets) {
                trace_.print("** Length too large: can only handle 28 bits:\n");
                print_hex(trace_, in.rest().first(std::min(count, in.remaining())));
                trace_.print("\n");
                return std::nullopt;
            }
            auto number = in.number(count);
            if (!number) return cut_short();
            header.length = *number;
        }
        return header;
    }

    bool read_tag_number(OctetReader& in, ElementHeader& header) {
        auto start = in.position();
        std::uint32_t tag = 0;
        for (std::size_t count = 1;; ++count) {
            auto octet = in.u8();
            if (!octet) {
                cut_short();
                return false;
            }
            if (count > most_number_octets) {
                trace_.print("** Tag too large: can only handle 28 bits:\n");
                print_hex(trace_, octets_.subspan(start, in.position() - start));
                trace_.print("\n");
                return false;
            }
            tag = tag << 7 | (*octet & ~more_octets);
            if ((*octet & more_octets) == 0) break;
        }
        header.tag = static_cast<int>(tag);
        return true;
    }

    std::optional<ElementHeader> cut_short() {
        trace_.print("** Element header cut short\n");
        return std::nullopt;
    }

    /// Walks one element; false when it or what it holds is malformed.
    bool element(OctetReader& in) {
        auto header = read_header(in);
        if (!header) return false;
        if (!header->indefinite && header->length > in.remaining()) {
            trace_.print("** Consumed %d octets too many\n", header->length - in.remaining());
            return false;
        }
        OctetSpan contents = header->indefinite ? OctetSpan{} : in.rest().first(header->length);

        auto row = find_element(memory_, marks_, syntax_, header->tag_class, header->tag);
        print_name(*header, row);
        Contents inner{protocol_, row && row->kind == RowKind::constructed ? row->sub_table : nullptr};
        ValueForm form{header->tag_class, header->tag};
        if (row && row->hook) apply_hook(*row, contents, inner, form);

        if (header->constructed) return walk_contents(in, *header, inner);
        if (header->indefinite) {
            lines_.prefix();
            lines_.print("** Indefinite length and not constructed\n");
            return false;
        }
        in.skip(header->length);
        if (!value_print(lines_, form.tag_class, form.tag, contents, form.names_bits ? &form.bit_names : nullptr))
            return false;
        if (form.name.empty())
            lines_.print_text("\n");
        else
            lines_.print("  (%s)\n", std::string{form.name});
        return true;
    }

    struct Contents {
        Protocol protocol;
        const SyntaxElement* syntax;
    };

    struct ValueForm {
        TagClass tag_class;
        int tag;
        std::string_view name;
        bool names_bits = false;
        NamedValueTable bit_names;
    };

    void print_name(const ElementHeader& header, const SyntaxElement* row) {
        lines_.prefix();
        if (!header_text_.empty()) lines_.print("%s  ", header_text_);
        if (row && !row->name.empty() && names_rows())
            lines_.print_text(row->name);
        else
            lines_.print_text(tag2str(header.tag_class, header.constructed, header.tag));
    }

    void apply_hook(const SyntaxElement& row, OctetSpan contents, Contents& inner, ValueForm& form) {
        ElementResult result;
        HookCall call{memory_, trace_.frame.transport_reference, contents, result};
        row.hook(call, row.hook_data);
        if (result.switch_syntax) inner = {result.protocol, result.syntax};
        if (result.give_next_include) include_new_syntax(memory_, &row, result.syntax);
        if (!names_rows()) return;
        if (result.print_as) {
            form.tag_class = result.print_class;
            form.tag = result.print_tag;
        }
        form.name = result.name;
        form.names_bits = result.names_bits;
        form.bit_names = result.bit_names;
    }

    bool walk_contents(OctetReader& in, const ElementHeader& header, const Contents& inner) {
        lines_.print_text("\n");
        auto octets = header.indefinite ? in.rest() : in.rest().first(header.length);
        auto consumed = ber_print(trace_, child_level_, octets, inner.protocol, header.indefinite, inner.syntax);
        if (!consumed) return false;
        if (!header.indefinite && *consumed < header.length) {
            trace_.print("** Constructed %d octets too short\n", header.length - *consumed);
            return false;
        }
        in.skip(*consumed);
        return true;
    }

    Trace& trace_;
    PresentationMemory& memory_;
    OctetSpan octets_;
    BerLines lines_;
    Protocol protocol_;
    const SyntaxElement* syntax_;
    int child_level_;
    Marks marks_;
    std::string header_text_;
};

}  // namespace

PrintMode proto_to_print(const Display& display, Protocol protocol) {
    auto shown = [&](Layers layers) { return display.layers.has_any(layers); };
    switch (protocol) {
    case Protocol::presentation:
        if (shown(Layer::presentation)) return PrintMode::presentation;
        return shown(Layer::ber) ? PrintMode::generic : PrintMode::silent;
    case Protocol::acse:
        if (shown(Layer::acse)) return PrintMode::acse;
        return shown({Layer::presentation, Layer::ber}) ? PrintMode::generic : PrintMode::silent;
    case Protocol::cmip:
        if (shown(Layer::cmip)) return PrintMode::cmip;
        return shown({Layer::presentation, Layer::ber}) ? PrintMode::generic : PrintMode::silent;
    case Protocol::unknown:
        return shown({Layer::ber, Layer::presentation, Layer::acse, Layer::cmip}) ? PrintMode::generic
                                                                                  : PrintMode::silent;
    case Protocol::none: break;
    }
    return PrintMode::silent;
}

BerLines::BerLines(Trace& trace, int level, PrintMode mode) : trace_(trace), level_(level), mode_(mode) {
    if (mode_ != PrintMode::silent) head_ = head(level_);
}

std::string BerLines::head(int level) const {
    constexpr std::array<std::pair<PrintMode, std::string_view>, 4> columns{{
        {PrintMode::generic, "BER   "},
        {PrintMode::presentation, "PRES  "},
        {PrintMode::acse, "ACSE  "},
        {PrintMode::cmip, "CMIP  "},
    }};
    std::string text = trace_.time_text;
    for (auto [mode, column] : columns)
        if (mode == mode_) text += column;
    text.append(2 * static_cast<std::size_t>(level), ' ');
    return text;
}

void BerLines::prefix() {
    if (mode_ != PrintMode::silent) trace_.print_text(head_);
}

void BerLines::prefix_at(int level) {
    if (mode_ != PrintMode::silent) trace_.print_text(head(level));
}

void BerLines::new_line() {
    print_text("\n");
    prefix();
}

std::string tag2str(TagClass tag_class, bool, int tag) {
    switch (tag_class) {
    case TagClass::application: return fmt::sprintf("[A%d]", tag);
    case TagClass::context: return fmt::sprintf("[%d]", tag);
    case TagClass::private_use: return fmt::sprintf("[P%d]", tag);
    default: break;
    }
    constexpr std::array<std::string_view, 29> universal_names{
        "EOC (** unexpected **)",
        "BOOLEAN",
        "INTEGER",
        "BIT STRING",
        "OCTET STRING",
        "NULL",
        "OID",
        "ObjectDescriptor",
        "EXTERNAL",
        "REAL",
        "ENUMERATED",
        {},
        {},
        {},
        {},
        {},
        "SEQUENCE(OF)",
        "SET(OF)",
        "NumericString",
        "PrintableString",
        "TeletexString",
        "VideotextString",
        "IA5String",
        "UTCTime",
        "GeneralizedTime",
        "GraphicsString",
        "VisibleString",
        "GeneralString",
        "CharacterString",
    };
    if (tag >= 0 && static_cast<std::size_t>(tag) < universal_names.size() && !universal_names[tag].empty())
        return std::string{universal_names[tag]};
    return fmt::sprintf("** Reserved %d **", tag);
}

std::optional<std::size_t> ber_print(Trace& trace, int level, OctetSpan octets, Protocol protocol, bool indefinite,
                                     const SyntaxElement* syntax) {
    NestingLevel depth{trace.presentation.walk_depth};
    if (trace.presentation.walk_depth > deepest_level) {
        trace.print("** BER elements nested more than %d deep\n", deepest_level);
        return std::nullopt;
    }
    return LevelWalker{trace, level, protocol, syntax}.walk(octets, indefinite);
}

}  // namespace kesta::printers
