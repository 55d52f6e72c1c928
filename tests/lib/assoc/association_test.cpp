#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "lib/assoc/connect_blocks.h"
#include "lib/assoc/endpoint.h"
#include "played_host.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using namespace assoc;

std::uint16_t field(const Octets& control, std::size_t at) {
    return static_cast<std::uint16_t>(control.at(at) << 8 | control.at(at + 1));
}

std::uint32_t word(const Octets& control, std::size_t at) {
    return static_cast<std::uint32_t>(field(control, at)) << 16 | field(control, at + 2);
}

Octets octets_of(const void* block, std::size_t size) {
    auto* bytes = static_cast<const std::uint8_t*>(block);
    return Octets(bytes, bytes + size);
}

/// Sends an interaction up: the first message with the block and the first segment, one message a segment after.
void interaction_up(PlayedHost& host, std::uint16_t event, const Octets& block, const std::vector<Octets>& segments) {
    std::size_t total = 0;
    for (const Octets& segment : segments) total += segment.size();
    const std::size_t messages = std::max<std::size_t>(segments.size(), 1);
    for (std::size_t k = 0; k < messages; ++k) {
        const Octets data = k < segments.size() ? segments[k] : Octets{};
        const std::uint16_t more = k + 1 < messages ? 0x20 : 0;
        if (k == 0)
            host.send_up(static_cast<std::uint16_t>(0x8800 | more), event, static_cast<std::uint16_t>(total), 0, block,
                         data);
        else
            host.continue_up(static_cast<std::uint16_t>(0x8000 | more), event, 0, data);
    }
}

/// An endpoint bound to s/S/T/rk6 whose called address and context name are set.
class Associating : public ::testing::Test {
protected:
    PlayedHost host;
    int fd = ap_open("/dev/stackmux", 0);
    Ecb* ecb = nullptr;
    Address local{"s", "S", "T", "rk6"};
    Address remote{"p", "ss", "ttt", "rk7"};
    unsigned char name_octets[7] = {0x06, 0x05, 0x28, 0xca, 0x22, 0x02, 0x01};
    objid_t name{};
    ap_cdata_t cdata{};
    unsigned long sptype = 0;
    int flags = 0;
    Octets room = Octets(20000);
    ap_ubuf_t in{static_cast<unsigned>(room.size()), 0, room.data()};

    void SetUp() override {
        ASSERT_EQ(ap_init_env(fd, nullptr, 0), 0);
        host.answers = {granted(217)};
        ASSERT_EQ(ap_set_env(fd, AP_BIND_PADDR, local.attribute()), 0) << ap_error();
        ASSERT_EQ(ap_set_env(fd, AP_REM_PADDR, remote.attribute()), 0) << ap_error();
        name.length = sizeof name_octets;
        std::memcpy(name.b.short_buf, name_octets, sizeof name_octets);
        ASSERT_EQ(ap_set_env(fd, AP_CNTX_NAME, reinterpret_cast<unsigned long>(&name)), 0) << ap_error();
        ecb = lookup(fd);
        host.put.clear();
    }

    long state() const { return ecb->env.ap_state; }
    int receive() { return ap_rcv(fd, &sptype, &cdata, &in, &flags); }
    Octets received() const { return Octets(room.begin(), room.begin() + in.len); }

    void set_title(unsigned long attribute, std::vector<std::uint8_t> ber) {
        any_t value{static_cast<int>(ber.size()), ber.data()};
        ASSERT_EQ(ap_set_env(fd, attribute, reinterpret_cast<unsigned long>(&value)), 0) << ap_error();
    }

    /// AP_PCDL with one context, 1, besides ACSE's.
    void set_context_list() {
        objid_t abstract{}, transfer{};
        const std::uint8_t abstract_octets[] = {0x06, 0x03, 0x28, 0xca, 0x22};
        const std::uint8_t transfer_octets[] = {0x06, 0x02, 0x51, 0x01};
        abstract.length = sizeof abstract_octets;
        std::memcpy(abstract.b.short_buf, abstract_octets, sizeof abstract_octets);
        transfer.length = sizeof transfer_octets;
        std::memcpy(transfer.b.short_buf, transfer_octets, sizeof transfer_octets);
        objid_t* transfers[] = {&transfer};
        ap_cdl_item_t item{1, &abstract, 1, transfers};
        ap_cdl_t list{1, &item};
        ASSERT_EQ(ap_set_env(fd, AP_PCDL, reinterpret_cast<unsigned long>(&list)), 0) << ap_error();
    }

    int request(ap_ubuf_t* ubuf = nullptr, int more = 0, long tokens = 0) {
        ap_cdata_t parameters{};
        parameters.assoc_req.tokens = tokens;
        return ap_snd(fd, A_ASSOC_REQ, &parameters, ubuf, more);
    }

