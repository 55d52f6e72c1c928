#include "engine/transport/class4/configuration.h"

namespace kesta::transport::class4 {
namespace {

namespace label_flag = kernel::label_flag;

constexpr std::uint16_t seconds_row = label_flag::adds_next | 10;
constexpr std::uint16_t tenths_row = label_flag::adds_previous | 1;

constexpr ClassFourConfiguration::Labels labels{{
    {"Retrans bound", 2, 20},
    {"Maxcred", 1, 15},
    {"PDU size (128*2**n)", 0, 6},
    {"Retrans T.O.(sec)", 0, 100, seconds_row},
    {"Retrans T.O.(1/10)", 0, 9, tenths_row},
    {"Quantum size (128*2**n)", 0, 6},
    {"IDU size (512*n+1100)", 0, 64},
    {"Default Lifetime (IP)", 2, 255},
    {"Inactivity Timer (*Wind)", 0, 255},
    {"Window T.O.(sec)", 0, 100, seconds_row},
    {"Window T.O.(1/10)", 0, 9, tenths_row},
    {"Ack T.O.(sec)", 0, 100, seconds_row},
    {"Ack T.O.(1/10)", 0, 9, tenths_row},
    {"Max Reas (*10) (IP)", 1, 100},
    {"Alloc qt (*10) (IP)", 1, 100},
    {"Default QOS", 0, 8},
    {"Receiving window", 1, 20},
    {"Sending Q size", 1, 20},
}};

constexpr ClassFourConfiguration::Values defaults{5, 5, 2, 40, 0, 2, 0, 50, 0, 50, 0, 10, 0, 5, 2, 0, 5, 10};
constexpr ClassFourConfiguration::Flags default_flags{flag0::ak_every_dt, 0x00};

}  // namespace

ClassFourConfiguration CD_41;

ClassFourConfiguration::ClassFourConfiguration() : ConfigurationRecord(labels, defaults, default_flags) {}

}  // namespace kesta::transport::class4
