// The modules and drivers the host knows, the device nodes that open its drivers, and the streams that are open.
//
// A module is known by its STREAMS name. Its code comes from a `ModuleSource` (shared objects in the host, tables
// built into the program in tests) at the first open or push, and goes again when it is unloaded by name: refused
// with EBUSY while a stream uses it or a loaded module depends on it. After an unload its state is gone, and so are
// its timeouts, buffer callbacks and kernel memory; the next load starts it afresh.
//
// A host makes one `Scheduler` and then one `Registry` with its `ModuleSource`, declares its nodes, and opens
// streams for its clients with `Registry::open`. After each client request, and whenever it has moved the clock on
// with `Scheduler::advance_clock`, it calls `Scheduler::run`; between those it sleeps until a client speaks or
// `Scheduler::next_timeout` falls due.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/streams/credentials.h"
#include "platform/streams/queue.h"

namespace kesta::streams {

enum class ModuleKind { module, driver };

struct ModuleRecord;

/// The view of a driver instance that attach and detach get.
struct DeviceInfo {
    ModuleRecord* driver;
};

/// The questions a driver's information routine answers of one of its device numbers.
enum class DeviceInfoQuery { device_info, instance };

/// What a module or driver gives the host: its name, its queue tables and its entry points, any of which but the
/// table may be null.
struct ModuleLinkage {
    const char* name;  ///< Its STREAMS name, at most 8 characters.
    ModuleKind kind;
    const StreamTab* table;
    int (*init)();                                   ///< At load: 0, or an error number that fails the load.
    int (*fini)();                                   ///< At unload: 0, or an error number (EBUSY) that refuses it.
    int (*attach)(DeviceInfo* device, int command);  ///< Drivers: after init; creates the minor nodes.
    int (*detach)(DeviceInfo* device, int command);  ///< Drivers: before fini.
    const char* depends_on;  ///< Names of the modules it needs loaded first, separated by blanks ("drv/stackmux").
    int (*identify)(DeviceInfo* device);  ///< Drivers: before attach; anything but 0 says the device is not theirs.
    /// Drivers: what they offer the modules that depend on them, which find it through `Registry::exports_of`;
    /// modules are separate shared objects, so this is how one reaches another's entries.
    const void* exports = nullptr;
    /// Drivers: answers a device-information query about one of their devices (`DeviceInfoQuery`); 0, or -1.
    int (*getinfo)(DeviceInfoQuery query, DeviceNumber device, const DeviceInfo** info, int* instance) = nullptr;
    /// The module ids its `strlog` traces go by, besides those of its queues' module information.
    std::span<const std::uint16_t> log_ids = {};
};

/// Where the code of modules comes from.
class ModuleSource {
public:
    virtual ~ModuleSource() = default;
    /// Brings the module's code in; its linkage, or null when there is no such module or it cannot be loaded, which
    /// a host says why of in its log.
    virtual const ModuleLinkage* load(std::string_view name) = 0;
    /// The module's code is no longer used and may go, with all its state.
    virtual void unload(std::string_view name) = 0;
    /// Whether there is a module of that name, without loading it.
    virtual bool has(std::string_view name) const = 0;
    /// A user asked for a module that `has` found no code of; a host says why in its log.
    virtual void tell_absence(std::string_view name) { (void)name; }
};

/// Commands of attach and detach.
enum AttachCommand : int { DDI_ATTACH = 0, DDI_DETACH = 0 };
enum DdiResult : int { DDI_SUCCESS = 0, DDI_FAILURE = -1 };

/// The information routine of a driver of one instance: the device handle its attach saved (none before it), and
/// instance 0 at any time.
inline int single_instance_info(DeviceInfoQuery query, const DeviceInfo* saved, const DeviceInfo** info,
                                int* instance) {
    switch (query) {
    case DeviceInfoQuery::device_info:
        if (saved == nullptr) return DDI_FAILURE;
        *info = saved;
        return DDI_SUCCESS;
    case DeviceInfoQuery::instance: *instance = 0; return DDI_SUCCESS;
    }
    return DDI_FAILURE;
}
/// The flag of a clone node: each open makes a new stream, whose minor the driver chooses.
inline constexpr int CLONE_DEV = 1;

/// Who may open a node.
enum class NodeAccess { anyone, privileged };

/// A device node: a name that opens a driver, on its own minor or as a clone.
struct Node {
    std::string name;  ///< Without "/dev/", as users open it: "stackmux0".
    std::string driver;
    std::uint32_t minor = 0;
    bool clone = false;
    NodeAccess access = NodeAccess::anyone;
    bool declared = false;  ///< Known before its driver was loaded; it stays when the driver goes.
};

/// One module or driver the host knows, loaded or not.
struct ModuleRecord {
    std::string name;
    int id = 0;                              ///< Its number in the module list; stays the same across loads.
    const ModuleLinkage* linkage = nullptr;  ///< While loaded.
    std::uint32_t major = 0;                 ///< Drivers: the major number of their device numbers.
    std::size_t instances = 0;               ///< Streams it is open on: as their driver or pushed, or linked below.
    std::vector<ModuleRecord*> needs;        ///< The modules it depends on, while loaded.
    DeviceInfo device{this};

