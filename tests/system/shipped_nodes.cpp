/*
 * Builds configuration text for test nodes: host settings with loopback ports, and stack files
 * made by reading a shipped file and replacing its literal addresses. The replacements match exact
 * text, so a literal that the shipped file no longer contains is left alone without an error.
 */
#include "shipped_nodes.h"

#include "base/files.h"
#include "platform/drivers/tpi_fixture/tpi_fixture.h"

namespace kesta::test {
namespace {

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a `to` that contains `from` is not expanded
    // again. `from` must not be empty: it would match at every position and the loop would not
    // end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string shipped_file(const std::string& name) {
    return read_file(source_path("etc/DARIvave/stackplumb/" + name)).value_or("");
}

std::string tcp_settings(std::uint16_t port) {
    return "[tcp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(port) + "\n";
}

}  // namespace

// Delegates so that one free port number reaches both the settings and the `port` member.
ShippedNode::ShippedNode() : ShippedNode(free_port()) {}

ShippedNode::ShippedNode(std::uint16_t port)
    : StackNode(tcp_settings(port), shipped_file("stackplumbd.conf")), port(port) {}

std::string loopback_tcp_settings() {
    return tcp_settings(free_port());
}

std::string lan_node(const std::string& interface, int ppa, const std::string& nsap,
                     const std::vector<std::string>& settings, const std::string& file) {
    std::string text = shipped_file(file);
    replace_all(text, "49000102000000000101", nsap);
    replace_all(text, "macdev \"eth\" ppa 0", "macdev \"" + interface + "\" ppa " + std::to_string(ppa));
    std::string commands;
    for (const std::string& command : settings) commands += "sendoper \"" + command + "\" on opdv\n";
    // The commands go in before the last "close opdv", while that stream is still open, in the
    // order given. Without that text `rfind` gives `npos` and `insert` throws `std::out_of_range`,
    // as for an unreadable file, whose text is empty.
    text.insert(text.rfind("close opdv"), commands);
    return text;
}

const X25Addresses x25_shipped_own{"1111", "49000102000000000101"};
const X25Addresses x25_shipped_peer{"2222", "49000102000000000201"};

std::string x25_clnp_node(const X25Addresses& own, const X25Addresses& peer) {
    // Each address appears in the file as its digits, a DTE address's also behind its digit count; through marks,
    // so that what one replacement writes no other replaces.
    std::string text = shipped_file("x25-clnp-node.conf");
    replace_all(text, x25_shipped_own.nsap, "@own-nsap@");
    replace_all(text, x25_shipped_own.dte, "@own-dte@");
    replace_all(text, x25_shipped_peer.nsap, "@peer-nsap@");
    replace_all(text, x25_shipped_peer.dte, "@peer-dte@");
    // With own "2222" and peer "1111", replacing directly would turn 1111 into 2222 and then both
    // into 1111.
    replace_all(text, "@own-nsap@", own.nsap);
    replace_all(text, "@own-dte@", own.dte);
    replace_all(text, "@peer-nsap@", peer.nsap);
    replace_all(text, "@peer-dte@", peer.dte);
    return text;
}

std::string x25_settings(const X25Addresses& peer, std::uint16_t xot_port, std::uint16_t peer_port) {
    return loopback_tcp_settings() + "[[x25]]\nlink = 0\nlisten = \"127.0.0.1:" + std::to_string(xot_port) +
           "\"\nroutes = { \"" + peer.dte + "\" = \"127.0.0.1:" + std::to_string(peer_port) + "\" }\n";
}

}  // namespace kesta::test
