/*
 * Keeps the pointer through which executors reach the models and decodes counted cells; a
 * RecordingInto must be alive whenever recorders() is called.
 */
#include "programs/confreport/recorders.h"

#include <stdexcept>

namespace kesta::confreport {
namespace {

Recorders* current = nullptr;
constexpr std::uint8_t absent = 0xFF;

}  // namespace

Recorders& recorders() {
    if (!current) throw std::logic_error("a report command ran outside the interpreter");
    return *current;
}

RecordingInto::RecordingInto(Recorders& recorders) : saved_(current) {
    current = &recorders;
}

// Restoring the saved pointer lets scopes nest.
RecordingInto::~RecordingInto() {
    current = saved_;
}

std::optional<OctetSpan> cell_value(std::span<const std::uint8_t> cell) {
    if (cell.empty() || cell[0] == absent) return std::nullopt;
    // A length octet of 5 in a 4-octet cell yields 3 octets.
    return cell.subspan(1, std::min<std::size_t>(cell[0], cell.size() - 1));
}

}  // namespace kesta::confreport
