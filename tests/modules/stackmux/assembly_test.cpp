#include <gtest/gtest.h>

#include <vector>

#include "engine/kernel/configured_entities.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/entity.h"
#include "engine/network/cons/context.h"
#include "engine/network/cons/entity.h"
#include "engine/presentation/entity.h"
#include "engine/session/context.h"
#include "engine/session/entity.h"
#include "engine/transport/class4/configuration.h"
#include "engine/transport/class4/entity.h"
#include "engine/transport/cons/configuration.h"
#include "engine/transport/cons/entity.h"
#include "multiplexer_fixture.h"

namespace kesta::test {
namespace {

namespace entity_number = kernel::entity_number;

class Assembly : public MultiplexerTest {};

std::vector<int> entity_list() {
    std::vector<int> numbers;
    for (const kernel::lecb* entity = kernel::GCB.first_entity; entity != nullptr; entity = entity->next)
        numbers.push_back(entity->entity_number);
    return numbers;
}

TEST_F(Assembly, TheStartedEngineHasTheNetworkTransportSessionAndPresentationEntitiesBetweenTheBoundaries) {
    [[maybe_unused]] UserStream operator_stream = start_engine();
    EXPECT_EQ(entity_list(), (std::vector<int>{entity_number::lower_boundary, entity_number::connection_network,
                                               entity_number::transport, entity_number::clnp, entity_number::session,
                                               entity_number::presentation, entity_number::upper_boundary}));
    const kernel::lecb* cons_entity = kernel::find_entity(entity_number::connection_network);
    ASSERT_NE(cons_entity, nullptr);
    EXPECT_EQ(cons_entity->event, cons::netproc);
    EXPECT_EQ(cons_entity->configuration, &cons::CD_30);
    EXPECT_TRUE(cons::CD_30.started) << "the entity's start ran with the engine's";
    const kernel::lecb* transport_entity = kernel::find_entity(entity_number::transport);
    ASSERT_NE(transport_entity, nullptr);
    EXPECT_EQ(transport_entity->event, transport::cons::proctr);
    EXPECT_EQ(transport_entity->configuration, &transport::cons::CD_40);
    const kernel::lecb* class4_entity = kernel::find_entity(entity_number::clnp);
    ASSERT_NE(class4_entity, nullptr);
    EXPECT_EQ(class4_entity->event, transport::class4::proct4);
    EXPECT_EQ(class4_entity->configuration, &transport::class4::CD_41);
    const kernel::lecb* presentation_entity = kernel::find_entity(entity_number::presentation);
    ASSERT_NE(presentation_entity, nullptr);
    EXPECT_EQ(presentation_entity->event, presentation::psproc);
    EXPECT_EQ(presentation_entity->configuration, &presentation::CD_60);
    EXPECT_TRUE(presentation::CD_60.started) << "the entity's start ran with the engine's";
    const kernel::lecb* session_entity = kernel::find_entity(entity_number::session);
    ASSERT_NE(session_entity, nullptr);
    EXPECT_EQ(session_entity->event, session::procse);
    EXPECT_EQ(session_entity->configuration, &session::CD_50);
    EXPECT_EQ(kernel::GCB.upper_boundary->entity_number, entity_number::upper_boundary);
}

}  // namespace
}  // namespace kesta::test
