// The registry of the module's streams, newest first.
#include <algorithm>
#include <list>

#include "modules/nlmap/nlmap.h"

namespace kesta::nlmap {
namespace {

std::list<NpiData*> snpi_module_list;
std::uint32_t token_counter = 0;

/// The listen data of a listen message: what follows its 12-octet header.
OctetSpan listen_data_of(const streams::Message& listen) {
    if (!listen || listen->b_cont == nullptr) return {};
    return listen->b_cont->data();
}

}  // namespace

void snpi_add_module(NpiData& record) {
    snpi_module_list.push_front(&record);
}

void snpi_del_module(NpiData& record) {
    const auto found = std::ranges::find(snpi_module_list, &record);
    if (found == snpi_module_list.end()) return warn("NPI: No module on list\n");
    snpi_module_list.erase(found);
}

std::uint32_t snpi_next_token(NpiData& record) {
    record.token = ++token_counter;
    return record.token;
}

NpiData* snpi_findtoken(std::uint32_t token) {
    for (NpiData* record : snpi_module_list)
        if (record->token == token) return record;
    return nullptr;
}

bool snpi_listen_exists(OctetSpan data) {
    // The whole listen data is compared, so that a shorter or longer listen is another one.
    return std::ranges::any_of(snpi_module_list, [&](const NpiData* record) {
        return record->listen_flags != 0 && same_octets(listen_data_of(record->listen_copy), data);
    });
}

std::int32_t npi_keepcnt() {
    return static_cast<std::int32_t>(snpi_module_list.size());
}

void reset_registry() {
    token_counter = 0;
}

}  // namespace kesta::nlmap
