// The plug-in's readers of texts over any octets: NSAP texts, the addresses they make, universal addresses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/nsapresolv/nsap_text.h"
#include "lib/nsapresolv/resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (auto digits = kesta::nsap::nsap_digits(text)) kesta::nsap::transport_address(*digits, text.substr(0, size / 2));
    int error = 0;
    std::string universal = text.substr(0, text.find('\0'));
    if (netbuf* address = kesta::nsap::uaddr2taddr(universal.c_str(), error)) {
        std::free(address->buf);
        std::free(address);
    }
    return 0;
}
