// The test engine with what the operator's commands need besides: an entity with settings and a title, and the
// answers taken apart into records.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/kernel/entity_settings.h"
#include "report_records.h"
#include "support/engine/engine_fixture.h"

namespace kesta::admin::test {

class AdminTest : public kernel::test::EngineTest {
protected:
    /// The boundaries 0 and 80 with `middle` between them, lowest first; 41 has settings and a title.
    explicit AdminTest(std::initializer_list<int> middle = {41});
    ~AdminTest() override;

    /// Runs a text command; the records of its answer, or none when it was refused (`help` then says why).
    std::vector<Record> run(std::string_view text);
    /// Runs a binary command given in hexadecimal.
    std::vector<Record> run_binary(std::string_view octets);
    /// Adds a SAP whose selector holds at most `maximum` octets.
    kernel::SapEntry& add_sap(int index, int user, int provider, int parent, std::string_view selector,
                              std::uint8_t flags = 0, int maximum = 32);

    /// Entity 41's settings and title.
    std::array<kernel::ParameterLabel, 3> labels{
        {{"Maxcred", 1, 15, 0}, {"Retrans T.O.(sec)", 0, 60, 1}, {"NPDU size (256*n)", 0, 8, 0}}};
    std::array<std::uint8_t, 3> values{5, 10, 2};
    std::array<std::uint8_t, 2> flag_groups{0x40, 0x00};
    kernel::EntitySettings settings{labels, values, flag_groups};
    /// The maximum length, then the length-prefixed title.
    std::array<std::uint8_t, 22> title{20, 3, 'n', 'e', 't'};

    std::string help;
    bool executed = false;
};

}  // namespace kesta::admin::test