    /// The upward block of an indication from p/ss/ttt/rk7 or a confirmation.
    ConnectBlock upward_block(std::uint8_t tokens, std::uint8_t fu1, std::uint8_t sbm1, std::uint8_t sbm2) {
        ConnectBlock block;
        block.tokens = tokens;
        block.session_options = 0x80;
        block.fu1 = fu1;
        const Octets address = hex("02 73 73 03 74 74 74 03 72 6b 37");
        std::copy(address.begin(), address.end(), block.session_address.begin());
        block.presentation_selector[0] = 1;
        block.presentation_selector[1] = 'p';
        block.sbm1 = sbm1;
        block.sbm2 = sbm2;
        block.ap_invocation = 7;
        block.ae_invocation = -1;
        block.called_ap_invocation = 9;
        block.called_ae_invocation = -1;
        return block;
    }

    void expect_library_abort() {
        EXPECT_EQ(sptype, A_PABORT_IND);
        EXPECT_EQ(cdata.pabort_ind.src, 2);
        EXPECT_EQ(state(), AP_IDLE);
        ASSERT_FALSE(host.put.empty());
        EXPECT_EQ(shown(host.put.back().control), shown(hex("88 00 24 20 00 00 00 00 00 00 00 00 00 FF")));
    }
};

TEST_F(Associating, ARequestWithOnlyTheContextNameIsOneMessage) {
    ASSERT_EQ(request(), 0) << ap_error();
    ASSERT_EQ(host.put.size(), 1u);
    const Octets& control = host.put[0].control;
    ASSERT_EQ(control.size(), 128u);
    EXPECT_EQ(shown(Octets(control.begin(), control.begin() + 4)), "88 10 21 00");
    EXPECT_EQ(shown(host.put[0].data), "28 CA 22 02 01");
    EXPECT_EQ(host.put[0].flags, 0);
    EXPECT_EQ(control[12 + 96], 0) << "sbm1";
    EXPECT_EQ(control[12 + 97], 0x01) << "sbm2";
    EXPECT_EQ(control[12 + 15], 0x80) << "session version 2";
    EXPECT_EQ(control[12 + 16], 0x02) << "duplex";
    EXPECT_EQ(shown(Octets(control.begin() + 12 + 76, control.begin() + 12 + 78)), "01 70");
    EXPECT_EQ(shown(Octets(control.begin() + 12 + 17, control.begin() + 12 + 28)), "02 73 73 03 74 74 74 03 72 6B 37");
    for (std::size_t at : {100u, 104u, 108u, 112u})
        EXPECT_EQ(word(control, 12 + at), 0xffffffffu) << "an absent identifier is sent as -1";
    EXPECT_EQ(state(), AP_WAIT_ASSOC_CNF);
    long role = 0;
    ASSERT_EQ(ap_get_env(fd, AP_ROLE_CURRENT, &role), 0);
    EXPECT_EQ(role, AP_INITIATOR);
}

TEST_F(Associating, EachPresentParameterIsASegmentInItsOrder) {
    set_context_list();
    set_title(AP_CLG_APT, {0xa2, 0x03, 0x06, 0x01, 0x2a});
    Octets data = hex("BE 03 28 01 00");
    ap_ubuf_t ubuf{5, 5, data.data()};
    ASSERT_EQ(request(&ubuf), 0) << ap_error();
    ASSERT_EQ(host.put.size(), 4u);
    const std::uint16_t types[] = {0x8820, 0x8020, 0x8030, 0x8000};
    const std::size_t controls[] = {128, 12, 12, 12};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(field(host.put[i].control, 0), types[i]) << i;
        EXPECT_EQ(field(host.put[i].control, 2), 0x2100) << i;
        EXPECT_EQ(host.put[i].control.size(), controls[i]) << i;
    }
    EXPECT_EQ(host.put[0].control[12 + 96], 0x05);
    EXPECT_EQ(host.put[0].control[12 + 97], 0x03);
    EXPECT_EQ(host.put[0].data,
              ecb->env.pcdl.len > 0 ? Octets(ecb->env.pcdl.buf, ecb->env.pcdl.buf + ecb->env.pcdl.len) : Octets{});
    EXPECT_EQ(host.put[1].data, data);
    EXPECT_EQ(shown(host.put[3].data), "A2 03 06 01 2A");
    EXPECT_EQ(state(), AP_WAIT_ASSOC_CNF);
}

