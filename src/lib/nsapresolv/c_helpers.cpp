#include "lib/nsapresolv/c_helpers.h"

#include <cstring>

#include "lib/nsapresolv/nsap_text.h"

extern "C" {

__attribute__((visibility("default"))) int str2nsap(char* out, const char* text) {
    auto digits = kesta::nsap::nsap_digits(text ? text : "");
    if (!digits) return -1;
    std::memcpy(out, digits->c_str(), digits->size() + 1);
    return 0;
}

__attribute__((visibility("default"))) int tsap2net(unsigned char* out, const char* digits, const char* tsel) {
    auto address = kesta::nsap::transport_address(digits ? digits : "", tsel ? tsel : "");
    if (!address) return -1;
    std::memcpy(out, address->data(), address->size());
    return static_cast<int>(address->size());
}

}  // extern "C"
