#include "lib/cmd/utilities.h"

#include <fcntl.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/printf.h>

#include "base/root.h"
#include "lib/cmd/mailbox_error.h"

namespace kesta::cmd {
namespace {

struct WaitRequest {
    bool pending = false;  ///< `mbx_wait`
    int value = 0;         ///< `glwait`; 0 means do not wait
};
WaitRequest wait_request;

/// `msgprint` and `temp`, the work areas of the texts returned.
char msgprint[80];
char temp[512];

constexpr std::uint8_t atoe[130] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12,
    0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F, 0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C,
    0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F, 0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2,
    0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xAD, 0xE0, 0xBD, 0x5F,
    0x6D, 0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98,
    0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x4F, 0xD0, 0xA1, 0x07, 0x6A, 0x4A};

/// The inverse of `atoe` over ASCII, with the exceptions of the original tables.
constexpr std::array<std::uint8_t, 256> etoa = [] {
    std::array<std::uint8_t, 256> table{};
    for (int ascii = 0; ascii < 128; ++ascii) table[atoe[ascii]] = static_cast<std::uint8_t>(ascii);
    struct Exception {
        std::uint8_t ebcdic, ascii;
    };
    constexpr Exception exceptions[] = {{0x0A, 0x0A}, {0x15, 0x20}, {0x1A, 0x1A}, {0x1C, 0x00}, {0x1E, 0x00},
                                        {0x22, 0x1C}, {0x35, 0x1E}, {0x4A, 0x5B}, {0x6A, 0x7C}};
    for (auto exception : exceptions) table[exception.ebcdic] = exception.ascii;
    return table;
}();

/// Days before each month of a common year.
constexpr int dimon[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

/// A name under a directory of OSIROOT, or the name itself when it is absolute.
std::string under_osiroot(std::string_view directory, std::string_view name) {
    if (name.starts_with('/')) return rooted(name);
    std::string root = osiroot_directory();
    return root.empty() ? std::string{name} : root + "/" + std::string{directory} + "/" + std::string{name};
}

}  // namespace

int timermbx(int value) {
    wait_request = {true, value == -1 ? 0 : value};
    return 0;
}

std::optional<int> take_wait_request() {
    if (!std::exchange(wait_request.pending, false)) return std::nullopt;
    return wait_request.value;
}

const char* translated(const char* text) {
    return gettext(text);
}

void myosiputenv() {
    if (std::getenv("OSIROOT")) return;
    std::ifstream file{rooted("/etc/DARIvave/OSIROOT")};
    std::string line;
    if (!std::getline(file, line)) return;
    setenv("OSIROOT", line.c_str(), 1);
}

std::string osiroot_directory() {
    const char* root = std::getenv("OSIROOT");
    return root && *root ? rooted(root) : std::string{};
}

int ptoplg(std::string_view name, LogFile*& log) {
    std::string path = (name.starts_with('/') ? rooted(name) : under_osiroot("log", name)) + ".log";
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
    if (descriptor < 0) return mailbox_failure(error_code::log_open, errno);
    fchmod(descriptor, 0660);
    std::FILE* stream = fdopen(descriptor, "a");
    if (!stream) {
        int cause = errno;
        ::close(descriptor);
        return mailbox_failure(error_code::log_open, cause);
    }
    log = new LogFile{path, stream};
    return 0;
}

void ptcllg(LogFile*& log) {
    if (!log) return;
    // Empty is the file's size, not this opening's position: a log opened again keeps what it already held.
    std::fflush(log->stream);
    struct stat status {};
    bool empty = fstat(fileno(log->stream), &status) == 0 && status.st_size == 0;
    std::fclose(log->stream);
    if (empty) ::unlink(log->path.c_str());
    delete std::exchange(log, nullptr);
}

void ptrslg(LogFile* log) {
    if (log) std::rewind(log->stream);
}

int ptwol(LogFile* log, std::string_view text) {
    if (!log) return 0;
    if (std::fwrite(text.data(), 1, text.size(), log->stream) != text.size() || std::fflush(log->stream) != 0)
        return mailbox_failure(error_code::log_write, errno);
    return 0;
}

int pt_op_cnf(std::string_view name, std::FILE*& stream) {
    std::string path = under_osiroot("conf", name);
    stream = std::fopen(path.c_str(), "re");
    if (!stream) return mailbox_failure(error_code::configuration_open, errno);
    return 0;
}

void pt_cl_cnf(std::FILE* stream) {
    if (stream) std::fclose(stream);
}

void Xosicopy(const void* source, void* destination, std::size_t count) {
    std::memmove(destination, source, count);
}

void Xosiscopy(const std::uint8_t* source, std::uint8_t* destination) {
    std::memmove(destination, source, std::size_t{source[0]} + 1);
}

void Xosipad(std::uint8_t value, void* destination, std::size_t count) {
    std::memset(destination, value, count);
}

int Xosicmp(const std::uint8_t* a, const std::uint8_t* b) {
    constexpr std::uint8_t empty = 0;
    if (!a) a = &empty;
    if (!b) b = &empty;
    return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0 ? 1 : 0;
}

int mbxcomp(const std::uint8_t* a, const std::uint8_t* b) {
    if (!a || !b || a[0] == 0 || b[0] == 0) return 1;
    return Xosicmp(a, b);
}

int osiscomp(const void* a, const void* b, std::size_t count) {
    return std::memcmp(a, b, count) == 0 ? 0 : 1;
}

std::size_t stlenbl(const char* text, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (text[i] == ' ') return i;
    return count;
}

void minmaj(char* text, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
}

void givtime(std::string* compact, std::string* readable) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (compact)
        *compact = fmt::sprintf("%02d%02d%02d%02d%02d%02d\n", local.tm_year, local.tm_mon + 1, local.tm_mday,
                                local.tm_hour, local.tm_min, local.tm_sec);
    if (readable)
        *readable = fmt::sprintf("%02d/%02d/%02d %02d:%02d:%02d\n", local.tm_mday, local.tm_mon + 1, local.tm_year,
                                 local.tm_hour, local.tm_min, local.tm_sec);
}

