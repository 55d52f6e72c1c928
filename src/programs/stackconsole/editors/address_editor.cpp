#include "programs/stackconsole/editors/address_editor.h"

#include <cstdio>

#include "programs/stackconsole/model/conversions.h"
#include "programs/stackconsole/model/engine.h"
#include "programs/stackconsole/model/errors.h"
#include "programs/stackconsole/model/messages.h"
#include "programs/stackconsole/model/network_commands.h"
#include "programs/stackconsole/windows/procedures.h"

namespace kesta::console::editors {
namespace {

using enum FieldRule;

constexpr std::string_view family_choice = "setting1";
constexpr std::string_view type_choice = "setting15";
constexpr std::string_view form_choice = "setting2";
constexpr std::string_view free_form_field = "textfield36";
constexpr int hex_form = 0;
constexpr int character_form = 1;
constexpr int hex_capacity = 40;
constexpr int character_capacity = 20;

constexpr std::string_view nsel_refusal = "nsap_nsel";
/// The window's private events: the composition of a family's NSAP, this number plus the family.
constexpr int recompose_event = 1000;

constexpr FamilyField nbs_fields[] = {
    {"textfield5", fixed},
    {"textfield8", fixed},
    {"textfield2", nbs_subnetwork, 10, "nsap_nbs_subno"},
    {"textfield7", exact, 14, "nsap_nbs_staid"},
    {"textfield6", exact, 2, nsel_refusal},
};
constexpr FamilyField icd_fields[] = {
    {"textfield9", fixed},
    {"textfield10", fixed},
    {"textfield11", exact, 4, "nsap_osit_orgno"},
    {"textfield12", exact, 4, "nsap_osit_subno"},
    {"textfield13", exact, 12, "nsap_osit_staid"},
    {"textfield15", exact, 2, nsel_refusal},
};
constexpr FamilyField gosip_v1_fields[] = {
    {"textfield16", fixed},
    {"textfield17", fixed},
    {"textfield18", exact, 4, "nsap_v1_orgid"},
    {"textfield19", exact, 4, "nsap_v1_subid"},
    {"textfield20", end_system, 16, "nsap_v1_esyid"},
    {"textfield22", exact, 2, nsel_refusal},
};
constexpr FamilyField gosip_v2_fields[] = {
    {"textfield23", fixed},
    {"textfield24", fixed},
    {"textfield25", exact, 2, "nsap_v2_dtaid"},
    {"textfield26", exact, 6, "nsap_v2_admau"},
    {"textfield3", fixed},
    {"textfield30", exact, 4, "nsap_v2_roudo"},
    {"textfield31", exact, 4, "nsap_v2_areid"},
    {"textfield27", exact, 12, "nsap_v2_esyid"},
    {"textfield29", exact, 2, nsel_refusal},
};
/// The user-defined family's AFI, IDI and DSP; its own rules check them.
constexpr FamilyField user_defined_fields[] = {
    {"textfield32", exact, 2},
    {"textfield33", exact, 17},
    {"textfield35", exact, 38},
};
constexpr FamilyField public_fields[] = {{"textfield37", exact, 40}};
constexpr FamilyField free_form_fields[] = {{free_form_field, exact, 40}};

struct FamilyTable {
    std::string_view panel;
    std::string_view composed;  ///< the read-only "NSAP:" field; empty where the family types the NSAP whole
    std::string_view key_procedure, apply_procedure, reset_procedure;
    std::span<const FamilyField> fields;
};

constexpr std::array<FamilyTable, nsap_families> families{{
    {"controls4", "textfield1", "nbs_text_proc", "nbs_apply_proc", "nbs_reset_proc", nbs_fields},
    {"controls5", "textfield14", "idi4_text_proc", "idi4_apply_proc", "idi4_reset_proc", icd_fields},
    {"controls6", "textfield21", "us_v1_text_proc", "us_v1_apply_proc", "us_v1_reset_proc", gosip_v1_fields},
    {"controls7", "textfield28", "us_v2_text_proc", "us_v2_apply_proc", "us_v2_reset_proc", gosip_v2_fields},
    {"controls8", "textfield34", "user_def_text_proc", "user_def_apply_proc", "user_def_reset_proc",
     user_defined_fields},
    {"controls9", {}, "hex_pub_text_proc", "hex_pub_apply_proc", "hex_pub_reset_proc", public_fields},
    {"controls1", {}, "free_form_text_proc", "free_form_apply_proc", "free_form_reset_proc", free_form_fields},
}};

const FamilyTable& table_of(NsapFamily family) {
    return families[static_cast<std::size_t>(family)];
}

/// The user-defined family's fields, in panel order.
enum UserDefinedField { afi_field = 0, idi_field = 1, dsp_field = 2 };

bool is_hex_digit(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

bool is_decimal_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

bool is_printable(char32_t c) {
    return c >= U' ' && c < 0x7F;
}

}  // namespace

AddressEditor::AddressEditor(const ConsoleServices& services)
    : services_(services), changed_([this] { return &frame(); }) {
    bind_procedures();
}

toolkit::Frame& AddressEditor::frame() const {
    return services_.window("Nsap_popup1");
}

void AddressEditor::bind_procedures() {
    auto& procedures = windows::console_procedures();
    for (int index = 0; index < nsap_families; ++index) {
        auto family = static_cast<NsapFamily>(index);
        const auto& table = table_of(family);
        procedures.bind(table.key_procedure,
                        windows::TextProcedure{[this, family](toolkit::TextField& field, const toolkit::Event& event) {
                            return key(family, field, event);
                        }});
        procedures.bind(table.apply_procedure,
                        windows::ButtonProcedure{[this, family](toolkit::Button& button, const toolkit::Event& event) {
                            apply(family, NoticePlace::at_event(button, event));
                        }});
        procedures.bind(
            table.reset_procedure,
            windows::ButtonProcedure{[this, family](toolkit::Button&, const toolkit::Event&) { reset(family); }});
    }
    procedures.bind("nsap_family_proc",
                    windows::ChoiceProcedure{[this](toolkit::Choice& choice, int value, const toolkit::Event& event) {
                        family_chosen(choice, value, event);
                    }});
    procedures.bind("nsap_type_proc",
                    windows::ChoiceProcedure{[this](toolkit::Choice&, int value, const toolkit::Event&) {
                        if (value == type_) return;
                        type_ = value;
                        show_address();
                    }});
    procedures.bind("free_form_format_proc",
                    windows::ChoiceProcedure{[this](toolkit::Choice& choice, int value, const toolkit::Event&) {
                        form_chosen(choice, value);
                    }});
    procedures.bind("nsap_done_proc", windows::DoneProcedure{[this](toolkit::Frame& window) { done(window); }});
    procedures.bind("osi_nsap_proc",
                    windows::ButtonProcedure{[this](toolkit::Button&, const toolkit::Event&) { open(); }});
}

void AddressEditor::recompose_later(NsapFamily family) {
    frame().post_private_event(recompose_event + static_cast<int>(family));
}

void AddressEditor::start() {
    // The field takes a key after its procedure has seen it: the NSAP is composed once the key is in.
    frame().on_private_event([this](int code) {
        int family = code - recompose_event;
        if (family >= 0 && family < nsap_families) recompose(static_cast<NsapFamily>(family));
    });
    for (const auto& table : families)
        for (const auto& field : table.fields)
            if (field.rule != fixed) control<toolkit::TextField>(field.control).set_notify_each_key(true);
}

void AddressEditor::open() {
    auto& window = frame();
    window.set_pinned(true);
    window.show();
    if (!first_opening_) return;
    window.set_busy(true);
    show_address();
    window.set_busy(false);
    first_opening_ = false;
}

void AddressEditor::show_address() {
    const auto& addresses = services_.configuration.addresses;
    const AddressSlot& shown = type_ == static_cast<int>(NsapType::clnp)   ? addresses.clnp
                               : type_ == static_cast<int>(NsapType::cons) ? addresses.cons
                                                                           : addresses.net_in_use;
    frame().set_left_footer(address_footer(type_, shown));
}

bool AddressEditor::accepts(NsapFamily family, const toolkit::TextField& field, char32_t character) {
    if (family == NsapFamily::free_form)
        return form_ == character_form ? is_printable(character) : is_hex_digit(character);
    if (family == NsapFamily::user_defined && field.name() != user_defined_fields[dsp_field].control)
        return is_decimal_digit(character);
    return is_hex_digit(character);
}

toolkit::TextDirective AddressEditor::key(NsapFamily family, toolkit::TextField& field, const toolkit::Event& event) {
    switch (event.kind) {
    case toolkit::EventKind::character:
        if (!accepts(family, field, event.character)) return toolkit::TextDirective::refuse;
        changed_.set();
        recompose_later(family);
        return toolkit::TextDirective::insert;
    case toolkit::EventKind::erase:
        changed_.set();
        recompose_later(family);
        return toolkit::default_text_directive(event);
    default: return toolkit::default_text_directive(event);
    }
}

std::vector<std::string> AddressEditor::editable_values(NsapFamily family) {
    std::vector<std::string> values;
    for (const auto& field : table_of(family).fields)
        if (field.rule != fixed) values.push_back(control<toolkit::TextField>(field.control).value());
    return values;
}

void AddressEditor::recompose(NsapFamily family) {
    const auto& table = table_of(family);
    if (table.composed.empty()) return;
    std::vector<std::string> parts;
    for (const auto& field : table.fields) parts.push_back(control<toolkit::TextField>(field.control).value());
    control<toolkit::TextField>(table.composed).set_value(compose_nsap(parts));
}

std::optional<Refusal> AddressEditor::check_family(NsapFamily family, FamilyValues& values, const NoticePlace& place,
                                                   bool& declined) {
    const auto& table = table_of(family);
    switch (family) {
    case NsapFamily::user_defined: {
        auto prefix = check_user_defined_prefix(values.fields[afi_field], values.fields[idi_field]);
        if (prefix.refusal) return prefix.refusal;
        if (prefix.pad_digits > 0) {
            if (ask(place, message("nsap_idi_pad"), {"b_yes", "b_no"}) != 1) {
                declined = true;
                return std::nullopt;
            }
            values.idi_padding.assign(static_cast<std::size_t>(prefix.pad_digits), *prefix.row.pad);
        }
        return check_user_defined_dsp(prefix.row, values.fields[dsp_field]);
    }
    case NsapFamily::hex_pub: return check_public_nsap(values.fields[0]);
    case NsapFamily::free_form: return std::nullopt;
    default: {
        std::size_t next = 0;
        for (const auto& field : table.fields) {
            if (field.rule == fixed) continue;
            if (auto refusal = check_field(field, values.fields[next++])) return refusal;
        }
        return std::nullopt;
    }
    }
}

int AddressEditor::apply(NsapFamily family, const NoticePlace& place) {
    FamilyValues values{editable_values(family), {}, 0};
    bool declined = false;
    if (auto refusal = check_family(family, values, place, declined)) {
        tell(place, refusal->text());
        return -1;
    }
    if (declined) return -1;

    AddressSlot address;
    const auto& table = table_of(family);
    if (family == NsapFamily::free_form) {
        values.form = control<toolkit::Choice>(form_choice).value();
        address = {values.form == character_form, values.fields[0]};
    } else if (family == NsapFamily::user_defined) {
        address.text = compose_user_defined(values.fields[afi_field], values.idi_padding, values.fields[idi_field],
                                            values.fields[dsp_field]);
        control<toolkit::TextField>(table.composed).set_value(address.text);
    } else if (family == NsapFamily::hex_pub) {
        address.text = values.fields[0];
    } else {
        recompose(family);
        address.text = control<toolkit::TextField>(table.composed).value();
    }
    if (!address.characters) {
        // The engine takes whole octets only, and the footer and the hosts file read lower-case digits.
        address.text = fold_hex_digits(address.text);
        if (is_odd(static_cast<int>(address.text.size()))) {
            tell(place, message("nsap_gen_ioct"));
            return -1;
        }
    }
    return set_address(family, std::move(values), std::move(address), place);
}

int AddressEditor::set_address(NsapFamily family, FamilyValues values, AddressSlot address, const NoticePlace& place) {
    auto type = static_cast<NsapType>(control<toolkit::Choice>(type_choice).value());
    if (type == NsapType::net && ask(place, message("dev_save"), {"b_save", "b_cancel"}) != 1) return -1;
    auto& configuration = services_.configuration;
    auto& ctx = services_.ctx;
    switch (type) {
    case NsapType::clnp: {
        if (!set_clnp_nsap(ctx, configuration, address))
            services_.fail(ConsoleError(error_code::generic, ErrorClass::engine));
        // The route to the local system follows the CLNP NSAP.
        NetworkCommands commands{ctx};
        if (update_local_route(commands, configuration.routes, configuration.addresses.clnp.hex()) != E2iResult::ok)
            if (auto refusal = commands.refusal_text()) std::fputs(refusal->c_str(), stderr);
        break;
    }
    case NsapType::cons:
        if (!set_cons_nsap(ctx, configuration, address))
            services_.fail(ConsoleError(error_code::generic, ErrorClass::engine));
        break;
    case NsapType::net: configuration.addresses.net_to_write = address; break;
    }
    applied_[static_cast<std::size_t>(family)] = std::move(values);
    show_address();
    if (type == NsapType::net)
        services_.write_configuration();
    else
        services_.write_backup();
    changed_.clear();
    return 0;
}

void AddressEditor::reset(NsapFamily family) {
    const auto& kept = applied_[static_cast<std::size_t>(family)];
    const auto& table = table_of(family);
    if (family == NsapFamily::free_form) {
        auto& field = control<toolkit::TextField>(free_form_field);
        field.set_stored(kept.form == character_form ? character_capacity : hex_capacity);
        control<toolkit::Choice>(form_choice).set_value(kept.form);
        form_ = kept.form;
    }
    std::size_t next = 0;
    for (const auto& field : table.fields) {
        if (field.rule == fixed) continue;
        control<toolkit::TextField>(field.control)
            .set_value(next < kept.fields.size() ? std::string_view{kept.fields[next]} : std::string_view{});
        ++next;
    }
    if (family == NsapFamily::user_defined) {
        auto kept_field = [&](UserDefinedField field) {
            return kept.fields.empty() ? std::string_view{} : std::string_view{kept.fields[field]};
        };
        control<toolkit::TextField>(table.composed)
            .set_value(compose_user_defined(kept_field(afi_field), kept.idi_padding, kept_field(idi_field),
                                            kept_field(dsp_field)));
    } else {
        recompose(family);
    }
    changed_.clear();
}

PendingEdit AddressEditor::pending_edit(NsapFamily family, const NoticePlace& place) {
    return {[this, family, place] { return apply(family, place) == 0; },
            [this, family] {
                reset(family);
                return true;
            }};
}

void AddressEditor::family_chosen(toolkit::Choice& choice, int value, const toolkit::Event& event) {
    if (value == family_) return;
    if (changed_.is_set()) {
        choice.set_value(family_);
        auto place = NoticePlace::at_event(choice, event);
        if (!settle(place, message("gen_changed"), pending_edit(static_cast<NsapFamily>(family_), place))) return;
    }
    family_ = value;
    choice.set_value(value);
    control<toolkit::Panel>(table_of(static_cast<NsapFamily>(value)).panel).show();
}

void AddressEditor::form_chosen(toolkit::Choice& choice, int value) {
    if (value == form_) return;
    auto& field = control<toolkit::TextField>(free_form_field);
    if (value == character_form) {
        auto octets = ascii_to_hex(fold_hex_digits(field.value()));
        bool printable = octets && std::ranges::all_of(*octets, [](std::uint8_t octet) { return is_printable(octet); });
        if (!printable) {
            choice.set_value(hex_form);
            return;
        }
        field.set_stored(character_capacity);
        form_ = character_form;
        field.set_value(std::string(octets->begin(), octets->end()));
        return;
    }
    auto digits = hex_to_ascii(as_octets(field.value()));
    field.set_stored(hex_capacity);
    form_ = hex_form;
    field.set_value(digits);
}

void AddressEditor::done(toolkit::Frame& window) {
    auto family = static_cast<NsapFamily>(control<toolkit::Choice>(family_choice).value());
    auto place = NoticePlace::over_frame(&window);
    if (changed_.is_set() && !settle(place, message("gen_changed"), pending_edit(family, place))) return;
    window.hide();
}

void AddressEditor::stop() {
    if (frame().shown()) frame().set_busy(true);
}

void AddressEditor::restart() {
    show_address();
    frame().set_busy(false);
}

}  // namespace kesta::console::editors
