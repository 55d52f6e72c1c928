#include "engine/presentation/data_ppdu_decoder.h"

#include <algorithm>

#include "engine/presentation/chain_editing.h"
#include "engine/presentation/user_data_tags.h"

namespace kesta::presentation {
namespace {

using namespace ber;

constexpr std::uint8_t longest_long_length = 4;
constexpr std::size_t longest_context_identifier = 3;  ///< With a leading 00 for 0x8000 to 0xFFFF.
constexpr std::int64_t indefinite = -1;

}  // namespace

/// The octets of the buffer in hand, read in order across its fragments.
class DataPpduDecoder::Input {
public:
    explicit Input(const kernel::bcb* buffer)
        : fragment_(buffer ? buffer->first_fragment : nullptr),
          total_(buffer ? static_cast<std::size_t>(std::max(buffer->length, std::int32_t{0})) : 0) {
        settle();
    }
    std::size_t offset() const { return offset_; }
    std::size_t available() const { return total_ - offset_; }
    std::optional<std::uint8_t> peek() const {
        if (available() == 0) return std::nullopt;
        return fragment_->b_rptr[in_fragment_];
    }
    std::optional<std::uint8_t> next() {
        auto octet = peek();
        if (octet) {
            ++in_fragment_;
            ++offset_;
            settle();
        }
        return octet;
    }
    std::size_t skip(std::size_t count) {
        std::size_t skipped = 0;
        while (skipped < count && available() != 0) {
            const std::size_t step = std::min(count - skipped, fragment_->size() - in_fragment_);
            in_fragment_ += step;
            offset_ += step;
            skipped += step;
            settle();
        }
        return skipped;
    }

private:
    void settle() {
        while (fragment_ != nullptr && in_fragment_ == fragment_->size() && offset_ < total_) {
            fragment_ = fragment_->b_cont;
            in_fragment_ = 0;
        }
    }
    const streams::MessageBlock* fragment_;
    std::size_t in_fragment_ = 0;
    std::size_t offset_ = 0;
    std::size_t total_;
};

/// Reads one header whole or not at all: when the octets run out it goes back to the header's start, so that they
/// are held back for the next indication; a header that a full window does not hold is an error.
class DataPpduDecoder::HeaderReader {
public:
    explicit HeaderReader(Input& in) : in_(in), start_(in) {}
    std::optional<std::uint8_t> next() { return within_window() ? in_.next() : std::nullopt; }
    std::optional<std::uint8_t> peek() { return within_window() ? in_.peek() : std::nullopt; }
    /// What to do when an octet is missing: wait for more, or give up.
    Step missing() {
        in_ = start_;
        return window_full_ ? Step::error : Step::need_more;
    }
    void rewind() { in_ = start_; }
    std::size_t offset() const { return in_.offset(); }

    /// A BER length (X.690 clause 8.1.3): the count, or `indefinite`.
    Step length(std::int64_t& length) {
        const auto first = next();
        if (!first) return missing();
        if (*first < indefinite_length) {
            length = *first;
            return Step::go_on;
        }
        if (*first == indefinite_length) {
            length = indefinite;
            return Step::go_on;
        }
        const int octets = *first & long_length_count;
        if (octets > longest_long_length) return Step::error;
        std::int64_t value = 0;
        for (int n = 0; n < octets; ++n) {
            const auto octet = next();
            if (!octet) return missing();
            value = value << 8 | *octet;
        }
        length = value;
        return Step::go_on;
    }

private:
    bool within_window() {
        window_full_ = in_.offset() - start_.offset() >= header_window;
        return !window_full_;
    }
    Input& in_;
    Input start_;
    bool window_full_ = false;
};

void DataPpduDecoder::reset() {
    *this = DataPpduDecoder{};
}

std::int64_t DataPpduDecoder::bound() const {
    // An indefinite element ends within the nearest definite one around it.
    for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame)
        if (!frame->indefinite()) return frame->end;
    if (list_end_ != indefinite) return list_end_;
    return data_end_;
}

void DataPpduDecoder::keep(std::size_t begin, std::size_t end) {
    if (end <= begin || !part_open_) return;
    std::vector<Range>& kept = parts_.back().kept;
    if (!kept.empty() && kept.back().end == begin) {
        kept.back().end = end;
    } else {
        kept.push_back({begin, end});
    }
}

