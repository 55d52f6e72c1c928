// The remote X.25 features of a route that the engine reaches over X.25: the eight octets that the route carries
// as its private data (the facilities of the call to its next hop, ISO 8208 clause 15 and X.25 Annex G: reverse
// charging, flow control parameter negotiation, fast select, throughput class negotiation, the D-bit, closed user
// groups, the link's year and the addressing of CONS over X.25 1980), and the "Remote X.25 Features" window that
// edits them for the Route Manager's route.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "programs/stackconsole/editors/editing.h"
#include "programs/stackconsole/windows/record.h"

namespace kesta::console::editors {

/// Bits of "Protocol Options:".
namespace x25_option {
inline constexpr std::uint32_t reverse_charging = 1u << 0;
inline constexpr std::uint32_t flow_control = 1u << 1;
inline constexpr std::uint32_t fast_select = 1u << 2;
inline constexpr std::uint32_t throughput = 1u << 3;
inline constexpr std::uint32_t d_bit = 1u << 4;
inline constexpr std::uint32_t closed_user_group = 1u << 5;
}  // namespace x25_option

enum class CugFormat { basic = 0, extended = 1, bilateral = 2 };
enum class LinkType { year_1988 = 0, year_1984 = 1, year_1980 = 2 };
enum class Addressing { cons_84_88 = 0, cons_80 = 1 };

/// The smallest window of ISO 8208 clause 15.2.2.1.2, and the largest CUG value of each format.
inline constexpr int smallest_window = 2;
inline constexpr int most_basic_cug = 99;
inline constexpr int most_cug = 9999;
/// The choices' indices that stand for nothing negotiated.
inline constexpr int no_packet_size = 0;             // 128 octets
inline constexpr int no_throughput_class = 8;        // 19200 bit/s
inline constexpr int packet_size_choices = 6;        // 128 .. 4096
inline constexpr int throughput_class_choices = 11;  // 75 .. 64000 bit/s

/// The values of the window's controls.
struct X25Features {
    std::uint32_t options = 0;
    CugFormat cug_format = CugFormat::basic;
    int cug_value = 0;
    LinkType link_type = LinkType::year_1988;
    Addressing addressing = Addressing::cons_84_88;
    int local_packet_size = no_packet_size;  ///< index: 128 << index octets
    int remote_packet_size = no_packet_size;
    int local_window = 0;
    int remote_window = 0;
    int local_throughput = no_throughput_class;  ///< index: 75 bit/s and up
    int remote_throughput = no_throughput_class;
};

/// `get_x25opt_private`'s coding: 16 lower-case digits. The CONS-80 mark is set only for a CONS route of a console
/// that runs without its ISO 8878 option.
std::string encode_private(const X25Features& features, bool cons_route, bool iso8878);

/// What a route's private data gives the window; `link_type` is nothing when the octet holds all three year bits,
/// and `addressing` nothing for a CLNP route, whose control is left alone.
struct DecodedFeatures {
    X25Features values;
    std::optional<LinkType> link_type;
    std::optional<Addressing> addressing;
};

/// `fill_x25opt_private`'s decoding; nothing for fewer than 8 octets. A field that holds no value of its control
/// (a CUG digit above 9, a fourth CUG format, a size or class code beyond the choices) gives the control's empty
/// value.
std::optional<DecodedFeatures> decode_private(std::string_view hex, bool cons_route, bool iso8878);

/// The "Remote X.25 Features" window, editing the route that the Route Manager shows.
class X25FeaturesWindow {
public:
    struct Hooks {
        std::function<windows::WindowRecord*()> window;
        std::function<bool()> cons_route;  ///< the Route Manager's Network is CONS
        ChangeFlag* route_changed = nullptr;
        int iso8878 = 0;
    };
    explicit X25FeaturesWindow(Hooks hooks) : hooks_(std::move(hooks)) {}

    /// Binds the window's procedures by name.
    void bind();

    /// The window's values as private data.
    std::string read() const;
    /// Shows a route's private data; data that does not decode clears the window.
    void fill(std::string_view hex);
    /// `clear_private`, which also locks what only an option uses (`lock_x25opt`).
    void clear();
    void lock();
    /// "Addressing Mode:" is for CONS routes only.
    void set_addressing_active(bool active);
    void show();
    void hide();

private:
    template <class T>
    T* control(std::string_view name) const;
    toolkit::Frame* frame() const;
    void set_flow_control_active(bool active);
    void set_throughput_active(bool active);
    void set_cug_active(bool active);
    void set_cug_most(CugFormat format);
    bool is_cons() const { return hooks_.cons_route && hooks_.cons_route(); }
    void accept(toolkit::Choice& choice, int value);
    void accept(toolkit::NumericField& field, int value);

    void protocol_options(toolkit::Toggles& toggles, std::uint32_t value);
    void cug_format(toolkit::Choice& choice, int value, const toolkit::Event& event);
    toolkit::TextDirective cug_value(toolkit::TextField& field, const toolkit::Event& event);
    void link_type(toolkit::Choice& choice, int value, const toolkit::Event& event);
    void addressing(toolkit::Choice& choice, int value, const toolkit::Event& event);
    void accept_year_and_addressing(toolkit::Choice& choice, int value, const toolkit::Event& event, LinkType link,
                                    Addressing addressing);
    toolkit::TextDirective window_size(toolkit::TextField& field, const toolkit::Event& event);
    /// A field that holds no number within [least, most] is refused with its range and shows its last value.
    bool refused_number(toolkit::NumericField& field, const toolkit::Event& event, int least, int most);

    Hooks hooks_;
};

}  // namespace kesta::console::editors
