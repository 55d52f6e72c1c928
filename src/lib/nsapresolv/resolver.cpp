#include "lib/nsapresolv/resolver.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/octet_reader.h"
#include "lib/nsapresolv/name_files.h"
#include "lib/nsapresolv/nsap_text.h"

namespace kesta::nsap {
namespace {

/// The node name, taken once per process (by whichever thread asks first); nothing when the system cannot tell it.
const std::optional<std::string>& node_name() {
    static const std::optional<std::string> name = []() -> std::optional<std::string> {
        utsname names{};
        if (uname(&names) != 0) return std::nullopt;
        return names.nodename;
    }();
    return name;
}

bool this_host(std::string_view host, std::string_view node) {
    return host == HOST_SELF || host == HOST_SELF_CONNECT || host == HOST_ANY || host == node;
}

char* copy(std::string_view text) {
    auto* copied = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copied) return nullptr;
    std::memcpy(copied, text.data(), text.size());
    copied[text.size()] = '\0';
    return copied;
}

std::optional<int> digit(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    return std::nullopt;
}

/// Reads two hexadecimal digits of a universal address.
std::optional<std::uint8_t> hex_octet(std::string_view text, std::size_t& at) {
    if (at + 2 > text.size()) return std::nullopt;
    auto high = digit(text[at]), low = digit(text[at + 1]);
    if (!high || !low) return std::nullopt;
    at += 2;
    return static_cast<std::uint8_t>(*high << 4 | *low);
}

}  // namespace

nd_addrlist* getbyname(const netconfig* config, const nd_hostserv* service, int& error) {
    const auto& node = node_name();
    if (!node) {
        error = ND_NOMEM;
        return nullptr;
    }
    std::string_view host = service && service->h_host ? service->h_host : "";
    if (!service || host == HOST_BROADCAST) {
        error = ND_NOHOST;
        return nullptr;
    }
    auto text = nsap_of_host(hosts_file(config->nc_netid), this_host(host, *node) ? std::string_view{*node} : host);
    if (!text) {
        error = ND_NOHOST;
        return nullptr;
    }
    auto digits = nsap_digits(*text);
    if (!digits) {
        error = ND_BADNSAP;
        return nullptr;
    }
    std::string tsel;
    if (service->h_serv && *service->h_serv) {
        auto found = search_service(services_file(config->nc_netid), service->h_serv, true);
        if (!found) {
            error = ND_NOSERV;
            return nullptr;
        }
        tsel = *found;
    }
    auto address = transport_address(*digits, tsel);
    if (!address) {
        error = tsel.size() > most_octets ? ND_NOSERV : ND_NOHOST;
        return nullptr;
    }
    auto* list = static_cast<nd_addrlist*>(std::calloc(1, sizeof(nd_addrlist)));
    auto* buffer = static_cast<netbuf*>(std::calloc(1, sizeof(netbuf)));
    auto* octets = static_cast<char*>(std::malloc(address->size()));
    if (!list || !buffer || !octets) {
        std::free(list);
        std::free(buffer);
        std::free(octets);
        error = ND_NOMEM;
        return nullptr;
    }
    std::memcpy(octets, address->data(), address->size());
    *buffer = {static_cast<unsigned>(address->size()), static_cast<unsigned>(address->size()), octets};
    *list = {1, buffer};
    error = ND_OK;
    return list;
}

nd_hostservlist* getbyaddr(const netconfig* config, const netbuf* address, int& error) {
    std::string text;
    if (address && address->buf) {
        std::string_view bytes{address->buf, address->len};
        text = bytes.substr(0, bytes.find('\0'));
    }
    std::size_t start = text.find_first_not_of('.');
    std::string_view rest = start == std::string::npos ? std::string_view{} : std::string_view{text}.substr(start);
    std::size_t dot = rest.find('.');
    std::string_view nsap = rest.substr(0, dot);
    std::string_view tsel;
    if (dot != std::string_view::npos) {
        tsel = rest.substr(dot + 1);
        tsel = tsel.substr(0, tsel.find_first_of(" \t\n"));
    }
    auto hosts = nsap.empty() ? std::nullopt : hosts_of_nsap(hosts_file(config->nc_netid), nsap);
    if (!hosts) {
        error = ND_NOHOST;
        return nullptr;
    }
    auto service = tsel.empty() ? std::nullopt : search_service(services_file(config->nc_netid), tsel, false);
    if (!service) {
        error = ND_NOSERV;
        return nullptr;
    }
    auto* list = static_cast<nd_hostservlist*>(std::calloc(1, sizeof(nd_hostservlist)));
    auto* entries = static_cast<nd_hostserv*>(std::calloc(hosts->size(), sizeof(nd_hostserv)));
    bool complete = list && entries;
    for (std::size_t i = 0; complete && i < hosts->size(); ++i) {
        entries[i] = {copy((*hosts)[i]), copy(*service)};
        complete = entries[i].h_host && entries[i].h_serv;
    }
    if (!complete) {
        for (std::size_t i = 0; entries && i < hosts->size(); ++i) {
            std::free(entries[i].h_host);
            std::free(entries[i].h_serv);
        }
        std::free(entries);
        std::free(list);
        error = ND_NOMEM;
        return nullptr;
    }
    *list = {static_cast<int>(hosts->size()), entries};
    error = ND_OK;
    return list;
}

char* taddr2uaddr(const netbuf* address, int& error) {
    std::size_t length = address ? address->len : 0;
    auto* text = static_cast<char*>(std::malloc(2 * length + 1));
    if (!text) {
        error = ND_NOMEM;
        return nullptr;
    }
    constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
        auto octet = static_cast<unsigned char>(address->buf[i]);
        text[2 * i] = digits[octet >> 4];
        text[2 * i + 1] = digits[octet & 0x0F];
    }
    text[2 * length] = '\0';
    return text;
}

netbuf* uaddr2taddr(const char* universal, int& error) {
    std::string_view text = universal ? universal : "";
    Octets address;
    std::size_t at = 0;
    // The two length fields are the text's word: each must be followed by as many octets as it claims.
    for (int part = 0; part < 2; ++part) {
        auto length = hex_octet(text, at);
        if (!length) return nullptr;
        address.push_back(*length);
        for (int i = 0; i < *length; ++i) {
            auto octet = hex_octet(text, at);
            if (!octet) return nullptr;
            address.push_back(*octet);
        }
    }
    auto* buffer = static_cast<netbuf*>(std::calloc(1, sizeof(netbuf)));
    auto* octets = static_cast<char*>(std::malloc(text.size() + 1));
    if (!buffer || !octets) {
        std::free(buffer);
        std::free(octets);
        error = ND_NOMEM;
        return nullptr;
    }
    std::memcpy(octets, address.data(), address.size());
    octets[address.size()] = '\0';
    *buffer = {static_cast<unsigned>(address.size()), static_cast<unsigned>(address.size()), octets};
    return buffer;
}

int options(int option, char* argument, int& error) {
    if (option != ND_MERGEADDR) {
        error = ND_NOCTRL;
        return -1;
    }
    auto* merge = reinterpret_cast<nd_mergearg*>(argument);
    if (!merge || !merge->s_uaddr) return -1;
    merge->m_uaddr = copy(merge->s_uaddr);
    return merge->m_uaddr ? 0 : -1;
}

}  // namespace kesta::nsap