void DataPpduDecoder::open_part() {
    if (part_open_) return;
    parts_.push_back({});
    part_open_ = true;
}

void DataPpduDecoder::close_part(bool value_complete) {
    if (!part_open_) return;
    part_open_ = false;
    Part& part = parts_.back();
    if (part.kept.empty() && !value_complete) {
        parts_.pop_back();  // nothing to hand up yet; the marks stay for the next part
        return;
    }
    part.descriptor = static_cast<PdvDescriptor>(choice_);
    if (part_begins_value_) part.descriptor |= pdv::first_part;
    if (part_begins_user_data_) part.descriptor |= pdv::user_data_begins;
    if (last_data_) part.descriptor |= pdv::user_data_ends;
    if (value_complete) part.descriptor |= pdv::last_part;
    part.context = context_;
    if (choice_ == PdvChoice::arbitrary) part.unused_bits = unused_bits_;
    part.complete = value_complete;
    part_begins_value_ = false;
    part_begins_user_data_ = false;
}

void DataPpduDecoder::value_complete() {
    close_part(true);
    frames_.clear();
    walk_ = Walk::identifier;
    phase_ = Phase::after_value;
}

DataPpduDecoder::Step DataPpduDecoder::user_data_header(HeaderReader& in) {
    const auto identifier = in.next();
    if (!identifier) return in.missing();
    if (*identifier != tag::fully_encoded_data) return Step::error;
    std::int64_t length = 0;
    if (const Step step = in.length(length); step != Step::go_on) return step;
    const std::int64_t start = base_ + static_cast<std::int64_t>(in.offset());
    if (length != indefinite && start + length > furthest_end) return Step::error;
    data_end_ = length == indefinite ? indefinite : start + length;
    part_begins_user_data_ = true;
    phase_ = Phase::between_lists;
    return Step::go_on;
}

DataPpduDecoder::Step DataPpduDecoder::between_lists(HeaderReader& in) {
    const std::int64_t position = base_ + static_cast<std::int64_t>(in.offset());
    if (data_end_ != indefinite) {
        if (position > data_end_) return Step::error;
        if (position == data_end_) return Step::done;
        phase_ = Phase::list_header;
        return Step::go_on;
    }
    const auto first = in.next();
    if (!first) return in.missing();
    if (*first != tag::end_of_contents) {
        in.rewind();
        phase_ = Phase::list_header;
        return Step::go_on;
    }
    const auto second = in.next();
    if (!second) return in.missing();
    return *second == 0 ? Step::done : Step::error;
}

