#include "engine/asn1/encoder.h"

#include <cstring>

#include "engine/asn1/real.h"
#include "engine/kernel/buffer_chain.h"

namespace kesta::asn1 {
namespace {

using kernel::BufferChain;
using kernel::BufferStatus;

constexpr std::uint8_t indefinite_length = 0x80;
constexpr std::uint8_t long_length = 0x80;
constexpr std::uint8_t continued_tag_group = 0x80;
constexpr std::uint8_t boolean_true = 0x01;
constexpr std::uint8_t boolean_false = 0x00;

/// Thrown inside one coding when the output cannot grow, and caught by `asncod`.
struct OutOfBuffers {};

/// The state of one coding.
class Encoder {
public:
    Encoder(std::span<const CsmRow> csm, ValueMap cim, StackFormat format, std::span<std::uint8_t> staging,
            std::size_t copy_threshold)
        : csm_(csm),
          cim_(cim),
          format_(format),
          staging_(staging),
          free_(staging.size()),
          copy_threshold_(copy_threshold) {}

    /// Codes `root` in front of `output`; throws `OutOfBuffers`.
    void code(std::uint32_t root, BufferChain& output) {
        output_ = &output;
        code_value(root);
        flush();
    }

private:
    ValueStack* stack_of(std::uint32_t row) const { return row < cim_.size() ? cim_[row] : nullptr; }
    const ValueEntry& top_of(std::uint32_t row) const {
        auto* stack = stack_of(row);
        return stack ? stack->top() : none_;
    }
    ValueEntry pop(std::uint32_t row) {
        auto* stack = stack_of(row);
        return stack ? stack->pop() : ValueEntry{};
    }

    /// Whether the top entry holds a value: the reference that the kind takes, or a non-zero number.
    static bool present(CodingKind kind, const ValueEntry& top) {
        switch (kind) {
        case CodingKind::boolean:
        case CodingKind::octets:
        case CodingKind::octets_also:
        case CodingKind::bit_string: return top.reference<const std::uint8_t*>() != nullptr;
        case CodingKind::integer: return top.reference<const std::int32_t*>() != nullptr;
        case CodingKind::real: return top.reference<const double*>() != nullptr;
        case CodingKind::chain:
        case CodingKind::bit_string_chain:
        case CodingKind::chain_also: return top.reference<BufferChain*>() != nullptr;
        case CodingKind::ready_tlv: return top.holds_chain();
        default: return top.number() != 0;
        }
    }
    static bool constructed(CodingKind kind) {
        return kind >= CodingKind::sequence && kind <= CodingKind::explicit_tag;
    }

    /// `asncdvalue`: codes one row and returns the number of octets it produced.
    std::size_t code_value(std::uint32_t row) {
        if (row >= csm_.size()) return 0;
        while (csm_[row].csmkind == CodingKind::choice) {
            std::uint32_t chosen = pop(row).number();
            if (chosen == 0 || chosen >= csm_.size()) return 0;
            row = chosen;
        }
        const CsmRow& line = csm_[row];
        if (!present(line.csmkind, top_of(row))) {
            pop(row);
            return 0;
        }
        if (line.csmkind == CodingKind::ready_tlv) return put_chain(pop(row).take_chain());
        if (constructed(line.csmkind)) return code_constructed(row);
        std::size_t length = code_primitive(row);
        return length + put_header(line, false, false, length);
    }

    std::size_t code_constructed(std::uint32_t row) {
        const CsmRow& line = csm_[row];
        std::uint32_t word = top_of(row).number();
        std::size_t length = 0;
        switch (line.csmkind) {
        case CodingKind::sequence:
        case CodingKind::set: length = code_list(line.csmlast); break;
        case CodingKind::sequence_of:
        case CodingKind::set_of:
            if (format_ == StackFormat::counted) {
                length = code_value(line.csmlast);
            } else {
                while (std::size_t element = code_value(line.csmlast)) length += element;
            }
            break;
        default: length = code_value(line.csmlast); break;
        }
        pop(row);
        if (word == presence::unless_empty && length == 0) return 0;
        return length + put_header(line, true, word == presence::indefinite, length);
    }

    /// `asncodlist`: the components from `row` back through the `csmprev` links; the last is coded first.
    std::size_t code_list(std::uint32_t row) {
        std::size_t length = 0;
        for (std::size_t steps = 0; row != 0 && row < csm_.size() && steps < csm_.size(); ++steps) {
            length += code_value(row);
            row = csm_[row].csmprev;
        }
        return length;
    }

