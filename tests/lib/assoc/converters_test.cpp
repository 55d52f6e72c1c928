/*
 * Takes attribute values through the store and load functions, which turn an application's
 * structures into coded values and back. The address, identifier and empty-value tests call these
 * functions directly and compare what is stored and read back with what was given. The last test
 * goes through ap_set_env on an open endpoint instead and judges the conversion by its trace.
 * Stored values are given back with release, what a load allocates with ap_free. A refusal shows
 * in the return value, ap_errno and ag_msg together.
 */
#include "lib/assoc/converters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/assoc/context_lists.h"
#include "played_host.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using namespace assoc;

// The ap_errno value expected when a store refuses the value it is given.
constexpr unsigned long bad_value = AP_ERROR(0x0a);

Octets bytes_of(const CodedValue& value) {
    // A null buffer and an empty value both give no octets, so a test that must tell them apart
    // looks at the value itself.
    return value.buf && value.len > 0 ? Octets(value.buf, value.buf + value.len) : Octets{};
}

/// A presentation address of parts of the given lengths, each of octets 'x'; a length of -1 is a null reference.
struct SizedAddress {
    // All four parts point at these same octets, so the array must be at least as long as the
    // longest part tried, 33.
    unsigned char octets[40];
    ap_octets_t parts[4];
    ap_paddr_t value{};
    // The lengths come in the order P, S, T, NSAP. The value points into parts and octets of this
    // same object, so a SizedAddress has to stay where it was built.
    SizedAddress(long p, long s, long t, long n, int n_nsaps) {
        std::memset(octets, 'x', sizeof octets);
        ap_octets_t* references[4];
        const long lengths[] = {p, s, t, n};
        for (int i = 0; i < 4; ++i) {
            parts[i] = {lengths[i], octets};
            references[i] = lengths[i] < 0 ? nullptr : &parts[i];
        }
        // In ap_paddr_t the number of NSAPs stands before the reference to them.
        value = {references[0], references[1], references[2], n_nsaps, references[3]};
    }
};

