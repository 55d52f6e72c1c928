/*
 * Prints trace rows for ACSE, ROSE and presentation primitives from constant tables indexed by
 * primitive number, one per direction, whose rows point at linked lists of parameter fields.
 * acsitf is the printer registered for the acse and rose services; a number its table does not
 * describe falls through to psitf, and from there to the session printer behind session_rows.
 * Every stage works on the interaction at kernel::GIP, which must be set beforehand. For
 * connection primitives and flagged resynchronisations, the row shown here is followed by the
 * session's own parameters.
 */
#include "engine/presentation/interface_trace.h"

#include <array>

#include "base/scope.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/primitive_trace.h"
#include "engine/kernel/sap_table.h"

namespace kesta::presentation {
namespace {

using kernel::itf_row;
using kernel::kind_word;
using kernel::display_kind::prefixed;
using kernel::display_kind::raw;
using kernel::display_kind::word32;
using Field = kernel::ParameterDescriptor;

// The first argument of kind_word is the number of octets the field takes up: 4 here, 1 for octet,
// 76 for the longest leading field below. The widths place the fields that follow, so changing one
// shifts the rest of its list.
constexpr std::int16_t u32 = kind_word(4, word32);
constexpr std::int16_t octet = kind_word(1, raw);

/// The first bit of a primitive number that the X.410-1984 mode adds.
constexpr int x410_mode_bit = 0x40;
// The mask still includes the mode bit 0x40, so a number read before that bit is removed would
// come out 64 too high and miss its row.
constexpr int primitive_mask = 0x7F;
constexpr kernel::CodeWord upward = 0x1000;
// Tested as a bit in parameters[1], while the response value below is compared as a whole. 0x83
// contains 0x80, so a response passes the bit test too.
constexpr std::uint8_t resynchronize = 0x80;
constexpr std::uint8_t resynchronize_response = 0x83;

// ---- Parameter lists, each written from its last field back. The lists shown with the session parameters begin
// with an unprinted field that covers the session's part of the area.

// The association block: presentation part from offset 76, ACSE part from 97.
constexpr Field called_ae{u32, "Called AE id", nullptr};
constexpr Field called_ap{u32, "Called AP id", &called_ae};
constexpr Field calling_ae{u32, "Calling AE id", &called_ap};
constexpr Field calling_ap{u32, "Calling AP id", &calling_ae};
constexpr Field indication_map2{octet, "Intbf2p cont", &calling_ap};
constexpr Field indication_map1{octet, "Intbf1p cont", &indication_map2};
constexpr Field indication_requirements{octet, "Ps reqrts", &indication_map1};
constexpr Field indication_transfer{octet, "Dft Tr Synt", &indication_requirements};
constexpr Field indication_abstract{octet, "Dft Ab Synt", &indication_transfer};
constexpr Field indication_selector{kind_word(17, prefixed), "Remote Ps sel", &indication_abstract};
// Skipping 76 octets puts the selector at 76 to 92, the abstract and transfer octets at 93 and 94,
// the requirements at 95 and the two map octets at 96 and 97.
constexpr Field association_indication{kind_word(76, raw), nullptr, &indication_selector};

constexpr Field responding_ae{u32, "Respdg AE id", nullptr};
constexpr Field responding_ap{u32, "Respdg AP id", &responding_ae};
constexpr Field confirmation_map2{octet, "Intbf2p cont", &responding_ap};
constexpr Field confirmation_map1{octet, "Intbf1p cont", &confirmation_map2};
constexpr Field confirmation_requirements{octet, "Ps reqrts", &confirmation_map1};
// A field without a name is not printed but still holds its place. Without the unnamed transfer,
// abstract and selector fields, the requirements octet would be taken from offset 76 instead of
// 95.
constexpr Field confirmation_transfer{octet, nullptr, &confirmation_requirements};
constexpr Field confirmation_abstract{octet, nullptr, &confirmation_transfer};
constexpr Field confirmation_selector{kind_word(17, prefixed), nullptr, &confirmation_abstract};
constexpr Field association_confirmation{kind_word(76, raw), nullptr, &confirmation_selector};

// The same for plain presentation, without the ACSE part.
constexpr Field connect_map1{octet, "Intbf1p cont", nullptr};
constexpr Field connect_requirements{octet, "Ps reqrts", &connect_map1};
constexpr Field connect_transfer{octet, "Dft Tr Synt", &connect_requirements};
constexpr Field connect_abstract{octet, "Dft Ab Synt", &connect_transfer};
constexpr Field connect_selector{kind_word(17, prefixed), "Remote Ps sel", &connect_abstract};
constexpr Field connect_indication{kind_word(76, raw), nullptr, &connect_selector};
// Joins the list of the connect indication at its last field, so a change to connect_map1, or a
// field added behind it, shows in both lists.
constexpr Field connected_requirements{octet, "Ps reqrts", &connect_map1};
constexpr Field connected_transfer{octet, nullptr, &connected_requirements};
constexpr Field connected_abstract{octet, nullptr, &connected_transfer};
constexpr Field connected_selector{kind_word(17, prefixed), nullptr, &connected_abstract};
constexpr Field connect_confirmation{kind_word(76, raw), nullptr, &connected_selector};

// The refusal block from offset 19.
constexpr Field refusal_ae{u32, "AE id", nullptr};
constexpr Field refusal_ap{u32, "AP id", &refusal_ae};
constexpr Field refusal_diagnostic{octet, "Acse diag", &refusal_ap};
constexpr Field refusal_source{octet, "Acse res source", &refusal_diagnostic};
constexpr Field refusal_result{octet, "Acse res", &refusal_source};
constexpr Field refusal_map2{octet, "Intbf2p Cont", &refusal_result};
// This is offset 21: the two map and default octets before it are at 19 and 20. The octet stays
// unprinted here, whereas the plain presentation list below prints the same offset as "Provider
// Reas".
constexpr Field refusal_reason{octet, nullptr, &refusal_map2};
constexpr Field refusal_default{octet, "Dft Ctx Result", &refusal_reason};
constexpr Field refusal_map1{octet, "Intbf1p Cont", &refusal_default};
constexpr Field association_refusal{kind_word(19, raw), nullptr, &refusal_map1};

constexpr Field provider_reason{octet, "Provider Reas", nullptr};
constexpr Field connect_default{octet, "Dft Ctx Result", &provider_reason};
constexpr Field connect_map{octet, "Intbf1p Cont", &connect_default};
constexpr Field connect_refusal{kind_word(19, raw), nullptr, &connect_map};

constexpr Field resynchronize_map{octet, "Intbf1p cont", nullptr};
constexpr Field resynchronize_confirmation{kind_word(32, raw), nullptr, &resynchronize_map};

// Fields of their own.
constexpr Field abort_protocol_reason{octet, "Abt Prot Reason", nullptr};
constexpr Field abort_reason{octet, "Abt Reason", &abort_protocol_reason};
constexpr Field abort_event{octet, "Abt Event", nullptr};
constexpr Field abort_request{octet, "Abt Reason", &abort_event};
constexpr Field alteration_map{octet, "Intbf1p cont", nullptr};
constexpr Field alteration{u32, nullptr, &alteration_map};
// The layout is the same as in alteration, a word and then the map octet; the word is printed only
// in this list.
constexpr Field alteration_response{u32, "New dcs", &alteration_map};
constexpr Field ready_alter{u32, "New dcs", nullptr};
constexpr Field registry_diag{octet, "Diag", nullptr};
constexpr Field registry_index{u32, "Index", &registry_diag};
constexpr Field registry{u32, "Sap", &registry_index};
constexpr Field source{octet, "source", nullptr};
constexpr Field reason{octet, "reason", nullptr};

// ROSE.
constexpr Field data_indication{u32, "Data Ind", nullptr};
constexpr Field context{u32, "Ps cxid", &data_indication};
constexpr Field local_value{u32, "Local value", &context};
// The result and error lists join the chain here, past the linked id, so this field and the three
// after it serve invocations and results in both directions.
constexpr Field invoke{u32, "Invoke id", &local_value};
constexpr Field linked{u32, "Linked id", &invoke};
constexpr Field linked_present{octet, "Pres of lkid", &linked};
constexpr Field invoke_octet2{octet, nullptr, &linked_present};
// Two unprinted octets stand where the request has its class and priority. They keep the presence
// octet of the linked id at offset 3 in both directions.
constexpr Field invoke_octet1{octet, nullptr, &invoke_octet2};
constexpr Field invoke_indication{octet, "Token", &invoke_octet1};
constexpr Field invoke_priority{octet, "Prior", &linked_present};
constexpr Field invoke_class{octet, "class", &invoke_priority};
constexpr Field invoke_request{octet, "Token", &invoke_class};
constexpr Field result_octet1{octet, nullptr, &invoke};
constexpr Field result_indication{octet, "Token", &result_octet1};
constexpr Field result_priority{octet, "Prior", &invoke};
constexpr Field result_request{octet, "Token", &result_priority};
constexpr Field reject_data{u32, "Data Ind", nullptr};
constexpr Field reject_context{u32, "Ps cxid", &reject_data};
constexpr Field reject_invoke{u32, "Invoke id", &reject_context};
constexpr Field reject_present{octet, "Pres of Ivid", &reject_invoke};
constexpr Field reject_reason{octet, "Reason", &reject_present};
constexpr Field reject_octet2{octet, nullptr, &reject_reason};
constexpr Field reject_peer{octet, "Peer error", &reject_octet2};
constexpr Field reject_indication{octet, "Token", &reject_peer};
constexpr Field request_reject_context{u32, "Ps cxid", nullptr};
constexpr Field request_reject_invoke{u32, "Invoke id", &request_reject_context};
// Both reject lists have the reason at offset 3 and one octet between it and the invoke id. At
// offset 4 the indication prints "Pres of Ivid", while the request skips the octet.
constexpr Field request_reject_octet4{octet, nullptr, &request_reject_invoke};
constexpr Field request_reject_reason{octet, "Reason", &request_reject_octet4};
constexpr Field request_reject_priority{octet, "Prior", &request_reject_reason};
constexpr Field request_reject_octet1{octet, nullptr, &request_reject_priority};
constexpr Field reject_request{octet, "Token", &request_reject_octet1};

// ---- The tables, by primitive number.

constexpr std::size_t presentation_rows = 51;
// Each count is one more than the highest number its tables describe, here 36. A row beyond the
// count does not compile, since the tables are built in constant expressions. acsitf also uses
// this size to decide which numbers go straight to psitf.
constexpr std::size_t acse_rows = 37;
using PresentationTable = std::array<itf_row, presentation_rows>;
using AcseTable = std::array<itf_row, acse_rows>;

// Rows that are not assigned keep a null name, which psitf takes to mean that the primitive is not
// described here. Upward number 2, for example, has no row and goes on to the session printer.
constexpr PresentationTable presentation_up = [] {
    PresentationTable rows{};
    rows[0] = {0, &connect_indication, "P-CONNECT-Ind", "Ps Ctx Def List + S Connect Id", "User Data"};
    rows[1] = {0, &connect_confirmation, "P-CONNECT-Cnf(Positive)", "Ps Ctx Def Res List", "User Data"};
    rows[3] = {0, nullptr, "P-USER-ABORT-Ind", "Ps Ctx Ident List", "User Data"};
    rows[4] = {0, &connect_refusal, "P-CONNECT-Cnf(Negative)", "Ps Ctx Def Res List + S Connect Id", "User Data"};
    rows[7] = {0, &abort_reason, "P-PAB-Ind", nullptr, nullptr};
    rows[30] = {0, &alteration, "P-ALTER-CTX-id", "Addition list + deletion list", "user data"};
    rows[31] = {0, &alteration, "P-ALTER-CTX-cf", "Addition reslist + deletion reslist", nullptr};
    rows[32] = {0, nullptr, "P-READY-ALTER-Id", nullptr, "user data"};
    rows[48] = {0, &registry, "P-Ins-OId-Cf", nullptr, nullptr};
    rows[49] = {0, &registry, "P-Del-OId-Cf", nullptr, nullptr};
    rows[50] = {0, &registry, "P-Read-OId-Cf", "Object-Id", nullptr};
    return rows;
}();

// The same number can mean another primitive in the other direction: 30 is P-ALTER-CTX-rs here but
// P-ALTER-CTX-id upward. A number must therefore never be looked up without its direction.
constexpr PresentationTable presentation_down = [] {
    PresentationTable rows{};
    rows[0] = {0, &connect_indication, "P-CONNECT-Req", "Ps Ctx Def List + S Connect Id", "User Data"};
    rows[1] = {0, &connect_confirmation, "P-CONNECT-Rsp(Positive)", "Ps Ctx Def List + S Connect Id", "User Data"};
    rows[3] = {0, nullptr, "P-USER-ABORT-Req", "Ps Ctx Ident List + S Connect Id", "User Data"};
    rows[4] = {0, &connect_refusal, "P-CONNECT-Rsp(Negative)", "Ps Ctx Def Res List + S Connect Id", "User Data"};
    rows[29] = {0, &alteration, "P-ALTER-CTX-rq", "Addition list + deletion list", "user data"};
    rows[30] = {0, &alteration_response, "P-ALTER-CTX-rs", "Addition reslist + deletion reslist", "user data"};
    rows[31] = {0, &ready_alter, "P-READY-ALter_Rq", nullptr, nullptr};
    rows[32] = {0, &abort_request, "P-PABORT-RQ", nullptr, nullptr};
    rows[48] = {0, &registry, "P-Ins-OId-Rq", "Object-Id", nullptr};
    rows[49] = {0, &registry, "P-Del-OId-Rq", nullptr, nullptr};
    rows[50] = {0, &registry, "P-Read-OId-Rq", nullptr, nullptr};
    return rows;
}();

// The gaps matter, because they let a number through to psitf. Upward 30 has no row here and is
// shown as P-ALTER-CTX-id; a row added at that place would hide the presentation one.
constexpr AcseTable acse_up = [] {
    AcseTable rows{};
    rows[0] = {0, &association_indication, "ACS_ASSOCIATE_Id", "pscsl+seci+usI", "acN+apTG+aeTG+apTD+aeTD"};
    rows[1] = {0, &association_confirmation, "ACS_ASSOCIATE_Cf", "pscdl+seci+usI", "acN+apRG+aeRG"};
    rows[2] = {0, nullptr, "RO_Data_Id", nullptr, "More data"};
    rows[3] = {0, &source, "ACS_User_ABORT_Id", "pcil", "user information"};
    rows[4] = {0, &association_refusal, "ACS_REFUSE_Cf", "pscdl+seci+usI", "acN+apRG+aeRG"};
    rows[5] = {0, &reason, "ACS_RELEASE_Id", "user information", nullptr};
    rows[6] = {0, &reason, "ACS_RELEASE_Cf", "user information", nullptr};
    rows[7] = {0, &reason, "ACS_Prov_ABORT_Id", nullptr, nullptr};
    rows[26] = {0, nullptr, "ACS_READY_Id", nullptr, nullptr};
    rows[29] = {0, &reason, "ACS_RELEASEn_Cf", "user information", nullptr};
    rows[33] = {0, &invoke_indication, "RO_INVOKE_Id", "Global Value", "Argument"};
    rows[34] = {0, &result_indication, "RO_RESULT_Id", "Global Value", "Result"};
    rows[35] = {0, &result_indication, "RO_ERROR_Id", "Global Value", "Result"};
    rows[36] = {0, &reject_indication, "RO_REJECT_Id", nullptr, nullptr};
    return rows;
}();

// Number 29 is empty in this direction and reaches psitf as P-ALTER-CTX-rq, although upward 29 is
// an ACSE row.
constexpr AcseTable acse_down = [] {
    AcseTable rows{};
    rows[0] = {0, &association_indication, "ACS_ASSOCIATE_Rq", "pscsl+seci+usI", "acN+apTG+aeTG+apTD+aeTD"};
    rows[1] = {0, &association_confirmation, "ACS_ASSOCIATE_Rs", "pscdl+seci+usI", "acN+apRG+aeRG"};
    rows[2] = {0, nullptr, "RO_Data_Rq", nullptr, "More data"};
    rows[3] = {0, nullptr, "ACS_User_ABORT_Rq", "context id list", "user information"};
    rows[4] = {0, &association_refusal, "ACS_REFUSE_Rs", "pscdl+seci+usI", "acN+apRG+aeRG"};
    rows[5] = {0, &reason, "ACS_RELEASE_Rq", "user information", nullptr};
    rows[6] = {0, &reason, "ACS_RELEASE_Rs", "user information", nullptr};
    rows[24] = {0, nullptr, "ACS_READY_Rq", nullptr, nullptr};
    rows[28] = {0, &reason, "ACS_RELEASEn_Rs", "user information", nullptr};
    rows[32] = {0, &abort_request, "P-PABORT-RQ", nullptr, nullptr};
    rows[33] = {0, &invoke_request, "RO_INVOKE_Rq", "Global Value", "Argument"};
    rows[34] = {0, &result_request, "RO_RESULT_Rq", "Global Value", "Result"};
    rows[35] = {0, &result_request, "RO_ERROR_Rq", "Global Value", "Result"};
    rows[36] = {0, &reject_request, "RO_REJECT_Rq", nullptr, nullptr};
    return rows;
}();

// These four rows stand outside the tables because the number alone does not select them;
// parameters[1] decides as well.
constexpr itf_row resynchronize_indication{0, nullptr, "P-RESYNC-Ind", "cil", "User Data"};
constexpr itf_row resynchronize_confirm{0, &resynchronize_confirmation, "P-RESYNC-Cnf", "Tk data + cil", "User Data"};
constexpr itf_row resynchronize_request{0, nullptr, "P-RESYNC-Req", "cil", "User Data"};
constexpr itf_row resynchronize_reply{0, &resynchronize_confirmation, "P-RESYNC-Rsp", "Tk data + cil", "User Data"};

/// Shows a row whose parameter area begins with the session's parameters: the row without the chains, then the
/// session parameters of the same interaction (not when only the row's name is asked for).
void itf_ps(const itf_row& row) {
    kernel::intcb& interaction = *kernel::GIP;
    {
        // Taking the chains out of the interaction keeps them out of this display. They have to be
        // back before session_rows is called, since the session printer works on the same
        // interaction.
        kernel::BufferChain chain1 = std::move(interaction.chain1);
        kernel::BufferChain chain2 = std::move(interaction.chain2);
        kernel::itf_display(row);
        interaction.chain1 = std::move(chain1);
        interaction.chain2 = std::move(chain2);
    }
    // The first argument is true here, after a presentation or ACSE row has been shown, and false
    // in pass_to_session, where none has. With no session printer installed, the row stands alone.
    if (session_rows != nullptr && !kernel::itf_mode) session_rows(true, 'P');
}

void pass_to_session() {
    // Here itf_mode is not tested: no row has been shown yet, so even the bare name is left to the
    // session printer.
    if (session_rows != nullptr) session_rows(false, 'P');
}

/// The current interaction's code word without the X.410-1984 mode bit while a printer runs, so that the session
/// printer it hands over to sees the session primitive's own number; the word is put back afterwards.
class WithoutModeBit {
public:
    // Printers may nest: when acsitf calls psitf, the second object finds the word already plain
    // and leaves it as it is. The original word returns when the outer object ends.
    WithoutModeBit() : saved_{kernel::GIP->code_word(), plain(kernel::GIP->code_word())} {}
    int number() const { return kernel::GIP->code_word() & primitive_mask; }
    bool up() const { return (kernel::GIP->code_word() & upward) != 0; }

private:
    static kernel::CodeWord plain(kernel::CodeWord code) {
        // With 0x1041 the low seven bits are 0x41, so 0x40 is subtracted and 0x1001 remains:
        // number 1, still upward. The subtraction touches no other bit, because 0x40 is known to
        // be set.
        const bool marked = (code & primitive_mask) >= x410_mode_bit;
        return marked ? static_cast<kernel::CodeWord>(code - x410_mode_bit) : code;
    }
    ScopedValue<kernel::CodeWord> saved_;
};

bool shown_with_session(int number) {
    // The table rows for these numbers have lists that begin with the skipped session part, 76
    // octets for 0 and 1 and 19 for 4.
    return number == 0 || number == 1 || number == 4;
}

}  // namespace

void psitf() {
    const WithoutModeBit traced;
    const int number = traced.number();
    const bool up = traced.up();
    const PresentationTable& table = up ? presentation_up : presentation_down;
    // This has to come before the name test below. These rows have names too and would otherwise
    // be shown with their chains and without the session parameters.
    if (shown_with_session(number)) return itf_ps(table[static_cast<std::size_t>(number)]);
    const int resynchronize_number = up ? 18 : 17;
    // Upward 18 with 0x83 in parameters[1] gives P-RESYNC-Cnf, and with any other value that has
    // 0x80 set P-RESYNC-Ind; downward 17 gives P-RESYNC-Rsp or P-RESYNC-Req in the same way.
    // Without the bit, the empty table row sends the primitive to the session printer.
    if (number == resynchronize_number && (kernel::GIP->parameters[1] & resynchronize) != 0) {
        const bool response = kernel::GIP->parameters[1] == resynchronize_response;
        if (up) return itf_ps(response ? resynchronize_confirm : resynchronize_indication);
        return itf_ps(response ? resynchronize_reply : resynchronize_request);
    }
    const itf_row& row = table[static_cast<std::size_t>(number)];
    if (row.name != nullptr) return kernel::itf_display(row);
    pass_to_session();
}

void acsitf() {
    const WithoutModeBit traced;
    const int number = traced.number();
    const bool up = traced.up();
    const AcseTable& table = up ? acse_up : acse_down;
    // The test must precede the indexing. Numbers from 37 up have no ACSE row; upward 48, for
    // example, is shown by psitf as P-Ins-OId-Cf.
    if (static_cast<std::size_t>(number) >= table.size()) return psitf();
    const itf_row& row = table[static_cast<std::size_t>(number)];
    if (shown_with_session(number)) return itf_ps(row);
    constexpr int data = 2;
    if (number == data) {
        // Row 2 has a name, so without this case it would be shown as RO data for other services
        // too. For those, psitf finds its own row 2 empty and hands the primitive to the session
        // printer.
        if (kernel::itf_service() == kernel::service::rose) return kernel::itf_display(row);
        return psitf();
    }
    if (row.name != nullptr) return kernel::itf_display(row);
    psitf();
}

void register_presentation_trace() {
    // Both services share one printer, which asks for the service only at number 2. psitf gets no
    // entry here; acsitf calls it directly.
    kernel::tabitf[kernel::service::acse] = acsitf;
    kernel::tabitf[kernel::service::rose] = acsitf;
}

}  // namespace kesta::presentation
