// `CD_41`: the configuration record of the class 4 entity, its parameters with the labels operators see, and its
// two flag octets. Three of the parameters are the network layer's, which lives in the same entity.
#pragma once

#include <cstdint>

#include "engine/transport/primitives/configuration_record.h"

namespace kesta::transport::class4 {

/// Indexes of `CD_41`'s parameters.
namespace setting {
inline constexpr int retransmission_bound = 0;    ///< "Retrans bound"
inline constexpr int maximum_credit = 1;          ///< "Maxcred"
inline constexpr int tpdu_size = 2;               ///< "PDU size (128*2**n)"
inline constexpr int retransmission_seconds = 3;  ///< "Retrans T.O.(sec)"
inline constexpr int retransmission_tenths = 4;   ///< "Retrans T.O.(1/10)"
inline constexpr int quantum_size = 5;            ///< "Quantum size (128*2**n)"
inline constexpr int idu_size = 6;                ///< "IDU size (512*n+1100)"
inline constexpr int lifetime = 7;                ///< "Default Lifetime (IP)", the network layer's.
inline constexpr int inactivity = 8;              ///< "Inactivity Timer (*Wind)"
inline constexpr int window_seconds = 9;          ///< "Window T.O.(sec)"
inline constexpr int window_tenths = 10;          ///< "Window T.O.(1/10)"
inline constexpr int ack_seconds = 11;            ///< "Ack T.O.(sec)"
inline constexpr int ack_tenths = 12;             ///< "Ack T.O.(1/10)"
inline constexpr int reassembly = 13;             ///< "Max Reas (*10) (IP)", the network layer's.
inline constexpr int allocation = 14;             ///< "Alloc qt (*10) (IP)", the network layer's.
inline constexpr int default_qos = 15;            ///< "Default QOS"
inline constexpr int receiving_window = 16;       ///< "Receiving window", shown only.
inline constexpr int sending_queue = 17;          ///< "Sending Q size"
inline constexpr int count = 18;
}  // namespace setting

/// Bits of flag octet 0.
namespace flag0 {
inline constexpr std::uint8_t delay_every_ak = 0x80;       ///< "Ignore Criteria for Ack"
inline constexpr std::uint8_t ak_every_dt = 0x40;          ///< "Ignore Acknowledgment Timer"
inline constexpr std::uint8_t checksum_spurious = 0x20;    ///< "Set Checksum on Spurious Response"
inline constexpr std::uint8_t disconnect_on_error = 0x10;  ///< "Disconnect on Protocol Error"
inline constexpr std::uint8_t ignore_checksum = 0x08;      ///< "Ignore Checksum when Receiving"
inline constexpr std::uint8_t propose_checksum = 0x04;     ///< "Propose Checksum"
inline constexpr std::uint8_t propose_extended = 0x02;     ///< "Use Extended Formats"
inline constexpr std::uint8_t send_each_dt = 0x01;         ///< "Send Burst of TPDU as NUDTRQ"
}  // namespace flag0
/// Bits of flag octet 1.
namespace flag1 {
inline constexpr std::uint8_t static_retransmission = 0x01;  ///< "Static Retransmission Timer"
}  // namespace flag1

struct ClassFourConfiguration : ConfigurationRecord<setting::count, 2> {
    ClassFourConfiguration();
    /// A time-out in tenths of a second from its seconds and tenths rows.
    std::uint16_t tenths(int seconds_index) const {
        return static_cast<std::uint16_t>(value(seconds_index) * 10 + value(seconds_index + 1));
    }
};

extern ClassFourConfiguration CD_41;

}  // namespace kesta::transport::class4
