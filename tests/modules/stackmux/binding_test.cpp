/*
 * Calls the bind, unbind and selector assignment functions directly against a small table of SAPs,
 * without going through the multiplexer. The fixture creates entities and SAPs, starts the kernel
 * and acts as the users entity; a test then makes streams, binds them and checks either the SAP
 * index or the bind error returned. Bound streams are linked into a list per SAP, and later binds
 * are judged against the streams already there. Several tests therefore set stream fields by hand
 * to play the part of the steps that normally follow a bind.
 */
#include "modules/stackmux/binding.h"

#include <gtest/gtest.h>

#include "modules/stackmux/opi/state_table.h"
#include "modules/stackmux/user_interfaces.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::stackmux {
namespace {

using test::hex;
using test::shown;

constexpr int lower = 0;
constexpr int transport_entity = 41;
constexpr int users = 80;
constexpr int network_sap = 130;
// Mount requests carry a SAP number as one octet, so this one appears below as 8F.
constexpr int transport_sap = 143;
constexpr int opi_sap = 135;

void no_up(void*) {}
void no_down(streams::Queue*, streams::Message, AdmCb&) {}
// The fixture installs the address of this object, so it has to outlive every test; at namespace
// scope it does.
constexpr HiamOps transport_interface{.up = no_up, .down = no_down};

/// A network SAP with the transport wildcard below it, and a SAP where programming-interface users meet the
/// connectionless network service.
class Binding : public kernel::test::EngineTest {
protected:
    // The order matters: entities come before the SAPs that name them, and the network SAP before
    // the two that have it as parent. The kernel starts once the table is complete, and act_as
    // makes the binds run as the users entity.
    Binding() {
        install_user_interface(DeviceFamily::tpi, &transport_interface);
        add_entity({lower, 8, 8, true});
        add_entity({transport_entity});
        add_entity({users, 8, 8, true});
        add_sap({network_sap, transport_entity, lower, -1, kernel::service::connectionless_network,
                 to_octets(as_octets("KSTA")), 0x01, 0, kernel::sap_state::root});
        add_sap({transport_sap,
                 users,
                 transport_entity,
                 network_sap,
                 kernel::service::transport,
                 {},
                 0x08,
                 0,
                 kernel::sap_state::open,
                 kernel::upper_access::service_routine});
        // Shares its parent and entities with the transport SAP, but is reached through the
        // programming interface and offers the network service, so opi streams bind here.
        add_sap({opi_sap, users, transport_entity, network_sap, kernel::service::connectionless_network,
                 to_octets(as_octets("op")), 0, 0, kernel::sap_state::open,
                 kernel::upper_access::programming_interface});
        start();
        act_as(users);
    }
    ~Binding() override {
        // The SAP lists hold pointers to these streams, so each is taken off before the deque is
        // destroyed. The loop also covers streams whose bind was refused or that a test has
        // already unbound.
        for (AdmCb& stream : streams) OsiDwUnBind(stream);
        install_user_interface(DeviceFamily::tpi, nullptr);
    }

    AdmCb& stream(DeviceType type) {
        AdmCb& made = streams.emplace_back();
        made.device_type = type;
        return made;
    }
    /// Binds and records the index as the caller does; the result.
    int bind(AdmCb& made, const BindRequest& request) {
        // A negative result is a bind error and leaves sap_index as it was; zero and above is the
        // index of the SAP.
        const int result = OsiDwBind(made, request);
        if (result >= 0) made.sap_index = static_cast<std::int16_t>(result);
        return result;
    }