TEST_F(Associating, TheSegmentsOfARequestGoInOneExchangeAndOneFlowControlledIsResumed) {
    set_context_list();
    set_title(AP_CLG_APT, {0xa2, 0x03, 0x06, 0x01, 0x2a});
    Octets data = hex("BE 03 28 01 00");
    ap_ubuf_t ubuf{5, 5, data.data()};
    const std::uint16_t types[] = {0x8820, 0x8020, 0x8030, 0x8000};
    constexpr int segments = 4;
    // Each segment flow controlled in turn, and none; the same whether they go in one call or one by one.
    const auto together = system_calls.putmsgs;
    for (int run = 0; run < 2 * (segments + 1); ++run) {
        const bool one_call = run <= segments;
        const int failing = run % (segments + 1);
        SCOPED_TRACE(std::string{one_call ? "in one call" : "one by one"} + ", failing " + std::to_string(failing));
        system_calls.putmsgs = one_call ? together : nullptr;
        ecb->env.ap_state = AP_IDLE;
        host.put.clear();
        host.put_exchanges = 0;
        host.put_errors.assign(static_cast<std::size_t>(failing), 0);
        if (failing < segments) {
            host.put_errors.push_back(EAGAIN);
            EXPECT_EQ(request(&ubuf), -1);
            EXPECT_EQ(ap_errno, AP_AGAIN);
            EXPECT_EQ(host.put.size(), static_cast<std::size_t>(failing));
        }
        ASSERT_EQ(request(&ubuf), 0) << ap_error();
        ASSERT_EQ(host.put.size(), static_cast<std::size_t>(segments));
        for (std::size_t i = 0; i < segments; ++i) EXPECT_EQ(field(host.put[i].control, 0), types[i]) << i;
        EXPECT_EQ(host.put[1].data, data);
        const int exchanges = one_call ? 1 : segments;
        EXPECT_EQ(host.put_exchanges, failing < segments ? exchanges + 1 : exchanges);
        EXPECT_EQ(state(), AP_WAIT_ASSOC_CNF);
    }
    system_calls.putmsgs = together;
}

TEST_F(Associating, AFlowControlledFirstSegmentRebuildsTheBlock) {
    host.put_errors = {EAGAIN};
    EXPECT_EQ(request(), -1);
    EXPECT_EQ(ap_errno, AP_AGAIN);
    EXPECT_EQ(state(), AP_IDLE);
    ASSERT_EQ(request(), 0);
    ASSERT_EQ(host.put.size(), 1u);
    EXPECT_EQ(word(host.put[0].control, 12 + 8), 1u) << "the connect-block number of the second build";
    EXPECT_EQ(field(host.put[0].control, 0), 0x8810);
}

TEST_F(Associating, UserDataOverThreeCallsContinuesOneSegment) {
    set_title(AP_CLG_APT, {0xa2, 0x03, 0x06, 0x01, 0x2a});
    Octets part = hex("BE 80 01 02");
    ap_ubuf_t ubuf{4, 4, part.data()};
    ASSERT_EQ(request(&ubuf, AP_MORE), 0);
    EXPECT_EQ(state(), AP_IDLE);
    EXPECT_EQ(ecb->env.ap_mstate, send_more_open);
    EXPECT_EQ(ap_snd(fd, A_RELEASE_REQ, &cdata, nullptr, 0), -1) << "no other primitive meanwhile";
    EXPECT_EQ(ap_errno, AP_BADPRIM);
    ASSERT_EQ(request(&ubuf, AP_MORE), 0);
    ASSERT_EQ(request(&ubuf), 0);
    ASSERT_EQ(host.put.size(), 5u);
    const std::uint16_t types[] = {0x8820, 0x8028, 0x8028, 0x8030, 0x8000};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(field(host.put[i].control, 0), types[i]) << i;
    EXPECT_EQ(state(), AP_WAIT_ASSOC_CNF);
    EXPECT_EQ(ecb->env.ap_mstate, 0);
}

TEST_F(Associating, TheClosingCallOfAChainMustCarryData) {
    Octets part = hex("BE 80");
    ap_ubuf_t ubuf{2, 2, part.data()};
    ASSERT_EQ(request(&ubuf, AP_MORE), 0);
    EXPECT_EQ(request(nullptr), -1);
    EXPECT_EQ(ap_errno, AP_HANGUP) << "the library gives the association up";
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(sptype, A_PABORT_IND);
    EXPECT_EQ(state(), AP_IDLE);
}

TEST_F(Associating, RequestsTheEndpointMayNotMakeAreRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        void (*setup)(Ecb&);
        unsigned long error;
    };
    const Case cases[] = {
        {"responder only", [](Ecb& e) { e.env.ap_role_allowed = AP_RESPONDER; }, AP_ERROR(0x1e)},
        {"no context name", [](Ecb& e) { e.env.unmark(AP_CNTX_NAME); }, AP_ERROR(0x1d)},
        {"no remote address", [](Ecb& e) { e.env.unmark(AP_REM_PADDR); }, AP_ERROR(0x1d)},
        {"in data transfer", [](Ecb& e) { e.env.ap_state = AP_DATA_TRANSFER; }, AP_ERROR(1)},
    };
    const long role = ecb->env.ap_role_allowed;
    const auto set = ecb->env.setflags;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.setup(*ecb);
        EXPECT_EQ(request(), -1);
        EXPECT_EQ(ap_errno, c.error);
        EXPECT_TRUE(host.put.empty());
        ecb->env.ap_role_allowed = role;
        ecb->env.setflags = set;
        ecb->env.ap_state = AP_IDLE;
    }
    EXPECT_EQ(ap_snd(fd, A_ASSOC_REQ, nullptr, nullptr, 0), -1);
    EXPECT_EQ(ap_errno, static_cast<unsigned long>(EFAULT));
    ASSERT_EQ(request(), 0) << "the refusals left nothing recorded";
}

