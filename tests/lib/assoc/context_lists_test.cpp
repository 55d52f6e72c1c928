/*
 * Exercises the coding and reading of presentation context lists, octet by octet. A test builds
 * identifiers and list structures in memory, has appcdl, appcdrl, appdc or appcil write them and
 * compares the outcome with octets written out by hand, or feeds such octets to the matching
 * reader. What a reader allocates goes back through apfmem with the kind and count of the list.
 * Result lists are coded against a definition list that is already coded, so those tests make the
 * definitions first. The length passed to a put goes in as the room and comes out as the octets
 * written.
 */
#include "lib/assoc/context_lists.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "lib/assoc/context_set.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using namespace assoc;

/// An identifier made from its contents octets, freed with the test.
struct Identifier {
    objid_t value{};
    // Puts the tag 06 and a single length octet before the contents, so the contents may have at
    // most 127 octets. The contents 51 01 become 06 02 51 01, length 4. Lists take pointers to
    // value, so the Identifier must outlive them.
    explicit Identifier(const Octets& contents) {
        Octets whole = hex("06") + Octets{static_cast<std::uint8_t>(contents.size())} + contents;
        value.length = static_cast<long>(whole.size());
        unsigned char* place = value.b.short_buf;
        // The length alone tells a reader which member of b holds the octets, so the choice here
        // has to follow the same limit.
        if (value.length > short_objid_room)
            place = value.b.long_buf = static_cast<unsigned char*>(std::malloc(whole.size()));
        std::memcpy(place, whole.data(), whole.size());
    }
    ~Identifier() {
        if (value.length > short_objid_room) std::free(value.b.long_buf);
    }
};

Octets written(const unsigned char* buf, long len) {
    return Octets(buf, buf + len);
}

/// Writes a definition list of (identifier, abstract syntax) pairs, each with transfer syntax 2.1.1.
Octets coded_list(std::initializer_list<std::pair<long, const Identifier*>> contexts, int* result = nullptr) {
    // Static, because it serves as the one transfer syntax of every list made here.
    static Identifier ber{hex("51 01")};
    std::vector<objid_t*> transfers{&ber.value};
    std::vector<ap_cdl_item_t> items;
    for (auto [pci, abstract] : contexts)
        items.push_back({pci, const_cast<objid_t*>(&abstract->value), 1, transfers.data()});
    ap_cdl_t list{static_cast<int>(items.size()), items.data()};
    long len = 256;
    auto* buf = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(len)));
    // The call takes the address of buf, so what is compared and freed below is whatever buf holds
    // afterwards.
    int code = appcdl(&list, &len, &buf);
    if (result) *result = code;
    // A refusal comes back as no octets at all; a test that needs the reason passes result.
    Octets out = code == coded ? written(buf, len) : Octets{};
    std::free(buf);
    return out;
}

const Identifier ftam{hex("28 81 00 01")};
const Identifier acse{hex("52 01 00 01")};
const Octets acse_item(std::uint8_t pci) {
    // The first octet counts those after it: 0D is 13, made of a zero octet, two for the
    // identifier, 80 04 and four of abstract syntax, then 00 02 and two of transfer syntax. Only
    // the low identifier octet varies, so pci stays below 256.
    return hex("0D 00 00") + Octets{pci} + hex("80 04 52 01 00 01 00 02 51 01");
}

TEST(ContextLists, TheAcseContextIsAddedWithAFreeIdentifier) {
    Octets item1 = hex("0D 00 00 01 80 04 28 81 00 01 00 02 51 01");
    Octets item3 = hex("0D 00 00 03 80 04 28 81 00 01 00 02 51 01");
    Octets item5 = hex("0D 00 00 05 80 04 28 81 00 01 00 02 51 01");
    // The added context takes the lowest odd identifier that is not in use: with 1 and 3 taken it
    // is 5, with 3 and 5 taken it is 1.
    EXPECT_EQ(shown(coded_list({{1, &ftam}, {3, &ftam}})), shown(item1 + item3 + acse_item(5)));
    EXPECT_EQ(shown(coded_list({{3, &ftam}, {5, &ftam}})), shown(item3 + item5 + acse_item(1)));
    // A list that already names the ACSE syntax gets no second one.
    EXPECT_EQ(shown(coded_list({{1, &acse}, {3, &ftam}})), shown(acse_item(1) + item3));
    EXPECT_EQ(shown(coded_list({})), shown(acse_item(1)));
}

