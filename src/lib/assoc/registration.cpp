#include "lib/assoc/registration.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "base/octet_reader.h"
#include "base/octet_writer.h"
#include "lib/assoc/system_calls.h"
#include "lib/assoc/trace.h"
#include "lib/assoc/trace_values.h"
#include "messages/opi_header.h"

/// The SAP numbers a registration asks for, one attempt each.
extern "C" {
KESTA_ASSOC_EXPORT extern const int SapTable[4];
const int SapTable[4] = {217, 227, 177, -1};
}

namespace kesta::assoc {

namespace {

constexpr std::uint16_t register_event = 0x4141;
constexpr std::uint16_t registered_event = 0x8243;  ///< RG_CNF; the engine refuses with RG_REF 0x8842
constexpr std::uint16_t register_version = 0x0020;
constexpr std::uint16_t register_option = 0x0001;
constexpr std::uint16_t responder_kind = 137;  ///< the endpoint may answer calls
constexpr std::uint16_t initiator_kind = 138;
constexpr std::uint32_t acse_service = 28;
constexpr std::size_t sap_offset = 16;
constexpr std::size_t answer_room = 20;
constexpr std::size_t granted_sap_offset = 12;

Octets request(long role, const CodedAddress& address) {
    Octets control;
    OctetWriter out(control);
    out.u16(opi::message_type::MSG_OSIPI | opi::message_type::MSG_EVENT)
        .u16(register_event)
        .zeros(4)
        .u16(register_version)
        .u16(register_option)
        .u16((role & AP_RESPONDER) ? responder_kind : initiator_kind)
        .zeros(2)
        .u32(0)
        .u32(acse_service)
        .zeros(4)
        .octets({address.psl.buf, static_cast<std::size_t>(address.psl.len)})
        .octets({address.sad.buf, static_cast<std::size_t>(address.sad.len)});
    return control;
}

/// With errors traced, the header of the request or answer that ended the registration.
void trace_header(const std::uint8_t* header) {
    if (!tracing(AP_TRACE_ERRORS)) return;
    std::fputs("primitive header and parms area\n", ap_trace_fp);
    print_message_header(header);
}

void fail_with_errno() {
    ap_errno = errno == EAGAIN ? AP_AGAIN : static_cast<unsigned long>(errno);
}

/// Waits until the answer is at the stream head, so that a non-blocking endpoint binds as a blocking one does.
void await_answer(int fd) {
    pollfd entry{fd, POLLIN | POLLPRI, 0};
    while (system_calls.poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace

int register_address(int fd, int* sap, long role, const CodedAddress& address) {
    CallTrace trace("ai_reg_paddr", false);
    trace.on_entry("fd = %d", fd);
    trace.on_entry("role = %d", role);
    if (tracing(AP_TRACE_INTERNAL)) print_value(ValueKind::stored_address, &address);
    Octets control = request(role, address);
    constexpr int tries = static_cast<int>(std::size(SapTable));
    // Each try's request, with its SAP number at its place.
    std::vector<Octets> requests(tries, control);
    for (int i = 0; i < tries; ++i) {
        be32 number{static_cast<std::uint32_t>(SapTable[i])};
        std::copy_n(octets_of(number).begin(), 4, requests[i].begin() + sap_offset);
    }
    std::uint16_t event = 0;
    std::uint8_t answer[answer_room] = {};
    strbuf in{static_cast<int>(answer_room), 0, reinterpret_cast<char*>(answer)};
    auto trace_try = [](int i) {
        if (tracing(AP_TRACE_INTERNAL) && tracing(AP_TRACE_ARGS))
            fmt::fprintf(ap_trace_fp, "SAP used = %d\n", SapTable[i]);
    };
    // One try: its put and the read of its answer. The result of the read; `put_failed` when the put failed.
    auto try_one = [&](int i, int& put_failed) {
        trace_try(i);
        strbuf out{static_cast<int>(requests[i].size()), static_cast<int>(requests[i].size()),
                   reinterpret_cast<char*>(requests[i].data())};
        put_failed = system_calls.putmsg(fd, &out, nullptr, 0) != 0;
        if (put_failed) return -1;
        await_answer(fd);
        std::fill(std::begin(answer), std::end(answer), 0);
        in.len = 0;
        int flags = 0;
        return system_calls.getmsg(fd, &in, nullptr, &flags);
    };
    // What try `i` came to: the registration's result, or none when the engine refused it.
    auto outcome = [&](int i, int put_failed, int rc) -> std::optional<int> {
        if (put_failed) {
            detail("putmsg failed, fd = %d, rc = %d, errno = %d", fd, -1, errno);
            fail_with_errno();
            trace_header(requests[i].data());
            return trace.fail();
        }
        if (rc != 0) {
            if (rc > 0) errno = EPROTO;
            detail("getmsg failed, fd = %d, rc = %d, errno = 0x%X", fd, rc, errno);
            fail_with_errno();
            if (rc > 0) trace_header(answer);
            return trace.fail();
        }
        OctetReader reader({answer, static_cast<std::size_t>(std::max(in.len, 0))});
        reader.skip(2);
        event = reader.u16().value_or(0);
        if (event != registered_event) return std::nullopt;
        reader.skip(granted_sap_offset - 4);
        auto granted = reader.u32();
        if (!granted) {
            detail("Bind answer of %d octets has no SAP number", in.len);
            ap_errno = library_error(0x0a);
            return trace.fail();
        }
        *sap = static_cast<int>(*granted);
        trace.on_exit("sap = %d", *sap);
        return trace.exit(0);
    };
    if (system_calls.put_chain) {
        // libstreams gives the host the tries as one request, which stops at the answer that accepts; each still
        // reaches the stream only after the answer before it, and is traced as it would be alone.
        std::vector<strbuf> parts;
        std::vector<strmsg> messages;
        for (Octets& each : requests)
            parts.push_back(
                {static_cast<int>(each.size()), static_cast<int>(each.size()), reinterpret_cast<char*>(each.data())});
        for (const strbuf& part : parts) messages.push_back({&part, nullptr});
        const be16 accepted{registered_event};
        const str_answer_test test{2, 2, reinterpret_cast<const char*>(octets_of(accepted).data())};
        int flags = 0, last = 0, put_failed = 0;
        const int rc =
            system_calls.put_chain(fd, messages.data(), tries, &test, &in, nullptr, &flags, &last, &put_failed);
        for (int i = 0; i <= last; ++i) trace_try(i);
        if (auto done = outcome(last, put_failed, rc)) return *done;
    } else {
        for (int i = 0; i < tries; ++i) {
            int put_failed = 0;
            const int rc = try_one(i, put_failed);
            if (auto done = outcome(i, put_failed, rc)) return *done;
        }
    }
    detail("Bind is rejected. Returned event = 0x%X, expecting = 0x%X", event, registered_event);
    trace_header(answer);
    ap_errno = library_error(0x0a);
    return trace.fail();
}

}  // namespace kesta::assoc
