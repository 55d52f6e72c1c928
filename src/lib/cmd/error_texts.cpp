/*
 * Turns the two words of a mailbox error into a headline and a detail. Constant tables hold the
 * texts; a code is split into a class, which picks a table, and a number, which picks the entry in
 * it. pkterr takes the headline from pkt_geterrstr and lets the class decide how the reason is
 * read: as a second code, as a system errno, or as an engine number for kesta_error_text. Nothing
 * here is changed after compilation, so the functions need no set-up and may be called in any
 * order.
 */
#include "lib/cmd/error_texts.h"

#include <array>
#include <cstring>
#include <span>

#include <fmt/format.h>

namespace kesta::cmd {
namespace {

/// One class of codes: its texts by number, entry 0 naming the code with number 0.
struct ErrorClass {
    std::uint32_t prefix;  ///< bits 4..15 of the codes of the class
    // A view, not a copy: the arrays below have static storage, so it stays valid for the whole
    // run. Its length comes from the array, so the range check in pkt_geterrstr follows a table
    // that grows.
    std::span<const char* const> texts;
};

// The position of a text is its number, so a new text goes at the end; one inserted earlier would
// shift the meaning of those after it. 0xE105 has number 5 and reads "Invalid parameters array
// size".
constexpr const char* e1_errs[] = {"Unknown Error code 0xE100",      "No usrbufT allocated",
                                   "Local buffer size too small",    "Usrshared buffer size too small",
                                   "Invalid presence of buffer",     "Invalid parameters array size",
                                   "Invalid buffer Type in usrbufT", "Invalid local buffer"};
constexpr const char* e2_errs[] = {"Unknown Error code 0xE200", "can't allocate shared memory buf",
                                   "Shared memory u_part call failed", "Shared memory relmemv call failed",
                                   "Shared memory relmemu2 call err"};
constexpr const char* e4_errs[] = {"Unknown Error code 0xE400",         "Data size on getmsg too small",
                                   "Ctl part size on getmsg too small", "Ctl and Data part too small",
                                   "Invalid Event type received",       "Invalid register event type"};
constexpr const char* e5_errs[] = {"Unknown Error code 0xE500",       "Can't allocate TCP memory type",
                                   "Error decoding TCP Mailbox name", "Unknown TCP/IP Server",
                                   "Unknown TCP/IP Host name",        "Can't allocate TCP private pool",
                                   "Invalid message header size",     "Invalid count of buffers read"};
constexpr const char* f1_errs[] = {"Unknown Error code 0xF100", "Error on calling memrtv() funct"};
constexpr const char* f2_errs[] = {"Unknown Error code 0xF200", "Error opening Log File",
                                   "Error opening Configuration File", "Error writing in log file"};
constexpr const char* f3_errs[] = {"Unknown Error code 0xF300", "Can't getting usrbuf descriptor",
                                   "Global error writting mailbox"};
// The number is a hexadecimal digit: 0xF80A is entry 10, "Error opening Pipe FD Mbx", and 0xF80C
// is the last one with a text.
constexpr const char* f8_errs[] = {
    "Unknown Error code 0xF800",    "Error on Select call",        "Error reading Message Header",
    "Error reading pipe mbx",       "Error writting Pipe mbx",     "Generic Error writting Mbx",
    "Generic Error Reading MBX",    "Error on init Shared Memory", "Error creating Pipe (mknod) mbx",
    "Error on changing mode perms", "Error opening Pipe FD Mbx",   "Error on locking Pipe FD Mbx",
    "Error on fcntl() call"};
constexpr const char* f9_errs[] = {"Unknown Error code 0xF900", "Generic Error writting Mbx",
                                   "Generic Error Reading MBX", "Error on shared memory access"};
constexpr const char* fa_errs[] = {
    "Unknown Error code 0xFA00",     "Error opening STREAMS File",      "Ioctl error on opened STREAMS FD",
    "Getmsg() error - see errno",    "Error on getmsg() - see errno",   "generic error reading Streams",
    "Error on first getmsg - errno", "Error on putmsg() - see errno",   "Error writting register - errno",
    "Error cancel reg - see errno",  "Error write KESTA_C - see errno", "Error writting data buffer"};
constexpr const char* fb_errs[] = {
    "Unknown Error code 0xFB00",        "Can't allocate new TCP socket",   "Can't connect TCP socket",
    "Error for read local buffer",      "Error for read usrshared buffer", "Error for read KESTA_C buffer",
    "Error for read fragements",        "Error reading mailbox for OSI",   "Error on synchronization call",
    "Error reading message header",     "Error writting message header",   "Error writting socket fo usr buf",
    "Error writting socket fo osi buf", "Error reading pararmeters",       "Error writting TCP Message"};
// Shares class 0xFB with the table above and differs in bits 4..7: 0xFB01 is the failed allocation
// of a TCP socket, 0xFBA1 the global read error.
constexpr const char* fba_errs[] = {"Unknown Error code 0xFBA0", "Global error reading Mailbox",
                                    "Global error writting Mailbox"};
constexpr const char* fc_errs[] = {"Unknown Error code 0xFC00",        "Error on usrbufT operations",
                                   "getmsg parms error - data or ctl", "Received an MSG_DESTR Streams",
                                   "See OPI_ERR OSIP/PKT error codes", "Error in REG_CNF/REG_REF event",
                                   "Error in REG_CAP Event",           "Error on event type - see reason",
                                   "Invalid OSIPI/PKT message type",   "Write MBX error - see reason"};
constexpr const char* fd_errs[] = {"Unknown Error code 0xFD00", "Error opening TCP/IP Mailbox",
                                   "Error on usrbufT operations"};

// A table can be found only through its row here. The prefixes are distinct, so the order of the
// rows does not matter. A new class also needs a case in pkterr, which otherwise answers the
// unknown text for it.
constexpr ErrorClass classes[] = {
    {0xE10, e1_errs}, {0xE20, e2_errs},  {0xE40, e4_errs}, {0xE50, e5_errs}, {0xF10, f1_errs},
    {0xF20, f2_errs}, {0xF30, f3_errs},  {0xF80, f8_errs}, {0xF90, f9_errs}, {0xFA0, fa_errs},
    {0xFB0, fb_errs}, {0xFBA, fba_errs}, {0xFC0, fc_errs}, {0xFD0, fd_errs},
};

constexpr const char* unknown_code = "Unknown error code";

/// The engine's interface error texts by number (`KESTAerrors`); a null entry is a number without a meaning.
constexpr std::array<const char*, 127> KESTAerrors = [] {
    // The braces set every entry to null, and null is what kesta_error_text takes as a gap in the
    // numbering.
    std::array<const char*, 127> texts{};
    struct Meaning {
        int number;
        const char* text;
    };
    // Numbers are written out because the sequence has gaps, such as 7 to 9. The highest, 126,
    // fixes the array size of 127; a larger number needs a larger array, or the constant
    // evaluation fails to compile.
    constexpr Meaning meanings[] = {
        {1, "Fatal error: Kestax panic"},
        {2, "Fatal error: Kestax out of memory"},
        {3, "Fatal error: No Streams Buffer available"},
        {4, "Fatal error: OSIPI Jam (fault in desc. table)"},
        {5, "Fatal error: KESTA out of resource"},
        {6, "Fatal error: KESTA is not started"},
        {10, "Error: Protocol"},
        {11, "Protocol Violation"},
        {12, "OSIPI Version not supported"},
        {13, "OSIPI Version Option not supported"},
        {14, "OSIPI Version Interaction invalid"},
        {15, "Multiple Versions on same dev not authorized"},
        {21, "Interaction invalid"},
        {22, "Message size invalid"},
        {23, "Event Code Invalid"},
        {24, "Event Code not supported"},
        {25, "Interaction is already pending"},
        {26, "Interaction suite invalid"},
        {30, "Bind Mode Invalid or Not Unauthorized."},
        {31, "Bind Mode Not Supported by service."},
        {35, "Sap Number Invalid"},
        {36, "No entity under this sap"},
        {37, "Address Invalid under this sap"},
        {38, "Sap in congestion (no more channels)"},
        {39, "Sap is busy"},
        {40, "Sap doesn't support this service"},
        {41, "Sap doesn't support TPI"},
        {42, "Sap doesn't support SPI"},
        {43, "Sap doesn't support OSIPI"},
        {44, "Sap Tree Violation"},
        {45, "Sap Not Sharable"},
        {46, "No Transport Generic Sap for TPI"},
        {50, "Address Invalid"},
        {51, "Service Invalid"},
        {52, "Invalid N sap in SMTNSAP bind mode"},
        {53, "Invalid clonable sap number"},
        {54, "Clonable sap is not at high interface"},
        {55, "Sapmount resource allocation problem"},
        {56, "Sapmount pb: sap exists with an invld mode"},
        {57, "Sapmount pb: sap exists and is busy"},
        {58, "Cannont find a cloneable sap model"},
        {60, "Number of Incoming Connection too big"},
        {61, "Network Selector Invalid"},
        {62, "Transport Selector Invalid"},
        {63, "Session Selector Invalid"},
        {64, "Presentation Selector Invalid"},
        {65, "Null path length (SapMount error code)"},
        {66, "Path length too big or has non-clonable sap"},
        {67, "Selector is too big"},
        {70, "MSG_TYPE Invalid"},
        {71, "No Data Part"},
        {72, "Not OSIPI Format"},
        {73, "Mode PKT not supported"},
        {74, "Mode OSIPI not supported"},
        {75, "MSG_DESTR in a suite"},
        {80, "DATA_TYPE Invalid"},
        {81, "No data Supported"},
        {82, "Buffer 1 not supported"},
        {83, "Buffer 2 not supported"},
        {84, "Buffer 1 only one package of dta supp."},
        {85, "Buffer 2 only one package of dta supp."},
        {86, "Buffer 1 suchain not supported"},
        {87, "Buffer 2 suchain not supported"},
        {88, "buffer 1 length, too big"},
        {89, "buffer 2 length, too big"},
        {90, "Buffer fragmentation not supported"},
        {91, "Subchain beginning on no buffer"},
        {100, "Unknown Registration ID"},
        {101, "Unknown Connection ID"},
        {102, "Give/Get Error Give not done in GetRq"},
        {103, "Max Incoming connection reached in GetRq"},
        {104, "Give/Get UNknown device in GetRq"},
        {105, "Give/Get not the same SAP bound in GetRq"},
        {110, "Too many operators are logged"},
        {111, "Priviledged Operator Operation Reserved"},
        {112, "Operator Mode Invalid"},
        {113, "Operator Text Mode Not Supported"},
        {114, "Operator Text Burst Mode Not Supported"},
        {115, "Operator Binary Mode Not Supported"},
        {121, "Invalid iocmd"},
        {122, "falloc failed"},
        {123, "No low context pre-allocated"},
        {124, "flink failed"},
        {125, "funlink failed"},
        {126, "No context reserved for this am"},
    };
    // If a number were listed twice, the later text would win.
    for (auto meaning : meanings) texts[meaning.number] = meaning.text;
    return texts;
}();

}  // namespace

// The result is never null and points to a constant string, so the caller may keep it and must not
// free it. Bits above 15 are ignored. For 0xFC04 the class is 0xFC, the prefix 0xFC0 and the
// number 4.
const char* pkt_geterrstr(std::uint32_t code) {
    constexpr std::uint32_t network_mailbox_class = 0xFB;
    std::uint32_t error_class = code >> 8 & 0xFF;
    // Four bits give numbers 0 to 15, so a table entry past the sixteenth could not be reached.
    // Outside class 0xFB bits 4..7 are dropped: 0xE115 gives the same text as 0xE105.
    std::uint32_t number = code & 0x0F;
    // Bits 4..7 belong to the number's class only in class 0xFB, where they tell its two tables apart.
    std::uint32_t prefix = error_class == network_mailbox_class ? (code >> 4 & 0xFFF) : error_class << 4;
    // Both conditions must hold: 0xE10F finds its table but has no entry 15, and the search then
    // runs out without another match.
    for (const auto& each : classes)
        if (prefix == each.prefix && number < each.texts.size()) return each.texts[number];
    // Also reached for a code of 0 and for 0xFB1x, whose prefix 0xFB1 has no row.
    return unknown_code;
}

std::optional<std::string> kesta_error_text(std::uint32_t number) {
    // Must come before the lookup, as it keeps the index inside the array; the unsigned type
    // leaves no negative numbers to test for.
    if (number >= KESTAerrors.size()) return std::nullopt;
    // A gap inside the table still gives a text: 7 becomes "Error 7: Undefined", while 127 gives
    // no value at all.
    if (!KESTAerrors[number]) return fmt::format("Error {}: Undefined", number);
    return KESTAerrors[number];
}

// Only bits 8..15 of the code choose the case, so both tables of class 0xFB are handled alike.
ErrorTexts pkterr(MailboxError error) {
    std::uint32_t error_class = error.code >> 8 & 0xFF;
    switch (error_class) {
    case 0xE1:
    case 0xE2:
    case 0xE4:
    case 0xE5:
    case 0xF1:
    case 0xF3:
    case 0xF9:
    // The reason is itself a code here and goes through the same tables, whatever its class. A
    // reason of 0 matches none and gives "Unknown error code" as the detail, not an empty string.
    case 0xFD: return {pkt_geterrstr(error.code), pkt_geterrstr(error.reason)};
    case 0xF2:
    case 0xF8:
    case 0xFA:
    case 0xFB: {
        std::string detail;
        // The reason is an errno here. Zero, or a value with the top bit set, is not positive as a
        // signed number and leaves the detail empty; otherwise the low 16 bits select the text.
        // The string takes a copy at once, since a later strerror call may overwrite its buffer.
        if (static_cast<std::int32_t>(error.reason) > 0)
            detail = std::strerror(static_cast<int>(error.reason & 0xFFFF));
        return {pkt_geterrstr(error.code), detail};
    }
    case 0xFC: {
        // Only an interface error carries the engine's number; the driver sends numbers past the table too.
        auto engine_text = error.code == error_code::interface_error ? kesta_error_text(error.reason) : std::nullopt;
        // Reason 36 with an interface error gives "No entity under this sap". The detail is empty
        // for an engine number above 126 and for the other codes of this class, whose reason is
        // not shown in either text.
        return {pkt_geterrstr(error.code), engine_text.value_or("")};
    }
    // A class without a case gets the unknown headline and its reason is dropped.
    default: return {unknown_code, ""};
    }
}

}  // namespace kesta::cmd
