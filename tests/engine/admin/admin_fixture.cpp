#include "admin_fixture.h"

#include "engine/admin/administration.h"
#include "engine/admin/binary_commands.h"
#include "engine/admin/text_commands.h"
#include "support/octets.h"

namespace kesta::admin::test {

AdminTest::AdminTest(std::initializer_list<int> middle) {
    interpreter().reset();
    reset_binary_tables();
    forget_sap_count();
    add_entity({.number = 0, .boundary = true});
    for (int number : middle) add_entity({.number = static_cast<std::int16_t>(number), .channels = 4, .contexts = 4});
    add_entity({.number = 80, .boundary = true});
    auto& transport = entity(41);
    transport.configuration.settings = &settings;
    transport.entity.title = &title[1];
    transport.entity.kind = 6;
}

AdminTest::~AdminTest() {
    interpreter().reset();
    reset_binary_tables();
    forget_sap_count();
}

std::vector<Record> AdminTest::run(std::string_view text) {
    reports.clear();
    help.clear();
    executed = osicommand(text, help);
    return joined_records(reports);
}

std::vector<Record> AdminTest::run_binary(std::string_view octets) {
    reports.clear();
    osibcom(kesta::test::hex(octets));
    return joined_records(reports);
}

kernel::SapEntry& AdminTest::add_sap(int index, int user, int provider, int parent, std::string_view selector,
                                     std::uint8_t flags, int maximum) {
    auto& sap = EngineTest::add_sap({.index = index,
                                     .user = user,
                                     .provider = provider,
                                     .parent = parent,
                                     .selector = to_octets(as_octets(selector)),
                                     .flags = flags});
    sap.selector->bytes[0] = static_cast<std::uint8_t>(maximum);
    return sap;
}

}  // namespace kesta::admin::test
