/*
 * Opens streams on named device nodes, and loads and unloads the modules and drivers behind them.
 * `open` finds the node, has `acquire` and `load` bring in its driver with whatever that depends
 * on, and files the new stream in `streams_` by id and in `by_device_` by device number; the two
 * must change together. A module's record outlives its unloading, while `unload_now` drops what
 * the loaded code held. Streams are closed before a general unload, and a module goes only once no
 * loaded module needs it. One registry exists at a time, and the functions that drivers call to
 * change nodes reach it through `Registry::current`.
 */
#include "platform/streams/registry.h"

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "platform/streams/kernel_log.h"
#include "platform/streams/kernel_memory.h"
#include "platform/streams/scheduler.h"
#include "platform/streams/stream.h"

namespace kesta::streams {
namespace {

// Set by the constructor and cleared at the end of the destructor, so `Registry::current` still
// works while streams close and modules unload.
Registry* current_registry = nullptr;

/// The names in a dependency list such as "drv/stackmux strmod/fcgate", without their kind prefixes.
std::vector<std::string> dependency_names(const char* list) {
    std::vector<std::string> names;
    if (!list) return names;
    std::istringstream words{list};
    // "drv/stackmux" has its slash at 3 and gives "stackmux". A word with no slash is kept whole,
    // because `npos + 1` wraps to 0.
    for (std::string word; words >> word;) names.push_back(word.substr(word.find('/') + 1));
    return names;
}

/// Whether every queue that something can put to has a put procedure: both of a module's, a driver's write queue,
/// and a multiplexer's lower read queue.
bool complete_tables(const ModuleLinkage& linkage) {
    const StreamTab* table = linkage.table;
    // A driver's read queue may lack a put procedure, since `putnext` checks for one before
    // calling; its write queue may not.
    if (!table || !table->st_rdinit || !table->st_wrinit || !table->st_wrinit->qi_putp) return false;
    if (linkage.kind == ModuleKind::module) return table->st_rdinit->qi_putp != nullptr;
    // The two lower tables come together or not at all: the negations differ exactly when one of
    // them is missing.
    if (!table->st_muxrinit != !table->st_muxwinit) return false;
    return !table->st_muxrinit || table->st_muxrinit->qi_putp;
}

}  // namespace

// Being `noexcept`, it must let nothing out, even when the warning itself throws. A null `module`
// stands for code of the host.
void report_escape(const ModuleRecord* module, const char* what) noexcept {
    try {
        cmn_err(CE_WARN, "module %s: %s; the call that raised it was abandoned", module ? module->name : "(host)",
                what);
    } catch (...) {
        // Nothing is left to tell it with.
    }
}

int nulldev() {
    return 0;
}

int nodev() {
    return ENXIO;
}

// The unnamed parameters are ignored. Fails without a device or a non-empty name, and when another
// driver already has a node of that name.
int ddi_create_minor_node(DeviceInfo* device, const char* name, int, std::uint32_t minor, const char*, int flag) {
    if (!device || !name || !*name) return DDI_FAILURE;
    bool added = Registry::current().add_node(Node{name, device->driver->name, minor, (flag & CLONE_DEV) != 0});
    return added ? DDI_SUCCESS : DDI_FAILURE;
}

// A null `name` removes all the driver's nodes except declared ones, which stay in either case.
void ddi_remove_minor_node(DeviceInfo* device, const char* name) {
    Registry::current().remove_nodes(*device->driver, name);
}

// A driver has a single instance here, number 0, which is also the digit that `ddi_report_dev`
// prints after the name.
int ddi_get_instance(const DeviceInfo*) {
    return 0;
}

const char* ddi_get_name(const DeviceInfo* device) {
    return device->driver->name.c_str();
}

void ddi_report_dev(const DeviceInfo* device) {
    cmn_err(CE_CONT, "%s0 attached\n", device->driver->name);
}

Registry::Registry(ModuleSource& source) : source_(source) {
    if (current_registry) throw std::logic_error("a second STREAMS registry in one process");
    current_registry = this;
}

// Runs no `fini` or `detach`, unlike `unload_all`, which has to be called first where modules
// should get them. After it, the loop here finds nothing loaded.
Registry::~Registry() {
    close_all();
    // Dependents first: a module is unloaded only once nothing loaded needs it.
    while (std::ranges::any_of(modules_, &ModuleRecord::loaded)) {
        // A module passed over because another needs it goes in a later pass. If the first record
        // is needed by the second, this pass unloads the second and the next one the first.
        for (auto& module : modules_)
            if (module.loaded() && !needed_by_another(module)) unload_now(module);
    }
    current_registry = nullptr;
}

void Registry::unload_all() {
    close_all();
    while (std::ranges::any_of(modules_, &ModuleRecord::loaded)) {
        for (auto& module : modules_) {
            if (!module.loaded() || needed_by_another(module)) continue;
            // The answer of `fini` is dropped: here a module cannot refuse to go, as it can in
            // `unload`.
            if (auto fini = module.linkage->fini) run_in_module(&module, [&] { fini(); });
            if (auto detach = module.linkage->detach; detach && module.linkage->kind == ModuleKind::driver)
                run_in_module(&module, [&] { detach(&module.device, DDI_DETACH); });
            unload_now(module);
        }
    }
}

Registry& Registry::current() {
    if (!current_registry) throw std::logic_error("STREAMS used with no registry");
    return *current_registry;
}

// Replaces a node of the same name, whichever driver it belonged to. A declared node survives the
// unloading of its driver, so a later `open` can still find the name and load the driver again.
void Registry::declare_node(Node node) {
    node.declared = true;
    std::erase_if(nodes_, [&](const Node& known) { return known.name == node.name; });
    nodes_.push_back(std::move(node));
}

bool Registry::add_node(Node node) {
    auto known = std::ranges::find(nodes_, node.name, &Node::name);
    // A node made here is not marked as declared unless the caller did so, and then goes with its
    // driver in `unload_now`.
    if (known == nodes_.end()) {
        nodes_.push_back(std::move(node));
        return true;
    }
    // A node is one driver's: another may not take its name.
    if (known->driver != node.driver) return false;
    // A declared node keeps who may open it; the driver says what it opens.
    known->minor = node.minor;
    known->clone = node.clone;
    return true;
}

void Registry::remove_nodes(const ModuleRecord& driver, const char* name) {
    std::erase_if(nodes_, [&](const Node& node) {
        return !node.declared && node.driver == driver.name && (!name || node.name == name);
    });
}

// The pointer looks into `nodes_`, so it must be looked up again after anything that may add or
// remove nodes, as `open` does after loading.
const Node* Registry::find_node(std::string_view name) const {
    auto node = std::ranges::find(nodes_, name, &Node::name);
    return node == nodes_.end() ? nullptr : &*node;
}

Opened Registry::open(std::string_view name, int flag, const Credentials& credentials) {
    const Node* node = find_node(name);
    if (!node) return {nullptr, ENOENT};
    // Checked before `acquire`, so a caller without the privilege cannot cause a driver to be
    // loaded.
    if (node->access == NodeAccess::privileged && !credentials.privileged) return {nullptr, EACCES};
    int error = 0;
    ModuleRecord* driver = acquire(node->driver, &error, Naming::by_installation);
    if (!driver || driver->linkage->kind != ModuleKind::driver) return {nullptr, ENXIO};
    // Loading may have created or changed the node.
    node = find_node(name);
    if (!node) return {nullptr, ENXIO};
    DeviceNumber device = makedevice(driver->major, node->minor);
    // A node that is not a clone stands for one fixed device, which can have one stream at a time.
    // A clone node's minor is only a starting value, so it is not checked until the driver has
    // chosen.
    if (!node->clone && stream_with_device(device)) return {nullptr, EBUSY};

    // Filed before the driver's open runs, so that the stream can already be found by id or device
    // during that call.
    Stream& stream = add_stream(std::make_unique<Stream>(*driver, *node, device));
    if (int refused = stream.open_driver(flag, node->clone ? CLONEOPEN : DRVOPEN, credentials)) {
        // The driver refused, so the stream is simply dropped. Below, where its open succeeded,
        // the stream is dismantled instead.
        remove_stream(stream);
        return {nullptr, refused};
    }
    // The driver may have chosen the minor (a clone open always does): it must not be one already in use.
    index_device(stream);
    if (shares_device(stream)) {
        stream.dismantle();
        return {nullptr, EBUSY};
    }
    return {&stream, 0};
}

// Const so that queries can use it, yet it returns a record that may be changed; the cast is what
// allows both.
ModuleRecord* Registry::find_record(std::string_view name) const {
    auto module = std::ranges::find(modules_, name, &ModuleRecord::name);
    return module == modules_.end() ? nullptr : const_cast<ModuleRecord*>(&*module);
}

// `load` and the `needs` lists keep references and pointers to records while more are added, so
// `modules_` must be a container that leaves its elements in place when it grows.
ModuleRecord& Registry::record_named(std::string_view name) {
    if (ModuleRecord* known = find_record(name)) return *known;
    ModuleRecord& module = modules_.emplace_back();
    module.name = name;
    // The size is taken after the record is added, so the first id is 1. `unload_now` keeps the
    // record, so a module loaded again has the same id and major, and its device numbers stay the
    // same.
    module.id = static_cast<int>(modules_.size());
    module.major = static_cast<std::uint32_t>(module.id);
    return module;
}

bool Registry::known(std::string_view name) {
    ModuleRecord* module = find_record(name);
    return (module && module->loaded()) || source_.has(name);
}

// Does not load the module: null means that it is not loaded or that it exports nothing.
const void* Registry::exports_of(std::string_view name) const {
    const ModuleRecord* module = find_record(name);
    return module && module->loaded() ? module->linkage->exports : nullptr;
}

int Registry::device_info(std::string_view driver, DeviceInfoQuery query, DeviceNumber device, const DeviceInfo** info,
                          int* instance) const {
    // Does not load the driver either; -1 stands for one that is not loaded or has no `getinfo`,
    // and anything else is the driver's own answer.
    const ModuleRecord* module = find_record(driver);
    if (!module || !module->loaded() || !module->linkage->getinfo) return -1;
    return module->linkage->getinfo(query, device, info, instance);
}

// Returns the record of a loaded module, loading it first if need be; on null, `*error` says why.
// `*error` is left alone when the module was already loaded, so callers set it to 0 beforehand.
ModuleRecord* Registry::acquire(std::string_view name, int* error, Naming naming) {
    ModuleRecord* known = find_record(name);
    if (known && known->loaded()) return known;
    // What the installation names is loaded even when its source does not have it, so that the source tells why.
    // A user's word may name nothing, and is given no record; the source still tells why it found nothing.
    if (naming == Naming::by_user && !source_.has(name)) {
        source_.tell_absence(name);
        *error = ENOENT;
        return nullptr;
    }
    ModuleRecord& module = record_named(name);
    *error = load(module);
    return *error == 0 ? &module : nullptr;
}

// Returns 0 or an error number. What the module needs is loaded first, through `acquire` and so
// through this method again, which means that its dependencies are up before its own `init` runs.
int Registry::load(ModuleRecord& module) {
    std::vector<ModuleRecord*> needs;
    const ModuleLinkage* linkage = source_.load(module.name);
    if (!linkage || !complete_tables(*linkage)) {
        if (linkage) source_.unload(module.name);
        return ENXIO;
    }
    for (const auto& name : dependency_names(linkage->depends_on)) {
        int error = 0;
        ModuleRecord* needed = acquire(name, &error, Naming::by_installation);
        if (!needed) {
            // The linkage is not in the record yet, so giving the module back to the source is all
            // there is to undo for it. Dependencies loaded before the failing one stay loaded.
            source_.unload(module.name);
            return error;
        }
        needs.push_back(needed);
    }
    // Stored before `init` runs, so that the record is complete during the module's own calls;
    // `unload_now` clears it again if they fail.
    module.linkage = linkage;
    module.needs = std::move(needs);

    int refused = 0;
    bool started = run_in_module(&module, [&] {
        // An error from `init` is returned as it is, and `fini` is not called, since nothing was
        // set up for it to undo. A driver that fails later, in `identify` or `attach`, does get
        // its `fini` and is reported as ENXIO.
        refused = linkage->init ? linkage->init() : 0;
        if (refused != 0 || linkage->kind != ModuleKind::driver) return;
        bool identified = !linkage->identify || linkage->identify(&module.device) == 0;
        if (!identified || (linkage->attach && linkage->attach(&module.device, DDI_ATTACH) != DDI_SUCCESS)) {
            if (linkage->fini) linkage->fini();
            refused = ENXIO;
        }
    });
    // The call was abandoned part way, so `refused` may still be 0 and has to be set here, or the
    // module would count as loaded.
    if (!started) refused = ENXIO;
    if (refused != 0) unload_now(module);
    return refused;
}

// Looks at loaded modules only, so one that has been unloaded no longer holds its dependencies in
// place.
bool Registry::needed_by_another(const ModuleRecord& module) const {
    return std::ranges::any_of(modules_, [&](const ModuleRecord& other) {
        return other.loaded() && std::ranges::find(other.needs, &module) != other.needs.end();
    });
}

int Registry::unload(std::string_view name, const Credentials& credentials) {
    // Comes first so that a caller without the privilege gets EACCES whether or not the module
    // exists; the overload by id keeps to the same answer.
    if (!credentials.privileged) return EACCES;
    ModuleRecord* module = find_record(name);
    if (!module || !module->loaded()) return EINVAL;
    if (module->instances > 0 || needed_by_another(*module)) return EBUSY;
    int refused = 0;
    // A `fini` that returns an error keeps the module loaded, and its error goes to the caller.
    // One that was abandoned part way counts as a refusal too, with EBUSY.
    if (auto fini = module->linkage->fini; fini && !run_in_module(module, [&] { refused = fini(); })) refused = EBUSY;
    if (refused != 0) return refused;
    if (auto detach = module->linkage->detach; detach && module->linkage->kind == ModuleKind::driver)
        run_in_module(module, [&] { detach(&module->device, DDI_DETACH); });
    unload_now(*module);
    return 0;
}

int Registry::unload(int id, const Credentials& credentials) {
    auto module = std::ranges::find(modules_, id, &ModuleRecord::id);
    if (module == modules_.end()) return credentials.privileged ? EINVAL : EACCES;
    return unload(std::string_view{module->name}, credentials);
}

void Registry::unload_now(ModuleRecord& module) {
    // Scheduled work goes first and the source's `unload` comes last: until then the module's code
    // may still be called, and the linkage still points at what the source provided.
    Scheduler::current().cancel_owned_by(&module);
    if (std::size_t left = release_kernel_memory_of(&module))
        cmn_err(CE_WARN, "module %s unloaded holding %u octets of kernel memory", module.name, left);
    remove_nodes(module, nullptr);
    module.linkage = nullptr;
    module.needs.clear();
    source_.unload(module.name);
}

// Lists modules that are no longer loaded as well, since their records remain.
std::vector<ModuleStatus> Registry::list() const {
    std::vector<ModuleStatus> rows;
    for (const auto& module : modules_) rows.push_back({module.id, module.name, module.loaded(), module.instances});
    return rows;
}

Stream& Registry::add_stream(std::unique_ptr<Stream> stream) {
    // Read before the move into `HeldStream`, after which `stream` is null.
    StreamId id = stream->id();
    DeviceNumber device = stream->device();
    auto [held, added] = streams_.emplace(id, HeldStream{std::move(stream), device});
    if (added) by_device_.emplace(device, id);
    return *held->second.stream;
}

// A driver's open may change the stream's device, while `by_device_` is ordered by it.
// `HeldStream::device` remembers the number the stream is filed under, so the old entry can be
// found and replaced.
void Registry::index_device(Stream& stream) {
    auto held = streams_.find(stream.id());
    if (held == streams_.end() || held->second.device == stream.device()) return;
    by_device_.erase({held->second.device, stream.id()});
    held->second.device = stream.device();
    by_device_.emplace(stream.device(), stream.id());
}

void Registry::remove_stream(Stream& stream) {
    auto held = streams_.find(stream.id());
    if (held == streams_.end()) return;
    // Uses the remembered number, not `stream.device()`: a refused open may have changed the
    // latter before `index_device` ran.
    by_device_.erase({held->second.device, stream.id()});
    // Destroys the stream, so `stream` must not be used from here on, by this method or its
    // callers.
    streams_.erase(held);
    ++streams_let_go_;
}

bool Registry::shares_device(const Stream& stream) const {
    // Filed oldest first: another stream of the device stands either first or right after this one.
    auto filed = by_device_.lower_bound({stream.device(), 0});
    if (filed == by_device_.end() || filed->first != stream.device()) return false;
    if (filed->second != stream.id()) return true;
    ++filed;
    return filed != by_device_.end() && filed->first == stream.device();
}

Stream* Registry::stream_with_device(DeviceNumber device) const {
    // Id 0 sorts before any other, so this finds the oldest stream of the device, or the first
    // entry of a higher device when there is none.
    auto filed = by_device_.lower_bound({device, 0});
    if (filed == by_device_.end() || filed->first != device) return nullptr;
    return find_stream(filed->second);
}

Stream* Registry::find_stream(StreamId id) const {
    auto held = streams_.find(id);
    return held == streams_.end() ? nullptr : held->second.stream.get();
}

void Registry::close_all() {
    // Controlling streams first: closing them unlinks, and closes, the streams below them. Oldest first among
    // them, as they were opened; a stream below that a close leaves open, unlinked, takes its turn among them by
    // its age. Only the streams below a closed one can be left so, so the unlinked are gathered once and those
    // added, rather than looked for among every stream at each close.
    std::set<StreamId> unlinked;
    std::vector<StreamId> below;
    while (!streams_.empty()) {
        for (const auto& [id, held] : streams_)
            if (!held.stream->linked()) unlinked.insert(id);
        if (unlinked.empty()) throw std::logic_error("open streams all linked below one another");
        while (!unlinked.empty()) {
            Stream* top = find_stream(unlinked.extract(unlinked.begin()).value());
            // An entry may be out of date: an earlier close can have taken the stream away or
            // linked it below another.
            if (!top || top->linked()) continue;
            below.clear();
            // Gathered before `dismantle`, after which `top` may no longer exist. Ids are kept
            // rather than pointers because the close may take those streams away too;
            // `find_stream` then gives null.
            top->add_streams_below(below);
            top->dismantle();
            for (StreamId id : below)
                if (const Stream* left = find_stream(id); left && !left->linked()) unlinked.insert(id);
        }
    }
}

}  // namespace kesta::streams
