// Feeds arbitrary TCP data to the class 0 receiver. The first octet chooses the phase, the settings, whether the
// engine reads slowly and whether the receiver is told of the pieces still to come; the rest arrives in pieces whose
// sizes the data itself gives. Whatever arrives, each TSDU
// delivered fits what was received, and a refused connection holds nothing.
#include <cstdlib>

#include "modules/stackmux/access/rfc1006/class0_receiver.h"

namespace {

using namespace kesta;
using namespace kesta::rfc1006;

class FuzzHost : public Class0Host {
public:
    bool has_channel() const override { return channel; }
    std::optional<int> find_called(OctetSpan tsel) override {
        if (tsel.size() == 1 && tsel[0] == 'b') return 354;
        return std::nullopt;
    }
    bool open_channel(int) override {
        channel = true;
        return true;
    }
    int context_number() const override { return 1; }
    std::string channel_label() const override { return "chan#0x1/sap#354"; }
    void log(std::string_view) override {}

    bool channel = false;
};

void check(bool condition) {
    if (!condition) std::abort();
}

void carry_out(FuzzHost& host, const Class0Events& events, std::size_t received, const Class0Receiver& receiver) {
    for (const Class0Event& event : events) {
        if (const auto* data = std::get_if<event::DataIndication>(&event)) check(data->data.size() <= received);
        if (const auto* indication = std::get_if<event::ConnectIndication>(&event)) {
            check(indication->user_data.size() <= 32 && indication->calling_tsel.size() <= 32);
        }
        if (std::holds_alternative<event::DisconnectIndication>(event)) host.channel = false;
    }
    if (receiver.phase() == Class0Phase::closed) check(receiver.pending() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    const Class0Settings settings{(choice & 0x04) != 0, (choice & 0x08) != 0};
    FuzzHost host;
    Class0Receiver receiver{settings, host};
    switch (choice & 0x03) {
    case 0: receiver.await_cr(); break;
    case 1: receiver.await_cc(2048); break;
    case 2:
        receiver.await_cr();
        host.channel = true;
        break;
    default: break;
    }
    const bool slow_reader = (choice & 0x10) != 0;
    const bool tells_what_is_in_hand = (choice & 0x20) != 0;

    OctetSpan rest{data + 1, size - 1};
    std::size_t received = 0;
    while (!rest.empty()) {
        const std::size_t piece = std::min<std::size_t>(rest.size(), 1 + rest[0] % 64);
        const OctetSpan next = rest.first(piece);
        const bool more_in_hand = tells_what_is_in_hand && rest.size() > piece;
        auto events = receiver.receive(next, more_in_hand);
        if (!events) {
            carry_out(host, receiver.ready(tells_what_is_in_hand), received, receiver);
            continue;
        }
        received += next.size();
        carry_out(host, *events, received, receiver);
        if (receiver.phase() == Class0Phase::owing_cc) receiver.accept();
        if (!slow_reader && !receiver.is_ready()) carry_out(host, receiver.ready(), received, receiver);
        rest = rest.subspan(piece);
    }
    return 0;
}
