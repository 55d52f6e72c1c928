// What the operator commands of a configuration set in the engine, as the report sees it: entity parameters and
// flags, entity resources, SAP selectors and states, and the network entity title. Everything starts from the
// engine's compiled-in defaults, so that the report can show each value beside its default.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "base/octets.h"
#include "programs/confreport/diagnostics.h"

namespace kesta::confreport {

class StackModel {
public:
    static constexpr int parameter_rows = 32;  // "Parm #" 0 to 31
    static constexpr int flag_groups = 16;     // "Flag group #" 0 to 15
    static constexpr int whole_group = 8;      // "Flag #" 8 stands for all eight flags of the group
    /// The engine's Low Interface: each stream linked under the stack device takes one of its contexts.
    static constexpr int lower_boundary_entity = 0;

    explicit StackModel(Diagnostics& diagnostics) : diagnostics_(diagnostics) {}

    // What the commands of the stack tree record.
    void vary_sap(int sap, bool on);
    void vary_parameter(int entity, int row, int value);
    void vary_flag(int entity, int group, int flag, bool on);
    void define_resources(int entity, int contexts, int channels);
    void define_suffix(int sap, OctetSpan selector);
    void define_alias(int sap, OctetSpan selector, int position);
    void define_title(int entity, OctetSpan title);
    /// A command that the console never writes.
    void unexpected(const char* description);

    /// The contexts that a Def Ent command gave the entity; empty while none did.
    std::optional<int> defined_contexts(int entity) const;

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
        int contexts = 0;
        int channels = 0;
    };
    struct Sap {
        int state = unset;
        std::optional<std::string> suffix;  // hexadecimal digits
        std::map<int, std::string> aliases;
    };

    void print_sap(std::ostream& out, const char* format, const std::string& label, int sap) const;

    Diagnostics& diagnostics_;
    std::map<int, EntityValues> entities_;
    std::map<int, Resources> resources_;
    std::map<int, Sap> saps_;
    std::optional<std::string> title_;  // the network entity title, shown
};

}  // namespace kesta::confreport