TEST(ContextLists, IdentifiersAreSixteenBits) {
    int result = coded;
    // 0x10000 is the first value past sixteen bits; it must be refused, not cut down to 0.
    coded_list({{0x10000, &ftam}}, &result);
    EXPECT_EQ(result, wide_identifier);
    coded_list({{-1, &ftam}}, &result);
    EXPECT_EQ(result, wide_identifier);

    // The largest identifier has to read back as 65535 and not as -1. The list holds two contexts
    // because the ACSE one was added, with identifier 1.
    Octets list = coded_list({{0xFFFF, &ftam}}, &result);
    ASSERT_EQ(result, coded);
    ap_cdl_t read{};
    ASSERT_EQ(apgcdl(list.data(), static_cast<long>(list.size()), &read), coded);
    ASSERT_EQ(read.size_ap_cdl, 2);
    EXPECT_EQ(read.m_ap_cdl[0].pci, 65535);
    ASSERT_EQ(read.m_ap_cdl[0].size_t_sytx, 1);
    EXPECT_EQ(read.m_ap_cdl[0].a_sytx->length, 6);
    EXPECT_EQ(std::memcmp(read.m_ap_cdl[0].a_sytx->b.short_buf, ftam.value.b.short_buf, 6), 0);
    EXPECT_EQ(read.m_ap_cdl[1].pci, 1);
    // apfmem takes the address of a void pointer, hence the local copy of the element pointer.
    void* elements = read.m_ap_cdl;
    EXPECT_EQ(apfmem(MemoryKind::definition_list, read.size_ap_cdl, &elements), 0);
}

TEST(ContextLists, AnItemOverTwoHundredFiftyFiveOctetsIsRefused) {
    // With two transfer syntaxes the item needs 3 + 122 + 2 * 122 = 369 octets, which its one
    // length octet cannot express; with one it would be 247 and fit. The buffer has 1024 octets,
    // so lack of room is not what causes the refusal.
    Identifier long_syntax{Octets(120, 0x01)};
    std::vector<objid_t*> transfers(2, &long_syntax.value);
    ap_cdl_item_t item{1, &long_syntax.value, 2, transfers.data()};
    ap_cdl_t list{1, &item};
    long len = 1024;
    auto* buf = static_cast<unsigned char*>(std::malloc(1024));
    EXPECT_EQ(appcdl(&list, &len, &buf), malformed);
    std::free(buf);
}

TEST(ContextLists, ShortAndLongIdentifiersReadBack) {
    for (std::size_t contents : {10u, 11u, 127u}) {
        // The item has an abstract syntax and no transfer syntax. Its encodings come to 12, 13 and
        // 129 octets, on both sides of short_objid_room and up to the largest single-octet length.
        Octets item = hex("00 00 01 80") + Octets{static_cast<std::uint8_t>(contents)} + Octets(contents, 0x2A);
        Octets list = Octets{static_cast<std::uint8_t>(item.size())} + item;
        ap_cdl_t read{};
        ASSERT_EQ(apgcdl(list.data(), static_cast<long>(list.size()), &read), coded) << contents;
        const objid_t& abstract = *read.m_ap_cdl[0].a_sytx;
        EXPECT_EQ(abstract.length, static_cast<long>(contents + 2));
        const unsigned char* octets = abstract.length > short_objid_room ? abstract.b.long_buf : abstract.b.short_buf;
        EXPECT_EQ(octets[0], 0x06);
        EXPECT_EQ(octets[1], contents);
        void* elements = read.m_ap_cdl;
        apfmem(MemoryKind::definition_list, read.size_ap_cdl, &elements);
    }
}

TEST(ContextLists, MalformedListsAreRefused) {
    struct Case {
        const char* octets;
        const char* why;
    };
    // A sound item has a zero registry index, a two-octet identifier, the marker 80 before the
    // abstract syntax and 00 before each transfer syntax. In the second case the syntax claims
    // four octets where one is left.
    for (auto [octets, why] : {
             Case{"04 00 00 01 80", "an item shorter than 5"},
             Case{"06 00 00 01 80 04 28", "a syntax past its item"},
             Case{"08 01 00 01 80 02 28 81 00", "a registry index"},
             Case{"07 00 00 01 00 02 28 81", "no abstract-syntax marker"},
             Case{"0B 00 00 01 80 02 28 81 05 02 51 01", "a transfer syntax with a marker"},
         }) {
        Octets list = hex(octets);
        ap_cdl_t read{};
        EXPECT_EQ(apgcdl(list.data(), static_cast<long>(list.size()), &read), malformed) << why;
        void* elements = read.m_ap_cdl;
        // A refused read may still leave elements behind, so they are released whenever the count
        // is above 0.
        if (read.size_ap_cdl > 0) apfmem(MemoryKind::definition_list, read.size_ap_cdl, &elements);
    }
}

