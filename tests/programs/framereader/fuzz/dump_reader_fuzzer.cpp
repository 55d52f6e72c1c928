// Feeds any text to framereader's reader of hexadecimal dumps, with the line length the first octet gives. Every
// frame it reads has one octet at least and no more than a frame may have; reading ends, and a bad token ends it
// with a reason.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "programs/framereader/dump_reader.h"

using kesta::framereader::DumpReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t line_length = data[0] == 0 ? DumpReader::default_line_length : data[0];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    int input = memfd_create("dump", MFD_CLOEXEC);
    if (input < 0) return 0;
    if (write(input, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || lseek(input, 0, SEEK_SET) != 0)
        std::abort();
    DumpReader reader{input, line_length};
    std::size_t octets = 0;
    while (auto frame = reader.next()) {
        if (frame->empty() || frame->size() > DumpReader::most_octets) std::abort();
        octets += frame->size();
        (void)reader.take_notes();
    }
    close(input);
    // Two hexadecimal digits an octet: no frame holds more octets than the text has digit pairs.
    if (octets > text.size() / 2) std::abort();
    return 0;
}
