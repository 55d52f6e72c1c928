// An engine assembled by the test: entities of its choice, each a scripted neighbour that records what it is given
// and answers as the test says; the interactions that leave through the boundary entities; the report messages; a
// hand-driven clock; and, when the test ends, a check that every pool, table and block is back.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/octets.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"

namespace kesta::kernel::test {

/// What an entity was given in one dispatch.
struct Delivery {
    int entity = 0;
    CodeWord code = 0;
    Octets parameters;
    Octets chain1;  ///< The octets of the first buffer of each chain.
    Octets chain2;
    chcb* channel = nullptr;
    int sap_index = 0;
    void* context = nullptr;
};

/// The connection context of every scripted entity.
struct ScriptedConnection : xcb {
    int value = 0;
};

/// One entity of the test engine. Its event hook records each delivery, then runs `on_event`, if set, with the
/// dispatch globals current.
struct ScriptedEntity {
    lecb entity;
    ConfigurationHead configuration;
    std::function<void(const Delivery&)> on_event;
    std::function<int(int code, void* argument)> on_spec;
};

/// The shape of one test entity.
struct EntitySpec {
    std::int16_t number;
    std::int16_t channels = 8;
    std::int16_t contexts = 8;
    bool boundary = false;  ///< Its interactions leave the engine.
    bool shortage_exemption = false;
    bool reserve_access = false;
};

/// A SAP of the test engine.
struct SapSpec {
    int index;
    int user;
    int provider;
    int parent = -1;
    std::uint8_t service = service::transport;
    Octets selector = {};
    std::uint8_t flags = 0;
    std::uint16_t mount = 0;
    std::int16_t state = sap_state::open;
    std::uint8_t upper_access = upper_access::none;
};

class EngineTest : public ::testing::Test {
protected:
    EngineTest();
    ~EngineTest() override;

    /// Adds an entity, lowest first; the first and last are the boundaries.
    ScriptedEntity& add_entity(const EntitySpec& spec);
    /// Adds a SAP with its own selector buffer.
    SapEntry& add_sap(const SapSpec& spec);
    /// Boots and starts the engine.
    void start();

    ScriptedEntity& entity(int number);
    /// Makes the entity current, as the kernel does before it calls one.
    void act_as(int number);

    /// Runs the scheduler until nothing is left; every interaction that leaves goes to `left`.
    void run();
    /// The clock: `ticks` ticks, each followed by a run.
    void tick(int ticks = 1);

    /// A buffer chain of one buffer holding `octets`.
    static BufferChain chain_of(OctetSpan octets);

    /// Whether every pool is full, the queues empty, and no channel, context or dynamic SAP in use.
    ::testing::AssertionResult nothing_held() const;

public:
    std::vector<Delivery> deliveries;
    std::vector<Delivery> left;   ///< Interactions that left through a boundary.
    std::vector<Octets> reports;  ///< Report messages, as the operator channel receives them.
    int stops = 0;                ///< Engine stops caught by `run` and `tick`.
    int last_stop = -1;

private:
    std::deque<ScriptedEntity> entities_;
    std::deque<SapEntry> saps_;
    std::deque<Selector> selectors_;
    std::size_t blocks_before_ = 0;
};

}  // namespace kesta::kernel::test
