#include "lib/assoc/trace_values.h"

#include <algorithm>
#include <string>

#include "base/octet_reader.h"
#include "lib/assoc/endpoint.h"
#include "lib/assoc/trace.h"

namespace kesta::assoc {

namespace {

constexpr int dump_indent = 4;
constexpr int parameter_area = 128;
constexpr const char* blanks = "    ";

int shown_of(long length) {
    return static_cast<int>(std::clamp<long>(length, 0, std::max(ap_trace_max_udata, 0)));
}

/// The count line "(shown/length)" and the dump of the octets shown.
void count_and_dump(const unsigned char* data, long length) {
    int shown = data ? shown_of(length) : 0;
    fmt::fprintf(ap_trace_fp, "(%d/%d)\n", shown, length);
    hex_dump(data, shown, dump_indent);
}

/// An object identifier under `name`, as "<name>->length" and its buffer line; the dump comes from the
/// identifier's own storage, so that no length can pass the octets it has.
void print_objid(const std::string& name, const objid_t* objid, const char* long_word, const char* short_word) {
    if (!objid) return;
    fmt::fprintf(ap_trace_fp, "  %s->length = %d\n", name, objid->length);
    bool is_long = objid->length > 12;
    fmt::fprintf(ap_trace_fp, "  %s->b.%s = ", name, is_long ? long_word : short_word);
    const unsigned char* octets = is_long ? objid->b.long_buf : objid->b.short_buf;
    long available = is_long ? objid->length : std::min<long>(objid->length, sizeof objid->b.short_buf);
    count_and_dump(octets, available);
}

void print_octets(const char* name, const ap_octets_t* part, bool null_line) {
    if (!part) {
        if (null_line) fmt::fprintf(ap_trace_fp, "  val->%s->data   = NULL\n", name);
        return;
    }
    fmt::fprintf(ap_trace_fp, "  val->%s->length = %d\n", name, part->length);
    fmt::fprintf(ap_trace_fp, "  val->%s->data   = ", name);
    count_and_dump(part->data, part->length);
}

void print_stored(const char* name, const CodedValue& value) {
    std::string prefix = *name ? std::string(name) + "." : "";
    fmt::fprintf(ap_trace_fp, "  val->%slen = %d\n", prefix, value.len);
    fmt::fprintf(ap_trace_fp, "  val->%sbuf = ", prefix);
    count_and_dump(value.buf, value.len);
}

int unknown_kind(int kind) {
    fmt::fprintf(ap_trace_fp, "Unrecognized structure type %d\n", kind);
    ap_errno = library_error(0x2a);
    CallTrace("ai_prt_attrtype", CallTrace::Unannounced{}).fail();
    return -1;
}

}  // namespace

unsigned long print_attribute_name(unsigned long id, ValueKind* given, ValueKind* stored) {
    if (id == AP_QLEN) {
        std::fputs("  attr = AP_QLEN\n", ap_trace_fp);
        *given = *stored = ValueKind::id_value;
        return id;
    }
    const Attribute* attribute = find_attribute(id);
    if (!attribute) return id;
    fmt::fprintf(ap_trace_fp, "  attr = %s\n", attribute->name);
    *given = attribute->given;
    if (attribute->stored != ValueKind::unchanged) *stored = attribute->stored;
    return id;
}

int print_value(ValueKind kind, const void* value) {
    switch (kind) {
    case ValueKind::long_value:
    case ValueKind::id_value: fmt::fprintf(ap_trace_fp, "  *val = %d\n", *static_cast<const long*>(value)); return 0;
    case ValueKind::object_identifier: {
        auto* objid = static_cast<const objid_t*>(value);
        if (objid) print_objid("val", objid, "long_buf", "short_buf");
        return 0;
    }
    case ValueKind::title: {
        auto* title = static_cast<const any_t*>(value);
        if (!title) return 0;
        fmt::fprintf(ap_trace_fp, "  val->size  = %d\n", title->size);
        std::string text;
        if (title->udata && title->size > 0) text.assign(reinterpret_cast<const char*>(title->udata), title->size);
        text = text.substr(0, text.find('\0'));
        fmt::fprintf(ap_trace_fp, "  val->udata = %s\n", text);
        return 0;
    }
    case ValueKind::presentation_address: {
        auto* address = static_cast<const ap_paddr_t*>(value);
        if (!address) return 0;
        print_octets("p_selector", address->p_selector, true);
        print_octets("s_selector", address->s_selector, true);
        print_octets("t_selector", address->t_selector, true);
        fmt::fprintf(ap_trace_fp, "  val->n_nsaps = %d\n", address->n_nsaps);
        if (address->n_nsaps > 0) print_octets("nsaps", address->nsaps, false);
        return 0;
    }
    case ValueKind::default_context: {
        auto* name = static_cast<const ap_dcn_t*>(value);
        if (!name) return 0;
        print_objid("val->a_sytx", name->a_sytx, "longbuf", "shortbuf");
        print_objid("val->t_sytx", name->t_sytx, "longbuf", "shortbuf");
        return 0;
    }
    case ValueKind::context_set: {
        auto* set = static_cast<const ap_dcs_t*>(value);
        if (!set) return 0;
        fmt::fprintf(ap_trace_fp, "  val->size = %d\n", set->size);
        for (int i = 0; set->dcs && i < set->size; ++i) {
            fmt::fprintf(ap_trace_fp, "  val->dcs[%d].pci = %d\n", i, set->dcs[i].pci);
            print_objid(fmt::sprintf("val->dcs[%d].a_sytx", i), set->dcs[i].a_sytx, "longbuf", "shortbuf");
            print_objid(fmt::sprintf("val->dcs[%d].t_sytx", i), set->dcs[i].t_sytx, "longbuf", "shortbuf");
        }
        return 0;
    }
    case ValueKind::definition_list: {
        auto* list = static_cast<const ap_cdl_t*>(value);
        if (!list) return 0;
        fmt::fprintf(ap_trace_fp, "  val->size_ap_cdl = %d\n", list->size_ap_cdl);
        for (int i = 0; list->m_ap_cdl && i < list->size_ap_cdl; ++i) {
            const ap_cdl_item_t& item = list->m_ap_cdl[i];
            fmt::fprintf(ap_trace_fp, "  val->m_ap_cdl[%d].pci = %d\n", i, item.pci);
            print_objid(fmt::sprintf("val->m_ap_cdl[%d].a_sytx", i), item.a_sytx, "long_buf", "short_buf");
            fmt::fprintf(ap_trace_fp, "  val->m_ap_cdl[%d].size_t_sytx = %d\n", i, item.size_t_sytx);
            for (int j = 0; item.m_t_sytx && j < item.size_t_sytx; ++j)
                print_objid(fmt::sprintf("val->m_ap_cdl[%d].m_t_sytx[%d]", i, j), item.m_t_sytx[j], "long_buf",
                            "short_buf");
        }
        return 0;
    }
    case ValueKind::result_list: {
        auto* list = static_cast<const ap_cdrl_t*>(value);
        if (!list) return 0;
        fmt::fprintf(ap_trace_fp, "  val->size_ap_cdrl = %d\n", list->size_ap_cdrl);
        for (int i = 0; list->m_ap_cdrl && i < list->size_ap_cdrl; ++i) {
            const ap_cdrl_item_t& item = list->m_ap_cdrl[i];
            fmt::fprintf(ap_trace_fp, "  val->m_ap_cdrl[%d].res = %d\n", i, item.res);
            fmt::fprintf(ap_trace_fp, "  val->m_ap_cdrl[%d].prov_rsn = %d\n", i, item.prov_rsn);
            print_objid(fmt::sprintf("val->m_ap_cdrl[%d].t_sytx", i), item.t_sytx, "long_buf", "short_buf");
        }
        return 0;
    }
    case ValueKind::connection_id: {
        auto* id = static_cast<const ap_conn_id_t*>(value);
        if (!id) return 0;
        print_octets("user_ref", id->user_ref, false);
        print_octets("comm_ref", id->comm_ref, false);
        print_octets("addtl_ref", id->addtl_ref, false);
        return 0;
    }
    case ValueKind::quality:
        if (value) fmt::fprintf(ap_trace_fp, "  val->priority = %d\n", static_cast<const ap_qos_t*>(value)->priority);
        return 0;
    case ValueKind::stored_octets: print_stored("", *static_cast<const CodedValue*>(value)); return 0;
    case ValueKind::stored_address: {
        auto* address = static_cast<const CodedAddress*>(value);
        print_stored("psl", address->psl);
        print_stored("sad", address->sad);
        return 0;
    }
    case ValueKind::stored_units: {
        auto* units = static_cast<const FunctionalUnits*>(value);
        fmt::fprintf(ap_trace_fp, "  val->fu0 = 0x%x\n", units->fu0);
        fmt::fprintf(ap_trace_fp, "  val->fu1 = 0x%x\n", units->fu1);
        return 0;
    }
    case ValueKind::stored_priority:
        fmt::fprintf(ap_trace_fp, "  val->priority = 0x%x\n", *static_cast<const std::uint8_t*>(value));
        return 0;
    default: return unknown_kind(static_cast<int>(kind));
    }
}

unsigned long print_primitive_name(unsigned long sptype) {
    struct Name {
        unsigned long sptype;
        const char* name;
    };
    static constexpr Name names[] = {
        {A_ASSOC_REQ, "A_ASSOC_REQ"},
        {A_ASSOC_IND, "A_ASSOC_IND"},
        {A_ASSOC_RSP, "A_ASSOC_RSP"},
        {A_ASSOC_CNF, "A_ASSOC_CNF"},
        {A_RELEASE_REQ, "A_RELEASE_REQ"},
        {A_RELEASE_IND, "A_RELEASE_IND"},
        {A_RELEASE_RSP, "A_RELEASE_RSP"},
        {A_RELEASE_CNF, "A_RELEASE_CNF"},
        {A_ABORT_REQ, "A_ABORT_REQ"},
        {A_ABORT_IND, "A_ABORT_IND"},
        {A_PABORT_REQ, "A_PABORT_REQ"},
        {A_PABORT_IND, "A_PABORT_IND"},
        {P_DATA_REQ, "P_DATA_REQ"},
        {P_DATA_IND, "P_DATA_IND"},
        {P_TOKENGIVE_REQ, "P_TOKENGIVE_REQ"},
        {P_TOKENGIVE_IND, "P_TOKENGIVE_IND"},
        {P_TOKENPLEASE_REQ, "P_TOKENPLEASE_REQ"},
        {P_TOKENPLEASE_IND, "P_TOKENPLEASE_IND"},
    };
    auto found = std::ranges::find(names, sptype, &Name::sptype);
    if (found != std::end(names)) fmt::fprintf(ap_trace_fp, "   sptype = %s\n", found->name);
    return sptype;
}

void print_message_header(const unsigned char* header) {
    OctetReader in({header, 12});
    std::uint16_t words[6] = {};
    for (auto& word : words) word = in.u16().value_or(0);
    fmt::fprintf(ap_trace_fp, "%sKESTA message header:\n", blanks);
    fmt::fprintf(ap_trace_fp, "%sType = 0x%X; Event = 0x%X; Bln1 = %d; Bln2 = %d; Pi1 = 0x%X; Pi2 = 0x%X\n", blanks,
                 words[0], words[1], words[2], words[3], words[4], words[5]);
}

void print_primitive_header(const unsigned char* message) {
    print_message_header(message);
    int shown = std::min(ap_trace_max_udata, parameter_area);
    if (shown <= 0) return;
    fmt::fprintf(ap_trace_fp, "%sHex dump (%d/%d) bytes of parms area:\n", blanks, shown, parameter_area);
    hex_dump(message + 12, shown, dump_indent);
}

}  // namespace kesta::assoc