TEST_F(Associating, TheTokenAssignmentFollowsWhatIsAvailable) {
    struct Case {
        unsigned long units;  // AP_SFU_SEL
        long tokens;
        int result;
        std::uint8_t sent;
        long owned;
    };
    const Case cases[] = {
        {0x8000000000000000UL, 0x02, 0, 0x02, 0x00},  // half-duplex: the responder chooses the data token
        {0x8000000000000000UL, 0x00, 0, 0x00, 0x01},  // the initiator keeps it
        {0x8000000000000000UL, 0x10, 0, 0x00, 0x01},  // a token not available goes as 0
        {0x8000000000000000UL, 0x30, -1, 0, 0},       // 3 is no assignment, available or not
        {0x4000000000000000UL, 0x03, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tokens);
        ASSERT_EQ(ap_set_env(fd, AP_SFU_SEL, c.units), 0);
        host.put.clear();
        ecb->env.ap_tokens_owned = 0x55;
        ASSERT_EQ(request(nullptr, 0, c.tokens), c.result);
        if (c.result != 0) {
            EXPECT_EQ(ap_errno, AP_HANGUP);
            ASSERT_EQ(receive(), 0);
            EXPECT_EQ(ecb->env.ap_tokens_owned, 0x55) << "a refused assignment leaves the tokens";
            continue;
        }
        EXPECT_EQ(host.put[0].control[12 + 12], c.sent);
        EXPECT_EQ(ecb->env.ap_tokens_owned, c.owned);
        ecb->env.ap_state = AP_IDLE;
    }
}

/// The endpoint in AP_WAIT_ASSOC_RSP, as after an indication.
class Responding : public Associating {
protected:
    void SetUp() override {
        Associating::SetUp();
        ecb->env.ap_state = AP_WAIT_ASSOC_RSP;
    }
    int respond(long res, long diag, ap_ubuf_t* ubuf = nullptr, long tokens = 0) {
        ap_cdata_t parameters{};
        parameters.assoc_rsp.res = res;
        parameters.assoc_rsp.diag = diag;
        parameters.assoc_rsp.tokens = tokens;
        return ap_snd(fd, A_ASSOC_RSP, &parameters, ubuf, 0);
    }
};

TEST_F(Responding, AnAcceptanceWithoutParametersIsTheBlockAlone) {
    ecb->env.unmark(AP_CNTX_NAME);
    ASSERT_EQ(ap_set_env(fd, AP_SFU_SEL, 0xC100000000000000UL), 0);
    ecb->env.ap_state = AP_WAIT_ASSOC_RSP;
    ASSERT_EQ(respond(0, 0, nullptr, 0x41), 0) << ap_error();
    ASSERT_EQ(host.put.size(), 1u);
    EXPECT_EQ(field(host.put[0].control, 0), 0x8800);
    EXPECT_EQ(field(host.put[0].control, 2), 0x2201);
    EXPECT_EQ(host.put[0].control.size(), 128u);
    EXPECT_TRUE(host.put[0].data.empty());
    EXPECT_EQ(host.put[0].control[12 + 12], 0x41);
    EXPECT_EQ(ecb->env.ap_tokens_owned, 0x41);
    for (std::size_t at : {100u, 104u}) EXPECT_EQ(word(host.put[0].control, 12 + at), 0xffffffffu);
    EXPECT_EQ(state(), AP_DATA_TRANSFER);
}

TEST_F(Responding, ARefusalAsksForAnAcknowledgementAndWaitsForIt) {
    Octets data = hex("BE 02 28 00");
    ap_ubuf_t ubuf{4, 4, data.data()};
    host.poll_revents = POLLIN;
    host.answers = {hex("82 00 82 23 00 00 00 00 00 00 00 00")};
    ASSERT_EQ(respond(1, 2, &ubuf), 0) << ap_error();
    ASSERT_EQ(host.put.size(), 2u);
    const Octets& control = host.put[0].control;
    EXPECT_EQ(field(control, 0), 0xA820);
    EXPECT_EQ(field(control, 2), 0x2804);
    ASSERT_EQ(control.size(), 48u);
    EXPECT_EQ(shown(Octets(control.begin() + 12 + 19, control.begin() + 12 + 26)), "04 0F 00 01 01 00 02")
        << "segments, no default context, result 1 from the user with diagnostic 2";
    EXPECT_EQ(word(control, 12 + 28), 0xffffffffu) << "an absent identifier is -1 also in a refusal";
    EXPECT_EQ(field(host.put[1].control, 0), 0x8010);
    EXPECT_TRUE(host.answers.empty());
    EXPECT_EQ(state(), AP_IDLE);
}

