#include "engine/presentation/context_lists.h"

#include <gtest/gtest.h>

#include <string>

#include "../asn1/asn1_fixture.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/user_data_encoding.h"
#include "support/octets.h"

namespace kesta::presentation {
namespace {

using asn1::test::chain_of;
using asn1::test::octets_of;
using kesta::test::hex;
using kesta::test::shown;

// Context 1: the ACSE abstract syntax 2.2.1.0.1 (registry row 3); context 3: 1.0.9506.2.1, which the registry does
// not hold; both in the basic encoding rules 2.1.1 (row 1).
constexpr const char* acse_element = "30 0F 02 01 01 06 04 52 01 00 01 30 04 06 02 51 01";
constexpr const char* other_element = "30 10 02 01 03 06 05 28 CA 22 02 01 30 04 06 02 51 01";
constexpr const char* acse_inline_item = "0D 00 00 01 80 04 52 01 00 01 00 02 51 01";
constexpr const char* other_inline_item = "0E 00 00 03 80 05 28 CA 22 02 01 00 02 51 01";

class ContextLists : public asn1::test::Asn1Test {
protected:
    ListSettings settings(bool entity_full = true, bool sap_full = false, bool learning = false) {
        return {registry, rows, entity_full, sap_full, learning};
    }
    /// A list of Context-list elements, each with one transfer syntax given as its contents octets.
    static Octets element(std::uint32_t identifier, const char* abstract_syntax, std::vector<Octets> transfer) {
        Octets names;
        for (const Octets& name : transfer) append(names, hex("06") + definite_length(name.size()) + name);
        Octets integer;
        for (std::uint32_t rest = identifier; integer.empty() || rest != 0; rest >>= 8)
            integer.insert(integer.begin(), static_cast<std::uint8_t>(rest));
        if (integer.front() & 0x80) integer.insert(integer.begin(), 0x00);
        const Octets abstract = hex(abstract_syntax);
        Octets contents = hex("02") + Octets{static_cast<std::uint8_t>(integer.size())} + integer;
        append(contents, hex("06") + Octets{static_cast<std::uint8_t>(abstract.size())} + abstract);
        append(contents, hex("30") + definite_length(names.size()) + names);
        return hex("30") + definite_length(contents.size()) + contents;
    }