DataPpduDecoder::Step DataPpduDecoder::list_header(HeaderReader& in) {
    const auto position = [&] { return base_ + static_cast<std::int64_t>(in.offset()); };
    const auto within = [&](std::int64_t end, std::int64_t enclosing) {
        return end <= furthest_end && (enclosing == indefinite || end <= enclosing);
    };
    auto identifier = in.next();
    if (!identifier) return in.missing();
    if (*identifier != tag::sequence) return Step::error;
    std::int64_t length = 0;
    if (const Step step = in.length(length); step != Step::go_on) return step;
    std::int64_t list_end = indefinite;
    if (length != indefinite) {
        list_end = position() + length;
        if (!within(list_end, data_end_)) return Step::error;
    }

    identifier = in.next();
    if (!identifier) return in.missing();
    if (*identifier == tag::object_identifier) {
        // The transfer-syntax name is the user's to know only in the coded PPDUs; here it is passed over.
        if (const Step step = in.length(length); step != Step::go_on) return step;
        if (length == indefinite) return Step::error;
        for (std::int64_t n = 0; n < length; ++n)
            if (!in.next()) return in.missing();
        identifier = in.next();
        if (!identifier) return in.missing();
    }
    if (*identifier != tag::integer) return Step::error;
    if (const Step step = in.length(length); step != Step::go_on) return step;
    if (length < 1 || length > static_cast<std::int64_t>(longest_context_identifier)) return Step::error;
    std::uint32_t context = 0;
    for (std::int64_t n = 0; n < length; ++n) {
        const auto octet = in.next();
        if (!octet) return in.missing();
        if (n == 0 && length == 3 && *octet != 0) return Step::error;
        context = context << 8 | *octet;
    }

    const auto data_tag = in.peek();
    if (!data_tag) return in.missing();
    std::uint8_t pending = list_end == indefinite ? 2 : 0;
    value_end_ = indefinite;
    switch (*data_tag) {
    case tag::single_asn1_type: {
        (void)in.next();
        if (const Step step = in.length(length); step != Step::go_on) return step;
        choice_ = PdvChoice::single_asn1_type;
        if (length == indefinite) {
            pending += 2;
            phase_ = Phase::walking;
        } else {
            value_end_ = position() + length;
            if (!within(value_end_, list_end == indefinite ? data_end_ : list_end)) return Step::error;
            if (list_end != indefinite && value_end_ != list_end) return Step::error;
            // The PDV-list's own length vouches for a value that fills it; any other is walked, within its end.
            phase_ = list_end == indefinite && length != 0 ? Phase::walking : Phase::block;
        }
        break;
    }
    case tag::octet_aligned:
    case tag::octet_aligned | tag::constructed:
        choice_ = PdvChoice::octet_aligned;
        segment_tag_ = tag::octet_string;
        phase_ = Phase::walking;
        break;
    case tag::arbitrary:
    case tag::arbitrary | tag::constructed:
        choice_ = PdvChoice::arbitrary;
        segment_tag_ = tag::bit_string;
        phase_ = Phase::walking;
        break;
    default: return Step::error;
    }
    list_end_ = list_end;
    context_ = static_cast<std::uint16_t>(context);
    pending_end_octets_ = pending;
    part_begins_value_ = true;
    unused_bits_ = 0;
    walk_ = Walk::identifier;
    frames_.clear();
    if (phase_ == Phase::walking && value_end_ != indefinite) frames_.push_back({value_end_});
    return Step::go_on;
}

DataPpduDecoder::Step DataPpduDecoder::after_value(HeaderReader& in) {
    for (int n = 0; n < pending_end_octets_; ++n) {
        const auto octet = in.next();
        if (!octet) return in.missing();
        if (*octet != 0) return Step::error;
    }
    const std::int64_t position = base_ + static_cast<std::int64_t>(in.offset());
    if (list_end_ != indefinite && position != list_end_) return Step::error;
    pending_end_octets_ = 0;
    list_end_ = indefinite;
    phase_ = Phase::between_lists;
    return Step::go_on;
}

DataPpduDecoder::Step DataPpduDecoder::block(Input& in) {
    const std::int64_t position = base_ + static_cast<std::int64_t>(in.offset());
    const auto wanted = static_cast<std::size_t>(value_end_ - position);
    const std::size_t begin = in.offset();
    const std::size_t taken = in.skip(wanted);
    keep(begin, begin + taken);
    if (taken < wanted) return Step::need_more;
    value_complete();
    return Step::go_on;
}

DataPpduDecoder::Step DataPpduDecoder::walk_identifier(Input& in, std::uint8_t octet) {
    const bool single = choice_ == PdvChoice::single_asn1_type;
    if (octet == tag::end_of_contents) {
        if (frames_.empty()) {
            // At the outermost level of an indefinite single-ASN1-type value: its own end, left for after it.
            if (!single) return Step::error;
            value_complete();
            return Step::done;
        }
        if (!frames_.back().indefinite()) return Step::error;
        const std::int64_t enclosing = bound();
        if (enclosing != indefinite && base_ + static_cast<std::int64_t>(in.offset()) + 2 > enclosing)
            return Step::error;
        const std::size_t at = in.offset();
        (void)in.next();
        if (single) keep(at, at + 1);
        walk_ = Walk::end_of_contents;
        return Step::go_on;
    }
    if (!single) {
        const std::uint8_t expected = frames_.empty()
                                          ? (choice_ == PdvChoice::octet_aligned ? tag::octet_aligned : tag::arbitrary)
                                          : segment_tag_;
        if ((octet & ~tag::constructed) != expected) return Step::error;
    }
    const std::size_t at = in.offset();
    (void)in.next();
    if (single) keep(at, at + 1);
    constructed_ = (octet & tag::constructed) != 0;
    walk_ = single && (octet & tag::number_mask) == tag::number_mask ? Walk::high_tag : Walk::length;
    return Step::go_on;
}