    std::size_t code_primitive(std::uint32_t row) {
        switch (csm_[row].csmkind) {
        case CodingKind::boolean: {
            auto value = pop(row).reference<const std::uint8_t*>();
            std::uint8_t octet = *value != 0 ? boolean_true : boolean_false;
            stage({&octet, 1});
            return 1;
        }
        case CodingKind::integer: return code_integer(*pop(row).reference<const std::int32_t*>());
        case CodingKind::real: return code_real(*pop(row).reference<const double*>());
        case CodingKind::octets:
        case CodingKind::octets_also: return code_octets(row);
        case CodingKind::bit_string: return code_bit_string(row);
        case CodingKind::chain:
        case CodingKind::chain_also: return put_chain(take_holder(row));
        case CodingKind::bit_string_chain: {
            BufferChain value = take_holder(row);
            auto unused = static_cast<std::uint8_t>(value ? value->pri1 : 0);
            std::size_t length = put_chain(std::move(value));
            stage({&unused, 1});
            return length + 1;
        }
        default: pop(row); return 0;
        }
    }

    BufferChain take_holder(std::uint32_t row) {
        auto* holder = pop(row).reference<BufferChain*>();
        return holder ? std::move(*holder) : BufferChain{};
    }

    /// The minimal two's complement octets of `value` (X.690 clause 8.3.2).
    std::size_t code_integer(std::int32_t value) {
        std::array<std::uint8_t, 4> octets{};
        std::size_t count = 0;
        std::int64_t rest = value;
        do {
            octets[octets.size() - 1 - count++] = static_cast<std::uint8_t>(rest & 0xFF);
            rest >>= 8;
        } while (!((rest == 0 || rest == -1) && ((octets[octets.size() - count] & 0x80) != 0) == (rest < 0)));
        stage(std::span(octets).last(count));
        return count;
    }

    std::size_t code_real(double value) {
        auto contents = real_contents(value);
        stage(contents.view());
        return contents.size;
    }

    std::size_t code_octets(std::uint32_t row) {
        auto* reference = pop(row).reference<const std::uint8_t*>();
        if (format_ == StackFormat::counted) {
            std::uint32_t length = pop(row).number();
            put_string({reference, length});
            return length;
        }
        std::uint32_t length;
        std::memcpy(&length, reference, sizeof length);
        put_string({reference + sizeof length, length});
        return length;
    }

    std::size_t code_bit_string(std::uint32_t row) {
        auto* reference = pop(row).reference<const std::uint8_t*>();
        std::uint32_t length;
        std::uint8_t unused;
        const std::uint8_t* octets;
        if (format_ == StackFormat::counted) {
            length = pop(row).number();
            unused = static_cast<std::uint8_t>(pop(row).number());
            octets = reference;
        } else {
            std::memcpy(&length, reference, sizeof length);
            unused = reference[sizeof length];
            octets = reference + sizeof length + 1;
        }
        put_string({octets, length});
        stage({&unused, 1});
        return length + 1;
    }

    /// The identifier and length octets in front of `length` octets of contents; returns their number.
    std::size_t put_header(const CsmRow& line, bool is_constructed, bool indefinite, std::size_t length) {
        std::array<std::uint8_t, largest_staged_item> header{};
        std::size_t end = header.size();
        auto write = [&](std::uint8_t octet) { header[--end] = octet; };
        if (indefinite) {
            write(indefinite_length);
        } else if (length < long_length) {
            write(static_cast<std::uint8_t>(length));
        } else {
            std::uint8_t count = 0;
            for (std::size_t rest = length; rest != 0; rest >>= 8, ++count) write(static_cast<std::uint8_t>(rest));
            write(long_length | count);
        }
        auto identifier = static_cast<std::uint8_t>(line.csmclass | (is_constructed ? constructed_bit : 0));
        if (line.csmtag < high_tag_number) {
            write(static_cast<std::uint8_t>(identifier | line.csmtag));
        } else {
            std::uint8_t last_group = 0;
            for (std::uint32_t rest = line.csmtag; rest != 0; rest >>= 7, last_group = continued_tag_group)
                write(static_cast<std::uint8_t>((rest & 0x7F) | last_group));
            write(identifier | high_tag_number);
        }
        stage(std::span(header).subspan(end));
        return header.size() - end;
    }