    ObjectIdRegistry registry;
    ConnectionRows rows;
};

TEST_F(ContextLists, AUsersDefinitionListBecomesContextListElements) {
    BufferChain elements;
    int count = 0;
    const BufferChain list = chain_of(hex(acse_inline_item) + hex(other_inline_item), 5);
    ASSERT_TRUE(pckcdl(list, elements, count, IdentifierParity::odd, settings()));
    EXPECT_EQ(shown(octets_of(elements)), shown(hex(acse_element) + hex(other_element)));
    EXPECT_EQ(count, 2);

    // The registry form names the same syntaxes by row.
    ASSERT_TRUE(pckcdl(chain_of(hex("05 03 00 01 00 01")), elements, count, IdentifierParity::odd, settings(false)));
    EXPECT_EQ(shown(octets_of(elements)), shown(hex(acse_element)));
    EXPECT_EQ(count, 3);
}

TEST_F(ContextLists, AListIsReadWhereItLiesWhenOneFragmentHoldsItAndCopiedWhenSeveralDo) {
    const Octets items = hex(acse_inline_item) + hex(other_inline_item);
    for (const std::size_t piece : {items.size(), std::size_t{5}, std::size_t{1}}) {
        const BufferChain list = chain_of(items, piece);
        const FirstBufferOctets octets{list};
        const OctetSpan seen = octets;
        EXPECT_EQ(shown(seen), shown(items)) << piece;
        EXPECT_EQ(shown(seen), shown(first_buffer_octets(list))) << piece;
        EXPECT_EQ(seen.data() == list->first_fragment->b_rptr, piece == items.size()) << piece;
    }
    EXPECT_TRUE(static_cast<OctetSpan>(FirstBufferOctets{BufferChain{}}).empty());
}

TEST_F(ContextLists, AUsersDefinitionListIsRefusedWhole) {
    const char* refused[] = {
        "05 03 00 02 00 01",                          // even identifier from the initiator
        "05 01 00 01 00 01",                          // a transfer syntax as abstract syntax
        "05 03 00 01 00 03",                          // an abstract syntax as transfer syntax
        "05 03 00 01 00 0E",                          // an empty row
        "04 03 00 01 00",                             // no transfer syntax
        "06 03 00 01 00 01",                          // the item leaves the list
        "0D 00 00 01 80 04 52 01 00 01 00 05 51 01",  // an inline name leaves the item
        "05 03 00 01 00 01 FF",                       // a length octet without its item
    };
    for (const char* list : refused) {
        BufferChain elements;
        int count = 0;
        EXPECT_FALSE(pckcdl(chain_of(hex(list)), elements, count, IdentifierParity::odd, settings())) << list;
        EXPECT_FALSE(elements) << list;
        EXPECT_EQ(count, 0);
    }
    // Inline names need the option.
    BufferChain elements;
    int count = 0;
    EXPECT_FALSE(pckcdl(chain_of(hex(acse_inline_item)), elements, count, IdentifierParity::odd, settings(false)));
}

TEST_F(ContextLists, AReceivedDefinitionListGetsTheEntitysVerdicts) {
    struct Case {
        Octets elements;
        ListSettings settings;
        const char* list;
    };
    const Case cases[] = {
        {hex(acse_element) + hex(other_element), settings(),
         "05 03 00 01 00 01 0E 00 00 03 80 05 28 CA 22 02 01 00 02 51 01"},
        {hex(acse_element) + hex(other_element), settings(false), "05 03 00 01 00 01 04 00 00 03 21"},
        {hex(acse_element), settings(false, true), acse_inline_item},
        {element(0x10001, "52 01 00 01", {hex("51 01")}), settings(), "04 03 00 01 20"},
        // A negative identifier (-127) fits no more than one above 0xFFFF; an inline item keeps its names.
        {hex("30 0F 02 01 81 06 04 52 01 00 01 30 04 06 02 51 01"), settings(true, true),
         "0D 00 FF 81 20 04 52 01 00 01 00 02 51 01"},
        {element(1, "52 01 00 01", {hex("51 02"), hex("51 01")}), settings(), "05 03 00 01 00 01"},
        {element(1, "52 01 00 01", {hex("51 02")}), settings(), "04 03 00 01 22"},
    };
    for (const Case& c : cases) {
        BufferChain list;
        const ReceivedListVerdict verdict = psdcdl(chain_of(c.elements), list, IdentifierParity::odd, c.settings);
        ASSERT_EQ(verdict.result, ReceivedList::converted) << c.list;
        EXPECT_EQ(shown(octets_of(list)), shown(hex(c.list)));
    }
}

TEST_F(ContextLists, AReceivedDefinitionListThatCannotBeKeptIsRefusedOrAborted) {
    // Thirty ten-octet transfer syntaxes do not fit one item: a local limit, not an abort.
    std::vector<Octets> many(30, hex("2B CE 0F 09 01 02 03 04 05 06"));
    for (std::size_t n = 0; n < many.size(); ++n) many[n].back() = static_cast<std::uint8_t>(n);
    BufferChain list;
    ReceivedListVerdict verdict =
        psdcdl(chain_of(element(1, "52 01 00 01", many)), list, IdentifierParity::odd, settings(true, true));
    EXPECT_EQ(verdict.result, ReceivedList::out_of_resources);
    EXPECT_EQ(verdict.refusal_reason, RefusalReason::local_limit_exceeded);
    EXPECT_FALSE(list);

    // A name longer than the implementation bound.
    verdict = psdcdl(chain_of(element(1, "52 01 00 01 02 03 04 05 06 07 08", {hex("51 01")})), list,
                     IdentifierParity::odd, settings());
    EXPECT_EQ(verdict.result, ReceivedList::out_of_resources);

    struct Case {
        Octets elements;
        AbortReason reason;
    };
    const Case aborted[] = {
        {element(0x10000, "52 01 00 01", {hex("51 01")}), AbortReason::invalid_ppdu_parameter_value},
        {element(1, "52 01 00 01", {}), AbortReason::invalid_ppdu_parameter_value},
        {hex("30 03 02 01 01"), AbortReason::unrecognized_ppdu_parameter},
        {hex("31 00"), AbortReason::unrecognized_ppdu_parameter},
        {hex("30 80 30 80 30 80"), AbortReason::unrecognized_ppdu_parameter},
    };
    for (const Case& c : aborted) {
        verdict = psdcdl(chain_of(c.elements), list, IdentifierParity::odd, settings());
        EXPECT_EQ(verdict.result, ReceivedList::invalid) << shown(c.elements);
        EXPECT_EQ(verdict.abort_reason, c.reason) << shown(c.elements);
    }
}

TEST_F(ContextLists, ALearningEntityRegistersUnknownSyntaxesForTheConnection) {
    BufferChain list;
    ASSERT_EQ(psdcdl(chain_of(hex(other_element)), list, IdentifierParity::odd, settings(false, false, true)).result,
              ReceivedList::converted);
    EXPECT_EQ(shown(octets_of(list)), "05 0E 00 03 00 01");
    EXPECT_TRUE(registry.is_abstract_syntax(14));
    registry.release(rows);
    EXPECT_TRUE(registry.is_empty(14));
}

TEST_F(ContextLists, AUsersResultListBecomesResultListElements) {
    struct Case {
        const char* list;
        const char* elements;  ///< Null: refused.
        int accepted;
    };
    const Case cases[] = {
        {"05 03 00 01 00 01 05 00 00 03 00 01", "30 07 80 01 00 81 02 51 01 30 07 80 01 00 81 02 51 01", 2},
        {"04 00 00 01 20", "30 06 80 01 02 82 01 00", 0},
        {"04 00 00 01 10", "30 03 80 01 01", 0},
        {"09 00 00 01 80 00 00 02 51 01", "30 07 80 01 00 81 02 51 01", 1},
        {"06 00 00 01 80 00 01", "30 07 80 01 00 81 02 51 01", 1},
        {"", "", 0},
        {"05 03 00 01 00 03", nullptr, 0},  // an abstract syntax accepted as transfer syntax
        {"04 03 00 01 00", nullptr, 0},     // an acceptance without its transfer syntax
        {"09 00 00 01 80 00 00 05 51 01", nullptr, 0},
        {"03 00 00 01", nullptr, 0},
    };
    for (const Case& c : cases) {
        BufferChain elements;
        int accepted = 0;
        const Octets list = hex(c.list);
        const bool coded = pckcdrl(list.empty() ? BufferChain{} : chain_of(list), elements, accepted, settings());
        ASSERT_EQ(coded, c.elements != nullptr) << c.list;
        if (!coded) continue;
        EXPECT_EQ(shown(octets_of(elements)), shown(hex(c.elements))) << c.list;
        EXPECT_EQ(accepted, c.accepted) << c.list;
    }
    // An item longer than the work area of a result item.
    Octets long_item(70, 0x00);
    long_item[0] = 69;
    BufferChain elements;
    int accepted = 0;
    EXPECT_FALSE(pckcdrl(chain_of(long_item), elements, accepted, settings()));
}

TEST_F(ContextLists, OnlyAnExtraLeadingResultOfIdentifierZeroIsTakenForTheDefaultContexts) {
    const char* accept_1 = "05 00 00 01 00 01 ";
    const char* accept_3 = "05 00 00 03 00 01 ";
    const char* for_default = "05 00 00 00 00 01 ";
    struct Case {
        std::string list;
        int proposed;
        std::string kept;
    };
    const Case cases[] = {
        {std::string(for_default) + accept_1 + accept_3, 2, std::string(accept_1) + accept_3},
        {std::string(for_default) + accept_1, 1, accept_1},
        {std::string(for_default) + accept_1 + accept_3, 3, std::string(for_default) + accept_1 + accept_3},
        {std::string(accept_1) + accept_3, 1, std::string(accept_1) + accept_3},      // no item of identifier 0 ahead
        {std::string(for_default) + "09 00", 0, std::string(for_default) + "09 00"},  // an item leaving the list
    };
    for (const Case& c : cases) {
        BufferChain results = chain_of(hex(c.list));
        ASSERT_TRUE(drop_default_context_result(results, c.proposed)) << c.list;
        EXPECT_EQ(shown(octets_of(results)), shown(hex(c.kept))) << c.list;
    }
}

TEST_F(ContextLists, AReceivedResultListIsMatchedAgainstTheProposal) {
    const Octets proposal = hex(acse_inline_item) + hex("05 03 00 03 00 01");
    const Octets accept = hex("30 07 80 01 00 81 02 51 01");
    struct Case {
        Octets results;
        const char* list;  ///< Null: failed.
        AbortReason reason;
    };
    const Case cases[] = {
        {accept + accept, "09 00 00 01 80 00 00 02 51 01 05 03 00 03 00 01", {}},
        {hex("30 03 80 01 01 30 06 80 01 02 82 01 03"), "05 00 00 01 90 00 04 03 00 03 23", {}},
        {accept, nullptr, AbortReason::unrecognized_ppdu_parameter},                     // too short
        {accept + accept + accept, nullptr, AbortReason::invalid_ppdu_parameter_value},  // too long
        {accept + hex("30 07 80 01 00 81 02 51 02"), nullptr, AbortReason::unrecognized_ppdu_parameter},
        {hex("30 07 80 01 00 81 02 51 03") + accept, nullptr, AbortReason::invalid_ppdu_parameter_value},
        {hex("30 03 80 01 00") + accept, nullptr, AbortReason::unexpected_ppdu_parameter},
        {hex("30 03 80 01 02") + accept, nullptr, AbortReason::unexpected_ppdu_parameter},
        {hex("30 06 80 01 02 82 01 04") + accept, nullptr, AbortReason::invalid_ppdu_parameter_value},
        {hex("30 03 80 01 03") + accept, nullptr, AbortReason::invalid_ppdu_parameter_value},
        // A user-rejection keeps a reason it carries, but none that would run into the result bits.
        {hex("30 06 80 01 01 82 01 01") + accept, "05 00 00 01 91 00 05 03 00 03 00 01", {}},
        {hex("30 06 80 01 01 82 01 60") + accept, nullptr, AbortReason::invalid_ppdu_parameter_value},
        {hex("30 06 80 01 01 82 01 FF") + accept, nullptr, AbortReason::invalid_ppdu_parameter_value},
    };
    for (const Case& c : cases) {
        OctetReader reader{proposal};
        BufferChain list;
        int accepted = 0;
        int remaining = 2;
        const ReceivedResults results = psdcdrl(chain_of(c.results), reader, list, accepted, remaining, settings());
        ASSERT_EQ(results.converted, c.list != nullptr) << shown(c.results);
        if (!results.converted) {
            EXPECT_EQ(results.abort_reason, c.reason) << shown(c.results);
            continue;
        }
        EXPECT_EQ(shown(octets_of(list)), shown(hex(c.list)));
        EXPECT_EQ(remaining, 0);
    }
}

TEST_F(ContextLists, IdentifierListsNameTransferSyntaxesByRowOrInline) {
    BufferChain elements;
    int count = 0;
    ASSERT_TRUE(codcil(hex("00 01 01 00 03 00"), elements, count, settings(false)));
    EXPECT_EQ(shown(octets_of(elements)), "30 07 02 01 01 06 02 51 01 30 03 02 01 03");
    EXPECT_EQ(count, 2);
    ASSERT_TRUE(codcil(hex("06 00 01 00 02 51 01 04 00 03 01 00"), elements, count, settings()));
    EXPECT_EQ(shown(octets_of(elements)), "30 07 02 01 01 06 02 51 01 30 07 02 01 03 06 02 51 01");

    const std::pair<const char*, bool> refused[] = {
        {"00 01 03", false},  // an abstract syntax
        {"00 01 32", false},  // row 50
        {"00 01", false},
        {"07 00 01 00 02 51 01", true},  // L disagrees with the name
        {"04 00 01 00 02 51", true},
    };
    for (const auto& [list, full] : refused) {
        EXPECT_FALSE(codcil(hex(list), elements, count, settings(full))) << list;
        EXPECT_FALSE(elements);
        EXPECT_EQ(count, 0);
    }
}

TEST_F(ContextLists, TheItemOfAnAbstractSyntaxIsFoundOnce) {
    const Octets acse_name = hex("04 52 01 00 01");
    Octets list = hex(acse_inline_item) + hex(other_inline_item);
    Octets found;
    EXPECT_EQ(psascan(list, 0, acse_name, found), ScanResult::one);
    EXPECT_EQ(shown(found), shown(hex(acse_inline_item)));

    // Twice: the second is marked in the list.
    list = hex(acse_inline_item) + hex("0D 00 00 03 80 04 52 01 00 01 00 02 51 01");
    EXPECT_EQ(psascan(list, 0, acse_name, found), ScanResult::several);
    EXPECT_EQ(list[14 + 4], 1);

    list = hex("05 03 00 01 00 01 05 04 00 03 00 01");
    EXPECT_EQ(psascan(list, 4, {}, found), ScanResult::one);
    EXPECT_EQ(shown(found), "05 04 00 03 00 01");
    EXPECT_EQ(psascan(list, 5, {}, found), ScanResult::none);
    Octets malformed = hex("05 03 00 01 00 01 09 04 00 03");
    EXPECT_EQ(psascan(malformed, 3, {}, found), ScanResult::none);
}

}  // namespace
}  // namespace kesta::presentation