DataPpduDecoder::Step DataPpduDecoder::walk_length(Input& in, std::int64_t length) {
    const std::int64_t end = base_ + static_cast<std::int64_t>(in.offset()) + length;
    const std::int64_t enclosing = bound();
    if (end > furthest_end || (enclosing != indefinite && end > enclosing)) return Step::error;
    if (constructed_) {
        if (frames_.size() == deepest_nesting) return Step::error;
        frames_.push_back({end});
        walk_ = Walk::identifier;
        return length == 0 ? element_done(in) : Step::go_on;
    }
    contents_left_ = length;
    if (choice_ == PdvChoice::arbitrary) {
        if (length == 0) return Step::error;  // a segment holds at least its unused-bits octet
        walk_ = Walk::unused_bits;
        return Step::go_on;
    }
    walk_ = Walk::contents;
    return length == 0 ? element_done(in) : Step::go_on;
}

DataPpduDecoder::Step DataPpduDecoder::element_done(Input& in) {
    const std::int64_t position = base_ + static_cast<std::int64_t>(in.offset());
    while (!frames_.empty() && !frames_.back().indefinite() && frames_.back().end == position) frames_.pop_back();
    walk_ = Walk::identifier;
    // A single-ASN1-type value of indefinite length ends with its end-of-contents octets instead.
    if (frames_.empty() && (choice_ != PdvChoice::single_asn1_type || value_end_ != indefinite)) {
        value_complete();
        return Step::done;
    }
    return Step::go_on;
}

DataPpduDecoder::Step DataPpduDecoder::walk(Input& in) {
    const bool single = choice_ == PdvChoice::single_asn1_type;
    for (;;) {
        if (walk_ == Walk::contents) {
            const std::size_t begin = in.offset();
            const std::size_t taken = in.skip(static_cast<std::size_t>(contents_left_));
            keep(begin, begin + taken);
            contents_left_ -= static_cast<std::int64_t>(taken);
            if (contents_left_ != 0) return Step::need_more;
            if (const Step step = element_done(in); step != Step::go_on) return step == Step::done ? Step::go_on : step;
            continue;
        }
        const auto octet = in.peek();
        if (!octet) return Step::need_more;
        if (walk_ == Walk::identifier) {
            const Step step = walk_identifier(in, *octet);
            if (step == Step::done) return Step::go_on;
            if (step != Step::go_on) return step;
            continue;
        }
        const std::size_t at = in.offset();
        (void)in.next();
        if (single) keep(at, at + 1);
        Step step = Step::go_on;
        switch (walk_) {
        case Walk::end_of_contents:
            if (*octet != 0) return Step::error;
            frames_.pop_back();
            step = element_done(in);
            break;
        case Walk::high_tag:
            if ((*octet & tag::more_number) == 0) walk_ = Walk::length;
            break;
        case Walk::length:
            if (*octet < indefinite_length) {
                step = walk_length(in, *octet);
            } else if (*octet == indefinite_length) {
                if (!constructed_ || frames_.size() == deepest_nesting) return Step::error;
                frames_.push_back({indefinite});
                walk_ = Walk::identifier;
            } else {
                length_octets_left_ = *octet & long_length_count;
                if (length_octets_left_ > longest_long_length) return Step::error;
                length_value_ = 0;
                walk_ = Walk::long_length;
            }
            break;
        case Walk::long_length:
            length_value_ = length_value_ << 8 | *octet;
            if (--length_octets_left_ == 0) step = walk_length(in, length_value_);
            break;
        case Walk::unused_bits:
            if (*octet > most_unused_bits) return Step::error;
            unused_bits_ = *octet;
            walk_ = Walk::contents;
            if (--contents_left_ == 0) step = element_done(in);
            break;
        case Walk::identifier:
        case Walk::contents: break;
        }
        if (step == Step::done) return Step::go_on;
        if (step != Step::go_on) return step;
    }
}