    // A deque keeps earlier elements in place when it grows. The tests hold references to the
    // streams and the SAP lists hold pointers, which a growing vector would invalidate.
    std::deque<AdmCb> streams;
};

std::string tsel_of(const AdmCb& stream) {
    // The first octet is the selector's length, so one more than that is shown: 02 61 62 for a
    // two-octet selector, without the network part behind it.
    return shown(OctetSpan{stream.local_address}.first(1u + stream.local_address[0]));
}

TEST_F(Binding, ATransportStreamWithoutAnAddressGetsTheNextFreeSelector) {
    AdmCb& first = stream(device_type::tpi_connection);
    AdmCb& second = stream(device_type::tpi_connection);
    const BindRequest request{.service = kernel::service::transport, .mode = bind_form::by_address};
    EXPECT_EQ(bind(first, request), transport_sap);
    // The assigned selector is "aa" with its length, followed by the network SAP's selector "KSTA"
    // with its own. The second stream then gets "ab".
    EXPECT_EQ(shown(OctetSpan{first.local_address}.first(8)), "02 61 61 04 4B 53 54 41");
    EXPECT_EQ(bind(second, request), transport_sap);
    EXPECT_EQ(tsel_of(second), "02 61 62");

    // This stream is put at the head of the list by hand, without a bind, to place a selector at
    // the very end of the range. The old head must be linked back to it before the head is
    // replaced, and sap_index is set as a bind would have left it.
    AdmCb& wrapping = stream(device_type::tpi_connection);
    wrapping.local_address[0] = 2;
    wrapping.local_address[1] = 'a';
    wrapping.local_address[2] = 0xFF;
    bound_streams(transport_sap).first->bound_previous = &wrapping;
    wrapping.bound_next = bound_streams(transport_sap).first;
    bound_streams(transport_sap).first = &wrapping;
    wrapping.sap_index = transport_sap;
    std::array<std::uint8_t, local_address_size> assigned{};
    OsiAsgnTSel(assigned, transport_sap);
    // Taken are 61 61, 61 62 and 61 FF. The answer is 61 63, so the selector at the end of the
    // range does not stop a lower free one from being found.
    EXPECT_EQ(shown(OctetSpan{assigned}.first(3)), "02 61 63");
    // Changing the stored addresses moves the taken selectors to 61 63, 61 FE and 61 FF without
    // binding more streams. With the top of the range occupied, assignment comes back to 61 61.
    second.local_address[2] = 'c';
    first.local_address[2] = 0xFE;
    OsiAsgnTSel(assigned, transport_sap);
    EXPECT_EQ(shown(OctetSpan{assigned}.first(3)), "02 61 61");
}

TEST_F(Binding, ASecondListenerOnTheSameAddressIsRefused) {
    const Octets address = hex("02 41 42 04 4B 53 54 41");
    AdmCb& listener = stream(device_type::tpi_connection);
    const BindRequest listening{address, kernel::service::transport, -1,
                                bind_form::by_address | bind_form::tpi_listener};
    ASSERT_EQ(bind(listener, listening), transport_sap);
    // Set by the test after the bind; the next listener on this address is then refused.
    listener.indication_limit = 1;
    EXPECT_EQ(tsel_of(listener), "02 41 42");
    EXPECT_EQ(bind(stream(device_type::tpi_connection), listening), bind_error::sap_taken);
    // Same address, but not as a listener: streams may share an address as long as only one of
    // them listens.
    const BindRequest calling{address, kernel::service::transport, -1,
                              bind_form::by_address | bind_form::tpi_non_listener};
    EXPECT_EQ(bind(stream(device_type::tpi_connection), calling), transport_sap);
}

TEST_F(Binding, RefusalsOfTheRequestItself) {
    const Octets psel10 = hex("0A 30 31 32 33 34 35 36 37 38 39 01 00 01 00 05 4B 53 54 41 00");
    // The name is exactly 20 octets long. Though longer than the refused ten-octet selector, it
    // gets past the length check and fails only because the fixture has no presentation SAP.
    const Octets connect_id = Octets{20} + as_octets("x410.1984.CONNECT-ID") + hex("01 00 01 00 04 4B 53 54 41");
    // Braces make one octet with the value 21, the length; parentheses make 21 octets of 0x49.
    const Octets long_nsap = Octets{21} + Octets(21, 0x49);
    struct Case {
        const char* what;
        Octets address;
        int service;
        std::uint8_t mode;
        int sap_index;
        DeviceType type;
        int result;
    };
    constexpr auto opi = device_type::opi;
    constexpr int any = -1;
    // Two addresses need reading closely. 05 4B 53 announces five octets but holds two, and shares
    // its error with the overlong NSAP. In 01 00 01 8F the last octet names SAP 143, which exists
    // but is the transport SAP, so the error concerns the network index and not a missing SAP.
    const Case cases[]{
        {"an unknown form",
         {},
         kernel::service::transport,
         0xA0,
         any,
         device_type::tpi_connection,
         bind_error::bad_form},
        {"a service without addresses", {}, 3, bind_form::by_address, any, opi, bind_error::unknown_service},
        {"a service number beyond the table", {}, 99, bind_form::by_address, any, opi, bind_error::unknown_service},
        {"an index with no SAP",
         {},
         kernel::service::connectionless_network,
         bind_form::by_index,
         77,
         opi,
         bind_error::bad_sap},
        {"a ten-octet presentation selector", psel10, kernel::service::presentation, bind_form::by_address, any, opi,
         bind_error::psel_too_long},
        {"the connect-id selector, with no SAP to bind", connect_id, kernel::service::presentation,
         bind_form::by_address, any, opi, bind_error::not_found},
        {"an NSAP of 21 octets", long_nsap, kernel::service::connectionless_network, bind_form::by_address, any, opi,
         bind_error::nsap_too_long},
        {"a selector cut short", hex("05 4B 53"), kernel::service::connectionless_network, bind_form::by_address, any,
         opi, bind_error::nsap_too_long},
        {"a mount no template takes", hex("01 00 04 4B 53 54 41"), kernel::service::transport, bind_form::mount, any,
         opi, bind_error::no_mount},
        {"a mount on a SAP that is not a network SAP", hex("01 00 01 8F"), kernel::service::transport,
         bind_form::mount_on_sap, any, opi, bind_error::bad_network_index},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new stream, so a refused bind cannot influence the next. The request
        // takes the index before the mode, the reverse of the order in Case.
        EXPECT_EQ(bind(stream(c.type), {c.address, c.service, c.sap_index, c.mode}), c.result);
    }
}

TEST_F(Binding, ProgrammingInterfaceRegistrationsOfTheTwoFormsDoNotMix) {
    const BindRequest basic{{}, kernel::service::connectionless_network, opi_sap, bind_form::by_index};
    BindRequest packet = basic;
    packet.packet_form = true;
    BindRequest shared_packet = packet;
    shared_packet.mode |= bind_form::shared;

    AdmCb& registration = stream(device_type::opi);
    ASSERT_EQ(bind(registration, basic), opi_sap);
    // The bind alone does not mark the stream as registered, so the test sets the state that the
    // next bind is checked against.
    registration.state = opi::state::registered;
    EXPECT_EQ(bind(stream(device_type::opi), packet), bind_error::sap_taken);
    // Empties the SAP for the second half; a basic registration left on it would go on refusing
    // the packet form.
    OsiDwUnBind(registration);

    AdmCb& unshared = stream(device_type::opi);
    ASSERT_EQ(bind(unshared, packet), opi_sap);
    unshared.state = opi::state::packet_registration;
    // Asking to share is not enough while the stream already there is unshared. A basic request
    // gets sap_taken instead, since the forms conflict whatever the sharing.
    EXPECT_EQ(bind(stream(device_type::opi), shared_packet), bind_error::not_shared);
    EXPECT_EQ(bind(stream(device_type::opi), basic), bind_error::sap_taken);
    // With the flag on the holder, the very request refused above succeeds: both sides have to
    // agree to share.
    unshared.flags |= stream_flag::shared;
    EXPECT_EQ(bind(stream(device_type::opi), shared_packet), opi_sap);
}

/// A network SAP with the longest selector, and a transport template under it that mounts take.
class MountOnNetworkSap : public Binding {
protected:
    static constexpr int root = 132;
    static constexpr int long_network_sap = 131;
    static constexpr int transport_template = 144;

