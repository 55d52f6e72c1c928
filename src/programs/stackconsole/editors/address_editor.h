// The Network Layer Addresses window: the CLNP NSAP (the suffix of SAP 130), the CONS NSAP (the suffix of SAP 30)
// and the NET of the CLNS transport entity, entered in one of seven address families, checked, set in the running
// engine (the two NSAPs) or kept for the next start (the NET), and written to the backup or configuration file.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "programs/stackconsole/editors/console.h"
#include "programs/stackconsole/editors/editing.h"
#include "programs/stackconsole/editors/nsap_rules.h"
#include "programs/stackconsole/toolkit/controls.h"

namespace kesta::console::editors {

/// The "NSAP Family:" choice's families, in value order.
enum class NsapFamily { nbs, icd_0004, gosip_v1, gosip_v2, user_defined, hex_pub, free_form };
inline constexpr int nsap_families = 7;

/// The "Type:" choice: the address that an Apply sets.
enum class NsapType { clnp = 0, cons = 1, net = 2 };

class AddressEditor : public Editor {
public:
    explicit AddressEditor(Console& console);

    /// `osi_nsap_proc`: pins and shows the window; the first time also fills its footer.
    void open();
    /// `show_nsap`: the left-hand footer shows the address of the chosen type.
    void show_address();

    /// `nsap_init`: every editable field reports each key.
    void start() override;
    /// `is_nsap_changed`.
    bool unapplied_changes() const override { return changed_.is_set(); }
    /// `nsap_stop`, `nsap_restart`.
    void stop() override;
    void restart() override;

private:
    /// What an Apply or a Reset keeps of a family: its editable fields in panel order, the user-defined IDI's
    /// padding, the free-form field's form.
    struct FamilyValues {
        std::vector<std::string> fields;
        std::string idi_padding;
        int form = 0;
    };
    void bind_procedures();
    toolkit::TextDirective key(NsapFamily family, toolkit::TextField& field, const toolkit::Event& event);
    bool accepts(NsapFamily family, const toolkit::TextField& field, char32_t character);
    /// `rewrite_nsap`, `rewrite_user_def`: the composed "NSAP:" field of families 0 to 4.
    void recompose(NsapFamily family);
    /// The composition once the notifier has let the field take the key being typed.
    void recompose_later(NsapFamily family);
    std::vector<std::string> editable_values(NsapFamily family);

    /// The Apply of a family: 0 applied, -1 refused.
    int apply(NsapFamily family, const NoticePlace& place);
    std::optional<Refusal> check_family(NsapFamily family, FamilyValues& values, const NoticePlace& place,
                                        bool& declined);
    /// The end that every accepted Apply shares: the address set, kept, shown and written.
    int set_address(NsapFamily family, FamilyValues values, AddressSlot address, const NoticePlace& place);
    void reset(NsapFamily family);
    /// What the answers to the question about a family's edits run: its Apply, or its Reset.
    PendingEdit pending_edit(NsapFamily family, const NoticePlace& place);
    void family_chosen(toolkit::Choice& choice, int value, const toolkit::Event& event);
    void form_chosen(toolkit::Choice& choice, int value);
    void done(toolkit::Frame& frame);
    toolkit::Frame& frame() const;
    template <class Control>
    Control& control(std::string_view name) {
        return console_.control<Control>("Nsap_popup1", name);
    }

    Console& console_;
    std::array<FamilyValues, nsap_families> applied_{};  ///< `nsap_win`: each family's last applied values
    ChangeFlag changed_;                                 ///< `nsap_cflag`
    int family_ = 0;                                     ///< the family choice's remembered value
    int type_ = 0;                                       ///< the type choice's remembered value
    int form_ = 0;                                       ///< the free-form choice's remembered value
    bool first_opening_ = true;
};

}  // namespace kesta::console::editors
