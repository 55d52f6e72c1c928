/*
 * Writes one operator record for a connection and, when it is ending, decides whether it was
 * refused, ended abnormally or was released. The established bit is tested first and the cause
 * second, and the outcome sets the record's class, code, items and counter. The cause word must
 * therefore be set before the call.
 */
#include "engine/transport/primitives/connection_report.h"

#include "engine/kernel/engine.h"
#include "engine/kernel/engine_words.h"
#include "engine/kernel/report_writer.h"
#include "engine/transport/primitives/entity_counters.h"

namespace kesta::transport {
namespace {

/// The bits of the cause word that tell of an abnormal end.
constexpr std::uint64_t abnormal_cause = 0x7F7F;

/// Report codes of the connection records.
namespace code {
constexpr int shown = 1;
constexpr int refused = 8;
constexpr int released = 9;
constexpr int ended_abnormally = 10;
}  // namespace code

}  // namespace

void report_connection(const ConnectionRecordClasses& classes, const ConnectionIdentity& identity,
                       const ConnectionReportState& connection, bool ending) {
    using kernel::GLP;
    // State 5 adds 0x05000000. A state with bit 6 set would fall on the established bit and turn a
    // refusal into a release.
    kernel::tstatus = connection.status | (static_cast<std::uint64_t>(connection.state) << 24);
    int record_class = 0;
    int report_code = code::shown;
    if (ending) {
        if ((kernel::tstatus & established_bit) == 0) {
            record_class = classes.failed;
            report_code = code::refused;
            count_entity16(counter::refused);
        } else if ((kernel::tcause & abnormal_cause) != 0) {
            record_class = classes.failed;
            report_code = code::ended_abnormally;
            count_entity16(counter::abnormal_releases);
        } else {
            // A cause of 0x8000 or 0x0080 alone also ends here, because the mask leaves out the
            // top bit of each octet.
            record_class = classes.released;
            report_code = code::released;
            count_entity16(counter::normal_releases);
        }
    }
    kernel::osibhdr(GLP->kind, GLP->entity_number, record_class, report_code);
    tmbid(identity);
    tmbpi(connection.tpdu_size, connection.local_reference, connection.remote_reference);
    // A refusal tells its cause, a release its counters, an abnormal end both.
    if (report_code == code::refused) tmbdi(0);
    if (report_code == code::released || report_code == code::ended_abnormally) tmbsi(connection.context);
    if (report_code == code::ended_abnormally) tmbdi(0);
    if (ending) kernel::osibflush(0);
}

}  // namespace kesta::transport
