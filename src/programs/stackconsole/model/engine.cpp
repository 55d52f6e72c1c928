#include "programs/stackconsole/model/engine.h"

#include <fcntl.h>
#include <kesta/streams.h>

#include <cstdio>

#include "base/endian.h"
#include "programs/stackconsole/model/conversions.h"
#include "programs/stackconsole/model/errors.h"
#include "programs/stackconsole/model/startup.h"

namespace kesta::console {
namespace {

/// The driver's query of its compatibility mode.
constexpr int compatibility_query = 300;
constexpr int clnp_sap = 130;
constexpr int cons_sap = 30;

[[noreturn]] void engine_failure() {
    throw ConsoleError(error_code::generic, ErrorClass::engine);
}

bool compatibility_mode() {
    int stream = str_open(std::string{cmd::engine_device}.c_str(), O_RDWR);
    if (stream < 0) {
        std::fputs("cannot open stackmux device\n", stdout);
        end_console(1);
    }
    be32 word{0};
    strioctl request{compatibility_query, -1, sizeof word, reinterpret_cast<char*>(&word)};
    int result = str_ioctl(stream, I_STR, &request);
    str_close(stream);
    if (result < 0) {
        std::fputs("Error : cannot send ioctl\n", stdout);
        end_console(1);
    }
    return word.value() == 1;
}

AddressSlot suffix_of(cmd::ConnectionContext& ctx, int sap) {
    std::array<cmd::sap_record, 1> record{};
    int count = 0;
    if (cmd::sap_show(ctx, record, sap, sap, cmd::sap_show_mode::range_single, count) != 0) engine_failure();
    std::size_t length = std::min<std::size_t>(record[0].selector[0], record[0].selector.size() - 1);
    return {false, hex_to_ascii(OctetSpan{record[0].selector}.subspan(1, length))};
}

bool set_suffix(cmd::ConnectionContext& ctx, int sap, const AddressSlot& address) {
    return cmd::sap_suf(ctx, sap, address.operator_form()) == 0;
}

}  // namespace

Attachment attach_engine(cmd::ConnectionContext& ctx, Configuration& configuration) {
    if (cmd::kesta_init(cmd::transport_kind::device, nullptr) != 0) engine_failure();
    if (cmd::kesta_connect(std::string{cmd::engine_device}.c_str(), nullptr, &ctx, nullptr) != 0) engine_failure();
    Attachment attachment{compatibility_mode()};
    configuration.entities.load(ctx);
    return attachment;
}

void detach_engine(cmd::ConnectionContext& ctx) {
    cmd::kesta_disconnect(ctx, nullptr);
}

void read_saps(cmd::ConnectionContext& ctx, Configuration& configuration, const Attachment& attachment) {
    configuration.saps = SapModel{};
    if (attachment.compatibility_mode) configuration.saps.enter_compatibility_mode();
    configuration.saps.read_engine(ctx);
}

void read_addresses(cmd::ConnectionContext& ctx, Configuration& configuration) {
    auto& addresses = configuration.addresses;
    addresses.clnp = suffix_of(ctx, clnp_sap);
    addresses.cons = suffix_of(ctx, cons_sap);
    const auto& title = configuration.entities.by_number(41).title;
    std::size_t length = std::min<std::size_t>(title[0], title.size() - 1);
    addresses.net_in_use = {false, hex_to_ascii(OctetSpan{title}.subspan(1, length))};
    addresses.net_to_write = addresses.net_in_use;
}

bool set_clnp_nsap(cmd::ConnectionContext& ctx, Configuration& configuration, AddressSlot address) {
    if (!set_suffix(ctx, clnp_sap, address)) return false;
    configuration.addresses.clnp = std::move(address);
    return true;
}

bool set_cons_nsap(cmd::ConnectionContext& ctx, Configuration& configuration, AddressSlot address) {
    if (!set_suffix(ctx, cons_sap, address)) return false;
    configuration.addresses.cons = std::move(address);
    return true;
}

}  // namespace kesta::console
