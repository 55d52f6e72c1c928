// What a running stack holds, as its operator sees it and as the system sees its host: the engine's spare pools
// ("show buf"), the buffers its entities hold ("show used 99"), the contexts and channels of every layer entity
// ("show ent N all"), the channels of every SAP ("show sap"), and the host's resident memory. A census of a stack
// at rest holds no more than an earlier one when nothing was lost in between.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kesta::test {

/// The engine's pools and tables at one moment.
struct EngineCensus {
    long spare_frames = 0;         ///< Of the frame pool.
    long spare_buffer_blocks = 0;  ///< Of the buffer block pool.
    long buffers_held = 0;         ///< By every entity.
    /// Of each layer entity by number: its contexts in use and its channels in use.
    std::map<int, std::pair<int, int>> entities_in_use;
    /// The SAPs that hold channels, by index: how many.
    std::map<int, int> sap_channels;

    /// Whether nothing is held that `other` did not hold: buffers, spares, contexts and channels alike.
    bool holds_what(const EngineCensus& other) const;
    /// One line a count, for a test's message.
    std::string shown() const;
};

/// Takes the census of the engine of the stack whose root is $KESTA_ROOT, through an operator attachment of its
/// own (which itself holds one channel of the operator's SAP); empty, with the reason in `why`, when the engine
/// does not answer.
std::optional<EngineCensus> take_census(std::string* why = nullptr);

/// The operator's report of each context and each channel that an entity of that engine has in use, one line each,
/// its items as the engine sent them ("tag=value", numbers in decimal and octets in hexadecimal); what the engine
/// would not answer, when it would not.
std::string held_by(int entity);

/// A connection of the class 4 entity as its operator sees it: its reference and its peer's, its peer's NSAP, and
/// whether its TPDUs carry the checksum.
struct ClassFourConnection {
    std::uint16_t own = 0;
    std::uint16_t peer = 0;
    std::string peer_address;  ///< In hexadecimal.
    /// The status word tells it from establishment on; before, it cannot, and this is true.
    bool checksummed = true;
};
/// The connections that the class 4 entity of that engine has; empty when the engine would not answer.
std::vector<ClassFourConnection> class_four_connections();

/// A field of /proc/PID/status in kilobytes, such as "VmRSS" or "VmHWM"; -1 when it cannot be read.
long status_kilobytes(pid_t process, const std::string& field);

}  // namespace kesta::test
