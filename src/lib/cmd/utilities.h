// The library's small services: the wait request of the next mailbox read, the run-time tree under OSIROOT with
// its logs and configuration files, length-prefixed strings, time, EBCDIC and hexadecimal texts, and the stops.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "base/octets.h"

namespace kesta::cmd {

/// `timermbx`: the time limit of the next mailbox read of either transport, in milliseconds on the device and
/// in seconds on named pipes; -1 means do not wait. Without a call the read waits without limit. Returns 0.
int timermbx(int value);

/// The read's side of the request: its limit, used once; nothing when the read may wait without limit.
std::optional<int> take_wait_request();

/// A text looked up in the message catalogue by its English default.
const char* translated(const char* text);

/// `myosiputenv`: when OSIROOT is not set, sets it from the first line of /etc/DARIvave/OSIROOT, if it can.
void myosiputenv();

/// The directory OSIROOT names, as a real path; empty when it is not set.
std::string osiroot_directory();

/// A log file of the library.
struct LogFile {
    std::string path;
    std::FILE* stream = nullptr;
};

/// `ptoplg`: opens a log for appending, "<OSIROOT>/log/<name>.log" or "<name>.log" for an absolute name, mode
/// 0660. Failure 0xF201/errno.
int ptoplg(std::string_view name, LogFile*& log);
/// `ptcllg`: closes it, removes it when nothing was written, frees it and clears the pointer.
void ptcllg(LogFile*& log);
/// `ptrslg`: rewinds it.
void ptrslg(LogFile* log);
/// `ptwol`: writes a text; failure 0xF203/errno. A null log writes nothing.
int ptwol(LogFile* log, std::string_view text);

/// `pt_op_cnf`: opens "<OSIROOT>/conf/<name>" (or an absolute name) for reading; failure 0xF202/errno.
int pt_op_cnf(std::string_view name, std::FILE*& stream);
void pt_cl_cnf(std::FILE* stream);

/// Length-prefixed strings: a length octet and the octets.
void Xosicopy(const void* source, void* destination, std::size_t count);
void Xosiscopy(const std::uint8_t* source, std::uint8_t* destination);
void Xosipad(std::uint8_t value, void* destination, std::size_t count);
/// 1 when both strings are equal, length octet included; a null pointer is the empty string.
int Xosicmp(const std::uint8_t* a, const std::uint8_t* b);
/// 1 when either mailbox name is empty, else `Xosicmp`.
int mbxcomp(const std::uint8_t* a, const std::uint8_t* b);
/// 0 when the `count` octets are equal, else 1.
int osiscomp(const void* a, const void* b, std::size_t count);
/// The place of the first blank among the first `count` characters, or `count`.
std::size_t stlenbl(const char* text, std::size_t count);
/// Turns the lower-case letters of the first `count` octets into capitals.
void minmaj(char* text, std::size_t count);

/// `givtime`: the local time as "yymmddhhmmss\n" and as "dd/mm/yy hh:mm:ss\n", where yy counts from 1900.
void givtime(std::string* compact, std::string* readable);
/// `abstime`: the seconds since 1970 of a time of the given year since 1900, month 1 to 12, day and time of day,
/// with no time zone; -1 for a month outside 1 to 12, which names no time.
std::int64_t abstime(int year, int month, int day, int hour, int minute, int second);

/// `loctoas`, `asloc2`: the local character set is ASCII, so both give their argument back.
inline const char* loctoas(const char* text) {
    return text;
}
inline const char* asloc2(const char* text) {
    return text;
}
/// `astoloc`: up to 79 octets of a text, terminated, in a work area that the next call overwrites.
const char* astoloc(const char* text, std::size_t count);
/// `asloc1`: a length-prefixed string, terminated in the same work area, after a debug line.
const char* asloc1(const std::uint8_t* string);

/// ASCII to EBCDIC and back, in place (`catoe`, `cetoa`); both return 0.
int catoe(std::uint8_t* text, std::size_t count);
int cetoa(std::uint8_t* text, std::size_t count);

/// `hconv`: an octet as two lower-case hexadecimal digits.
void hconv(char* destination, std::uint8_t octet);
/// `operconv`: octets as lower-case hexadecimal digits in a work area the next call overwrites; 256 octets or
/// more give "TEMP FILE ERROR".
const char* operconv(OctetSpan octets);

/// The fatal stops: they end the process at once, leaving a core image.
[[noreturn]] void osiexit(int code);
[[noreturn]] void Xconfreport(int code, const char* text);

}  // namespace kesta::cmd