    bool loaded() const { return linkage != nullptr; }
    const StreamTab* table() const { return linkage->table; }
};

/// Creates a node of the driver, or completes the one declared for it; DDI_FAILURE if the name is another's.
int ddi_create_minor_node(DeviceInfo* device, const char* name, int spec_type, std::uint32_t minor,
                          const char* node_type, int flag);
/// Removes one node by name, or all of the driver's with a null name.
void ddi_remove_minor_node(DeviceInfo* device, const char* name);
int ddi_get_instance(const DeviceInfo* device);
const char* ddi_get_name(const DeviceInfo* device);
void ddi_report_dev(const DeviceInfo* device);

/// A row of the module list.
struct ModuleStatus {
    int id;
    std::string name;
    bool loaded;
    std::size_t instances;
};

class Stream;
using StreamId = std::uint64_t;

/// The result of an open: the stream, or the error number.
struct Opened {
    Stream* stream = nullptr;
    int error = 0;
};

/// The modules, nodes and streams of the one STREAMS layer of a process; current while it lives.
class Registry {
public:
    explicit Registry(ModuleSource& source);
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    /// Closes what is still open, at once, and unloads every module.
    ~Registry();

    static Registry& current();

    /// Makes a node known before its driver is loaded, with the access it asks for.
    void declare_node(Node node);
    const Node* find_node(std::string_view name) const;

    /// Opens a stream on a node: ENOENT for an unknown node, EACCES for a privileged node and an unprivileged
    /// caller, EBUSY for a minor that is open already, ENXIO when the driver cannot be loaded or refuses.
    Opened open(std::string_view node, int flag, const Credentials& credentials);

    /// Who names a module that is to be loaded: a user, whose word may name nothing, or a node or another module,
    /// which name what the installation must hold.
    enum class Naming { by_user, by_installation };
    /// The module of that name, loaded now if it is not; null (with the error number) if it cannot be. The source
    /// says why of a module that cannot be had, in the log.
    ModuleRecord* acquire(std::string_view name, int* error, Naming naming = Naming::by_user);
    /// Whether a module or driver of that name exists, loaded or not.
    bool known(std::string_view name);
    /// What a loaded module offers those that depend on it; null when it is not loaded or offers nothing.
    const void* exports_of(std::string_view name) const;
    /// Asks a loaded driver about one of its device numbers; -1 when it is not loaded, answers no such query, or
    /// refuses.
    int device_info(std::string_view driver, DeviceInfoQuery query, DeviceNumber device, const DeviceInfo** info,
                    int* instance) const;
    /// Unloads by name: 0, EACCES for an unprivileged caller, EINVAL for an unknown or unloaded module, EBUSY while
    /// it is in use or needed, or the module's own refusal.
    int unload(std::string_view name, const Credentials& credentials);
    /// The same, by the id that `list` gives.
    int unload(int id, const Credentials& credentials);
    /// Every module known, in the order of their ids.
    std::vector<ModuleStatus> list() const;

    // For the framework.
    Stream& add_stream(std::unique_ptr<Stream> stream);
    void remove_stream(Stream& stream);
    Stream* stream_with_device(DeviceNumber device) const;
    Stream* find_stream(StreamId id) const;
    /// How many streams the registry has let go since it began: a stream found before is still open while this
    /// has not changed, so a holder of its id may keep the pointer until it does.
    std::uint64_t streams_let_go() const { return streams_let_go_; }
    /// Closes every stream at once, without waiting; what the registry does when it ends.
    void close_all();
    /// Closes every stream, then unloads every module as an unload by name would, dependents first, letting each
    /// release what it holds: how the host ends.
    void unload_all();
    std::size_t open_streams() const { return streams_.size(); }
    /// Adds or completes a node; false if the name is another driver's.
    bool add_node(Node node);
    void remove_nodes(const ModuleRecord& driver, const char* name);

private:
    ModuleRecord& record_named(std::string_view name);
    ModuleRecord* find_record(std::string_view name) const;
    int load(ModuleRecord& module);
    bool needed_by_another(const ModuleRecord& module) const;
    void unload_now(ModuleRecord& module);

    /// Files the stream under the device it has now, in place of the one it was filed under.
    void index_device(Stream& stream);
    /// Whether another open stream is filed under the stream's device.
    bool shares_device(const Stream& stream) const;

    /// An open stream, and the device it is filed under in `by_device_`.
    struct HeldStream {
        std::unique_ptr<Stream> stream;
        DeviceNumber device;
    };

    ModuleSource& source_;
    std::list<ModuleRecord> modules_;
    std::vector<Node> nodes_;
    /// Hashed, not ordered: every request of a client looks its stream up here, and a node may hold thousands.
    std::unordered_map<StreamId, HeldStream> streams_;
    /// The open streams by device, oldest first within one: what a busy minor or a clone's choice is checked
    /// against, without a walk over every stream.
    std::set<std::pair<DeviceNumber, StreamId>> by_device_;
    std::uint64_t streams_let_go_ = 0;
};

/// The results of the do-nothing entry points that a driver's tables may name.
int nulldev();
int nodev();

}  // namespace kesta::streams
