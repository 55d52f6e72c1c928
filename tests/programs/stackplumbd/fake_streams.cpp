/*
 * Plays the providers behind the daemon's streams, entirely in memory. A put records what was sent
 * and hands the control part to the responder registered for the stream's node path; the responder
 * decodes the request and calls answer(), which queues a reply on that stream, so the reply is
 * already waiting when put returns. get takes replies from the front of that queue and splits one
 * whose control part is larger than the caller's room. A closed stream keeps its entry in the map,
 * so tests can inspect it afterwards.
 */
#include "fake_streams.h"

#include <cerrno>

#include "messages/dlpi.h"
#include "messages/npi.h"
#include "messages/prelink_block.h"
#include "messages/tpi.h"
#include "programs/stackplumbd/operator_channel.h"

namespace kesta::plumb::test {
namespace {

// Reads the leading 32-bit word, by which the three provider responders below tell requests apart;
// the operator channel goes by the event in its header instead.
std::int32_t primitive(OctetSpan control) {
    return read_padded_record<sbe32>(control).value();
}

// The answer starts as a copy of the request, so fields not set here go back as they came. An
// event without a case gets no answer.
void operator_channel(FakeStreams& fake, int stream, OctetSpan control) {
    auto request = read_padded_record<OperatorMessage>(control);
    OperatorMessage answer = request;
    switch (request.header.Event.value()) {
    case operator_event::registration:
        answer.header.Event = operator_event::registration_confirm;
        return fake.answer(stream, to_octets(octets_of(answer)));
    case operator_event::started_query:
        answer.header.Event = operator_event::started_answer;
        answer.word6 = fake.engine_started ? 1 : 0;
        return fake.answer(stream, to_octets(octets_of(answer)));
    case operator_event::text:
        // A refusal takes the place of the whole answer: it goes out at high priority and returns
        // before the extra answers are queued.
        if (fake.text_error) {
            opi::MessageHeader error;
            error.Type = OPI_MSG_OSIPI | OPI_MSG_EVENT;
            error.Event = OPI_ERR;
            error.Pi1 = *fake.text_error;
            error.Pi2 = operator_event::text;
            return fake.answer(stream, to_octets(octets_of(error)), std::nullopt, true);
        }
        answer.header.Event = 0x8266;
        fake.answer(stream, to_octets(octets_of(answer)), fake.text_answer);
        // The further answers repeat the control part but carry no data.
        for (int more = 0; more < fake.extra_text_answers; ++more) fake.answer(stream, to_octets(octets_of(answer)));
        return;
    }
}

void tcp(FakeStreams& fake, int stream, OctetSpan control) {
    if (primitive(control) == tpi::T_INFO_REQ) {
        tpi::TInfoAck ack;
        ack.TIDU_size = static_cast<std::int32_t>(fake.tidu_size);
        return fake.answer(stream, to_octets(octets_of(ack)), std::nullopt, true);
    }
    if (primitive(control) == tpi::T_BIND_REQ) {
        tpi::TBindAck ack;
        ack.ADDR_length = sizeof(tpi::InetAddress);
        ack.ADDR_offset = sizeof ack;
        ack.CONIND_number = read_padded_record<tpi::TBindReq>(control).CONIND_number;
        tpi::InetAddress bound;
        // The port comes from bound_port, not from the request, so a test can make the provider
        // report another port than the one asked for.
        bound.port = fake.bound_port;
        Octets answer = to_octets(octets_of(ack));
        append(answer, octets_of(bound));
        fake.answer(stream, answer, std::nullopt, true);
    }
}

void dlpi_provider(FakeStreams& fake, int stream, OctetSpan control) {
    if (primitive(control) == dlpi::DL_BIND_REQ) {
        dlpi::DlBindAck ack;
        ack.dl_sap = read_padded_record<dlpi::DlBindReq>(control).dl_sap;
        // The bound address is the MAC address plus the low octet of the SAP: 08002B112233 with
        // SAP 0xFE gives seven octets ending in FE.
        Octets address = fake.mac_address;
        address.push_back(static_cast<std::uint8_t>(ack.dl_sap.value()));
        ack.dl_addr_length = static_cast<std::uint32_t>(address.size());
        ack.dl_addr_offset = sizeof ack;
        Octets answer = to_octets(octets_of(ack));
        append(answer, address);
        return fake.answer(stream, answer, std::nullopt, true);
    }
    // Whatever is not a bind is acknowledged as done, with the request's own primitive in the
    // acknowledgement.
    dlpi::DlOkAck ok;
    ok.dl_correct_primitive = primitive(control);
    fake.answer(stream, to_octets(octets_of(ok)), std::nullopt, true);
}

void x25(FakeStreams& fake, int stream, OctetSpan control) {
    if (primitive(control) == npi::N_BIND_REQ) {
        npi::NBindAck ack;
        auto request = read_padded_record<npi::NBindReq>(control);
        ack.CONIND_number = request.CONIND_number;
        ack.TOKEN_value = 0x77;
        // The bound address follows, as the provider answers it.
        auto address = control.subspan(std::min(control.size(), sizeof request));
        // A 22-octet request, 20 fixed octets and the address 1234, gives length 2. A request
        // without an address gives length 0, as the min keeps subspan within the message.
        ack.ADDR_length = static_cast<std::int32_t>(address.size());
        ack.ADDR_offset = sizeof ack;
        Octets answer = to_octets(octets_of(ack));
        append(answer, address);
        return fake.answer(stream, answer, std::nullopt, true);
    }
    if (primitive(control) == npi::N_INFO_REQ) {
        npi::NInfoAck ack;
        ack.NSDU_size = 1024;
        ack.NIDU_size = 1024;
        fake.answer(stream, to_octets(octets_of(ack)), std::nullopt, true);
    }
}

}  // namespace

FakeStreams::FakeStreams() {
    responders["/dev/stackmux0"] = operator_channel;
    responders["/dev/tcp"] = tcp;
    responders["/dev/llc"] = dlpi_provider;
    responders["/dev/eth"] = dlpi_provider;
    responders["/dev/x25"] = x25;
}

int FakeStreams::open(const std::string& path) {
    if (missing.contains(path)) {
        errno = ENXIO;
        return -1;
    }
    // A number is used up only by a successful open and is not given out again, so two opens of
    // one node have separate entries.
    streams[next_].path = path;
    if (auto modules = modules_at_open.find(path); modules != modules_at_open.end())
        streams[next_].pushed = modules->second;
    return next_++;
}

int FakeStreams::close(int stream) {
    streams.at(stream).open = false;
    return 0;
}

int FakeStreams::put(int stream, std::optional<OctetSpan> control, std::optional<OctetSpan> data, bool high_priority) {
    auto& fake = streams.at(stream);
    if (!fake.open) {
        errno = EBADF;
        return -1;
    }
    // A missing control part is recorded as an empty one, which keeps controls and high_priority
    // at the same index for each put.
    fake.controls.push_back(control ? to_octets(*control) : Octets{});
    fake.high_priority.push_back(high_priority);
    // The last octet, the text's NUL, is left off. Empty data is passed over first, because its
    // size minus one would wrap around.
    if (data && !data->empty()) texts.emplace_back(as_text(data->first(data->size() - 1)));
    if (auto responder = responders.find(fake.path); responder != responders.end() && control)
        responder->second(*this, stream, *control);
    return 0;
}

ReceivedMessage FakeStreams::get(int stream, int control_room, int data_room, bool) {
    auto& fake = streams.at(stream);
    if (!fake.open || fake.answers.empty()) {
        errno = fake.open ? EAGAIN : EBADF;
        return {};
    }
    auto message = std::move(fake.answers.front());
    fake.answers.pop_front();
    if (message.control && static_cast<int>(message.control->size()) > control_room) {
        // As getmsg does, the rest of the control part waits for the next read.
        auto room = static_cast<std::size_t>(std::max(control_room, 0));
        // With a 20-octet control part and room for 8, the caller gets 8 octets and the
        // more_control_left flag, and the other 12 go back to the front of the queue. The data
        // part stays with the first piece.
        ReceivedMessage rest;
        rest.result = 0;
        rest.control = Octets(message.control->begin() + static_cast<std::ptrdiff_t>(room), message.control->end());
        rest.high_priority = message.high_priority;
        fake.answers.push_front(std::move(rest));
        message.control->resize(room);
        message.result |= more_control_left;
    }
    // A negative data room discards the data part; it is not kept for a later read.
    if (data_room < 0) message.data.reset();
    return message;
}

int FakeStreams::push(int stream, const std::string& module) {
    streams.at(stream).pushed.push_back(module);
    return 0;
}

int FakeStreams::pop(int stream) {
    auto& pushed = streams.at(stream).pushed;
    if (pushed.empty()) {
        errno = EINVAL;
        return -1;
    }
    pushed.pop_back();
    return 0;
}

int FakeStreams::find(int stream, const std::string& module) {
    auto& pushed = streams.at(stream).pushed;
    return std::ranges::find(pushed, module) != pushed.end() ? 1 : 0;
}

int FakeStreams::link(int upper, int lower) {
    links.emplace_back(upper, lower);
    return static_cast<int>(links.size());
}

int FakeStreams::control(int stream, int command, int, Octets& data) {
    // Recorded before the refusal below, so a refused request still shows in ioctls.
    ioctls.push_back({stream, command, data});
    if (command == static_cast<int>(messages::ALLOC_MOD) && refuse_alloc) {
        errno = 122;
        return -1;
    }
    return 0;
}

std::optional<std::vector<LoadedModule>> FakeStreams::modules() {
    return loaded;
}

int FakeStreams::unload(const std::string& name) {
    unloaded.push_back(name);
    return 0;
}

void FakeStreams::answer(int stream, std::optional<Octets> control, std::optional<Octets> data, bool high_priority) {
    ReceivedMessage message;
    message.result = 0;
    message.control = std::move(control);
    message.data = std::move(data);
    message.high_priority = high_priority;
    streams.at(stream).answers.push_back(std::move(message));
}

std::vector<int> FakeStreams::opened(const std::string& path) const {
    std::vector<int> found;
    // The map is ordered by stream number and numbers grow with each open, which gives the order
    // of the opens.
    for (const auto& [stream, fake] : streams)
        if (fake.path == path) found.push_back(stream);
    return found;
}

}  // namespace kesta::plumb::test
