// The console's picture of the engine's SAP table: the default record of every SAP the console lets the user
// edit, built from the table compiled in, and a modified record for each whose state or suffix in the running
// engine differs; and the SAP section of the configuration file.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "lib/cmd/administration.h"
#include "lib/cmd/connection.h"

namespace kesta::console {

inline constexpr int sap_numbers = 512;

/// `sap_record`'s states that the console sets.
namespace sap_state {
inline constexpr std::int16_t on = 0;
inline constexpr std::int16_t off = 1;
inline constexpr std::int16_t lower_root = 2;
}  // namespace sap_state

/// The selector of a record (its length octet first) as octets.
OctetSpan selector_of(const cmd::sap_record& record);
void set_selector(cmd::sap_record& record, OctetSpan octets);

/// `sapcmp`: the same number, state and selector.
bool same_sap(const cmd::sap_record& a, const cmd::sap_record& b);
/// `usesap`: a SAP that carries a lower access method, is mounted, or holds a network address (30, 130).
bool sap_in_use(const cmd::sap_record& record);
/// `ent_str`: the short name of an entity in the SAP lists, or null.
const char* entity_short_name(int entity);

class SapModel {
public:
    /// `convsap`: the default records, without the SAPs in use.
    SapModel();

    /// `modify_sap200`: in compatibility mode SAP 200 is edited like the others.
    void enter_compatibility_mode();
    /// `saptbl_init`: the modified records, from the engine's whole table; false when it cannot be read.
    bool read_engine(cmd::ConnectionContext& ctx);
    /// Takes one SAP as the engine reports it.
    void take_engine_record(const cmd::sap_record& record);

    const cmd::sap_record* default_record(int number) const;
    const cmd::sap_record* modified_record(int number) const;
    /// Records an edited SAP as the engine now holds it.
    void set_modified(const cmd::sap_record& record);
    /// The longest suffix that a SAP's default suffix key allows.
    int most_suffix_octets(int number) const;

    /// `save_saps`: the SAP section.
    std::string section() const;

private:
    std::array<std::unique_ptr<cmd::sap_record>, sap_numbers> defaults_;
    std::array<std::unique_ptr<cmd::sap_record>, sap_numbers> modified_;
    std::array<int, sap_numbers> most_suffix_{};
};

/// What `sap_update` sent.
enum class SapUpdate { nothing, sent, refused };

/// `sap_update`: sends the state and suffix differences of one SAP; on a refusal the model keeps what the
/// engine took (`current` is updated as the commands succeed).
SapUpdate sap_update(cmd::ConnectionContext& ctx, const cmd::sap_record& wanted, cmd::sap_record& current);

}  // namespace kesta::console
