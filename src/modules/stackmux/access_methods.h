// The lower access methods (LAM) below the engine, as the driver reaches them: one `AccessMethodDesc` per method
// number, and the start-time check of the SAP table against the services and methods (`OsiInitAndCheck`).
//
// Each method installs its descriptor at module start; the timer method is the driver's own.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/kernel/environment.h"
#include "modules/stackmux/stream_blocks.h"

namespace kesta::stackmux {

/// What the method's link, unlink and allocate operations answer.
namespace method_result {
inline constexpr int done = 0;
inline constexpr int answers_later = 1;  ///< The method answers the ioctl itself later, or keeps it.
inline constexpr int refused = -1;
}  // namespace method_result

/// The descriptor of one lower access method; an empty operation is null.
struct AccessMethodDesc {
    std::string_view name;
    /// The operations that the kernel runs at engine start and stop, and for the operator.
    kernel::AccessMethodOperations engine;
    /// Sends the interaction `GIP` of SAP `GSAP` out.
    void (*down_interaction)() = nullptr;
    void (*lower_write_service)(streams::Queue* queue) = nullptr;
    /// Drains the lower read queue and runs the engine itself.
    void (*lower_read_service)(streams::Queue* queue) = nullptr;
    /// I_LINK of a lower stream of the method. An operation that answers the ioctl later takes the message out of
    /// `ioctl`; one that answers 1 and leaves it has it freed.
    int (*link)(streams::Queue* queue, streams::Message& ioctl, Lctx& stream) = nullptr;
    int (*unlink)(streams::Queue* queue, streams::Message& ioctl, Lctx& stream) = nullptr;
    /// ALLOC_MOD, with the whole 60-octet `PrelinkBlock`.
    int (*allocate)(streams::Queue* queue, streams::Message& ioctl, Lctx& stream, OctetSpan prelink) = nullptr;
};

/// Method numbers 0 to 12.
inline constexpr int OsiLamMax = 13;

/// Makes `method` the descriptor of a method number (its lifetime is the module's); null takes it away.
void install_access_method(int number, const AccessMethodDesc* method);
/// The descriptor of a method number, or null (also for a number out of range).
const AccessMethodDesc* access_method_desc(int number);

/// The root SAPs of a method, chained by the start-time check in index order.
struct LowerSaps {
    std::int16_t count = 0;
    std::int16_t first = -1;
    std::int16_t last = -1;
};
/// The lower SAPs of a method number (empty out of range).
const LowerSaps& lower_saps(int number);
/// The first lower SAP of a method, or -1.
int first_lower_sap(int number);

/// Whether the SAP table gives the method with that number a SAP of the lower boundary entity to serve.
bool method_has_sap(int number);

/// Checks the SAP table against the services and access methods: 0, or minus the number of faults. Each fault is
/// logged as a warning.
int OsiInitAndCheck();

/// Forgets the chains the check built (module unload).
void forget_lower_saps();

}  // namespace kesta::stackmux
