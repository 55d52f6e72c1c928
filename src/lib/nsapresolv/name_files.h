// The hosts and services files of a provider, in its directory under /etc/net: a line's first two words, white
// space between them, '#' beginning a comment line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::nsap {

/// "/etc/net/<netid>/hosts" and ".../services", as real paths.
std::string hosts_file(std::string_view netid);
std::string services_file(std::string_view netid);

/// The first two words of each line that has them and is no comment; nothing when the file does not open.
/// A line longer than 1023 characters is read on as a further line.
std::optional<std::vector<std::pair<std::string, std::string>>> word_pairs(const std::string& path);

/// `searchhost` by name: the NSAP text of the first line of `host`.
std::optional<std::string> nsap_of_host(const std::string& path, std::string_view host);
/// `searchhost` by NSAP: the host of every line whose NSAP text is `nsap`, as written, in file order.
std::optional<std::vector<std::string>> hosts_of_nsap(const std::string& path, std::string_view nsap);
/// `searchserv`: the other word of the first line whose first (`by_name`) or second word is `key`.
std::optional<std::string> search_service(const std::string& path, std::string_view key, bool by_name);

}  // namespace kesta::nsap