TEST_F(Responding, DiagnosticsWithoutAnAcseFormGoAsNoReasonGiven) {
    host.poll_revents = POLLIN;
    host.answers = {hex("82 00 82 23 00 00 00 00 00 00 00 00")};
    ASSERT_EQ(respond(2, 105), 0);
    EXPECT_EQ(host.put[0].control[12 + 25], 1);
    ecb->env.ap_state = AP_WAIT_ASSOC_RSP;
    host.put.clear();
    EXPECT_EQ(respond(2, 104), -1);
    EXPECT_EQ(ap_errno, AP_HANGUP);
    EXPECT_EQ(shown(host.put.at(0).control), shown(hex("88 00 24 20 00 00 00 00 00 00 00 00 00 FF")))
        << "only the library's abort went down";
}

TEST_F(Responding, AnAbortOvertakingTheAcknowledgementIsDeliveredNext) {
    host.poll_revents = POLLIN;
    host.answers = {hex("88 00 14 03 00 00 00 00 00 00 00 00 01")};
    EXPECT_EQ(respond(1, 1), -1);
    EXPECT_EQ(ap_errno, AP_HANGUP);
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, A_ABORT_IND);
    EXPECT_EQ(cdata.abort_ind.src, 1);
    EXPECT_EQ(state(), AP_IDLE);
}

class Indications : public Associating {};

TEST_F(Indications, AnIndicationFillsTheEnvironmentAndDeliversItsDataInPieces) {
    ConnectBlock block = upward_block(0x41, 0xC1, 0x07, 0x07);
    const Octets list = hex("0C 00 00 01 80 03 28 CA 22 00 02 51 01");
    const Octets connection = hex("0A 02 75 72");
    const Octets data = pattern(300);
    const Octets title = hex("A2 03 06 01 2A");
    const Octets qualifier = hex("A3 03 02 01 05");
    interaction_up(host, 0x1100, octets_of(&block, sizeof block),
                   {list, connection, data, Octets(name_octets + 2, name_octets + 7), title, qualifier});
    in.maxlen = 100;
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, A_ASSOC_IND);
    EXPECT_EQ(flags, AP_MORE);
    EXPECT_EQ(in.len, 100u);
    EXPECT_EQ(state(), AP_IDLE);
    EXPECT_EQ(cdata.assoc_ind.tokens, 0x41);
    EXPECT_EQ(ecb->env.ap_tokens_avail, 0x51);
    EXPECT_EQ(ecb->env.ap_tokens_owned, 0x41) << "data and release tokens on the responder's side";
    EXPECT_EQ(Octets(ecb->env.clg_apt.buf, ecb->env.clg_apt.buf + ecb->env.clg_apt.len), title);
    EXPECT_EQ(Octets(ecb->env.pcdl.buf, ecb->env.pcdl.buf + ecb->env.pcdl.len), list);
    in.maxlen = static_cast<unsigned>(room.size());
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(received(), data);
    EXPECT_EQ(cdata.assoc_ind.udata_length, 300);
    EXPECT_EQ(state(), AP_WAIT_ASSOC_RSP);

    ap_paddr_t caller{};
    ASSERT_EQ(ap_get_env(fd, AP_REM_PADDR, &caller), 0);
    EXPECT_EQ(caller.p_selector->data[0], 'p');
    EXPECT_EQ(caller.t_selector->length, 3);
    EXPECT_EQ(std::memcmp(caller.nsaps->data, "rk7", 3), 0);
    EXPECT_EQ(ap_free(AP_REM_PADDR, &caller), 0);
    long id = 0;
    ASSERT_EQ(ap_get_env(fd, AP_CLG_APID, &id), 0);
    EXPECT_EQ(id, 7);
    ASSERT_EQ(ap_get_env(fd, AP_CLG_AEID, &id), 0);
    EXPECT_EQ(id, -1);
}

TEST_F(Indications, ANextCallerWithoutTitlesLeavesNoneOfThePrevious) {
    ConnectBlock block = upward_block(0x80, 0x02, 0x02, 0x07);
    interaction_up(
        host, 0x1100, octets_of(&block, sizeof block),
        {hex("0A 02 75 72"), Octets(name_octets + 2, name_octets + 7), hex("A2 03 06 01 2A"), hex("A3 03 02 01 05")});
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(cdata.assoc_ind.tokens, -128) << "the token octet is signed";
    EXPECT_TRUE(ecb->env.has(AP_CLG_APT));
    ecb->env.ap_state = AP_IDLE;
    block = upward_block(0, 0x02, 0, 0x01);
    interaction_up(host, 0x1100, octets_of(&block, sizeof block), {Octets(name_octets + 2, name_octets + 7)});
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, A_ASSOC_IND);
    for (unsigned long attribute : {AP_CLG_APT, AP_CLG_AEQ, AP_CLG_CONN_ID}) {
        EXPECT_FALSE(ecb->env.has(attribute)) << std::hex << attribute;
        any_t value{};
        EXPECT_EQ(ap_get_env(fd, attribute, &value), -1);
    }
}