TEST(Converters, AnAddressIsMeasuredPartByPartAgainstTheEnginesLimits) {
    struct Case {
        const char* name;
        long p, s, t, n;
        int n_nsaps;
        const char* refusal;  ///< the detail of a refusal, or null when the address is stored
        long psl, sad;        ///< the stored parts' lengths
    };
    // Each stored part costs one octet more than its contents. At the limits the P-selector takes
    // 8 + 1 = 9, and the other three 16 + 32 + 20 + 3 = 71; empty or null parts leave 1 and 3.
    // Each selector that is refused for its length is one octet over the limit.
    const Case cases[] = {
        {"9-octet P-selector", 9, 1, 1, 4, 1, "Length of p-selector 9 is too long. Max = 8"},
        {"17-octet S-selector", 0, 17, 0, 4, 1, "Length of s-selector 17 is too long. Max = 16"},
        {"33-octet T-selector", 0, 0, 33, 4, 1, "Length of t-selector 33 is too long. Max = 32"},
        {"two NSAPs", 1, 1, 1, 4, 2, "Cannot support multiple NSAPs."},
        {"no NSAP", 1, 1, 1, 4, 0, "Cannot support multiple NSAPs."},
        {"21-octet NSAP", 0, 0, 0, 21, 1, "Length of nsap 21 is too long. Max = 20"},
        {"every part at its limit", 8, 16, 32, 20, 1, nullptr, 9, 71},
        {"every part empty", 0, 0, 0, 0, 1, nullptr, 1, 3},
        {"every part a null reference", -1, -1, -1, -1, 1, nullptr, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good address is stored first, so that a refusal has something it could damage and a
        // success has something to replace.
        SizedAddress earlier(1, 1, 1, 1, 1);
        CodedAddress stored;
        ASSERT_EQ(store_paddr(&earlier.value, stored), 0);
        const Octets before = bytes_of(stored.psl) + bytes_of(stored.sad);
        SizedAddress given(c.p, c.s, c.t, c.n, c.n_nsaps);
        if (c.refusal) {
            EXPECT_EQ(store_paddr(&given.value, stored), -1);
            EXPECT_EQ(ap_errno, bad_value);
            EXPECT_STREQ(ag_msg, c.refusal);
            EXPECT_EQ(bytes_of(stored.psl) + bytes_of(stored.sad), before) << "a refusal changes nothing";
            release(stored);
            continue;
        }
        ASSERT_EQ(store_paddr(&given.value, stored), 0) << ag_msg;
        EXPECT_EQ(stored.psl.len, c.psl);
        EXPECT_EQ(stored.sad.len, c.sad);
        // The two values share one block, the second starting where the first ends.
        EXPECT_EQ(stored.sad.buf, stored.psl.buf + stored.psl.len) << "one allocation";
        ap_paddr_t back{};
        ASSERT_EQ(load_paddr(stored, &back), 0) << ag_msg;
        EXPECT_EQ(back.n_nsaps, 1);
        // A null reference given as -1 reads back as a part of length 0, the same as an empty one.
        EXPECT_EQ(back.p_selector->length, std::max(c.p, 0L));
        EXPECT_EQ(back.s_selector->length, std::max(c.s, 0L));
        EXPECT_EQ(back.t_selector->length, std::max(c.t, 0L));
        EXPECT_EQ(back.nsaps->length, std::max(c.n, 0L));
        EXPECT_EQ(back.p_selector->data == nullptr, c.p <= 0) << "an empty selector has no data";
        EXPECT_NE(back.nsaps->data, nullptr) << "the NSAP always has its place";
        EXPECT_EQ(ap_free(AP_REM_PADDR, &back), 0);
        release(stored);
    }
}

TEST(Converters, AnIdentifierComesBackAsItsWholeEncodingWhateverItsLength) {
    // Ten contents octets fit in short_buf, eleven do not; above 127 the length takes its long form (X.690 8.1.3.5),
    // with as many octets as it needs: a peer's context name arrives in the stored form with no bound, and a
    // responder may give back what it read.
    for (std::size_t contents : {1u, 10u, 11u, 127u, 128u, 200u, 255u, 256u, 300u, 70000u}) {
        SCOPED_TRACE(contents);
        Octets encoding = hex("06");
        Octets length_octets;
        // Puts each octet in front of the earlier ones, which leaves the highest first: 300 gives
        // 2C, then 01 2C.
        for (std::size_t rest = contents; rest > 0; rest >>= 8)
            length_octets.insert(length_octets.begin(), static_cast<std::uint8_t>(rest));
        // The long form starts with 80 plus the number of length octets: 300 is coded 82 01 2C and
        // 70000 is coded 83 01 11 70. Up to 127 the one length octet stands alone.
        if (contents > 127) encoding.push_back(static_cast<std::uint8_t>(0x80 | length_octets.size()));
        encoding = encoding + length_octets + pattern(contents);
        objid_t given{};
        given.length = static_cast<long>(encoding.size());
        if (given.length > short_objid_room)
            given.b.long_buf = encoding.data();
        else
            std::memcpy(given.b.short_buf, encoding.data(), encoding.size());
        CodedValue stored;
        ASSERT_EQ(store_objid(&given, stored), 0) << ag_msg;
        // The tag and length are dropped when storing, and load_objid has to rebuild them from the
        // count alone.
        EXPECT_EQ(shown(bytes_of(stored)), shown(pattern(contents))) << "the contents octets alone";
        objid_t back{};
        ASSERT_EQ(load_objid(stored, &back), 0);
        ASSERT_EQ(back.length, given.length);
        const unsigned char* octets = back.length > short_objid_room ? back.b.long_buf : back.b.short_buf;
        EXPECT_EQ(shown(Octets(octets, octets + back.length)), shown(encoding));
        // The attribute number tells ap_free what kind of structure it is given, so that a
        // separate long_buf goes too.
        EXPECT_EQ(ap_free(AP_CNTX_NAME, &back), 0);
        release(stored);
    }
}

TEST(Converters, AnEmptyValueReadBackHoldsNothingThatApFreeWouldLeave) {
    // ap_free releases a title's octets only when its size is at least 1, and a list's elements only when its count
    // is above 0: an empty value read back must hold no allocation.
    unsigned char none[1] = {0};
    any_t empty_title{0, none};
    CodedValue stored;
    ASSERT_EQ(store_any(&empty_title, stored), 0);
    EXPECT_EQ(stored.len, 0) << "empty, not absent";
    any_t title{};
    ASSERT_EQ(load_any(stored, &title), 0);
    EXPECT_EQ(title.size, 0);
    EXPECT_EQ(title.udata, nullptr);
    release(stored);

    // Only borrows the array above, so it is not passed to release.
    const CodedValue empty_list{0, none};
    ap_cdl_t definitions{};
    ASSERT_EQ(load_cdl(empty_list, &definitions), 0);
    EXPECT_EQ(definitions.size_ap_cdl, 0);
    EXPECT_EQ(definitions.m_ap_cdl, nullptr);
    ap_cdrl_t results{};
    ASSERT_EQ(load_cdrl(empty_list, &results), 0);
    EXPECT_EQ(results.size_ap_cdrl, 0);
    EXPECT_EQ(results.m_ap_cdrl, nullptr);
    ap_dcs_t identifiers{};
    ASSERT_EQ(apgcil(none, 0, &identifiers), 0);
    EXPECT_EQ(identifiers.size, 0);
    EXPECT_EQ(identifiers.dcs, nullptr);
}

TEST(Converters, EachStoreTracesTheValueGivenItsResultAndTheFormStored) {
    PlayedHost host;
    int fd = ap_open("/dev/stackmux", 0);
    ASSERT_EQ(ap_init_env(fd, nullptr, 0), 0);
    // The state and the SAP are put straight into the endpoint, without a bind; 217 is the number
    // the trace of the definition list must show.
    lookup(fd)->env.ap_state = AP_IDLE;
    lookup(fd)->sap = 217;

    unsigned char ftam[] = {0x06, 0x04, 0x28, 0x81, 0x00, 0x01};
    objid_t name{};
    name.length = sizeof ftam;
    std::memcpy(name.b.short_buf, ftam, sizeof ftam);
    unsigned char ber[] = {0x06, 0x02, 0x51, 0x01};
    objid_t transfer{};
    transfer.length = sizeof ber;
    std::memcpy(transfer.b.short_buf, ber, sizeof ber);
    objid_t* transfers[] = {&transfer};
    ap_cdl_item_t item{1, &name, 1, transfers};
    ap_cdl_t list{1, &item};
    any_t title{3, reinterpret_cast<unsigned char*>(const_cast<char*>("abc"))};
    ap_octets_t common{3, reinterpret_cast<unsigned char*>(const_cast<char*>("ref"))};
    ap_conn_id_t id{nullptr, &common, nullptr};
    ap_dcn_t default_name{&name, &transfer};
    SizedAddress too_long(9, 1, 1, 4, 1);
    // ap_set_env takes its value as an unsigned long, so structures travel as the number of their
    // address, while AP_SFU_SEL takes the bits themselves.
    auto pointer = [](const void* value) { return reinterpret_cast<unsigned long>(value); };

    struct Case {
        unsigned long attribute;
        unsigned long value;
        const char* converter;
        std::vector<std::string> lines;  ///< in this order, between the entry line and the exit line
        const char* exit;
    };
    // The lines show the length given and then the length stored. The name goes from 6 to 4 as its
    // tag and length are dropped. The definition list comes to 28, two items of 14 octets each,
    // because the ACSE context is added to the one given. The refused address has no stored length
    // and ends with an error instead.
    const Case cases[] = {
        {AP_CNTX_NAME, pointer(&name), "ai_atos_objid_t", {"  val->length = 6\n", "  val->len = 4\n"}, " = 0\n"},
        {AP_CLG_APT, pointer(&title), "ai_atos_any_t", {"  val->size  = 3\n", "  val->len = 3\n"}, " = 0\n"},
        {AP_CLG_CONN_ID,
         pointer(&id),
         "ai_atos_ap_conn_id_t",
         {"  val->comm_ref->length = 3\n", "  val->len = 5\n"},
         " = 0\n"},
        {AP_PCDL,
         pointer(&list),
         "ai_atos_ap_cdl_t",
         {" >  fd = " + std::to_string(fd) + "\n", " >  sap = 217\n", "  val->size_ap_cdl = 1\n", "  val->len = 28\n"},
         " = 0\n"},
        {AP_DPCN,
         pointer(&default_name),
         "ai_atos_ap_dcn_t",
         {"  val->a_sytx->length = 6\n", "  val->len = 14\n"},
         " = 0\n"},
        {AP_SFU_SEL, 0x4000000000000000UL, "ai_atos_ap_sfu", {"  *val = ", "  val->fu1 = 0x2\n"}, " = 0\n"},
        {AP_REM_PADDR,
         pointer(&too_long.value),
         "ai_atos_ap_paddr_t",
         {"  val->p_selector->length = 9\n"},
         " = -1; ap_errno = 0x80000000000000A\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.converter);
        std::string text;
        {
            // The capture covers this one call, and its text is taken before it goes out of scope.
            TraceCapture capture(AP_TRACE_INTERNAL);
            // The result is not checked here, since the last case is meant to fail; the exit line
            // tells the outcome.
            ap_set_env(fd, c.attribute, c.value);
            text = capture.text();
        }
        std::size_t at = text.find(std::string("-> ") + c.converter + "()\n");
        ASSERT_NE(at, std::string::npos) << text;
        for (const std::string& line : c.lines) {
            // Each search starts after the line found before, so the lines must come in the listed
            // order.
            std::size_t found = text.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << " after the entry in\n" << text;
            at = found + line.size();
        }
        EXPECT_NE(text.find(std::string("<- ") + c.converter + "()" + c.exit, at), std::string::npos) << text;
    }
    ASSERT_EQ(ap_close(fd), 0);
}

}  // namespace
}  // namespace kesta::test
