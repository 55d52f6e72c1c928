// `CD_40`: the configuration record of the transport entity over the connection-mode network service, its 17
// parameters with the labels operators see, and its three flag octets.
#pragma once

#include <cstdint>

#include "engine/transport/primitives/configuration_record.h"

namespace kesta::transport::cons {

/// Indexes of `CD_40`'s parameters.
namespace setting {
inline constexpr int maxmux_out = 0;                ///< "Maxmux(o)"
inline constexpr int maximum_credit = 1;            ///< "Maxcred"
inline constexpr int tpdu_size = 2;                 ///< "PDU size (128*2**n)"
inline constexpr int time_out = 3;                  ///< "Time-out (*10)"
inline constexpr int maxmux_in = 4;                 ///< "Maxmux(i)"
inline constexpr int quantum_size = 5;              ///< "Quantum size (128*2**n)"
inline constexpr int idu_size = 6;                  ///< "IDU size (512*n+1100)"
inline constexpr int long_net_time_out = 7;         ///< "Long net T.O.(*10)"
inline constexpr int short_net_time_out = 8;        ///< "Short net T.O.(*10)"
inline constexpr int qos_no_flow_control = 9;       ///< "QOS threshold/nfc"
inline constexpr int qos_multiplexing = 10;         ///< "QOS threshold/mpx"
inline constexpr int default_qos = 11;              ///< "Default QOS"
inline constexpr int no_flow_control_size = 12;     ///< "Max size/nofc"
inline constexpr int ttr_time_out = 13;             ///< "TTR Time-out"
inline constexpr int twr_increment = 14;            ///< "TWR Increment"
inline constexpr int retransmission_timer = 15;     ///< "Retrans Timer"
inline constexpr int maximum_retransmissions = 16;  ///< "Max Retrans"
inline constexpr int count = 17;
}  // namespace setting

/// Bits of flag group 0.
namespace flag0 {
inline constexpr std::uint8_t disconnect_unused_nc = 0x80;    ///< "Disconnect Unused NC"
inline constexpr std::uint8_t dr_on_error = 0x40;             ///< "Use DR in Case of Error"
inline constexpr std::uint8_t answer_errors = 0x20;           ///< "Use DR or ER in Case of Error"
inline constexpr std::uint8_t tsap_ids_in_cc = 0x10;          ///< "Include TSAP_ID in CC"
inline constexpr std::uint8_t no_protocol_identifier = 0x08;  ///< "NULL PID if OSI"
inline constexpr std::uint8_t network_reset = 0x04;           ///< "Support Network Reset"
inline constexpr std::uint8_t suppress_expedited = 0x02;      ///< "Suppress Expedited"
inline constexpr std::uint8_t class0_only = 0x01;             ///< "Class 0 Only"
}  // namespace flag0

/// Bits of flag group 1.
namespace flag1 {
inline constexpr std::uint8_t propose_class4 = 0x40;   ///< "Propose Class 4"
inline constexpr std::uint8_t propose_class3 = 0x10;   ///< "Propose Class 3"
inline constexpr std::uint8_t always_checksum = 0x02;  ///< Accepted connections use the checksum.
inline constexpr std::uint8_t class4_checksum = 0x01;  ///< Class 4 CRs propose the checksum.
}  // namespace flag1

struct TransportConfiguration : ConfigurationRecord<setting::count, 3> {
    TransportConfiguration();
    /// A setting counted in units of ten seconds, in tenths of a second as the timers take it.
    std::int64_t tens_of_seconds(int index) const { return std::int64_t{value(index)} * 100; }
};

extern TransportConfiguration CD_40;

/// While set every CR carries the priority parameter and the user's extra CR parameters; the module variable
/// `StackmuxSendPrio` sets it when the engine is assembled.
extern bool send_priority;

}  // namespace kesta::transport::cons
