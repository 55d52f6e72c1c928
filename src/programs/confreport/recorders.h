// The models that the executors of the report's command trees record into. The trees are static data, like the
// engine's, so their executors find the models here, set while the interpreter reads one text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/octets.h"

namespace kesta::confreport {

class StackModel;
class EsisModel;

struct Recorders {
    StackModel& stack;
    EsisModel& esis;
};

/// The current recorders; there are none outside CommandInterpreter::interpret.
Recorders& recorders();

/// Makes `current` the recorders until the end of the scope.
class [[nodiscard]] RecordingInto {
public:
    explicit RecordingInto(Recorders& current);
    RecordingInto(const RecordingInto&) = delete;
    RecordingInto& operator=(const RecordingInto&) = delete;
    ~RecordingInto();

private:
    Recorders* saved_;
};

/// The value of a counted cell of a text or octets parameter: empty when it was left out (length octet 0xFF).
std::optional<OctetSpan> cell_value(std::span<const std::uint8_t> cell);

}  // namespace kesta::confreport
