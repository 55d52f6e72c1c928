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
#include "engine/kernel/transfer.h"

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
    std::int32_t chain2_word = 0;  ///< The first user word of the second chain's first buffer.
};

/// A piece of a unit as its user was given it: its length, and the first octet of its parameters (0x80 on the last
/// piece of a TSDU).
struct Piece {
    std::size_t length = 0;
    std::uint8_t mark = 0;
};

/// That the user was given these pieces, in this order.
inline void expect_pieces(const std::vector<Delivery>& given, const std::vector<Piece>& expected) {
    ASSERT_EQ(given.size(), expected.size());
    for (std::size_t k = 0; k < given.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "piece " << k);
        EXPECT_EQ(given[k].chain1.size(), expected[k].length);
        ASSERT_FALSE(given[k].parameters.empty());
        EXPECT_EQ(given[k].parameters[0], expected[k].mark);
    }
}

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

/// The hooks of a real layer entity under test.
struct LayerHooks {
    EventHook event;
    ShowHook show = nullptr;
    ErrorHook error = nullptr;
    SpecHook spec = nullptr;
    DirectCallHook dcup = nullptr;
    DirectCallHook dcdw = nullptr;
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

/// One item of a report record; a group mark has tag `group_mark_item` and no value.
struct ReportItem {
    std::uint16_t tag = 0;
    Octets value;
    friend bool operator==(const ReportItem&, const ReportItem&) = default;
};
inline constexpr std::uint16_t group_mark_item = 0x40;

/// One report record as the operator channel receives it.
struct ReportRecord {
    int kind = 0;
    int number = 0;
    int record_class = 0;  ///< The class octet as sent.
    int code = 0;
    std::vector<ReportItem> items;

    /// The values of the items with that tag, in order.
    std::vector<Octets> values(std::uint16_t tag) const;
    /// The text of the first item with that tag, without its NUL.
    std::string text(std::uint16_t tag) const;
};

/// The records of report messages; a message that does not parse ends the list.
std::vector<ReportRecord> records_of(const std::vector<Octets>& messages);

class EngineTest : public ::testing::Test {
protected:
    EngineTest();
    ~EngineTest() override;

    /// Adds an entity, lowest first; the first and last are the boundaries.
    ScriptedEntity& add_entity(const EntitySpec& spec);
    /// Adds an entity as the stack configures it (`configured_entities`), scripted like the others.
    ScriptedEntity& add_configured_entity(const EntityConfiguration& configuration);
    /// Adds the real entity of a layer, with its own context kind and hooks, among scripted neighbours; its
    /// configuration block is `configuration_block`, whose head the kernel reads.
    lecb& add_layer(const EntityConfiguration& configuration, const LayerHooks& hooks,
                    ConfigurationHead* configuration_block = nullptr);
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

    /// A buffer chain of one buffer holding `octets`; an empty chain for none.
    static BufferChain chain_of(OctetSpan octets);
    /// An interaction built as a layer's builder builds it, ready for `osixfer` or `osiyfer`.
    static intcb* interaction_of(CodeWord code, OctetSpan parameters, BufferChain chain1 = {}, BufferChain chain2 = {});
    /// A new channel on the SAP, opened by the entity `opener` from the given side; null if the test refuses.
    chcb* open_channel(int sap_index, int opener, SapSide side = SapSide::user);

    /// Whether every pool is full, the queues empty, and no channel, context or dynamic SAP in use.
    ::testing::AssertionResult nothing_held() const;
    /// Whether the active and suspended queues are well linked, their priority elements first, and every side on
    /// the queue that its flags name, with interactions waiting.
    static ::testing::AssertionResult queues_sound();

public:
    std::vector<Delivery> deliveries;
    std::vector<Delivery> left;   ///< Interactions that left through a boundary.
    std::vector<Octets> reports;  ///< Report messages, as the operator channel receives them.
    std::vector<ReportRecord> records() const { return records_of(reports); }
    std::vector<std::string> console;  ///< What the engine wrote to the console.
    int stops = 0;                     ///< Engine stops caught by `run` and `tick`.
    int last_stop = -1;

private:
    std::deque<ScriptedEntity> entities_;
    std::deque<SapEntry> saps_;
    std::deque<Selector> selectors_;
    /// Engine blocks held for something other than the spare buffer control blocks, after the start.
    std::size_t blocks_before_ = 0;
};

}  // namespace kesta::kernel::test
