// The state that every protocol printer shares while it prints one frame, and the sinks it prints to.
#pragma once

#include <fmt/printf.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/flags.h"
#include "base/octets.h"
#include "lib/printers/presentation_memory.h"
#include "lib/printers/reassembly.h"

namespace kesta::printers {

/// Where printed text goes: a file for the programs, a string for tests.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(std::string_view text) = 0;
    virtual void flush() {}
};

class StringSink final : public Sink {
public:
    void write(std::string_view text) override { text_ += text; }
    const std::string& text() const { return text_; }
    void clear() { text_.clear(); }

private:
    std::string text_;
};

/// Text for a stdio stream. By default each text goes to the stream as it comes, and the stream's own buffering
/// decides when it is written (line by line on a terminal). A gathering sink holds the text instead and writes it
/// in large blocks: whenever it holds a block, at `flush`, and at its end. It takes the place of the stream's own
/// buffer, so it is made before anything is written to the stream.
class FileSink final : public Sink {
public:
    enum class Buffering { by_stream, gathered };
    static constexpr std::size_t block_size = 64 * 1024;

    explicit FileSink(std::FILE* file, Buffering buffering = Buffering::by_stream);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void write(std::string_view text) override;
    void flush() override;

private:
    void write_held();

    std::FILE* file_;
    Buffering buffering_;
    std::string held_;
};

/// The layers that the printers decode in detail; a layer left out shows its octets as user data.
enum class Layer : std::uint16_t {
    clnp = 0x001,
    cons = 0x002,  // also the TPKT framing of RFC 1006
    esis = 0x004,
    transport = 0x010,
    session = 0x020,
    ber = 0x040,
    ber_detail = 0x080,
    presentation = 0x100,
    acse = 0x200,
    cmip = 0x400,
};
using Layers = Flags<Layer>;

/// Any layer above the network layer, above transport, or above session.
inline constexpr Layers above_network = Layers::from_bits(0x770);
inline constexpr Layers above_transport = Layers::from_bits(0x760);
inline constexpr Layers above_session = Layers::from_bits(0x740);

/// What the command line chose to see.
struct Display {
    Layers layers;                   // the layers decoded in detail
    int link_lines = 0;              // "llc" and "hdlc" words: the link printers print their own lines
    int x25_lines = 0;               // "x25" and "cons" words: the X.25 printer prints its lines
    int x25_verbose = 0;             // -v: the X.25 printer shows more
    bool tcp_lines = false;          // "tcp": the RFC 1006 record printer shows addresses and primitives
    bool user_data_dump = true;      // user data as a hexadecimal dump, not only its length
    bool fast_transport = false;     // -T: CLNP hands complete PDUs to the compact transport line
    bool time_column = false;        // the time column, in seconds since the first frame
    bool time_deltas = false;        // -T: the time column in microseconds since the previous frame
    int raw_dumps = 0;               // how often -x was given; a raw dump is made only when it is exactly 1
    std::size_t raw_dump_limit = 0;  // -l of framewatch: at most this many octets in a raw dump; 0 for all
    std::optional<std::array<std::uint8_t, 4>> only_address;  // -f: RFC 1006 records to or from this IPv4 address
};

/// A capture time.
struct CaptureTime {
    long seconds = 0;
    long microseconds = 0;
};

/// The 14-octet MAC header of a LAN frame: destination, source, then the type or length.
struct MacHeader {
    std::array<std::uint8_t, 6> destination{};
    std::array<std::uint8_t, 6> source{};
    std::uint16_t type = 0;

    static MacHeader read(OctetSpan octets);
    bool all_zero() const;
};

/// Direction values of a provider frame.
enum class Direction : std::uint16_t { unknown = 0, received = 1, sent = 2 };

/// What the printers know of the frame they are printing. It starts afresh with each frame.
struct FrameState {
    std::string direction_text;  // "Rcvd ", "Sent " or empty
    Direction direction = Direction::unknown;
    bool from_provider = false;      // the frame came with a provider header
    std::optional<MacHeader> mac;    // a real LAN header, when the frame has one
    std::string_view link_protocol;  // "LLC" or "HDLC", for continuation lines
    bool snap = false;               // the LLC frame being printed has the SNAP SAPs
    // The circuit that carries the frame's TPDUs: the logical channel of its X.25 packet, or its RFC 1006
    // connection. With the direction it keys the reassembly of TSDUs.
    std::uint32_t x25_channel = 0;
    std::uint32_t transport_reference = 0;  // of the last DT or ED printed; it keys the reassembly of session data
};

/// The print state of one trace program. All printers print through it.
class Trace {
public:
    /// `dumps` takes the hexadecimal user-data dumps; it is `out` unless they go to standard error.
    Trace(Sink& out, Sink& dumps) : out_(out), dumps_(dumps) {}
    explicit Trace(Sink& out) : Trace(out, out) {}

    Display display;
    FrameState frame;
    ReassemblyQueues queues;
    PresentationMemory presentation;  // the presentation contexts of the connections seen
    std::string time_text;            // the time column of the current frame
    /// framewatch prints the payload of a SNAP frame as a frame of its own; framereader does not.
    bool prints_nested_frames = true;
    /// How deeply printers are inside one another for PDUs carried in PDUs.
    int nesting = 0;

    /// Prints a printf-style text, and marks that the frame produced output.
    template <class... Args>
    void print(std::string_view format, const Args&... args) {
        output_marked_ = true;
        out_.write(fmt::sprintf(format, args...));
    }
    void print_text(std::string_view text) {
        output_marked_ = true;
        out_.write(text);
    }

    /// Prints only while `layer` is decoded in detail.
    template <class... Args>
    void print_if(Layers layer, std::string_view format, const Args&... args) {
        if (display.layers.has_any(layer)) print(format, args...);
    }

    bool shows(Layers layer) const { return display.layers.has_any(layer); }

    /// The head of a protocol line: the time column and the protocol's name in five columns.
    void line_head(bool on, std::string_view name);
    /// The same on a new line.
    void new_line_head(bool on, std::string_view name);

    /// The user-data dump: sixteen octets a line with a character column. It does not mark output.
    void dump(OctetSpan octets);

    /// Reports octets that a printer could not explain: the line, the dump, and an empty line.
    void refused(std::string_view line, OctetSpan octets);

    bool output_marked() const { return output_marked_; }
    void clear_output_mark() { output_marked_ = false; }

    /// Writes text that is not trace output, such as the raw dump, without marking it.
    void write_unmarked(std::string_view text) { out_.write(text); }
    void flush() { out_.flush(); }

    /// Starts the next frame: nothing of the last one's state remains but the queues and the time base.
    void start_frame();

    /// Fills the time column for a frame captured at `time`.
    void set_time(std::optional<CaptureTime> time);

private:
    Sink& out_;
    Sink& dumps_;
    bool output_marked_ = false;
    std::optional<CaptureTime> time_base_;
};

}  // namespace kesta::printers
