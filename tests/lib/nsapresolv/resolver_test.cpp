// The name-to-address plug-in as the framework loads and calls it for the connectionless provider: names to
// addresses and back over the provider's hosts and services files, universal addresses and the merge option.
#include <gtest/gtest.h>
#include <kesta/netdir.h>
#include <sys/utsname.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "lib/nsapresolv/nsap_text.h"
#include "support/octets.h"
#include "support/paths.h"

namespace kesta::nsap {
namespace {

using test::hex;

// Every test here goes through the public netdir calls, with the cltsdev entry choosing the
// provider. A test first writes its hosts and services through `files`, then looks names up;
// `_nderror` has to be read before the next call that can set it.
class ConnectionlessNames : public testing::Test {
protected:
    void SetUp() override {
        config = getnetconfigent("cltsdev");
        ASSERT_NE(config, nullptr);
        // The node name goes into a hosts file so that the self names can be resolved on whatever
        // machine runs the test.
        utsname names{};
        uname(&names);
        node = names.nodename;
    }
    void TearDown() override { freenetconfigent(config); }

    // A hosts line is an NSAP text and then a name; a services line is a name and then its
    // selector.
    void files(const std::string& hosts, const std::string& services) {
        root.write("/etc/net/cltsdev/hosts", hosts);
        root.write("/etc/net/cltsdev/services", services);
    }

    /// The address of a host's service, or nothing with `_nderror`.
    std::optional<Octets> address_of(const char* host, const char* service) {
        nd_hostserv wanted{const_cast<char*>(host), const_cast<char*>(service)};
        nd_addrlist* addresses = nullptr;
        // On failure nothing is freed, and `_nderror` is left for the caller to check.
        if (netdir_getbyname(config, &wanted, &addresses) != 0) return std::nullopt;
        EXPECT_EQ(addresses->n_cnt, 1);
        auto& buffer = addresses->n_addrs[0];
        EXPECT_EQ(buffer.maxlen, buffer.len);
        // The octets are copied out first, because `netdir_free` releases the buffer along with
        // the list.
        Octets octets(buffer.buf, buffer.buf + buffer.len);
        netdir_free(addresses, ND_ADDRLIST);
        return octets;
    }

    test::TemporaryRoot root;
    netconfig* config = nullptr;
    std::string node;
};

TEST_F(ConnectionlessNames, ResolvesAHostAndServiceToTheProvidersAddress) {
    // In the second hosts line the quoted AB stands for its character codes 41 42 and the digits
    // 01 follow, giving the three-octet NSAP 41 42 01.
    files("# the local node\n49.0001.0800.2b00.0001.00 alpha\n'AB'01\t\t" + node + "\n", "svc abcd\nrpcbind 'xy'\n");
    // The selector length 04 comes before abcd, then the NSAP length 0a, ten octets, before the
    // NSAP.
    EXPECT_EQ(address_of("alpha", "svc"), hex("04 61 62 63 64 0a 49 00 01 08 00 2b 00 00 01 00"));
    EXPECT_EQ(_nderror, ND_OK);
    // Quotes in the services file are part of the selector, unlike those of an NSAP text: 'xy' is
    // four octets, 27 78 79 27.
    for (const char* self : {HOST_SELF, HOST_ANY, HOST_SELF_CONNECT, node.c_str()})
        EXPECT_EQ(address_of(self, "rpcbind"), hex("04 27 78 79 27 03 41 42 01")) << self;
    // Without a service the selector is empty.
    EXPECT_EQ(address_of("alpha", nullptr), hex("00 0a 49 00 01 08 00 2b 00 00 01 00"));
}

TEST_F(ConnectionlessNames, RefusesWhatTheFilesDoNotGive) {
    // Each line spoils one thing: capital hex digits, an odd digit count, a comment, a missing
    // name, a name given twice, an overlong NSAP. The 256-character selector is one more than a
    // one-octet length can express.
    files("49.0001.0800.2B00.0001.00 upper\n490\todd\n# 4900 commented\nlonely\n4900 twice\n4901 twice\n" +
              std::string(600, '4') + " long\n",
          "svc abcd\nwide " + std::string(256, 'x') + "\n");
    struct Case {
        const char* host;
        const char* service;
        int error;
    };
    const Case cases[] = {
        {"upper", "svc", ND_BADNSAP}, {"odd", "svc", ND_NOHOST},    {"commented", "svc", ND_NOHOST},
        {"lonely", "svc", ND_NOHOST}, {"twice", "none", ND_NOSERV}, {HOST_BROADCAST, "svc", ND_NOHOST},
        {"long", "svc", ND_NOHOST},   {"twice", "wide", ND_NOSERV},
    };
    for (const auto& each : cases) {
        EXPECT_FALSE(address_of(each.host, each.service)) << each.host;
        EXPECT_EQ(_nderror, each.error) << each.host;
    }
    // Of two lines for one name the first wins: 4900, not 4901.
    EXPECT_EQ(address_of("twice", "svc"), hex("04 61 62 63 64 02 49 00"));
    nd_addrlist* addresses = nullptr;
    EXPECT_EQ(netdir_getbyname(config, nullptr, &addresses), -1);
    EXPECT_EQ(_nderror, ND_NOHOST);
    // The same lookup succeeded just above, so a plug-in that answered from remembered file
    // contents would fail here.
    std::remove(root.path("/etc/net/cltsdev/hosts").c_str());
    EXPECT_FALSE(address_of("twice", "svc"));
    EXPECT_EQ(_nderror, ND_NOHOST);
}

TEST_F(ConnectionlessNames, TurnsAnAddressTextIntoEveryHostOfItsNsap) {
    files("4900010800 first\n49.0001.0800 dotted\n4900010800 second\n", "svc abcd\n");
    // The address passed in is text, the NSAP digits, a dot and the selector, and its length
    // leaves out the terminating null. A failed call gives an empty list.
    auto hosts_of = [&](const char* text) -> std::vector<std::string> {
        netbuf address{static_cast<unsigned>(std::strlen(text)), static_cast<unsigned>(std::strlen(text)),
                       const_cast<char*>(text)};
        nd_hostservlist* services = nullptr;
        if (netdir_getbyaddr(config, &services, &address) != 0) return {};
        std::vector<std::string> found;
        for (int i = 0; i < services->h_cnt; ++i)
            found.push_back(std::string{services->h_hostservs[i].h_host} + "/" + services->h_hostservs[i].h_serv);
        netdir_free(services, ND_HOSTSERVLIST);
        return found;
    };
    // The dotted entry names the same octets but is not expected, since hosts are matched by the
    // text as written.
    EXPECT_EQ(hosts_of("4900010800.abcd"), (std::vector<std::string>{"first/svc", "second/svc"}));
    EXPECT_TRUE(hosts_of("4900010800").empty());
    EXPECT_EQ(_nderror, ND_NOSERV);
    EXPECT_TRUE(hosts_of("4900010800.zzzz").empty());
    EXPECT_EQ(_nderror, ND_NOSERV);
    // Dots within the NSAP are not accepted here, even though the hosts file holds this very
    // spelling.
    EXPECT_TRUE(hosts_of("49.0001.0800.abcd").empty());
    EXPECT_EQ(_nderror, ND_NOHOST);
}

TEST_F(ConnectionlessNames, ConvertsUniversalAddressesBothWays) {
    Octets octets = hex("01 ff 01 80");
    netbuf address{4, 4, reinterpret_cast<char*>(octets.data())};
    char* text = taddr2uaddr(config, &address);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "01ff0180");
    netbuf* back = uaddr2taddr(config, text);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->len, 4u);
    EXPECT_EQ(Octets(back->buf, back->buf + back->len), octets);
    netdir_free(back, ND_ADDR);
    std::free(text);
    // As an address these octets would not add up: 0xAB is 171, so two lengths and their contents
    // cover 344 of the 600. The conversion to text still gives two digits for each octet.
    Octets long_one(600, 0xAB);
    netbuf large{600, 600, reinterpret_cast<char*>(long_one.data())};
    text = taddr2uaddr(config, &large);
    EXPECT_EQ(std::strlen(text), 1200u);
    std::free(text);
    // In turn: a selector length of 255 with one octet behind it, a promised selector octet that
    // is absent, a character that is no hex digit, an empty text, and an NSAP length of 1 with
    // nothing after it.
    for (const char* bad : {"ff00", "01", "0g00", "", "01ff01"})
        EXPECT_EQ(uaddr2taddr(config, const_cast<char*>(bad)), nullptr) << bad;
}

