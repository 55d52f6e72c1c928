/* A program built against the installed libnsapresolv_objects.a and libtli alone: it resolves a host and
 * service of the root's cltsdev files by osi_netdir_getbyname, turns the address into its universal text and
 * back, and codes a transport address itself with tsap2net. Status 0 when each came out as expected. */
#include <kesta/netdir.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The archive's entries, as the provider's plug-in has them. */
struct nd_addrlist* osi_netdir_getbyname(struct netconfig* config, struct nd_hostserv* service);
char* osi_taddr2uaddr(struct netconfig* config, struct netbuf* address);
struct netbuf* osi_uaddr2taddr(struct netconfig* config, char* universal);
int tsap2net(unsigned char* out, const char* digits, const char* tsel);

static int fail(const char* what) {
    fprintf(stderr, "archive_program: %s\n", what);
    return 1;
}

int main(void) {
    /* [TSEL length]["rpcb"][NSAP length][the NSAP of "node1" in the hosts file] */
    static const unsigned char expected[] = {4,    'r',  'p',  'c',  'b',  10,   0x49, 0x00,
                                             0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01};
    unsigned char coded[32];
    char host[] = "node1", service[] = "rpcbind";
    struct nd_hostserv wanted = {host, service};
    struct netconfig* config = getnetconfigent("cltsdev");
    struct nd_addrlist* found;
    struct netbuf* back;
    char* universal;

    if (config == NULL) return fail("no netconfig entry for cltsdev");
    found = osi_netdir_getbyname(config, &wanted);
    if (found == NULL || found->n_cnt != 1) return fail("node1 rpcbind was not resolved");
    if (found->n_addrs[0].len != sizeof expected || memcmp(found->n_addrs[0].buf, expected, sizeof expected))
        return fail("node1 rpcbind resolved to another address");
    universal = osi_taddr2uaddr(config, &found->n_addrs[0]);
    if (universal == NULL) return fail("osi_taddr2uaddr failed");
    back = osi_uaddr2taddr(config, universal);
    if (back == NULL || back->len != sizeof expected || memcmp(back->buf, expected, sizeof expected))
        return fail("the universal address did not come back as the address");
    if (tsap2net(coded, "49000102000000000101", "rpcb") != (int)sizeof expected ||
        memcmp(coded, expected, sizeof expected))
        return fail("tsap2net coded another address");
    printf("node1 rpcbind is %s\n", universal);
    netdir_free(back, ND_ADDR);
    free(universal);
    netdir_free(found, ND_ADDRLIST);
    freenetconfigent(config);
    return 0;
}