TEST_F(Indications, AnIndicationLargerThanTheBufferIsReadWhole) {
    ConnectBlock block = upward_block(0, 0x02, 0x04, 0x01);
    const Octets data = pattern(10000);
    std::vector<Octets> segments{Octets(data.begin(), data.begin() + 4096),
                                 Octets(data.begin() + 4096, data.begin() + 8192),
                                 Octets(data.begin() + 8192, data.end()), Octets(name_octets + 2, name_octets + 7)};
    // The user data goes up in three messages: two segments of the first data part's one parameter.
    block.sbm1 = 0x04;
    interaction_up(host, 0x1100, octets_of(&block, sizeof block), segments);
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, A_PABORT_IND) << "segments that the bits do not name are a fault";
    EXPECT_EQ(state(), AP_IDLE);

    host.put.clear();
    host.stream.clear();
    interaction_up(host, 0x1100, octets_of(&block, sizeof block), {data, Octets(name_octets + 2, name_octets + 7)});
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, A_ASSOC_IND);
    EXPECT_EQ(received(), data);
    EXPECT_TRUE(host.put.empty());
}

TEST_F(Indications, APrimitiveOfOneMessageLongerThanTheBufferIsReadWhole) {
    // A refusal by the session carries the RF SPDU's user data alone, in the one message of the confirmation;
    // the same goes for an indication whose only segment is its context name.
    const Octets data = pattern(9000);
    ecb->env.ap_state = AP_WAIT_ASSOC_CNF;
    RefusalBlock refusal;
    refusal.session_reason = 0x81;
    refusal.sbm1 = 0x04;
    interaction_up(host, 0x1804, octets_of(&refusal, sizeof refusal), {data});
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, A_ASSOC_CNF);
    EXPECT_EQ(cdata.assoc_cnf.res_src, AP_SESS_SERV_PROV);
    EXPECT_EQ(received(), data);
    EXPECT_EQ(state(), AP_IDLE);

    const Octets name = hex("06 82 23 28") + pattern(0x2328, 5);
    ConnectBlock block = upward_block(0, 0x02, 0, 0x01);
    in.len = 0;
    interaction_up(host, 0x1100, octets_of(&block, sizeof block), {name});
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, A_ASSOC_IND);
    EXPECT_EQ(Octets(ecb->env.cntx_name.buf, ecb->env.cntx_name.buf + ecb->env.cntx_name.len), name);
    EXPECT_EQ(state(), AP_WAIT_ASSOC_RSP);
    EXPECT_TRUE(host.put.empty());
}

TEST_F(Indications, TheNextAssociationReadsOnlyItsOwnIntoTheBufferTheLastOneLeft) {
    // A faulty indication ends in a provider abort with its data unread; the endpoint keeps its buffer, emptied,
    // for the next association, whose indication must bring its own data and nothing of the last.
    ConnectBlock block = upward_block(0, 0x02, 0x04, 0x01);
    const Octets stale = pattern(3000, 7);
    block.sbm1 = 0x04;
    interaction_up(host, 0x1100, octets_of(&block, sizeof block),
                   {Octets(stale.begin(), stale.begin() + 1000), Octets(stale.begin() + 1000, stale.end()),
                    Octets(name_octets + 2, name_octets + 7)});
    ASSERT_EQ(receive(), 0);
    ASSERT_EQ(sptype, A_PABORT_IND);

    host.put.clear();
    host.stream.clear();
    const Octets data = pattern(500, 3);
    interaction_up(host, 0x1100, octets_of(&block, sizeof block), {data, Octets(name_octets + 2, name_octets + 7)});
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, A_ASSOC_IND);
    EXPECT_EQ(received(), data);
    EXPECT_EQ(cdata.assoc_ind.udata_length, 500);
}

