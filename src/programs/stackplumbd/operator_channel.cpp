#include "programs/stackplumbd/operator_channel.h"

#include <fmt/format.h>

#include "base/octet_reader.h"

namespace kesta::plumb {
namespace {

constexpr int answer_room = 1024;

// The engine's report records (an 8-octet header, then items up to a zero octet) as far as a refusal shows.
constexpr std::size_t record_header_size = 8;
constexpr std::size_t record_kind_at = 3;
constexpr std::size_t record_number_at = 4;
constexpr std::size_t record_class_at = 5;
constexpr std::size_t record_code_at = 6;
constexpr std::uint8_t class_kind_mask = 0xC0;
constexpr std::uint8_t text_answer_class = 0x80;
constexpr std::uint8_t help_code = 14;
constexpr std::uint16_t help_tag = 0x8206;
constexpr std::uint8_t group_mark = 0x40;
constexpr std::uint8_t end_of_items = 0x00;

/// The engine kernel reports as kind and number 99.
constexpr std::uint8_t kernel_reporter = 99;

/// The kernel's answers that refuse a command, which leave the engine as it was, and what each means.
struct KernelRefusal {
    std::uint8_t code;
    const char* meaning;
};
constexpr KernelRefusal kernel_refusals[] = {
    {14, "the entity has no such parameter"},
    {15, "no such entity"},
    {17, "no such SAP, or one that cannot be varied"},
    {20, "no such vary request"},
    {21, "no such show request"},
    {22, "no such request"},
    {24, "no such channel"},
    {26, "no such context"},
    {33, "no such entity request"},
    {35, "not at this stage: a definition after the start, or a show before it"},
    {37, "the SAP is out of range or missing, or its selector too long"},
    {39, "the entity has no room for that title"},
    {41, "the entity cannot close a channel"},
    {46, "no such flag"},
    {48, "the value is outside the parameter's range"},
    {54, "a low threshold must lie below its high one"},
};

/// What a kernel answer refuses, or null when it is no refusal.
const char* kernel_refusal(OctetSpan header) {
    if (header[record_kind_at] != kernel_reporter || header[record_number_at] != kernel_reporter) return nullptr;
    for (const auto& refusal : kernel_refusals)
        if (refusal.code == header[record_code_at]) return refusal.meaning;
    return nullptr;
}

/// An OPI_ERR that refuses the text itself, such as one longer than the engine takes: the engine's whole answer,
/// which no answer of normal priority follows.
std::optional<std::string> interface_refusal(OctetSpan control) {
    auto header = read_record<opi::MessageHeader>(control);
    if (!header || header->Event.value() != OPI_ERR || header->Pi2.value() != operator_event::text) return std::nullopt;
    const int error = header->Pi1.value();
    if (error == OPI_E_BUFFER1_LENGTH) return fmt::format("the text is longer than the engine takes (error {})", error);
    return fmt::format("the engine took no such text (error {})", error);
}

/// The help text of one record's items, or empty when the items end early.
std::optional<std::string> help_items(OctetReader& in) {
    std::string help;
    for (;;) {
        auto first = in.u8();
        if (!first) return std::nullopt;
        if (*first == end_of_items) return help;
        if (*first == group_mark) continue;
        auto second = in.u8();
        auto length = in.u8();
        if (!second || !length) return std::nullopt;
        auto value = in.take(*length);
        if (!value) return std::nullopt;
        if ((*first << 8 | *second) == help_tag) {
            auto text = as_text(*value);
            help += text.substr(0, text.find('\0'));
        }
    }
}

}  // namespace

std::optional<std::string> refusal_in(OctetSpan records) {
    OctetReader in{records};
    while (in.remaining() >= record_header_size) {
        auto header = in.take(record_header_size);
        auto help = help_items(in);
        if (!header || !help) return std::nullopt;
        bool text_answer = ((*header)[record_class_at] & class_kind_mask) == text_answer_class;
        if (!text_answer) continue;
        // The echo answers "no route" with code 14 too, and no help text: that is an answer, not a refusal.
        if ((*header)[record_code_at] == help_code && !help->empty()) return help;
        if (const char* meaning = kernel_refusal(*header))
            return fmt::format("{} (answer {})", meaning, (*header)[record_code_at]);
    }
    return std::nullopt;
}

OperatorMessage operator_message(std::uint16_t event) {
    OperatorMessage message;
    message.header.Type = OPI_MSG_OSIPI | OPI_MSG_EVENT;
    message.header.Event = event;
    return message;
}

void OperatorChannel::put(int stream, const OperatorMessage& message, std::optional<OctetSpan> data) {
    if (plumbing_.streams.put(stream, octets_of(message), data) < 0)
        plumbing_.fail("stackplumbd: Failed to send command");
}

void OperatorChannel::register_on(DeviceEntry& entry) {
    plumbing_.verbose("operinit called\n");
    auto registration = operator_message(operator_event::registration);
    registration.header.Pi1 = OPI_VERSION;
    registration.header.Pi2 = OPI_OPTION;
    registration.word6 = 0;       // mode mask
    registration.word7 = 0x0100;  // mode
    put(entry.stream, registration, std::nullopt);

    auto answer = plumbing_.streams.get(entry.stream, answer_room, -1);
    if (answer.result < 0) plumbing_.fail("stackplumbd: Failed to get response");
    auto header = answer.control ? read_record<opi::MessageHeader>(*answer.control) : std::nullopt;
    auto event = header ? header->Event.value() : 0;
    if (event == operator_event::registration_confirm) return plumbing_.verbose("Registration confirm\n");
    if (event == operator_event::registration_refuse) plumbing_.verbose("Registration refuse\n");
    plumbing_.fail("stackplumbd: Registration failed");
}

DeviceEntry& OperatorChannel::open_device(const std::string& device) {
    auto* entry = plumbing_.devices.find(device);
    if (!entry) plumbing_.fail(fmt::format("stackplumbd: Can't find device {}", device));
    if (entry->stream < 0)
        plumbing_.fail(fmt::format("stackplumbd: ERROR: The device {} is closed and/or linked!", device));
    // A device of another type is refused before anything is sent on it: asked whether the engine runs, it would
    // give an answer that reads as an unreachable engine.
    if (entry->type != config::DeviceType::oper)
        plumbing_.fail("stackplumbd: ERROR: Command not sent to an oper device");
    return *entry;
}

bool OperatorChannel::engine_started(const std::string& device) {
    auto& entry = open_device(device);
    put(entry.stream, operator_message(operator_event::started_query), std::nullopt);

    auto answer = plumbing_.streams.get(entry.stream, answer_room, answer_room);
    if (answer.result < 0) plumbing_.fail("stackplumbd: Failed to get response");
    auto header = answer.control ? read_padded_record<OperatorMessage>(*answer.control) : OperatorMessage{};
    auto event = header.header.Event.value();
    bool whole = answer.control && answer.control->size() >= sizeof(OperatorMessage);
    if (whole && event == operator_event::started_answer) return header.word6.value() != 0;
    int length = answer.control ? static_cast<int>(answer.control->size()) : -1;
    plumbing_.log.error(fmt::format("stackplumbd: kestaxd: cntrl.len:{} event:{:x}", length, event));
    plumbing_.fail(fmt::format("stackplumbd: kestaxd : Fatal Error, Cannot reach kestax, evt={:x}", event));
}

void OperatorChannel::send(const std::string& text, const std::string& device, config::OperatorText kind) {
    if (!started_) started_ = engine_started(device);
    if (*started_ && kind == config::OperatorText::initial) return;

    auto& entry = open_device(device);
    Octets command = to_octets(as_octets(text));
    command.push_back(0);
    put(entry.stream, operator_message(operator_event::text), command);
    read_answers(entry.stream, text);
}

/// Reads up to the first answer of normal priority, then whatever else the engine answered, and logs a refusal.
void OperatorChannel::read_answers(int stream, const std::string& text) {
    std::optional<std::string> refusal;
    bool answered = false;
    while (!answered || plumbing_.streams.pending(stream)) {
        auto answer = plumbing_.streams.get(stream, answer_room, answer_room);
        if (answer.result < 0) plumbing_.fail("stackplumbd: Failed to get response");
        if (auto refused = answer.control ? interface_refusal(*answer.control) : std::nullopt) {
            refusal = std::move(refused);
            answered = true;
            continue;
        }
        if (!refusal && answer.data) refusal = refusal_in(*answer.data);
        // The rest of a long answer comes with the next read.
        if (answer.result & more_data_left) continue;
        answered = answered || !answer.high_priority;
    }
    if (refusal) {
        plumbing_.position();
        plumbing_.log.error(fmt::format("stackplumbd: The engine refused \"{}\": {}", text, *refusal));
    }
}

}  // namespace kesta::plumb
