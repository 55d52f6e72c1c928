// The connect PPDU of an association request as the pieces of the entity make it: the user's context list checked
// and coded, the AARQ coded as the one value of the user data, and both put into the CP.
#include <gtest/gtest.h>

#include "../asn1/asn1_fixture.h"
#include "engine/presentation/context_lists.h"
#include "engine/presentation/pdv_descriptor.h"
#include "engine/presentation/ppdu/ppdu_coders.h"
#include "engine/presentation/user_data_encoding.h"
#include "support/octets.h"

namespace kesta::presentation {
namespace {

using asn1::test::chain_of;
using asn1::test::octets_of;
using kesta::test::hex;
using kesta::test::shown;

class ConnectPpdu : public asn1::test::Asn1Test {};

TEST_F(ConnectPpdu, AnAssociationRequestPutsItsContextsAndAarqIntoTheCp) {
    ObjectIdRegistry registry;
    ConnectionRows rows;
    const ListSettings lists{registry, rows, true, false, false};
    // Context 1: ACSE, 2.2.1.0.1; context 3: 1.0.9506.2.1; both in the basic encoding rules.
    const BufferChain list = chain_of(hex("0D 00 00 01 80 04 52 01 00 01 00 02 51 01 "
                                          "0E 00 00 03 80 05 28 CA 22 02 01 00 02 51 01"));
    BufferChain elements;
    int contexts = 0;
    ASSERT_TRUE(pckcdl(list, elements, contexts, IdentifierParity::odd, lists));

    // The AARQ for the application context 1.0.9506.2.3, in the ACSE context.
    BufferChain user_data = chain_of(hex("60 0D 80 02 07 80 A1 07 06 05 28 CA 22 02 03"));
    user_data->pri1 = static_cast<PdvDescriptor>(PdvChoice::single_asn1_type) | pdv::first_part | pdv::last_part;
    user_data->pri2 = 1;
    ASSERT_TRUE(pscusd(user_data, {registry, true}));

    constexpr std::uint8_t version_1 = 0x80;
    constexpr std::uint8_t no_requirements = 0x00;
    const std::uint8_t calling[] = {'c'};
    const std::uint8_t called[] = {'s'};
    CpNormalMode normal;
    normal.protocol_version = BitString{7, OctetSpan{&version_1, 1}};
    normal.calling_selector = OctetSpan{calling};
    normal.called_selector = OctetSpan{called};
    normal.definition_list = std::move(elements);
    normal.presentation_requirements = BitString{6, OctetSpan{&no_requirements, 1}};
    normal.user_data = std::move(user_data);
    CpParameters cp;
    cp.normal_mode = std::move(normal);
    BufferChain out;
    ASSERT_TRUE(CCP(std::move(cp), out));
    EXPECT_EQ(shown(octets_of(out)),
              shown(hex("31 52 a0 03 80 01 01 a2 4b 80 02 07 80 81 01 63 82 01 73 a4 23 30 0f 02 01 01 06 04 52 01 00 "
                        "01 30 04 06 02 51 01 30 10 02 01 03 06 05 28 ca 22 02 01 30 04 06 02 51 01 88 02 06 00 61 16 "
                        "30 14 02 01 01 a0 0f 60 0D 80 02 07 80 A1 07 06 05 28 CA 22 02 03")));
    EXPECT_EQ(contexts, 2);
}

}  // namespace
}  // namespace kesta::presentation