    /// `asnput_string`: a string from memory, staged when short, else straight into the chain. A string that the
    /// staging area could not hold goes straight in too, whatever the copy threshold lent with the area.
    void put_string(OctetSpan octets) {
        if (octets.size() <= copy_threshold_ && octets.size() <= staging_.size()) {
            stage(octets);
            return;
        }
        std::size_t staged = staging_.size() - free_;
        auto total = static_cast<std::int32_t>(octets.size() + staged);
        if (kernel::osispcb(*output_, -total) != BufferStatus::done) throw OutOfBuffers{};
        kernel::osigwkb(**output_, static_cast<std::int32_t>(octets.size()), &kernel::Xcopyosi, octets.data());
        kernel::osigwkb(**output_, static_cast<std::int32_t>(staged), &kernel::Xcopyosi, staging_.data() + free_);
        free_ = staging_.size();
    }

    /// Puts `octets` in front of what is staged, flushing first when they do not fit.
    void stage(OctetSpan octets) {
        if (octets.size() > free_) flush();
        free_ -= octets.size();
        std::copy(octets.begin(), octets.end(), staging_.begin() + static_cast<std::ptrdiff_t>(free_));
    }

    /// `asnflush_temp`: prepends the staged octets to the output.
    void flush() {
        auto staged = static_cast<std::int32_t>(staging_.size() - free_);
        if (staged == 0) return;
        if (kernel::osispcb(*output_, -staged) != BufferStatus::done) throw OutOfBuffers{};
        kernel::osigwkb(**output_, staged, &kernel::Xcopyosi, staging_.data() + free_);
        free_ = staging_.size();
    }

    /// Puts a value chain in front of the output, after what is staged; returns its length.
    std::size_t put_chain(BufferChain value) {
        if (!value) return 0;
        flush();
        // A value may come as several buffers; they are joined in order into one.
        BufferChain joined;
        std::size_t length = 0;
        while (value) {
            BufferChain rest{std::exchange(value->next, nullptr)};
            length += static_cast<std::size_t>(value->length);
            joined = kernel::osiasmb(std::move(joined), std::move(value));
            value = std::move(rest);
        }
        *output_ = kernel::osiasmb(std::move(joined), std::move(*output_));
        return length;
    }

    /// What a row without a stack reads as; outside the function, so that no look at its guard comes with a read.
    static inline const ValueEntry none_{};
    std::span<const CsmRow> csm_;
    ValueMap cim_;
    StackFormat format_;
    std::span<std::uint8_t> staging_;
    std::size_t free_;
    std::size_t copy_threshold_;
    BufferChain* output_ = nullptr;
};

}  // namespace

bool asncod(std::uint32_t root, std::span<const CsmRow> csm, ValueMap cim, kernel::BufferChain& chain,
            std::span<std::uint8_t> temp, std::size_t copysize) {
    if (csm.empty() || temp.size() < largest_staged_item) return false;
    auto format = static_cast<StackFormat>(csm[0].csmlast);
    if (format != StackFormat::references && format != StackFormat::counted) return false;
    // The encoding goes in front of the chain's first buffer; the buffers behind it wait aside.
    BufferChain followers{chain ? std::exchange(chain->next, nullptr) : nullptr};
    try {
        Encoder{csm, cim, format, temp, copysize}.code(root, chain);
    } catch (const OutOfBuffers&) {
        kernel::osirelb(chain);
        return false;
    }
    if (!chain)
        chain = std::move(followers);
    else
        chain->next = followers.release();
    return true;
}

void asnytTLV(std::span<CsmRow> csm, std::uint32_t row, CodingKind& saved) {
    saved = csm[row].csmkind;
    csm[row].csmkind = CodingKind::ready_tlv;
}

void asnrestore(std::span<CsmRow> csm, std::uint32_t row, CodingKind saved) {
    if (csm[row].csmkind == CodingKind::ready_tlv) csm[row].csmkind = saved;
}

ReadyTlvPatch::ReadyTlvPatch(std::span<CsmRow> csm, std::uint32_t row) : row_(csm[row]), saved_(row_.csmkind) {
    row_.csmkind = CodingKind::ready_tlv;
}

ReadyTlvPatch::~ReadyTlvPatch() {
    if (row_.csmkind == CodingKind::ready_tlv) row_.csmkind = saved_;
}

}  // namespace kesta::asn1
