#include "modules/stackmux/opi/event_tables.h"

#include <array>

namespace kesta::stackmux::opi {
namespace {

constexpr std::uint16_t whole = 32768;  // the allowance of a buffer that may hold a whole SDU

// The management descriptors (one variant each) and the descriptor of every engine event.
constexpr EventDescriptor deregister_request[] = {{OPI_DEREGISTER, 0, 0x5020, 0, 0}};
constexpr EventDescriptor started_query[] = {{OPI_STARTED_QUERY, 4, 0x5000, 0, 0}};
constexpr EventDescriptor engine_event[] = {{any_engine_event, 0, filter::engine_service, 0, 0}};
constexpr EventDescriptor registration[] = {{OPI_REGISTER, 16, 0x6000, 0, 0}};
constexpr EventDescriptor cancel_answered[] = {{OPI_CANCEL, 4, 0x6020, 0, 0}};
constexpr EventDescriptor cancel_acknowledged[] = {{OPI_CANCEL_ACKED, 4, 0x6020, 0, 0}};
constexpr EventDescriptor modify[] = {{OPI_MODIFY, 8, 0x6000, 0, 0}};
constexpr EventDescriptor status[] = {{OPI_STATUS, 8, 0x6000, 0, 0}};
constexpr EventDescriptor give[] = {{OPI_GIVE, 32, 0x2000, 0, 0}};
constexpr EventDescriptor get[] = {{OPI_GET, 32, 0x2000, 0, 0}};
constexpr EventDescriptor operator_registration[] = {{OPI_OPERATOR_REGISTER, 4, 0x7000, 0, 0}};
constexpr EventDescriptor operator_cancel_answered[] = {{OPI_OPERATOR_CANCEL, 4, 0x7020, 0, 0}};
constexpr EventDescriptor operator_modify[] = {{OPI_OPERATOR_MODIFY, 4, 0x7000, 0, 0}};
constexpr EventDescriptor operator_cancel_acknowledged[] = {{OPI_OPERATOR_CANCEL_ACKED, 4, 0x7020, 0, 0}};
constexpr EventDescriptor operator_status[] = {{OPI_OPERATOR_STATUS, 4, 0x7000, 0, 0}};
constexpr EventDescriptor operator_text[] = {{OPI_OPERATOR_TEXT, 4, 0x7000, OPI_OPERATOR_TEXT_SIZE, 0}};
constexpr EventDescriptor operator_binary[] = {{OPI_OPERATOR_BINARY, 4, 0x7000, 256, 0}};

constexpr std::size_t event_slots = 72;

constexpr std::array<EventSlot, event_slots> make_event_table() {
    std::array<EventSlot, event_slots> table{};
    auto fill = [&](EventCode code, Handler handler, std::span<const EventDescriptor> variants) {
        table[(code & 0xFF) - first_slot_event] = {code, handler, variants};
    };
    fill(OPI_DEREGISTER, Handler::deregister, deregister_request);
    fill(OPI_STARTED_QUERY, Handler::started_query, started_query);
    fill(any_engine_event, Handler::engine_event, engine_event);
    fill(OPI_REGISTER, Handler::registration, registration);
    fill(OPI_CANCEL, Handler::cancel, cancel_answered);
    fill(OPI_CANCEL_ACKED, Handler::cancel, cancel_acknowledged);
    fill(OPI_MODIFY, Handler::status, modify);
    fill(OPI_STATUS, Handler::status, status);
    fill(OPI_GIVE, Handler::give, give);
    fill(OPI_GET, Handler::get, get);
    fill(OPI_OPERATOR_REGISTER, Handler::operator_request, operator_registration);
    fill(OPI_OPERATOR_CANCEL, Handler::cancel, operator_cancel_answered);
    fill(OPI_OPERATOR_MODIFY, Handler::operator_request, operator_modify);
    fill(OPI_OPERATOR_CANCEL_ACKED, Handler::cancel, operator_cancel_acknowledged);
    fill(OPI_OPERATOR_STATUS, Handler::operator_request, operator_status);
    fill(OPI_OPERATOR_TEXT, Handler::operator_message, operator_text);
    fill(OPI_OPERATOR_BINARY, Handler::operator_message, operator_binary);
    return table;
}

constexpr auto event_table = make_event_table();

constexpr OptionEntry option_table[] = {{0, 0, 0}, {1, OPI_HEADER_SIZE, OPI_PACKET_HEADER_SIZE}};

constexpr VersionEntry version_table[] = {{}, {}, {OPI_VERSION, option_table, event_table}};

// Session, ISO 8326 as the engine numbers its primitives.
constexpr EventDescriptor session_down[] = {
    {0x2100, 76, 0x0200, 512, whole},  {0x2201, 76, 0x0200, 512, whole}, {0x2282, 1, 0x0600, 0, whole},
    {0x2403, 10, 0x0220, 0, whole},    {0x2804, 19, 0x0200, 256, whole}, {0x2205, 0, 0x0200, 0, whole},
    {0x2806, 0, 0x0200, 0, whole},     {0x2207, 1, 0x0200, whole, 0},    {0x2288, 1, 0x0200, whole, 0},
    {0x2209, 0, 0x0200, whole, 0},     {0x220A, 21, 0x0200, 0, whole},   {0x220B, 21, 0x0200, 512, whole},
    {0x220C, 2, 0x0200, 512, whole},   {0x228D, 0, 0x0600, 0, whole},    {0x228E, 8, 0x0A00, whole, whole},
    {0x228F, 8, 0x0A00, whole, whole}, {0x2210, 27, 0x0200, 0, whole},   {0x2211, 32, 0x0200, 256, whole},
    {0x2212, 8, 0x0200, 0, whole},     {0x2213, 8, 0x0200, 512, whole},  {0x2214, 2, 0x0200, whole, 0},
    {0x2215, 2, 0x0200, whole, 0},     {0x2216, 2, 0x0200, whole, 0},    {0x2217, 2, 0x0200, whole, 0},
    {0x2218, 0, 0x0230, 0, 0},         {0x2219, 0, 0x0200, 0, 0},        {0x221A, 0, 0x0200, 0, 14},
    {0x221B, 0, 0x0230, 0, 0},         {0x221C, 0, 0x0200, 0, whole},
};
static_assert(std::size(session_down) == 29);

constexpr std::size_t upper_rows = 51;
using UpperTable = std::array<EventDescriptor, upper_rows>;

// Presentation (ISO 8822), whose rows ACSE and ROSE share with the differences below.
constexpr UpperTable make_presentation_table() {
    UpperTable table{};
    constexpr EventDescriptor rows[] = {
        {0x2100, 116, 0x0E00, whole, whole}, {0x2201, 116, 0x0E00, whole, whole}, {0x2282, 1, 0x0600, 0, whole},
        {0x2403, 0, 0x0620, whole, whole},   {0x2804, 36, 0x0E00, whole, whole},  {0x2205, 0, 0x0600, 0, whole},
        {0x2806, 0, 0x0600, 0, whole},       {0x2207, 1, 0x0A00, whole, 0},       {0x2288, 1, 0x0200, whole, 0},
        {0x2209, 0, 0x0A00, whole, 0},       {0x220A, 21, 0x0600, 0, whole},      {0x220B, 21, 0x0600, whole, whole},
        {0x220C, 2, 0x0600, whole, whole},   {0x228D, 0, 0x0600, 0, whole},       {0x228E, 8, 0x0600, whole, whole},
        {0x228F, 8, 0x0600, whole, whole},   {0x2210, 36, 0x0600, 0, whole},      {0x2211, 36, 0x0E00, whole, whole},
        {0x2212, 8, 0x0600, 0, whole},       {0x2213, 8, 0x0600, whole, whole},   {0x2214, 2, 0x0A00, whole, 0},
        {0x2215, 2, 0x0A00, whole, 0},       {0x2216, 2, 0x0A00, whole, 0},       {0x2217, 2, 0x0A00, whole, 0},
        {0x2218, 0, 0x0230, 0, 0},           {0x2219, 0, 0x0200, 0, 0},           {0x221A, 0, 0x0200, 0, 14},
        {0x221B, 0, 0x0230, 0, 0},           {0x221C, 0, 0x0600, 0, whole},       {0x221D, 8, 0x0E00, whole, whole},
        {0x221E, 8, 0x0E00, whole, whole},   {0x221F, 4, 0x0200, 0, 0},           {0x2420, 2, 0x0220, 0, 0},
    };
    for (std::size_t row = 0; row < std::size(rows); ++row) table[row] = rows[row];
    table[48] = {0x2030, 12, 0x0200, whole, 0};
    table[49] = {0x2031, 12, 0x0200, 0, 0};
    table[50] = {0x2032, 12, 0x0200, 0, 0};
    return table;
}

// The release and release-response rows of ACSE and ROSE carry their user data in buffer 1.
constexpr UpperTable with_release_in_buffer1(UpperTable table) {
    for (std::size_t row : {5, 6, 28}) table[row] = {table[row].code, 0, 0x0A00, whole, 0};
    return table;
}

// ACSE (ISO 8650) marks its own primitives with 0x40, which the match ignores; the rows of presentation's own
// readiness, context alteration and object-identifier primitives keep the presentation codes.
constexpr UpperTable make_acse_table() {
    UpperTable table = with_release_in_buffer1(make_presentation_table());
    for (std::size_t row = 0; row < upper_rows; ++row) {
        bool presentation_own = row == 24 || (row >= 29 && row <= 32) || row >= 48;
        if (table[row].code != 0 && !presentation_own) table[row].code |= 0x40;
    }
    return table;
}

// ROSE (ISO 9072) adds its four requests.
constexpr UpperTable make_rose_table() {
    UpperTable table = with_release_in_buffer1(make_presentation_table());
    table[33] = {0x22A1, 24, 0x0200, whole, whole};
    table[34] = {0x22A2, 20, 0x0200, whole, whole};
    table[35] = {0x22A3, 20, 0x0200, whole, whole};
    table[36] = {0x22A4, 20, 0x0200, 0, 0};
    return table;
}

constexpr auto presentation_down = make_presentation_table();
constexpr auto acse_down = make_acse_table();
constexpr auto rose_down = make_rose_table();

// Transport, ISO 8072.
constexpr EventDescriptor transport_down[] = {
    {0x2100, 96, 0x0200, 128, 0}, {0x2201, 8, 0x0200, 128, 0}, {0x2202, 1, 0x0A00, whole, 0},
    {0x2403, 0, 0x0220, 64, 0},   {0x2204, 0, 0x0230, 0, 0},   {0x2205, 0, 0x0200, 16, 0},
    {0x2206, 0, 0x0230, 0, 0},
};

// Connection-mode network, ISO 8348.
constexpr EventDescriptor cons_down[] = {
    {0x2100, 108, 0x0200, 128, 0}, {0x2201, 108, 0x0200, 128, 0}, {0x2202, 0, 0x0200, whole, 0},
    {0x2403, 43, 0x0220, 128, 0},  {0x2204, 0, 0x0200, 0, 0},     {0x2205, 1, 0x0200, 0, 0},
    {0x2206, 0, 0x0200, 0, 0},     {0x2207, 0, 0x0200, 32, 0},    {0x2208, 0, 0x0220, 0, 0},
    {0x2209, 0, 0x0200, whole, 0},
};

// Connectionless network, ISO 8473.
constexpr EventDescriptor clns_down[] = {{0x2000, 92, 0x0200, whole, 0}};

}  // namespace

std::span<const VersionEntry> versions() {
    return version_table;
}

std::span<const EventDescriptor> service_down_events(int number) {
    switch (number) {
    case service::cons: return cons_down;
    case service::clns: return clns_down;
    case service::presentation: return presentation_down;
    case service::transport: return transport_down;
    case service::session: return session_down;
    case service::acse: return acse_down;
    case service::rose: return rose_down;
    default: return {};
    }
}

}  // namespace kesta::stackmux::opi