TEST_F(Indications, MessagesReadAheadGiveWhatTheyGaveReadOneByOne) {
    // Addresses aside, every trace line, every primitive and every octet of user data are the same whether the
    // messages of an interaction are read each alone or with the one before it. (The dump of a bare header's
    // parameter area shows what its buffer held before, which differs.)
    const std::regex address{"0x[0-9A-F]{6,}"};
    const std::regex stale_area{"parms area:\n[^\n]*\n"}, clock{"[0-9]{2}:[0-9]{2}:[0-9]{2} "};
    struct Run {
        std::string trace;
        std::vector<unsigned long> primitives;
        Octets data;
        int reads_ahead = 0;
    };
    const Octets short_data = pattern(300), long_data = pattern(10000);
    auto run = [&](bool combined, const Octets& data) {
        host.combine_calls(combined);
        host.reads_ahead = 0;
        ecb->env.ap_state = AP_IDLE;
        ConnectBlock block = upward_block(0x41, 0xC1, 0x07, 0x07);
        interaction_up(host, 0x1100, octets_of(&block, sizeof block),
                       {hex("0C 00 00 01 80 03 28 CA 22 00 02 51 01"), hex("0A 02 75 72"), data,
                        Octets(name_octets + 2, name_octets + 7), hex("A2 03 06 01 2A"), hex("A3 03 02 01 05")});
        Run result;
        TraceCapture capture(0x2003f);
        in.maxlen = 100;
        do {
            in.len = 0;
            EXPECT_EQ(receive(), 0);
            result.primitives.push_back(sptype);
            result.data.insert(result.data.end(), room.begin(), room.begin() + in.len);
            in.maxlen = static_cast<unsigned>(room.size());
        } while (flags == AP_MORE);
        result.trace = std::regex_replace(capture.text(), address, "0x?");
        result.trace = std::regex_replace(std::regex_replace(result.trace, stale_area, ""), clock, "");
        result.reads_ahead = host.reads_ahead;
        EXPECT_TRUE(host.stream.empty());
        return result;
    };
    for (const Octets* data : {&short_data, &long_data}) {
        SCOPED_TRACE(data->size());
        const Run apart = run(false, *data);
        const Run together = run(true, *data);
        EXPECT_EQ(together.trace, apart.trace);
        EXPECT_EQ(together.primitives, apart.primitives);
        EXPECT_EQ(together.data, apart.data);
        EXPECT_EQ(apart.reads_ahead, 0);
        EXPECT_GT(together.reads_ahead, 0) << "no message was read with the one before it";
    }
    host.combine_calls(false);
}

TEST_F(Indications, FaultyIndicationsAreAbortedSoTheEngineLetsTheCallGo) {
    struct Case {
        const char* what;
        void (*change)(ConnectBlock&);
        bool responder;
        bool address_refused;
    };
    const Case cases[] = {
        {"17-octet T-selector",
         [](ConnectBlock& b) {
             b.session_address.fill(0);
             b.session_address[1] = 17;
         },
         true, true},
        {"9-octet P-selector", [](ConnectBlock& b) { b.presentation_selector[0] = 9; }, true, true},
        {"fewer segments than bits", [](ConnectBlock& b) { b.sbm2 = 0x03; }, true, false},
        {"an endpoint that may not respond", [](ConnectBlock&) {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.put.clear();
        ecb->env.ap_role_allowed = c.responder ? AP_INITIATOR | AP_RESPONDER : AP_INITIATOR;
        ConnectBlock block = upward_block(0, 0x02, 0, 0x01);
        c.change(block);
        interaction_up(host, 0x1100, octets_of(&block, sizeof block), {Octets(name_octets + 2, name_octets + 7)});
        ASSERT_EQ(receive(), 0);
        expect_library_abort();
        if (c.address_refused) {
            EXPECT_FALSE(ecb->env.has(AP_REM_PADDR));
        }
        // The endpoint may keep its buffer for the next association, but nothing of this one in it.
        EXPECT_TRUE(ecb->rbuf == nullptr || (ecb->rbuf->rlen == 0 && ecb->rbuf->offset == 0 &&
                                             ecb->rbuf->segments.size() == 1 && ecb->rbuf->segments[0].length == 0));
    }
}

TEST_F(Indications, AnAcceptedConfirmationGivesTheInitiatorItsTokens) {
    ecb->env.ap_state = AP_WAIT_ASSOC_CNF;
    ConnectBlock block = upward_block(0x01, 0xD9, 0x00, 0x01);
    interaction_up(host, 0x1201, octets_of(&block, sizeof block), {Octets(name_octets + 2, name_octets + 7)});
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(sptype, A_ASSOC_CNF);
    EXPECT_EQ(cdata.assoc_cnf.res, 0);
    EXPECT_EQ(cdata.assoc_cnf.tokens, 0x01);
    EXPECT_EQ(ecb->env.ap_tokens_avail, 0x55);
    EXPECT_EQ(ecb->env.ap_tokens_owned, 0x54);
    EXPECT_EQ(ecb->env.ap_rsp_apid, 7);
    EXPECT_EQ(state(), AP_DATA_TRANSFER);
}

TEST_F(Indications, ARefusalNamesItsSourceAndReason) {
    struct Case {
        std::uint8_t srfr, prfprr, sbm2, res, source, diag;
        long want_res, want_source, want_diag;
    };
    const Case cases[] = {
        {0, 0, 0x01, 1, 0, 2, 1, AP_ACSE_SERV_USER, 2},       {0, 0, 0x01, 2, 1, 1, 2, AP_ACSE_SERV_PROV, 1},
        {0, 0, 0x01, 1, 2, 0x33, 1, AP_PRES_SERV_PROV, 1},    {0, 0, 0x01, 1, 7, 0, 1, AP_ACSE_SERV_PROV, 1},
        {0x83, 0, 0x00, 0, 0, 0, 2, AP_SESS_SERV_PROV, -125}, {0x81, 0, 0x00, 0, 0, 0, 1, AP_SESS_SERV_PROV, -127},
        {0x99, 0, 0x00, 0, 0, 0, 1, AP_SESS_SERV_PROV, 1},    {0, 0, 0x00, 0, 2, 0, 2, AP_PRES_SERV_PROV, 1},
        {0, 0, 0x00, 0, 0, 0, 2, AP_SESS_SERV_PROV, 1},       {1, 1, 0x00, 0, 0, 0, 2, AP_PRES_SERV_PROV, 101},
        {1, 4, 0x00, 0, 0, 0, 1, AP_PRES_SERV_PROV, 104},     {2, 7, 0x00, 0, 0, 0, 2, AP_PRES_SERV_PROV, 107},
        {2, 9, 0x00, 0, 0, 0, 1, AP_PRES_SERV_PROV, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.srfr) << " " << int(c.prfprr) << " " << int(c.source));
        ecb->env.ap_state = AP_WAIT_ASSOC_CNF;
        RefusalBlock block;
        block.session_reason = c.srfr;
        block.provider_reason = c.prfprr;
        block.sbm2 = c.sbm2;
        block.result = c.res;
        block.result_source = c.source;
        block.diagnostic = c.diag;
        block.ap_invocation = 12;
        block.ae_invocation = 13;
        cdata = {};
        cdata.assoc_cnf.tokens = 0x77;
        std::vector<Octets> segments;
        if (c.sbm2) segments.push_back(Octets(name_octets + 2, name_octets + 7));
        interaction_up(host, 0x1804, octets_of(&block, sizeof block), segments);
        ASSERT_EQ(receive(), 0);
        EXPECT_EQ(sptype, A_ASSOC_CNF);
        EXPECT_EQ(cdata.assoc_cnf.res, c.want_res);
        EXPECT_EQ(cdata.assoc_cnf.res_src, c.want_source);
        EXPECT_EQ(cdata.assoc_cnf.diag, c.want_diag);
        EXPECT_EQ(cdata.assoc_cnf.tokens, 0x77) << "a refusal leaves the tokens";
        EXPECT_EQ(ecb->env.ap_rsp_apid, 12);
        EXPECT_EQ(ecb->env.ap_rsp_aeid, 13);
        EXPECT_EQ(state(), AP_IDLE);
    }
}

TEST_F(Indications, ARefusedConfirmationInTwoPiecesKeepsTheStateUntilTheLast) {
    ecb->env.ap_state = AP_WAIT_ASSOC_CNF;
    RefusalBlock block;
    block.sbm1 = 0x04;
    block.sbm2 = 0x01;
    block.result = 1;
    const Octets data = pattern(500);
    interaction_up(host, 0x1804, octets_of(&block, sizeof block), {data, Octets(name_octets + 2, name_octets + 7)});
    in.maxlen = 300;
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(flags, AP_MORE);
    EXPECT_EQ(state(), AP_WAIT_ASSOC_CNF);
    EXPECT_EQ(ecb->env.ap_mstate, receive_more_open);
    in.maxlen = 600;
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(received(), data);
    EXPECT_EQ(cdata.assoc_cnf.udata_length, 500);
    EXPECT_EQ(state(), AP_IDLE);
    EXPECT_EQ(ecb->env.ap_mstate, 0);
}

}  // namespace
}  // namespace kesta::test