TEST(ContextLists, AContextTheEntityRejectedIsReadAndKeepsItsRejectionInTheAnswer) {
    // A peer's context -127 (FF 81 in sixteen bits), which the entity rejected with reason 0, beside ISO 8650's,
    // whose one transfer syntax is 2.1 (one contents octet).
    Octets proposal = hex("0D 00 FF 81 20 04 28 81 00 01 00 02 51 01  0C 00 00 01 80 04 52 01 00 01 00 01 51");
    ap_cdl_t read{};
    ASSERT_EQ(apgcdl(proposal.data(), static_cast<long>(proposal.size()), &read), coded);
    ASSERT_EQ(read.size_ap_cdl, 2);
    // The identifier comes back unsigned, as 65409. The marker 20 in place of 80 is what carries
    // the rejection.
    EXPECT_EQ(read.m_ap_cdl[0].pci, 0xFF81);
    ASSERT_TRUE(read.m_ap_cdl[0].size_t_sytx == 1 && read.m_ap_cdl[1].size_t_sytx == 1);
    EXPECT_EQ(read.m_ap_cdl[1].m_t_sytx[0]->length, 3) << "2.1 is 06 01 51";

    // Accepting both answers the rejected one with a provider-rejection, reason 0, and no transfer syntax.
    ap_cdrl_item_t answers[] = {{0, read.m_ap_cdl[0].m_t_sytx[0], 0}, {0, read.m_ap_cdl[1].m_t_sytx[0], 0}};
    // Answers are matched to the proposal by position, so the rejected context needs its entry
    // too, although the result given for it is overridden.
    ap_cdrl_t results{2, answers};
    unsigned char buf[64];
    long len = sizeof buf;
    ASSERT_EQ(appcdrl(proposal.data(), static_cast<long>(proposal.size()), &results, &len, buf), coded);
    EXPECT_EQ(shown(written(buf, len)), shown(hex("05 00 FF 81 A0 00  08 00 00 01 80 00 00 01 51")));
    void* elements = read.m_ap_cdl;
    apfmem(MemoryKind::definition_list, read.size_ap_cdl, &elements);

    // Nor is it in the defined context set that the proposal alone gives.
    ApEnvironment env;
    env.pcdl = {static_cast<long>(proposal.size()), proposal.data()};
    ap_dcs_t set{};
    ASSERT_EQ(pcdl_dcs(env, &set), 0);
    // Only the ACSE context, identifier 1, remains.
    ASSERT_EQ(set.size, 1);
    EXPECT_EQ(set.dcs[0].pci, 1);
    elements = set.dcs;
    apfmem(MemoryKind::context_set, set.size, &elements);
}

