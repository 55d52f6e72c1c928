#include "lib/nsapresolv/name_files.h"

#include <cstdio>
#include <cstring>

#include "base/root.h"

namespace kesta::nsap {
namespace {

constexpr std::size_t line_room = 1024;
constexpr const char* separators = " \t\n";

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(separators, at)) != std::string_view::npos) {
        std::size_t end = line.find_first_of(separators, at);
        words.push_back(line.substr(at, end - at));
        if (end == std::string_view::npos) break;
        at = end;
    }
    return words;
}

}  // namespace

std::string hosts_file(std::string_view netid) {
    return rooted("/etc/net/" + std::string{netid} + "/hosts");
}

std::string services_file(std::string_view netid) {
    return rooted("/etc/net/" + std::string{netid} + "/services");
}

std::optional<std::vector<std::pair<std::string, std::string>>> word_pairs(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> pairs;
    char line[line_room];
    while (std::fgets(line, sizeof line, file)) {
        auto words = words_of(line);
        if (words.size() < 2 || words[0].starts_with('#')) continue;
        pairs.emplace_back(words[0], words[1]);
    }
    std::fclose(file);
    return pairs;
}

std::optional<std::string> nsap_of_host(const std::string& path, std::string_view host) {
    auto pairs = word_pairs(path);
    if (!pairs) return std::nullopt;
    for (const auto& [nsap, name] : *pairs)
        if (name == host) return nsap;
    return std::nullopt;
}

std::optional<std::vector<std::string>> hosts_of_nsap(const std::string& path, std::string_view nsap) {
    auto pairs = word_pairs(path);
    if (!pairs) return std::nullopt;
    std::vector<std::string> hosts;
    for (const auto& [text, name] : *pairs)
        if (text == nsap) hosts.push_back(name);
    if (hosts.empty()) return std::nullopt;
    return hosts;
}

std::optional<std::string> search_service(const std::string& path, std::string_view key, bool by_name) {
    auto pairs = word_pairs(path);
    if (!pairs) return std::nullopt;
    for (const auto& [service, tsel] : *pairs) {
        if (by_name && service == key) return tsel;
        if (!by_name && tsel == key) return service;
    }
    return std::nullopt;
}

}  // namespace kesta::nsap