namespace kesta::test {
namespace {

TEST_F(Indications, EveryTraceLevelFollowsAnAssociation) {
    TraceCapture capture(0x2003f);
    ConnectBlock block = upward_block(0x41, 0xC1, 0x04, 0x03);
    interaction_up(host, 0x1100, octets_of(&block, sizeof block),
                   {pattern(40), Octets(name_octets + 2, name_octets + 7), hex("A2 03 06 01 2A")});
    ASSERT_EQ(receive(), 0);
    ASSERT_EQ(state(), AP_WAIT_ASSOC_RSP);
    ap_cdata_t answer{};
    answer.assoc_rsp.res = 1;
    answer.assoc_rsp.diag = 105;
    host.poll_revents = POLLIN;
    host.answers = {hex("82 00 82 23 00 00 00 00 00 00 00 00")};
    ASSERT_EQ(ap_snd(fd, A_ASSOC_RSP, &answer, nullptr, 0), 0);
    ecb->env.ap_state = AP_DATA_TRANSFER;
    host.send_up(0x8800, 0x1407, 0, 3, {0xf4, 0xff}, {});
    ASSERT_EQ(receive(), 0);
    const std::string text = capture.text();
    for (const char* line :
         {"-> a_assoc_ind()", "rbm2 = 0x3", "sytype = A_ASSOC_IND", "hex dump of prefT structure", "-> ai_wait_ack()",
          "-> a_pabort_ind()", "current state of CEP", "pabort_ind.src = 0x3", "scnfu[0] = 0x", "scnfu[1] = 0x"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace kesta::test