std::int64_t abstime(int year, int month, int day, int hour, int minute, int second) {
    if (month < 1 || month > static_cast<int>(std::size(dimon))) return -1;
    std::int64_t days = 365 * (year - 70) + (year - 69) / 4 + dimon[month - 1] + day - 1;
    if (year % 4 == 0 && month >= 3) ++days;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

const char* astoloc(const char* text, std::size_t count) {
    count = std::min(count, sizeof msgprint - 1);
    std::memcpy(msgprint, text, count);
    msgprint[count] = '\0';
    return msgprint;
}

const char* asloc1(const std::uint8_t* string) {
    std::printf("debug : tloc1 lg= %d first octet= %c\n", string[0], string[0] ? string[1] : ' ');
    return astoloc(reinterpret_cast<const char*>(string + 1), string[0]);
}

int catoe(std::uint8_t* text, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) text[i] = text[i] < sizeof atoe ? atoe[text[i]] : 0;
    return 0;
}

int cetoa(std::uint8_t* text, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) text[i] = etoa[text[i]];
    return 0;
}

void hconv(char* destination, std::uint8_t octet) {
    constexpr char digits[] = "0123456789abcdef";
    destination[0] = digits[octet >> 4];
    destination[1] = digits[octet & 0x0F];
}

const char* operconv(OctetSpan octets) {
    if (octets.size() >= 256) return "TEMP FILE ERROR";
    for (std::size_t i = 0; i < octets.size(); ++i) hconv(temp + 2 * i, octets[i]);
    temp[2 * octets.size()] = '\0';
    return temp;
}

void osiexit(int) {
    std::abort();
}

void Xconfreport(int code, const char* text) {
    std::printf("\nFatal error %d, %s\n", code, text);
    std::fflush(stdout);
    std::abort();
}

}  // namespace kesta::cmd
