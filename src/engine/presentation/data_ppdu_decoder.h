// The decoder of the user data of S-DATA and S-TYPED-DATA (ISO 8823 clause 8.4.2, Fully-encoded-data carried as
// the session user data). The session entity delivers one session data unit in several indications, and a value may
// be cut anywhere, even inside a header, so the decoder resumes where the last indication left it: it keeps its
// position, the open element ends and the octets of an unfinished header between indications, and hands up what is
// complete each time, one buffer per value or part of one, with its `PdvDescriptor` and context identifier.
//
// Positions are absolute octet counts from the start of the user data, so an element's end is one number whatever
// indication it lies in. Value contents are never copied: the buffer is cut into the parts that go up.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/octets.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/presentation/pdv_descriptor.h"

namespace kesta::presentation {

using kernel::BufferChain;

/// A header (from the tag of a PDV-list to its data tag) must lie within this many octets.
inline constexpr std::size_t header_window = 50;
/// The deepest nesting of elements inside one value.
inline constexpr std::size_t deepest_nesting = 32;
/// The furthest end position an element may have.
inline constexpr std::int64_t furthest_end = 0x7FFFFFFE;

enum class DataDecoding : std::uint8_t {
    complete = 0,        ///< The user data is complete: what goes up is all of it.
    protocol_error = 1,  ///< Abort the connection; everything was released.
    more = 2,            ///< More indications are expected.
};

/// Without full encoding and without the option, user data is decoded when it begins as Fully-encoded-data and
/// otherwise goes up as it came.
struct DataDecodingSettings {
    bool full_encoding = false;  ///< The connection's defined context set asks for full encoding.
    bool pass_through = false;   ///< The simple-encoding option is on and the connection is not a ROSE one.
};

class DataPpduDecoder {
public:
    /// Ready for the first user data of a connection, or again after a resynchronisation.
    void reset();

    /// Decodes the user data of one indication: `data` holds it (its first user word nonzero on the last part of
    /// the session data unit) and receives the parts of values that it completed or advanced, possibly none.
    DataDecoding decode(BufferChain& data, const DataDecodingSettings& settings);

    bool idle() const { return idle_; }

private:
    enum class Phase : std::uint8_t { user_data_header, between_lists, list_header, block, walking, after_value };
    enum class Walk : std::uint8_t {
        identifier,
        end_of_contents,
        high_tag,
        length,
        long_length,
        unused_bits,
        contents
    };
    enum class Step : std::uint8_t { go_on, need_more, error, done };
    struct Frame {
        std::int64_t end = -1;  ///< Absolute end position; -1 for an indefinite length.
        bool indefinite() const { return end < 0; }
    };
    struct Range {
        std::size_t begin;
        std::size_t end;
    };
    class Input;
    class HeaderReader;

    // One indication.
    Step run(Input& in);
    Step user_data_header(HeaderReader& in);
    Step between_lists(HeaderReader& in);
    Step list_header(HeaderReader& in);
    Step after_value(HeaderReader& in);
    Step block(Input& in);
    Step walk(Input& in);
    Step walk_identifier(Input& in, std::uint8_t octet);
    Step walk_length(Input& in, std::int64_t length);
    Step element_done(Input& in);
    void keep(std::size_t begin, std::size_t end);
    void open_part();
    void close_part(bool value_complete);
    void value_complete();
    std::int64_t bound() const;
    DataDecoding fail();
    bool assemble(BufferChain input, std::size_t consumed, BufferChain& out, std::size_t length);
    static bool begins_fully_encoded(const BufferChain& data);

    // Kept between indications.
    bool idle_ = true;
    bool passing_ = false;  ///< The user data in hand goes up as it comes.
    Phase phase_ = Phase::user_data_header;
    std::int64_t position_ = 0;    ///< Of the next octet not yet decoded.
    std::int64_t list_end_ = -1;   ///< Of the PDV-list in hand; -1 indefinite.
    std::int64_t data_end_ = -1;   ///< Of the Fully-encoded-data; -1 indefinite.
    std::int64_t value_end_ = -1;  ///< Of a single-ASN1-type value of definite length; -1 indefinite.
    std::uint16_t context_ = 0;
    PdvChoice choice_ = PdvChoice::simply_encoded;
    std::uint8_t segment_tag_ = 0;  ///< 0x04 or 0x03: the tag of the segments of an octet-aligned or arbitrary value.
    /// The unused-bits count of the latest segment of an arbitrary value, which leads every part handed up: the
    /// user joins the parts' bits, and the last part's count is the value's (X.690 clause 8.6.4).
    std::uint8_t unused_bits_ = 0;
    std::uint8_t pending_end_octets_ = 0;
    bool part_begins_value_ = false;
    bool part_begins_user_data_ = false;
    bool last_data_ = false;
    Walk walk_ = Walk::identifier;
    std::vector<Frame> frames_;
    bool constructed_ = false;
    std::uint8_t length_octets_left_ = 0;
    std::int64_t length_value_ = 0;
    std::int64_t contents_left_ = 0;
    Octets held_;

    // Valid during one indication.
    struct Part {
        PdvDescriptor descriptor = 0;
        std::uint16_t context = 0;
        std::vector<Range> kept;
        std::optional<std::uint8_t> unused_bits;  ///< Of an arbitrary value: put in front of the part's bits.
        bool complete = false;
    };
    std::vector<Part> parts_;
    bool part_open_ = false;
    std::int64_t base_ = 0;  ///< Absolute position of the first octet of the buffer in hand.
};

}  // namespace kesta::presentation
