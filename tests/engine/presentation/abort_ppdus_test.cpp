/*
 * Codes and reads the PPDUs that end a presentation connection by an abort: the provider's, with a
 * reason and an event, and the user's, with a context list and user data. The coders return or
 * fill buffer chains and take over the chains given to them. The reader takes the data, or the
 * short text when there is no data, and tells a user's abort from a peer provider's and from one
 * it has to treat as local because the octets are malformed. The fixture supplies the settings
 * that both directions need.
 */
#include "engine/presentation/abort_ppdus.h"

#include <gtest/gtest.h>

#include "../asn1/asn1_fixture.h"
#include "engine/presentation/pdv_descriptor.h"
#include "support/octets.h"

namespace kesta::presentation {
namespace {

using asn1::test::chain_of;
using asn1::test::octets_of;
using kesta::test::hex;
using kesta::test::shown;

class AbortPpdus : public asn1::test::Asn1Test {
protected:
    AbortSettings settings(int contexts = 2, bool simple = false) {
        return {contexts, false, simple, false, lists, encoding, std::nullopt};
    }
    // The registry and the rows must be declared before the settings built from them, since
    // members are initialised in the order of their declaration.
    ObjectIdRegistry registry;
    ConnectionRows rows;
    ListSettings lists{registry, rows, false, false, false};
    UserDataSettings encoding{registry, false};
};

TEST_F(AbortPpdus, AnArpLeavesOutWhatIsAbsentOrOutOfRange) {
    // Each member is left out on its own: an absent event still lets reason 1 through, while 200
    // and 40 are both out of range and leave an empty sequence. Event 32 is still coded.
    const std::tuple<std::uint8_t, std::uint8_t, const char*> cases[] = {
        {5, 7, "30 06 80 01 05 81 01 07"},       {1, absent_reason, "30 03 80 01 01"},
        {absent_reason, absent_reason, "30 00"}, {200, 40, "30 00"},
        {6, 32, "30 06 80 01 06 81 01 20"},
    };
    for (const auto& [reason, event, arp] : cases) {
        BufferChain out;
        ASSERT_TRUE(code_arp(reason, event, out));
        EXPECT_EQ(shown(octets_of(out)), shown(hex(arp)));
        EXPECT_LE(octets_of(out).size() + 1, longest_version1_abort_data + 1);
    }
    EXPECT_EQ(shown(version1_abort_text(hex("30 06 80 01 05 81 01 07"))), "08 30 06 80 01 05 81 01 07");
    // The text is a length octet and the PPDU. These twelve octets are more than it may carry, so
    // an empty user abort of two octets takes their place.
    EXPECT_EQ(shown(version1_abort_text(hex("A0 0A A0 08 30 06 02 01 01 06 01 51"))), "02 A0 00");
}

TEST_F(AbortPpdus, AUsersAbortCarriesItsContextsAndTheAbortApdu) {
    BufferChain data = chain_of(hex("64 03 80 01 00"));
    data->pri1 = static_cast<PdvDescriptor>(PdvChoice::single_asn1_type) | pdv::first_part | pdv::last_part;
    data->pri2 = 1;
    // The identifier list has three octets for each context: a two-octet identifier and one for
    // its transfer syntax. 00 01 01 00 03 01 thus names contexts 1 and 3, both with the syntax 51
    // 01.
    const BufferChain aru = pabrq(chain_of(hex("00 01 01 00 03 01")), std::move(data), settings());
    EXPECT_EQ(shown(octets_of(aru)), "A0 22 A0 12 30 07 02 01 01 06 02 51 01 30 07 02 01 03 06 02 51 01 61 0C 30 0A "
                                     "02 01 01 A0 05 64 03 80 01 00");

    // Without a list the user data stays out while contexts are defined; with a list that cannot be coded both do.
    EXPECT_EQ(shown(octets_of(pabrq({}, chain_of(hex("05 00")), settings()))), "A0 00");
    BufferChain refused = chain_of(hex("05 00"));
    refused->pri1 = 1;
    EXPECT_EQ(shown(octets_of(pabrq(chain_of(hex("00 01 03")), std::move(refused), settings()))), "A0 00");
    // With simple encoding on a plain presentation connection the user codes the User-data.
    EXPECT_EQ(shown(octets_of(pabrq({}, chain_of(hex("40 02 61 62")), settings(0, true)))), "A0 04 40 02 61 62");
}

TEST_F(AbortPpdus, APeersAbortIsRead) {
    struct Case {
        const char* data;
        const char* text;
        bool user_abort;
        std::uint8_t reason;
        std::uint8_t provider_reason;
    };
    const Case cases[] = {
        {"30 06 80 01 06 81 01 07", "", false, peer_provider_abort, 6},
        {"30 00", "", false, peer_provider_abort, absent_reason},
        {"", "08 30 06 80 01 06 81 01 07", false, peer_provider_abort, 6},
        {"30 06 80 01 06 81 01 07 00", "", false, local_provider_abort, absent_reason},
        {"61 00", "", false, local_provider_abort, absent_reason},
        {"", "", false, local_provider_abort, absent_reason},
        {"", "05 30 00", false, local_provider_abort, absent_reason},        // the text leaves the area
        {"A0 03 61 01 00", "", false, local_provider_abort, absent_reason},  // data without a list
        {"A0 00", "", true, 0, 0},
    };
    for (const Case& c : cases) {
        const Octets data = hex(c.data);
        // Empty data must arrive as an empty chain, for only then is the text read.
        const ReceivedAbort abort = puabid(data.empty() ? BufferChain{} : chain_of(data), hex(c.text), settings());
        EXPECT_EQ(abort.user_abort, c.user_abort) << c.data << c.text;
        // A user's abort has no provider reasons to compare.
        if (c.user_abort) continue;
        EXPECT_EQ(abort.reason, c.reason) << c.data << c.text;
        EXPECT_EQ(abort.provider_reason, c.provider_reason) << c.data << c.text;
    }

    // The contexts go up last first, the user data decoded.
    const ReceivedAbort abort =
        puabid(chain_of(hex("A0 22 A0 12 30 07 02 01 01 06 02 51 01 30 07 02 01 03 06 02 51 01 61 0C 30 0A 02 01 01 "
                            "A0 05 64 03 80 01 00")),
               {}, settings());
    ASSERT_TRUE(abort.user_abort);
    // The contexts were coded as 1 and 3 and come up as 3 and 1, in the same three-octet form that
    // the coder takes.
    EXPECT_EQ(shown(octets_of(abort.identifier_list)), "00 03 01 00 01 01");
    EXPECT_EQ(shown(octets_of(abort.user_data)), "64 03 80 01 00");
    EXPECT_EQ(abort.user_data->pri1, 1);

    // In X.410-1984 mode the data goes up as it came.
    AbortSettings x410 = settings();
    x410.x410_mode = true;
    EXPECT_EQ(shown(octets_of(puabid(chain_of(hex("31 00")), {}, x410).user_data)), "31 00");
}

}  // namespace
}  // namespace kesta::presentation
