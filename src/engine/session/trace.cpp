/*
 * Turns the session primitive held in the kernel's current interaction into a printed trace line.
 * register_session_trace installs sitf, which takes the direction and primitive number from the
 * code word, picks a row from the table for that direction, and passes it to itf_exec for the
 * kernel's printer. Resynchronisation shares a code with activity resume, so the type octet
 * selects separate rows for it. ssitf takes the same path after storing two settings in file-level
 * variables, which itf_exec consumes and resets when it prints. Those variables are unguarded, so
 * setting and printing must not interleave with another trace call.
 */
#include "engine/session/trace.h"

#include <array>
#include <cstring>

#include "engine/kernel/engine.h"
#include "engine/kernel/primitive_trace.h"
#include "engine/kernel/sap_table.h"
#include "engine/service/session_primitives.h"

namespace kesta::session {
namespace {

using kernel::itf_row;
using kernel::kind_word;
using kernel::ParameterDescriptor;
namespace dk = kernel::display_kind;

// The display kinds that the descriptor chains below are built from. word and decimal differ only
// in their display kind.
constexpr std::int16_t word = kind_word(0, dk::word32);
constexpr std::int16_t decimal = kind_word(0, dk::word32_too);
constexpr std::int16_t octet = kind_word(1, dk::raw);
constexpr std::int16_t units = kind_word(2, dk::raw);
constexpr std::int16_t address = kind_word(42, dk::session_address);
constexpr std::int16_t capability = kind_word(17, dk::prefixed);
constexpr std::int16_t activity_id = kind_word(7, dk::prefixed);
constexpr std::int16_t abort_data = kind_word(10, dk::prefixed);

/// The connect parameters: "Size" upward, "Mode" downward; please-tokens, and no address, in response and confirm.
const ParameterDescriptor connect_request_fields[9] = {
    {word, "Sap", &connect_request_fields[1]},
    {word, "Mode", &connect_request_fields[2]},
    {decimal, "Ini Ser Num", &connect_request_fields[3]},
    {octet, "Ini tk pos", &connect_request_fields[4]},
    {octet, "Srv", &connect_request_fields[5]},
    {octet, nullptr, &connect_request_fields[6]},
    {units, "FU", &connect_request_fields[7]},
    {address, "SSAP Add", &connect_request_fields[8]},
    {capability, "Capa", nullptr},
};
// All four connect chains hold the same nine kinds in the same order; only the names differ. An
// entry without a name still keeps its place, so it must not be removed as if it were unused. Each
// link names its own array and the next index, so inserting an entry means renumbering the links
// after it.
const ParameterDescriptor connect_response_fields[9] = {
    {word, "Sap", &connect_response_fields[1]},
    {word, "Mode", &connect_response_fields[2]},
    {decimal, "Ini Ser Num", &connect_response_fields[3]},
    {octet, "Ini tk pos", &connect_response_fields[4]},
    {octet, "Srv", &connect_response_fields[5]},
    {octet, "Plse tk", &connect_response_fields[6]},
    {units, "FU", &connect_response_fields[7]},
    {address, nullptr, &connect_response_fields[8]},
    {capability, "Capa", nullptr},
};
const ParameterDescriptor connect_indication_fields[9] = {
    {word, "Sap", &connect_indication_fields[1]},
    {word, "Size", &connect_indication_fields[2]},
    {decimal, "Ini Ser Num", &connect_indication_fields[3]},
    {octet, "Ini tk pos", &connect_indication_fields[4]},
    {octet, "Srv", &connect_indication_fields[5]},
    {octet, nullptr, &connect_indication_fields[6]},
    {units, "FU", &connect_indication_fields[7]},
    {address, "SSAP Add", &connect_indication_fields[8]},
    {capability, "Capa", nullptr},
};
// Names the same entries as the response chain, except that the second is "Size" as in the
// indication.
const ParameterDescriptor connect_confirm_fields[9] = {
    {word, "Sap", &connect_confirm_fields[1]},
    {word, "Size", &connect_confirm_fields[2]},
    {decimal, "Ini Ser Num", &connect_confirm_fields[3]},
    {octet, "Ini tk pos", &connect_confirm_fields[4]},
    {octet, "Srv", &connect_confirm_fields[5]},
    {octet, "Plse tk", &connect_confirm_fields[6]},
    {units, "FU", &connect_confirm_fields[7]},
    {address, nullptr, &connect_confirm_fields[8]},
    {capability, "Capa", nullptr},
};

// Serves the negative connect response going down and the negative confirm going up.
const ParameterDescriptor refuse_fields[3] = {
    {octet, "Srv", &refuse_fields[1]}, {octet, "Reason", &refuse_fields[2]}, {capability, "Capa", nullptr}};
const ParameterDescriptor abort_fields[1] = {{abort_data, "Ab Udta", nullptr}};
const ParameterDescriptor token_fields[1] = {{octet, "Tk", nullptr}};
const ParameterDescriptor reason_fields[1] = {{octet, "Reason", nullptr}};
const ParameterDescriptor token_reason_fields[2] = {{octet, "Tk", &token_reason_fields[1]}, {octet, "Reason", nullptr}};
// The first octet is carried without a name so that "Reason" stays second. The interrupt and
// discard requests and indications use this chain.
const ParameterDescriptor first_reason_fields[2] = {{octet, nullptr, &first_reason_fields[1]},
                                                    {octet, "Reason", nullptr}};
// Shared by the minor sync rows and the combined activity end and major sync rows, in both
// directions.
const ParameterDescriptor sync_fields[2] = {{octet, "Tk", &sync_fields[1]}, {word, "Ser Num", nullptr}};

/// The capability data parameters; tokens and the accept octet are unnamed in request and indication.
const ParameterDescriptor capability_request_fields[4] = {
    {octet, nullptr, &capability_request_fields[1]},
    {octet, nullptr, &capability_request_fields[2]},
    {units, "Mem Cap", &capability_request_fields[3]},
    {capability, "Capa", nullptr},
};
// Has the same layout as the request chain, but names the first two octets, which carry meaning
// only in an answer.
const ParameterDescriptor capability_answer_fields[4] = {
    {octet, "Tk", &capability_answer_fields[1]},
    {octet, "Acc Parm", &capability_answer_fields[2]},
    {units, "Mem Cap", &capability_answer_fields[3]},
    {capability, "Capa", nullptr},
};

// Its six kinds match those of the resynchronisation chains below entry for entry, since both
// describe primitives that arrive under one code.
const ParameterDescriptor activity_fields[6] = {
    {octet, "Tk", &activity_fields[1]},        {octet, "Srv Intwk.", &activity_fields[2]},
    {octet, "Doc Type", &activity_fields[3]},  {activity_id, "Act Id", &activity_fields[4]},
    {capability, "Capa", &activity_fields[5]}, {word, "Ser Num", nullptr},
};

/// The resynchronisation rows: the token octet in confirm and response, the type in indication and request.
const ParameterDescriptor resync_ask_fields[6] = {
    {octet, nullptr, &resync_ask_fields[1]},      {octet, "RStype", &resync_ask_fields[2]},
    {octet, "Tk Pos", &resync_ask_fields[3]},     {activity_id, nullptr, &resync_ask_fields[4]},
    {capability, nullptr, &resync_ask_fields[5]}, {word, "Ser Num", nullptr},
};
// Differs from the asking chain only in its first two octets: here the token is named and the type
// is not. Activity identifier and capability data remain unnamed in both.
const ParameterDescriptor resync_answer_fields[6] = {
    {octet, "Tk", &resync_answer_fields[1]},         {octet, nullptr, &resync_answer_fields[2]},
    {octet, "Tk Pos", &resync_answer_fields[3]},     {activity_id, nullptr, &resync_answer_fields[4]},
    {capability, nullptr, &resync_answer_fields[5]}, {word, "Ser Num", nullptr},
};

constexpr std::int16_t data_flags = kernel::row_flag::chain2_pri1;
constexpr std::int16_t minor_flags = kernel::row_flag::chain1_pri1;

// Indexed directly by the masked primitive code, so the order is a contract: code 0 is
// S-CONNECT-Req and code 17 is the activity resume row. A new row must go at the index of its
// code. Removing an initializer without lowering the size would still compile, but leave an empty
// last row.
const std::array<itf_row, 29> down_rows{{
    {0, connect_request_fields, "S-CONNECT-Req", "Session Id", "UDta"},
    {0, connect_response_fields, "S-CONNECT-Rsp", "Session Id", "UDta"},
    {data_flags, token_fields, "S-DATA-Req", nullptr, "UDta"},
    {0, abort_fields, "S-UAB-Req", nullptr, "V2Dta"},
    {0, refuse_fields, "S-CONNECT-Rsp(Neg)", "Session Id", "UDta"},
    {0, nullptr, "S-RELEASE-Req", nullptr, "UDta"},
    {0, nullptr, "S-RELEASE-Rsp", nullptr, "UDta"},
    {0, token_fields, "S-GTK-Req", "V2Dta", nullptr},
    {0, token_fields, "S-PTK-Req", "TkDta", nullptr},
    {0, nullptr, "S-GTC-Req", "V2Dta", nullptr},
    {0, capability_request_fields, "S-CAP-DT-Req", nullptr, "UDta"},
    {0, capability_answer_fields, "S-CAP-DT-Rsp", "TkDta", "UDta"},
    {0, token_reason_fields, "S-UERR-Req", "TkDta", "UDta"},
    {0, nullptr, "S-TYPED-DATA-Req", nullptr, "UDta"},
    {minor_flags, sync_fields, "S-MIN-Req", "ExtDta", "UDta"},
    {0, sync_fields, "S-MIN-Rsp", "Tk/ExtDta", "UDta"},
    {0, activity_fields, "S-ACT-START-Req", nullptr, "UDta"},
    {0, activity_fields, "S-ACT-RESUME-Req/S-RESYNC", "Link Info", "UDta"},
    {0, sync_fields, "S-ACT-END/MAJ-Req", nullptr, "UDta"},
    {0, sync_fields, "S-ACT-END/MAJ-Rsp", "TkDta", "UDta"},
    {0, first_reason_fields, "S-ACT-INT-Req", "V2Dta", nullptr},
    {0, first_reason_fields, "S-ACT-DISC-Req", "V2Dta", nullptr},
    {0, token_fields, "S-ACT-INT-Rsp", "Tk/V2Dta", nullptr},
    {0, token_fields, "S-ACT-DISC-Rsp", "Tk/V2Dta", nullptr},
    {0, nullptr, "S-RDY-Req", nullptr, nullptr},
    {0, nullptr, "S-GTC-Rsp", nullptr, nullptr},
    {0, nullptr, "S-EXP-Req", nullptr, "UDta"},
    {0, nullptr, "S-EXP-RDY-Req", nullptr, nullptr},
    {0, nullptr, "S-RELEASE(NT)-Rsp", nullptr, "UDta"},
}};

// Numbered independently of down_rows: index 7 is S-PAB-Ind here but S-GTK-Req there. Discard also
// comes before interrupt in this table, so rows cannot be matched across the two by position.
const std::array<itf_row, 30> up_rows{{
    {0, connect_indication_fields, "S-CONNECT-Ind", "Ses Id", "Udta"},
    {0, connect_confirm_fields, "S-CONNECT-Cnf", "Ses Id", "Udta"},
    {data_flags, token_fields, "S-DATA-Ind", nullptr, "Udta"},
    {0, abort_fields, "S-UAB-Ind", nullptr, "V2Dta"},
    {0, refuse_fields, "S-CONNECT-Cnf(Neg)", "Session Id", "Udta"},
    {0, nullptr, "S-RELEASE-Ind", nullptr, "Udta"},
    {0, nullptr, "S-RELEASE-Cnf", nullptr, "Udta"},
    {0, reason_fields, "S-PAB-Ind", nullptr, nullptr},
    {0, token_reason_fields, "S-UERR-Ind", "TkDta", "Udta"},
    {0, token_fields, "S-PERR-Ind", nullptr, nullptr},
    {0, token_fields, "S-GTK-Ind", "V2Dta", nullptr},
    {0, token_fields, "S-PTK-Ind", "TkDta", nullptr},
    {0, nullptr, "S-GTC-Ind", "V2Dta", nullptr},
    {0, capability_request_fields, "S-CAP-DT-Ind", nullptr, "UDta"},
    {0, capability_answer_fields, "S-CAP-DT-Cnf", "TkDta", "UDta"},
    {minor_flags, sync_fields, "S-MIN-Ind", "ExtDta", "UDta"},
    {0, sync_fields, "S-MIN-Cnf", "Tk/ExtDta", "UDta"},
    {0, activity_fields, "S-ACT-START-Ind", nullptr, "UDta"},
    {0, activity_fields, "S-ACT-RESUME-Ind/S-RESYNC", "Link Inf", "UDta"},
    {0, sync_fields, "S-ACT-END/MAJ-Ind", nullptr, "UDta"},
    {0, sync_fields, "S-ACT-END/MAJ-Cnf", "TkDta", "UDta"},
    {0, first_reason_fields, "S-ACT-DISC-Ind", "V2Dta", nullptr},
    {0, token_fields, "S-ACT-DISC-Cnf", "Tk/V2Dta", nullptr},
    {0, first_reason_fields, "S-ACT-INT-Ind", "V2Dta", nullptr},
    {0, token_fields, "S-ACT-INT-Cnf", "Tk/V2Dta", nullptr},
    {0, nullptr, "S-TYPED-DATA-Ind", nullptr, "UDta"},
    {0, nullptr, "S-RDY-Ind", nullptr, nullptr},
    {0, nullptr, "S-EXP-Ind", nullptr, "UDta"},
    {0, nullptr, "S-EXP-RDY-Ind", nullptr, nullptr},
    {0, nullptr, "S-RELEASE(NT)-Cnf", nullptr, "UDta"},
}};

// These four rows stay outside the tables because their code already leads to the activity resume
// row. sitf picks one of them when the type octet carries the resynchronize mark.
const itf_row resync_request{0, resync_ask_fields, "S-RESYNC-Req", nullptr, "UDta"};
const itf_row resync_response{0, resync_answer_fields, "S-RESYNC-Rsp", "TkDta", "Udta"};
const itf_row resync_indication{0, resync_ask_fields, "S-RESYNC-Ind", nullptr, "Udta"};
const itf_row resync_confirm{0, resync_answer_fields, "S-RESYNC-Cnf", "TkDta", "Udta"};

// Longest name, without its terminator, that itf_exec can copy when it changes the first letter. A
// longer one would be cut; the longest row name now, "S-ACT-RESUME-Req/S-RESYNC", has 25
// characters.
constexpr std::size_t name_room = 30;
constexpr char default_letter = 'S';

/// The one-shot settings of `ssitf`.
bool parameters_only_mode = false;
// Matches the first letter of every row name by default, so a plain sitf call prints rows
// unaltered.
char first_letter = default_letter;

/// `itf_exec`: prints one row under the current first letter, or its parameters alone.
void itf_exec(const itf_row& row) {
    if (parameters_only_mode) {
        // Cleared before printing so that the setting covers this one row. This branch comes
        // first, so a letter passed along with parameters_only has no effect.
        parameters_only_mode = false;
        kernel::itf_display({0, row.parameters, "", nullptr, nullptr});
    } else if (row.name[0] == first_letter) {
        kernel::itf_display(row);
    } else {
        // Row names are string literals and cannot be edited in place, so the name is copied
        // first: with letter 'P', "S-DATA-Req" prints as "P-DATA-Req". The array is zeroed and one
        // longer than name_room, which guarantees a terminator even when strncpy fills all 30
        // places.
        std::array<char, name_room + 1> name{};
        std::strncpy(name.data(), row.name, name_room);
        name[0] = first_letter;
        // The temporary row points into the local array, so the name is valid only until this
        // function returns.
        kernel::itf_display({row.flags, row.parameters, name.data(), row.chain1_label, row.chain2_label});
    }
    // Runs after all three branches, so a borrowed letter never carries over to the next printed
    // row.
    first_letter = default_letter;
}

}  // namespace

void sitf() {
    const kernel::CodeWord code = kernel::GIP->code_word();
    // Read for every primitive but used only under the shared activity resume and resynchronize
    // code; elsewhere the octet has another meaning, such as "Mode" or "Reason", and must not
    // select a row.
    const std::uint8_t type = kernel::GIP->parameters[1];
    const std::size_t row = code & kernel::code::primitive_mask;
    const bool resynchronize = (type & service::resynchronize_mark) != 0;
    // Only the mark combined with exactly the response value counts as an answer; any other marked
    // type is shown with the asking row.
    const bool answer = type == (service::resynchronize_mark | service::resynchronize_response);
    if (code & kernel::code::up) {
        // Compares the whole code word, not just the masked number, because the same number stands
        // for different primitives in the two directions.
        if (code == service::session_indication::activity_resume_or_resynchronize && resynchronize) {
            return itf_exec(answer ? resync_confirm : resync_indication);
        }
        // The tables differ in length, so each direction checks its own bound. A number past the
        // end prints nothing.
        if (row < up_rows.size()) itf_exec(up_rows[row]);
        return;
    }
    if (code == service::session_request::activity_resume_or_resynchronize && resynchronize) {
        return itf_exec(answer ? resync_response : resync_request);
    }
    if (row < down_rows.size()) itf_exec(down_rows[row]);
}

// Both settings must be stored before sitf runs, because itf_exec reads them during that call and
// then puts the defaults back.
void ssitf(bool parameters_only, char letter) {
    parameters_only_mode = parameters_only;
    first_letter = letter;
    sitf();
}

// Stores only the function's address; the kernel then reaches sitf through the table, and rows
// print under the default letter.
void register_session_trace() {
    kernel::tabitf[kernel::service::session] = sitf;
}

}  // namespace kesta::session