TEST(ContextLists, ResultListsAnswerTheDefinitionListItemByItem) {
    // This gives three items, since the ACSE context is added after 7 and 9.
    Octets definitions = coded_list({{7, &ftam}, {9, &ftam}});
    Identifier ber{hex("51 01")};
    ap_cdrl_item_t results[] = {{0, &ber.value, 0}, {2, nullptr, 3}};
    ap_cdrl_t list{2, results};
    unsigned char buf[64];
    long len = sizeof buf;
    ASSERT_EQ(appcdrl(definitions.data(), static_cast<long>(definitions.size()), &list, &len, buf), coded);
    // The fourth octet after the length is 80 plus the result times 16 plus the reason: result 2
    // with reason 3 gives A3. The two answers cover two of the three definitions, and the shorter
    // list is accepted.
    EXPECT_EQ(shown(written(buf, len)), shown(hex("09 00 00 07 80 00 00 02 51 01  05 00 00 09 A3 00")));

    // Four answers are one more than the three definitions.
    ap_cdrl_item_t too_many[] = {{0, nullptr, 0}, {0, nullptr, 0}, {0, nullptr, 0}, {0, nullptr, 0}};
    ap_cdrl_t longer{4, too_many};
    // The previous call overwrote len, so the room has to be set again before each put.
    len = sizeof buf;
    EXPECT_EQ(appcdrl(definitions.data(), static_cast<long>(definitions.size()), &longer, &len, buf), malformed);
    // Reason 3 was accepted above; 4 is the first value past the range.
    ap_cdrl_item_t bad_reason{0, nullptr, 4};
    ap_cdrl_t bad{1, &bad_reason};
    len = sizeof buf;
    EXPECT_EQ(appcdrl(definitions.data(), static_cast<long>(definitions.size()), &bad, &len, buf), malformed);

    Octets accepted = hex("05 00 00 01 80 00");
    ap_cdrl_t read{};
    ASSERT_EQ(apgcdrl(accepted.data(), static_cast<long>(accepted.size()), &read), coded);
    ASSERT_EQ(read.size_ap_cdrl, 1);
    EXPECT_EQ(read.m_ap_cdrl[0].res, 0);
    EXPECT_EQ(read.m_ap_cdrl[0].prov_rsn, 0);
    EXPECT_EQ(read.m_ap_cdrl[0].t_sytx, nullptr);
    void* elements = read.m_ap_cdrl;
    apfmem(MemoryKind::result_list, 1, &elements);

    // B0 is 80 plus 3 times 16, a result of 3, one above the highest result accepted here.
    Octets result_three = hex("05 00 00 01 B0 00");
    ap_cdrl_t refused{};
    EXPECT_EQ(apgcdrl(result_three.data(), static_cast<long>(result_three.size()), &refused), malformed);
    elements = refused.m_ap_cdrl;
    apfmem(MemoryKind::result_list, refused.size_ap_cdrl, &elements);
}

TEST(ContextLists, DefaultContextAndIdentifierListsRoundTrip) {
    Identifier abstract{hex("28 81 00 01")}, transfer{hex("51 01")};
    ap_dcn_t name{&abstract.value, &transfer.value};
    unsigned char buf[32];
    long len = sizeof buf;
    ASSERT_EQ(appdc(&name, &len, buf), coded);
    EXPECT_EQ(shown(written(buf, len)), shown(hex("0D 00 00 00 80 04 28 81 00 01 00 02 51 01")));
    ap_dcn_t read{};
    ASSERT_EQ(apgdc(buf, len, &read), coded);
    EXPECT_EQ(read.t_sytx->length, 4);
    void* a = read.a_sytx;
    void* t = read.t_sytx;
    apfmem(MemoryKind::identifiers, 1, &a);
    apfmem(MemoryKind::identifiers, 1, &t);
    // Octet 3 is the low half of the identifier, after the length, the registry index and the high
    // half.
    buf[3] = 0x01;
    ap_dcn_t refused{};
    EXPECT_EQ(apgdc(buf, len, &refused), malformed) << "a default context has identifier 0";
    // A default context that ends before its abstract syntax: five octets, exactly, and nothing read beyond them.
    const Octets cut = hex("04 00 00 00 80");
    EXPECT_EQ(apgdc(cut.data(), static_cast<long>(cut.size()), &refused), malformed);
    EXPECT_EQ(refused.a_sytx, nullptr);

    ap_dcs_item_t elements[] = {{3, nullptr, &transfer.value}};
    ap_dcs_t cil{1, elements};
    len = sizeof buf;
    ASSERT_EQ(appcil(&cil, &len, buf), coded);
    // An item of this list has neither registry index nor abstract syntax: six octets follow the
    // length, the identifier 3, the marker 00, a length and 51 01. The abstract syntax therefore
    // reads back as null.
    EXPECT_EQ(shown(written(buf, len)), shown(hex("06 00 03 00 02 51 01")));
    ap_dcs_t back{};
    ASSERT_EQ(apgcil(buf, len, &back), coded);
    ASSERT_EQ(back.size, 1);
    EXPECT_EQ(back.dcs[0].pci, 3);
    EXPECT_EQ(back.dcs[0].a_sytx, nullptr);
    void* memory = back.dcs;
    apfmem(MemoryKind::context_set, 1, &memory);
}

TEST(ContextLists, APutStopsWhereTheBufferEnds) {
    Identifier transfer{hex("51 01")};
    ap_dcs_item_t elements[] = {{3, nullptr, &transfer.value}};
    ap_dcs_t cil{1, elements};
    // The item takes seven octets, one more than the buffer has.
    unsigned char buf[6];
    long len = sizeof buf;
    EXPECT_EQ(appcil(&cil, &len, buf), no_room);
}

}  // namespace
}  // namespace kesta::test
