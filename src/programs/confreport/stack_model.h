// What the operator commands of a configuration set in the engine, as the report sees it: entity parameters and
// flags, entity resources, SAP selectors and states, and the network entity title. Everything starts from the
// engine's compiled-in defaults, so that the report can show each value beside its default.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "programs/confreport/command_tree.h"
#include "programs/confreport/diagnostics.h"

namespace kesta::confreport {

class StackModel {
public:
    static constexpr int parameter_rows = 32;  // "Parm #" 0 to 31
    static constexpr int flag_groups = 16;     // "Flag group #" 0 to 15
    static constexpr int whole_group = 8;      // "Flag #" 8 stands for all eight flags of the group

    explicit StackModel(Diagnostics& diagnostics) : diagnostics_(diagnostics) {}

    /// Records a command of the stack tree.
    void record(const ReadCommand& command);

    void print_entities(std::ostream& out) const;
    void print_application_selectors(std::ostream& out) const;
    void print_resources(std::ostream& out) const;
    void print_network_addresses(std::ostream& out) const;

private:
    static constexpr int unset = -1;

    struct EntityValues {
        EntityValues() {
            parameters.fill(unset);
            for (auto& group : flags) group.fill(unset);
        }
        std::array<int, parameter_rows> parameters;
        std::array<std::array<int, 8>, flag_groups> flags;
    };
    struct Resources {
        std::int64_t contexts = 0;
        std::int64_t channels = 0;
    };
    struct Sap {
        int state = unset;
        std::optional<std::string> suffix;  // hexadecimal digits
        std::map<std::int64_t, std::string> aliases;
    };

    void vary_parameter(int entity, int row, int value);
    void vary_flag(int entity, int group, int flag, bool on);
    void print_sap(std::ostream& out, const char* format, const std::string& label, int sap) const;

    Diagnostics& diagnostics_;
    std::map<int, EntityValues> entities_;
    std::map<int, Resources> resources_;
    std::map<int, Sap> saps_;
    std::string title_;  // the network entity title, shown
};

}  // namespace kesta::confreport
