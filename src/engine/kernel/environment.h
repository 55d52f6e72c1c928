// What the engine expects of the host around it: the two boundary entities (`LE_0` below the engine, the lower
// access methods; `LE_80` above it, the users), the switching on and off of the lower access methods, the transport
// size hook. The octet-string functions are in octet_strings.h and the engine stop in stop.h.
//
// The kernel reaches the driver that hosts it only through `DriverInterface`, which the driver fills when the
// module starts; a test fills it with what it needs.
#pragma once

#include <cstdint>

#include "engine/kernel/stop.h"

namespace kesta::kernel {

struct xcb;
struct RetryRegistration;

/// Delivers a held interaction (`GIP`) to a stream again: the driver's operation for streams of one device family.
using TerminateOperation = void (*)(RetryRegistration& stream);

/// The operations of one lower access method that the kernel calls; each reads `GSAP` and `GAM`, and any may be
/// missing.
struct AccessMethodOperations {
    void (*open)() = nullptr;   ///< At start, for its root SAP.
    void (*on)() = nullptr;     ///< At start, for each of its other SAPs.
    void (*off)() = nullptr;    ///< At a stop, for each of its other SAPs.
    void (*close)() = nullptr;  ///< At a stop, for its root SAP.
    void (*show)() = nullptr;   ///< The operator's show of one of its connections.
    void (*error)() = nullptr;  ///< The operator stops one of its SAPs.
};

/// What the kernel needs of the driver.
struct DriverInterface {
    /// The operations of the lower access method with that number, or null.
    const AccessMethodOperations* (*access_method)(int number) = nullptr;
    /// Checks the SAP table against the services and access methods at start; negative when they disagree.
    int (*check_configuration)() = nullptr;
    /// Closes the RFC 1006 connection whose context is given, when the engine frees its channel.
    void (*close_rfc1006_channel)(xcb* connection) = nullptr;
    /// Runs the engine until no interaction leaves it, and routes those that do (`ActivateKesta`).
    void (*run_engine)() = nullptr;
    /// The terminate operation of the streams of a device type, or null.
    TerminateOperation (*terminate_operation)(std::uint16_t device_type) = nullptr;
    /// Takes and releases the engine lock, with the host's recursion convention.
    void (*lock)() = nullptr;
    void (*unlock)() = nullptr;
};

inline DriverInterface driver;

/// Holds the engine lock for a scope.
class [[nodiscard]] EngineLock {
public:
    EngineLock() {
        if (driver.lock != nullptr) driver.lock();
    }
    ~EngineLock() {
        if (driver.unlock != nullptr) driver.unlock();
    }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;
};

/// Runs engine code from an entry of its own, a callback of the host's loop: under the engine lock, and as the
/// point where an engine stop during it ends, so that a stop never unwinds into a procedure that has returned.
template <class Work>
void run_engine_entry(Work work) {
    EngineLock lock;
    try {
        work();
    } catch (const EngineStop&) {
        // The stop has reported itself and marked the engine down.
    }
}

/// The head of every connection context of the lower boundary entity: an access method's connection.
struct LowerConnection {
    std::int16_t kind;  ///< `rfc1006_connection` for the RFC 1006 method's.
    std::int16_t sap_index;
    std::int16_t access_method;  ///< The lower access method number.
};
inline constexpr std::int16_t rfc1006_connection = 7;

/// The lower-boundary head of a connection context of `LE_0`, which lies right behind the kernel's `xcb`.
LowerConnection& lower_connection(xcb& context);

// The hooks of the upper boundary entity `LE_80`.

/// Hands the current interaction to the driver's run loop: it leaves the engine upward.
void procih();
void inhshow();
int inhspec(int code, void* argument);

// The hooks of the lower boundary entity `LE_0`.

/// Hands the current interaction to the driver's run loop: it leaves the engine downward.
void procib();
/// Shows the current connection context (`GCCP`) through its access method.
void inlshow();
/// Tells the access method of the current SAP (`GSAP`) that the operator stops it.
void inlerr();
/// At start (code 0), checks the configuration and switches the access methods on; when the operator stops the
/// entity (code -1), switches them off.
int inlspec(int code, void* argument);

/// Opens the root SAPs of the lower access methods, then switches their other SAPs on; only while started.
void OsiLienOn();
/// Makes the next start of the lower boundary check the configuration and switch the methods on again (at unload).
void forget_lower_methods();
/// Switches the other SAPs of the lower access methods off, then closes their root SAPs.
void OsiLienOff(int unused);

/// The transport machines' TPDU size hook: this host imposes no limit of its own.
inline std::int32_t ositbuf(std::int32_t size) {
    return size;
}

}  // namespace kesta::kernel