    // The base constructor has already started the kernel, so these SAPs join a running table,
    // again parents first: root, the network SAP, then the template.
    MountOnNetworkSap() {
        add_sap({root,
                 transport_entity,
                 lower,
                 -1,
                 kernel::service::none,
                 {},
                 kernel::selector_flag::not_in_address,
                 0,
                 kernel::sap_state::root});
        add_sap({long_network_sap, transport_entity, lower, root, kernel::service::connectionless_network,
                 Octets(20, 'N')});
        // Carries the marked mount word, which no SAP of the base fixture has; there a mount
        // request ends in no_mount.
        add_sap({transport_template,
                 users,
                 transport_entity,
                 long_network_sap,
                 kernel::service::transport,
                 {},
                 0,
                 kernel::mount_word::marked,
                 kernel::sap_state::open,
                 kernel::upper_access::programming_interface});
        act_as(users);
    }
};

TEST_F(MountOnNetworkSap, TheLongestSelectorsTakeTheNetworkSelectorInPlaceOfTheLastItem) {
    // A full transport selector, and the network SAP named by index: 35 octets grow to 54.
    const Octets list = Octets{32} + Octets(32, 'T') + hex("01 83");
    // The length octet and 32 octets of 'T' make 33, and 01 83 names SAP 131. Those last two
    // octets give way to a length octet and 20 octets of 'N': 33 + 21 = 54.
    const int mounted = bind(stream(device_type::opi), {list, kernel::service::transport, -1, bind_form::mount_on_sap});
    ASSERT_GE(mounted, 0);
    const kernel::SapEntry* sap = kernel::sap_at(mounted);
    ASSERT_NE(sap, nullptr);
    // The mount yields a SAP entry of its own and does not hand out the template itself.
    EXPECT_TRUE(sap->is_dynamic());
    EXPECT_EQ(sap->parent, long_network_sap) << "the network SAP's selector placed it";
}

TEST_F(Binding, UnbindingTakesTheStreamOffItsSap) {
    AdmCb& first = stream(device_type::opi);
    AdmCb& second = stream(device_type::opi);
    const BindRequest request{{}, kernel::service::connectionless_network, opi_sap, bind_form::by_index};
    ASSERT_EQ(bind(first, request), opi_sap);
    ASSERT_EQ(bind(second, request), opi_sap);
    // A new stream goes to the head of the list, so the latest bind is found first.
    EXPECT_EQ(bound_streams(opi_sap).first, &second);
    // Removing the head while another stream remains must leave both ends on the survivor;
    // removing that one must clear both ends.
    OsiDwUnBind(second);
    EXPECT_EQ(bound_streams(opi_sap).first, &first);
    EXPECT_EQ(bound_streams(opi_sap).last, &first);
    OsiDwUnBind(first);
    EXPECT_EQ(bound_streams(opi_sap).first, nullptr);
    EXPECT_EQ(bound_streams(opi_sap).last, nullptr);
}

}  // namespace
}  // namespace kesta::stackmux