TEST_F(ConnectionlessNames, MergesToTheServersAddressAndRefusesOtherOptions) {
    char server[] = "0100", client[] = "0200";
    nd_mergearg merge{server, client, nullptr};
    EXPECT_EQ(netdir_options(config, ND_MERGEADDR, 0, reinterpret_cast<char*>(&merge)), 0);
    EXPECT_STREQ(merge.m_uaddr, "0100");
    // The merged address is allocated by the call and belongs to the caller.
    std::free(merge.m_uaddr);
    EXPECT_EQ(netdir_options(config, 1, 0, nullptr), -1);
    EXPECT_EQ(_nderror, ND_NOCTRL);
}

TEST_F(ConnectionlessNames, ThreadsResolveAtOnceAndEachReadsItsOwnError) {
    files("49.0001 alpha\n", "svc abcd\n");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // The threads share one netconfig entry and the same files, 400 lookups in all; the
            // counter is atomic because all of them may raise it.
            for (int round = 0; round < 50; ++round)
                if (address_of("alpha", "svc") != hex("04 61 62 63 64 03 49 00 01")) ++wrong;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);

    // This thread's error is set before the other thread fails with a different one. Reading
    // ND_NOCTRL after the join shows that the other failure did not overwrite it.
    EXPECT_EQ(netdir_options(config, 1, 0, nullptr), -1);
    std::thread other([&] {
        EXPECT_EQ(address_of("nosuchhost", "svc"), std::nullopt);
        EXPECT_EQ(_nderror, ND_NOHOST);
    });
    other.join();
    EXPECT_EQ(_nderror, ND_NOCTRL);
}

TEST(NsapTexts, GiveDigitsAndAddresses) {
    EXPECT_EQ(nsap_digits("49.0001.0800"), "4900010800");
    EXPECT_EQ(nsap_digits("'AB'01"), "414201");
    // A quote left open runs to the end of the text, and a dot inside it is a character, 2e, not a
    // separator.
    EXPECT_EQ(nsap_digits("'a.b"), "612e62");
    EXPECT_EQ(nsap_digits("49X"), std::nullopt);
    EXPECT_EQ(transport_address("4901", "ab"), hex("02 61 62 02 49 01"));
    EXPECT_EQ(transport_address("490", "ab"), std::nullopt);
    // 512 digits are 256 octets, one more than the NSAP's length octet can hold.
    EXPECT_EQ(transport_address(std::string(512, '1'), ""), std::nullopt);
}

}  // namespace
}  // namespace kesta::nsap