DataPpduDecoder::Step DataPpduDecoder::run(Input& in) {
    for (;;) {
        Step step = Step::go_on;
        if (phase_ == Phase::block || phase_ == Phase::walking) {
            open_part();
            step = phase_ == Phase::block ? block(in) : walk(in);
            if (step == Step::need_more) close_part(false);
        } else {
            HeaderReader header{in};
            switch (phase_) {
            case Phase::user_data_header: step = user_data_header(header); break;
            case Phase::between_lists: step = between_lists(header); break;
            case Phase::list_header: step = list_header(header); break;
            case Phase::after_value: step = after_value(header); break;
            case Phase::block:
            case Phase::walking: break;
            }
        }
        if (step != Step::go_on) return step;
    }
}

DataDecoding DataPpduDecoder::fail() {
    reset();
    return DataDecoding::protocol_error;
}

bool DataPpduDecoder::assemble(BufferChain input, std::size_t consumed, BufferChain& out, std::size_t length) {
    // The undecoded end of the buffer is held back for the next indication.
    held_.clear();
    if (consumed < length) {
        Input in{input.get()};
        in.skip(consumed);
        while (const auto octet = in.next()) held_.push_back(*octet);
    }
    std::vector<BufferChain> values;
    std::size_t at = 0;
    BufferChain rest = std::move(input);
    for (Part& part : parts_) {
        BufferChain value;
        for (const Range& range : part.kept) {
            BufferChain skipped;
            BufferChain piece;
            if (range.begin > at && kernel::osifrgb(skipped, rest, rest, static_cast<std::int32_t>(range.begin - at)) ==
                                        BufferStatus::shortage)
                return false;
            if (kernel::osifrgb(piece, rest, rest, static_cast<std::int32_t>(range.end - range.begin)) ==
                BufferStatus::shortage)
                return false;
            at = range.end;
            (void)join(value, std::move(piece));
        }
        if (part.unused_bits && put_in_front(value, OctetSpan{&*part.unused_bits, 1}) == BufferStatus::shortage)
            return false;
        if (!value && make_empty_buffer(value) == BufferStatus::shortage) return false;
        value->pri1 = part.descriptor;
        value->pri2 = part.context;
        values.push_back(std::move(value));
    }
    out = put_together(std::move(values));
    return true;
}

bool DataPpduDecoder::begins_fully_encoded(const BufferChain& data) {
    for (const kernel::bcb* buffer = data.get(); buffer != nullptr; buffer = buffer->next) {
        if (const auto first = Input{buffer}.peek()) return *first == ber::tag::fully_encoded_data;
    }
    return false;
}

DataDecoding DataPpduDecoder::decode(BufferChain& data, const DataDecodingSettings& settings) {
    const bool begins = idle_;
    if (idle_) {
        reset();
        idle_ = false;
        // Where the context set allows either form of User-data (ISO 8823 clause 8.4.2), its tag tells them apart.
        passing_ = settings.pass_through || (!settings.full_encoding && !begins_fully_encoded(data));
    }
    last_data_ = data && data->pri1 != 0;

    if (passing_) {
        // User data that is not decoded goes to the user as it came; under full encoding its descriptor says that
        // it is the User-data's own encoding.
        if (data) {
            const std::uint16_t encoded =
                settings.full_encoding ? static_cast<std::uint16_t>(PdvChoice::single_asn1_type) : 0;
            data->pri1 = (begins ? pdv::user_data_begins : 0) | (last_data_ ? pdv::user_data_ends : 0) | encoded;
            data->pri2 = 0;
        }
        if (!last_data_) return DataDecoding::more;
        reset();
        return DataDecoding::complete;
    }

    BufferChain input;
    for (BufferChain& buffer : take_apart(std::move(data))) (void)join(input, std::move(buffer));
    if (put_in_front(input, held_) == BufferStatus::shortage) return fail();
    base_ = position_;
    const std::size_t length = static_cast<std::size_t>(complen(input));
    Input in{input.get()};
    parts_.clear();
    part_open_ = false;

    const Step step = run(in);
    const std::size_t consumed = in.offset();
    if (step == Step::error) return fail();
    if (step == Step::done && (consumed != length || !last_data_)) return fail();
    if (step == Step::need_more && last_data_) return fail();
    if (!assemble(std::move(input), consumed, data, length)) return fail();
    if (step == Step::done) {
        reset();
        return DataDecoding::complete;
    }
    if (held_.size() >= header_window) return fail();
    position_ = base_ + static_cast<std::int64_t>(consumed);
    return DataDecoding::more;
}

}  // namespace kesta::presentation
