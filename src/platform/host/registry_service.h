// The host's sessions served by the STREAMS layer itself.
#pragma once

#include "platform/host/stream_port.h"
#include "platform/streams/registry.h"

namespace kesta::host {

/// Opens nodes of a registry, and answers for its modules. Paths of nodes are those of the root's /dev.
class RegistryService : public StreamService {
public:
    explicit RegistryService(streams::Registry& registry) : registry_(registry) {}

    Opened open(std::string_view path, int flags, const Caller& caller) override;
    std::optional<NodeFacts> stat(std::string_view path) const override;
    std::vector<ModuleFacts> modules() const override;
    int unload(std::string_view name, const Caller& caller) override;

private:
    streams::Registry& registry_;
};

/// The name of a node at `path`: "/dev/stackmux" is "stackmux"; empty for a path outside /dev.
std::optional<std::string_view> node_name(std::string_view path);

}  // namespace kesta::host
