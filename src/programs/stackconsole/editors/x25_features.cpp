/*
 * Converts a route's eight octets of private data to and from the values of a window's controls,
 * and runs that window. encode_private and decode_private are free of any window state; read and
 * fill wrap them, adding the route's network and the ISO 8878 setting from the hooks. bind
 * registers the handlers, which check an entry against the related controls, put the earlier value
 * back when they refuse it, and otherwise pass it on to be stored. The handlers share the
 * route_changed flag, raised after an accepted change, while fill and clear leave it untouched.
 * Controls are looked up by name at each use, and a lookup that gives null skips that control or
 * uses a fallback.
 */
#include "programs/stackconsole/editors/x25_features.h"

#include <array>

#include "programs/stackconsole/model/conversions.h"
#include "programs/stackconsole/model/messages.h"
#include "programs/stackconsole/windows/procedures.h"

namespace kesta::console::editors {
namespace {

// The encoder writes exactly this many octets; the decoder refuses fewer and ignores whatever
// follows the eighth.
inline constexpr std::size_t private_octets = 8;

/// Octet 0: what is not used, the link's year and the CONS-80 mark; octet 1: reverse charging and the CUG.
namespace bit {
// This mark is written and read for CONS routes only, and written only while the ISO 8878 setting
// is off.
inline constexpr std::uint8_t cons_80 = 0x80;
// The year bits add up: none for 1988, 0x10 for 1984, 0x30 for 1980. The decoder tests them in
// that order, so 0x20 without 0x10 still reads as 1988.
inline constexpr std::uint8_t year_no_1988 = 0x10;  // with year_no_1984: 1980
inline constexpr std::uint8_t year_no_1984 = 0x20;
// The encoder never sets this bit. The decoder honours it, so an octet with 0x70 set names no link
// year and does not count as 1980 for the addressing either.
inline constexpr std::uint8_t not_1980 = 0x40;
// This bit and the three after it are inverted: set means that the option is off. With no option
// chosen and a 1988 link, octet 0 is therefore 0x0f rather than 0.
inline constexpr std::uint8_t no_flow_control = 0x08;
inline constexpr std::uint8_t no_fast_select = 0x04;
inline constexpr std::uint8_t no_throughput = 0x02;
inline constexpr std::uint8_t no_d_bit = 0x01;
inline constexpr std::uint8_t reverse_charging = 0x80;
// Octet 1 holds this flag together with the two format bits, so a bilateral group is coded as
// 0x0a, and as 0x8a with reverse charging.
inline constexpr std::uint8_t closed_user_group = 0x08;
inline constexpr std::uint8_t cug_format = 0x03;
}  // namespace bit

/// The packet size codes are log2 of the size (7 for 128 octets), the throughput class codes those of X.25
/// (3 for 75 bit/s); the choices count from the first.
inline constexpr int packet_size_code_offset = 7;
// Index 8 is coded as 11, and the last index, 10, as 13, so a class code always fits its nibble.
inline constexpr int throughput_code_offset = 3;

/// The controls of the window.
namespace name {
inline constexpr std::string_view options = "setting8";
inline constexpr std::string_view cug_format = "setting14";
inline constexpr std::string_view cug_value = "textfield5";
inline constexpr std::string_view link_type = "setting15";
inline constexpr std::string_view addressing = "setting17";
inline constexpr std::string_view local_packet = "setting9";
inline constexpr std::string_view remote_packet = "setting10";
inline constexpr std::string_view local_window = "textfield6";
inline constexpr std::string_view remote_window = "textfield8";
inline constexpr std::string_view local_throughput = "setting11";
inline constexpr std::string_view remote_throughput = "setting12";
}  // namespace name

// Only the low value is masked; the cast drops what the high one shifts beyond eight bits. Both
// are expected within 0 to 15.
std::uint8_t nibbles(int high, int low) {
    return static_cast<std::uint8_t>(high << 4 | (low & 0x0f));
}

// Place 0 is the units digit. For 1234, place 3 gives 1 and place 1 gives 3; digits above the
// asked place are dropped by the remainder.
int bcd_digit(int value, int place) {
    for (int i = 0; i < place; ++i) value /= 10;
    return value % 10;
}

/// A choice index from a code nibble, or the control's empty value when the code lies beyond its choices.
int index_of_code(int nibble, int offset, int choices, int empty) {
    // With the packet size offset of 7, nibble 9 gives index 2, which is 512 octets. Nibble 15
    // gives 8, beyond the six choices, and nibble 3 gives -4; both return the empty value.
    int index = nibble - offset;
    return index >= 0 && index < choices ? index : empty;
}

}  // namespace

// The octets start at zero, so the octets of an option that is off stay zero and only its inverted
// bit in octet 0 tells the decoder to pass over them. Nothing is range checked here: the indices
// must lie within their choices and the numbers must fit their octets.
std::string encode_private(const X25Features& features, bool cons_route, bool iso8878) {
    std::array<std::uint8_t, private_octets> octets{};
    auto on = [&](std::uint32_t option) { return (features.options & option) != 0; };
    // With the ISO 8878 setting on, the addressing leaves no mark of its own; decode_private then
    // derives it from the link year.
    if (cons_route && features.addressing == Addressing::cons_80 && !iso8878) octets[0] |= bit::cons_80;
    if (on(x25_option::reverse_charging)) octets[1] |= bit::reverse_charging;
    if (on(x25_option::flow_control)) {
        // Adding 0x77 moves both indices to their codes in one step. Local index 3 and remote
        // index 0 give 0x30 + 0x77 = 0xa7, that is 1024 and 128 octets. The highest index, 5,
        // gives 12, so the low nibble never carries into the high one.
        octets[4] = static_cast<std::uint8_t>(nibbles(features.local_packet_size, features.remote_packet_size) +
                                              nibbles(packet_size_code_offset, packet_size_code_offset));
        octets[5] = static_cast<std::uint8_t>(features.local_window);
        octets[6] = static_cast<std::uint8_t>(features.remote_window);
    } else {
        octets[0] |= bit::no_flow_control;
    }
    if (!on(x25_option::fast_select)) octets[0] |= bit::no_fast_select;
    if (on(x25_option::throughput))
        octets[7] = static_cast<std::uint8_t>(nibbles(features.local_throughput, features.remote_throughput) +
                                              nibbles(throughput_code_offset, throughput_code_offset));
    else
        octets[0] |= bit::no_throughput;
    if (!on(x25_option::d_bit)) octets[0] |= bit::no_d_bit;
    if (on(x25_option::closed_user_group)) {
        // The format's numeric value goes straight into the two low bits, so the enumerators of
        // CugFormat are part of the stored coding and must not be renumbered.
        octets[1] |= bit::closed_user_group | static_cast<std::uint8_t>(features.cug_format);
        int value = features.cug_value;
        // The number is stored as four decimal digits, one to a nibble: 1234 becomes 0x12 and
        // 0x34, and 42 becomes 0x00 and 0x42.
        octets[2] = nibbles(bcd_digit(value, 3), bcd_digit(value, 2));
        octets[3] = nibbles(bcd_digit(value, 1), bcd_digit(value, 0));
    }
    if (features.link_type == LinkType::year_1984) octets[0] |= bit::year_no_1988;
    if (features.link_type == LinkType::year_1980) octets[0] |= bit::year_no_1988 | bit::year_no_1984;
    return hex_to_ascii(octets);
}

// Both settings must match those given to encode_private, because they decide how the addressing
// is marked.
std::optional<DecodedFeatures> decode_private(std::string_view hex, bool cons_route, bool iso8878) {
    auto octets = ascii_to_hex(fold_hex_digits(hex));
    // The size test must come before the fixed indexing below, which reads up to octet 7.
    if (!octets || octets->size() < private_octets) return std::nullopt;
    const auto& o = *octets;
    DecodedFeatures decoded;
    auto& values = decoded.values;
    if (o[1] & bit::reverse_charging) values.options |= x25_option::reverse_charging;
    if (!(o[0] & bit::no_flow_control)) values.options |= x25_option::flow_control;
    if (!(o[0] & bit::no_fast_select)) values.options |= x25_option::fast_select;
    if (!(o[0] & bit::no_throughput)) values.options |= x25_option::throughput;
    if (!(o[0] & bit::no_d_bit)) values.options |= x25_option::d_bit;
    if (o[1] & bit::closed_user_group) values.options |= x25_option::closed_user_group;

    if (cons_route) {
        bool cons_80 = (o[0] & bit::cons_80) != 0;
        // A 1980 link implies CONS-80 only while the ISO 8878 setting is on; otherwise the mark
        // alone decides. Octet 0 with 0x30 set and 0x80 clear thus gives cons_80 with the setting
        // and cons_84_88 without it.
        bool year_1980 = (o[0] & bit::year_no_1988) && (o[0] & bit::year_no_1984) && !(o[0] & bit::not_1980);
        decoded.addressing = cons_80 || (iso8878 && year_1980) ? Addressing::cons_80 : Addressing::cons_84_88;
    }
    // When none of the three branches applies, link_type stays empty and fill leaves the control
    // as it was.
    if (!(o[0] & bit::year_no_1988))
        decoded.link_type = LinkType::year_1988;
    else if (!(o[0] & bit::year_no_1984))
        decoded.link_type = LinkType::year_1984;
    else if (!(o[0] & bit::not_1980))
        decoded.link_type = LinkType::year_1980;

    // The format and number are decoded even when the closed user group option is off, so fill can
    // show them in locked controls.
    int format = o[1] & bit::cug_format;
    values.cug_format =
        format <= static_cast<int>(CugFormat::bilateral) ? static_cast<CugFormat>(format) : CugFormat::basic;
    // Each digit is checked before they are combined: 0x12 and 0x34 give 1234, while 0x1a in
    // either octet leaves the number at 0.
    std::array<int, 4> digits{o[2] >> 4, o[2] & 0x0f, o[3] >> 4, o[3] & 0x0f};
    if (std::ranges::all_of(digits, [](int digit) { return digit <= 9; }))
        values.cug_value = ((digits[0] * 10 + digits[1]) * 10 + digits[2]) * 10 + digits[3];
    // This runs after the format has been settled, so it also covers the unused format 3: with the
    // digits 1234 that becomes a basic group with the number 0, which satisfies the same limit of
    // 99 that the handlers keep.
    if (values.cug_format == CugFormat::basic && values.cug_value > most_basic_cug) values.cug_value = 0;

    // With the option off these fields keep their defaults, whatever octets 4 to 6 hold.
    if (values.options & x25_option::flow_control) {
        values.local_packet_size =
            index_of_code(o[4] >> 4, packet_size_code_offset, packet_size_choices, no_packet_size);
        values.remote_packet_size =
            index_of_code(o[4] & 0x0f, packet_size_code_offset, packet_size_choices, no_packet_size);
        // The window sizes are taken as they stand, 0 to 255, without a check against
        // smallest_window.
        values.local_window = o[5];
        values.remote_window = o[6];
    }
    if (values.options & x25_option::throughput) {
        values.local_throughput =
            index_of_code(o[7] >> 4, throughput_code_offset, throughput_class_choices, no_throughput_class);
        values.remote_throughput =
            index_of_code(o[7] & 0x0f, throughput_code_offset, throughput_class_choices, no_throughput_class);
    } else {
        values.local_throughput = values.remote_throughput = 0;
    }
    return decoded;
}

// Gives null when the hook is unset or there is no window record, so callers must test the result.
// The definition can stay out of the header because this private template is used only here.
template <class T>
T* X25FeaturesWindow::control(std::string_view name) const {
    auto* record = hooks_.window ? hooks_.window() : nullptr;
    return record ? record->template get<T>(name) : nullptr;
}

toolkit::Frame* X25FeaturesWindow::frame() const {
    auto* record = hooks_.window ? hooks_.window() : nullptr;
    return record ? record->frame() : nullptr;
}

// The bound procedures capture this object's address, so it must stay in place for as long as they
// can be called.
void X25FeaturesWindow::bind() {
    auto& procedures = windows::console_procedures();
    procedures.bind("x25_proto_opt",
                    windows::TogglesProcedure{[this](toolkit::Toggles& toggles, std::uint32_t value,
                                                     const toolkit::Event&) { protocol_options(toggles, value); }});
    procedures.bind("x25opt_cugformat",
                    windows::ChoiceProcedure{[this](toolkit::Choice& choice, int value, const toolkit::Event& event) {
                        cug_format(choice, value, event);
                    }});
    procedures.bind("x25opt_cugvalue",
                    windows::TextProcedure{[this](toolkit::TextField& field, const toolkit::Event& event) {
                        return cug_value(field, event);
                    }});
    procedures.bind("x25opt_linktype",
                    windows::ChoiceProcedure{[this](toolkit::Choice& choice, int value, const toolkit::Event& event) {
                        link_type(choice, value, event);
                    }});
    procedures.bind("x25opt_addmode",
                    windows::ChoiceProcedure{[this](toolkit::Choice& choice, int value, const toolkit::Event& event) {
                        addressing(choice, value, event);
                    }});
    // These four choices depend on no other control, so they share one handler that accepts the
    // value without a further check.
    for (auto procedure : {"x25opt_lpktsize", "x25opt_rpktsize", "x25opt_lthput", "x25opt_rthput"})
        procedures.bind(procedure, windows::ChoiceProcedure{[this](toolkit::Choice& choice, int value,
                                                                   const toolkit::Event&) { accept(choice, value); }});
    for (auto procedure : {"x250pt_lwinsz", "x25opt_rwinsz"})
        procedures.bind(procedure,
                        windows::TextProcedure{[this](toolkit::TextField& field, const toolkit::Event& event) {
                            return window_size(field, event);
                        }});
    procedures.bind("x25opt_done_proc", windows::DoneProcedure{[this](toolkit::Frame&) { hide(); }});
}

// Choosing the value already held changes nothing and leaves route_changed alone. The handlers run
// their checks before coming here, since this stores whatever it is given.
void X25FeaturesWindow::accept(toolkit::Choice& choice, int value) {
    if (previous_int(choice) == value) return;
    set_int(choice, value);
    if (hooks_.route_changed) hooks_.route_changed->set();
}

void X25FeaturesWindow::accept(toolkit::NumericField& field, int value) {
    if (previous_int(field) == value) return;
    set_int(field, value);
    if (hooks_.route_changed) hooks_.route_changed->set();
}

// Builds the private data from what the controls show now. A control that is not found counts as
// its empty value, so the result still has all eight octets.
std::string X25FeaturesWindow::read() const {
    X25Features features;
    auto choice = [this](std::string_view name, int empty) {
        auto* found = control<toolkit::Choice>(name);
        return found ? found->value() : empty;
    };
    auto number = [this](std::string_view name) {
        auto* found = control<toolkit::NumericField>(name);
        return found ? found->int_value() : 0;
    };
    if (auto* options = control<toolkit::Toggles>(name::options)) features.options = options->value();
    features.cug_format = static_cast<CugFormat>(choice(name::cug_format, 0));
    features.cug_value = number(name::cug_value);
    features.link_type = static_cast<LinkType>(choice(name::link_type, 0));
    features.addressing = static_cast<Addressing>(choice(name::addressing, 0));
    features.local_packet_size = choice(name::local_packet, no_packet_size);
    features.remote_packet_size = choice(name::remote_packet, no_packet_size);
    features.local_window = number(name::local_window);
    features.remote_window = number(name::remote_window);
    features.local_throughput = choice(name::local_throughput, no_throughput_class);
    features.remote_throughput = choice(name::remote_throughput, no_throughput_class);
    return encode_private(features, is_cons(), hooks_.iso8878 != 0);
}

// Sets the controls directly instead of through the handlers, so loading a route gives no refusals
// and does not mark it as changed. After the values, each option's controls are unlocked or locked
// to match its bit.
void X25FeaturesWindow::fill(std::string_view hex) {
    auto decoded = decode_private(hex, is_cons(), hooks_.iso8878 != 0);
    if (!decoded) {
        clear();
        return;
    }
    const auto& values = decoded->values;
    auto set_choice = [this](std::string_view name, int value) {
        if (auto* found = control<toolkit::Choice>(name)) set_int(*found, value);
    };
    auto set_number = [this](std::string_view name, int value) {
        if (auto* found = control<toolkit::NumericField>(name)) set_int(*found, value);
    };
    if (auto* options = control<toolkit::Toggles>(name::options)) set_int(*options, values.options);
    if (decoded->addressing) set_choice(name::addressing, static_cast<int>(*decoded->addressing));
    set_addressing_active(is_cons());
    if (decoded->link_type) set_choice(name::link_type, static_cast<int>(*decoded->link_type));
    set_choice(name::cug_format, static_cast<int>(values.cug_format));
    // The range is set before the number, so that an extended group's 1234 does not meet the limit
    // of 99 left by a basic group shown earlier.
    set_cug_most(values.cug_format);
    set_number(name::cug_value, values.cug_value);
    set_cug_active(values.options & x25_option::closed_user_group);
    set_choice(name::local_packet, values.local_packet_size);
    set_choice(name::remote_packet, values.remote_packet_size);
    set_number(name::local_window, values.local_window);
    set_number(name::remote_window, values.remote_window);
    set_flow_control_active(values.options & x25_option::flow_control);
    set_choice(name::local_throughput, values.local_throughput);
    set_choice(name::remote_throughput, values.remote_throughput);
    set_throughput_active(values.options & x25_option::throughput);
}

void X25FeaturesWindow::clear() {
    if (auto* options = control<toolkit::Toggles>(name::options)) set_int(*options, 0u);
    // The explicit type of the first pair lets the braced pairs after it be deduced.
    for (auto [name, value] : {std::pair{name::local_packet, no_packet_size},
                               {name::remote_packet, no_packet_size},
                               {name::local_throughput, no_throughput_class},
                               {name::remote_throughput, no_throughput_class},
                               {name::cug_format, 0},
                               {name::link_type, 0},
                               {name::addressing, 0}})
        if (auto* found = control<toolkit::Choice>(name)) set_int(*found, value);
    for (auto name : {name::cug_value, name::local_window, name::remote_window})
        if (auto* found = control<toolkit::NumericField>(name)) set_int(*found, 0);
    // The range narrows to 99 only after the number has been set to 0, so the old number never
    // lies outside it.
    set_cug_most(CugFormat::basic);
    // With no option chosen, the values that only an option uses cannot be typed.
    lock();
}

// The addressing choice is not locked here, since it depends on the route's network and not on an
// option.
void X25FeaturesWindow::lock() {
    set_cug_active(false);
    set_flow_control_active(false);
    set_throughput_active(false);
}

void X25FeaturesWindow::set_addressing_active(bool active) {
    if (auto* found = control<toolkit::Choice>(name::addressing)) found->set_inactive(!active);
}

void X25FeaturesWindow::set_flow_control_active(bool active) {
    // The list mixes choices and numeric fields, so they are looked up by their common base,
    // toolkit::Control.
    for (auto name : {name::local_packet, name::remote_packet, name::local_window, name::remote_window})
        if (auto* found = control<toolkit::Control>(name)) found->set_inactive(!active);
}

void X25FeaturesWindow::set_throughput_active(bool active) {
    for (auto name : {name::local_throughput, name::remote_throughput})
        if (auto* found = control<toolkit::Control>(name)) found->set_inactive(!active);
}

void X25FeaturesWindow::set_cug_active(bool active) {
    for (auto name : {name::cug_format, name::cug_value})
        if (auto* found = control<toolkit::Control>(name)) found->set_inactive(!active);
}

// Must follow each change of format. Callers that narrow the range make sure first that the number
// fits, either by setting it or by refusing the format.
void X25FeaturesWindow::set_cug_most(CugFormat format) {
    if (auto* field = control<toolkit::NumericField>(name::cug_value))
        field->set_range(0, format == CugFormat::basic ? most_basic_cug : most_cug);
}

void X25FeaturesWindow::show() {
    if (auto* window = frame()) window->show();
}

void X25FeaturesWindow::hide() {
    if (auto* window = frame(); window && window->shown()) window->hide();
}

// Brings the dependent controls into line with the new option bits before storing them. It uses
// set_int rather than accept for those controls, so one click raises route_changed once, at the
// end.
void X25FeaturesWindow::protocol_options(toolkit::Toggles& toggles, std::uint32_t value) {
    if (previous_int(toggles) == static_cast<int>(value)) return;
    bool flow_control = value & x25_option::flow_control;
    set_flow_control_active(flow_control);
    if (!flow_control) {
        for (auto name : {name::local_packet, name::remote_packet})
            if (auto* found = control<toolkit::Choice>(name)) set_int(*found, 0);
        // Both windows return to 0 when negotiation is off; choosing it again raises them to 2 in
        // the branch below. That branch runs on every option change while flow control is on, not
        // just when it is turned on.
        for (auto name : {name::local_window, name::remote_window})
            if (auto* found = control<toolkit::NumericField>(name)) set_int(*found, 0);
    } else {
        // A window below the smallest that ISO 8208 allows would be coded for the call as it stands.
        for (auto name : {name::local_window, name::remote_window})
            if (auto* found = control<toolkit::NumericField>(name); found && found->int_value() < smallest_window)
                set_int(*found, smallest_window);
    }
    bool throughput = value & x25_option::throughput;
    set_throughput_active(throughput);
    if (!throughput)
        for (auto name : {name::local_throughput, name::remote_throughput})
            if (auto* found = control<toolkit::Choice>(name)) set_int(*found, no_throughput_class);
    // Dropping the group also resets its format to basic, so the number must go to 0 and the range
    // back to 99 with it.
    bool cug = value & x25_option::closed_user_group;
    set_cug_active(cug);
    if (!cug) {
        if (auto* found = control<toolkit::Choice>(name::cug_format)) set_int(*found, 0);
        if (auto* found = control<toolkit::NumericField>(name::cug_value)) set_int(*found, 0);
        set_cug_most(CugFormat::basic);
    }
    set_int(toggles, value);
    if (hooks_.route_changed) hooks_.route_changed->set();
}

// Going to basic is refused while the number is above 99. With 1234 in the field, the choice
// returns to its earlier format and the range stays at 9999; the user must lower the number first.
void X25FeaturesWindow::cug_format(toolkit::Choice& choice, int value, const toolkit::Event& event) {
    if (previous_int(choice) == value) return;
    auto* field = control<toolkit::NumericField>(name::cug_value);
    auto format = static_cast<CugFormat>(value);
    if (format == CugFormat::basic && field && field->int_value() > most_basic_cug) {
        choice.set_value(previous_int(choice).value_or(0));
        tell(NoticePlace::at_event(choice, event), message("route_cug_type"));
        return;
    }
    set_cug_most(format);
    accept(choice, value);
}

// Checks only when the entry ends; other events get the default directive. The first check uses
// the limit of 9999 for every format, so a basic group's 150 passes it and is refused below with
// route_cug_type, while a number above 9999 gets the range notice.
toolkit::TextDirective X25FeaturesWindow::cug_value(toolkit::TextField& field, const toolkit::Event& event) {
    auto* number = dynamic_cast<toolkit::NumericField*>(&field);
    if (event.kind != toolkit::EventKind::end_of_entry || !number) return toolkit::default_text_directive(event);
    // A basic group's larger numbers have their own refusal below.
    if (refused_number(*number, event, 0, most_cug)) return toolkit::TextDirective::stay;
    int value = number->int_value();
    if (previous_int(field) == value) return toolkit::default_text_directive(event);
    auto* format = control<toolkit::Choice>(name::cug_format);
    if (format && format->value() == static_cast<int>(CugFormat::basic) && value > most_basic_cug) {
        // The earlier number is put back, or 0 where there is none, and the field is not left.
        number->set_int_value(previous_int(field).value_or(0));
        tell(NoticePlace::at_event(field, event), message("route_cug_type"));
        return toolkit::TextDirective::stay;
    }
    accept(*number, value);
    return toolkit::default_text_directive(event);
}

// Pairs the new year with the addressing shown now. Without an addressing control, cons_84_88 is
// assumed, so 1980 is refused on a CONS route.
void X25FeaturesWindow::link_type(toolkit::Choice& choice, int value, const toolkit::Event& event) {
    auto* addressing = control<toolkit::Choice>(name::addressing);
    accept_year_and_addressing(choice, value, event, static_cast<LinkType>(value),
                               addressing ? static_cast<Addressing>(addressing->value()) : Addressing::cons_84_88);
}

// The mirror of link_type: the new addressing is paired with the year shown now. A missing link
// control counts as 1988, which allows either addressing.
void X25FeaturesWindow::addressing(toolkit::Choice& choice, int value, const toolkit::Event& event) {
    auto* link = control<toolkit::Choice>(name::link_type);
    accept_year_and_addressing(choice, value, event, link ? static_cast<LinkType>(link->value()) : LinkType::year_1988,
                               static_cast<Addressing>(value));
}

// Both choices come through here, so the forbidden pair cannot be reached from either side. The
// order matters to the user: on a CONS route, CONS-80 must be chosen before the 1980 link, and the
// link must leave 1980 before the addressing can go back. Other routes are not restricted.
void X25FeaturesWindow::accept_year_and_addressing(toolkit::Choice& choice, int value, const toolkit::Event& event,
                                                   LinkType link, Addressing addressing) {
    if (previous_int(choice) == value) return;
    // A CONS route over an X.25 1980 link is called with CONS-80 addressing (ISO 8878 Annex A).
    if (is_cons() && link == LinkType::year_1980 && addressing == Addressing::cons_84_88) {
        choice.set_value(previous_int(choice).value_or(0));
        tell(NoticePlace::at_event(choice, event), message("route_addr_mode"));
        return;
    }
    accept(choice, value);
}

toolkit::TextDirective X25FeaturesWindow::window_size(toolkit::TextField& field, const toolkit::Event& event) {
    auto* number = dynamic_cast<toolkit::NumericField*>(&field);
    if (!number || event.kind != toolkit::EventKind::end_of_entry) return toolkit::default_text_directive(event);
    // The limits are the field's own, so they come from the window's definition and not from this
    // code.
    if (!refused_number(*number, event, number->min(), number->max())) accept(*number, number->int_value());
    return toolkit::default_text_directive(event);
}

// Returns true when the entry was refused; the caller must then not accept it. The field goes back
// to its previous value, or to 0 when it has none, and route_changed is not raised.
bool X25FeaturesWindow::refused_number(toolkit::NumericField& field, const toolkit::Event& event, int least, int most) {
    if (number_within(field, least, most)) return false;
    tell(NoticePlace::at_event(field, event), range_refusal(field, least, most));
    field.set_int_value(previous_int(field).value_or(0));
    return true;
}

}  // namespace kesta::console::editors
