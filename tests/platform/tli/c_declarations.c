/* Programs that name t_errno and _nderror as programs for these interfaces long have: by the headers and a
 * declaration of their own, or by a declaration alone, compiled as when each was one variable for the process. */
#include <kesta/netdir.h>
#include <kesta/tli.h>

/* With the headers' macros these declare the functions that give each thread's error, without a prototype, as such
 * a program's own declaration does; compilers may warn of that, and here it is the point. */
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wstrict-prototypes"
#endif
extern int t_errno;
extern int _nderror;
#ifdef __clang__
#pragma clang diagnostic pop
#endif

int error_as_declared(void) {
    return t_errno;
}

int netdir_error_as_declared(void) {
    return _nderror;
}

/* The connection, data and unit-data calls and their structures, as a C99 program names them. */
int structures_as_declared(int fd) {
    struct t_call call = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0};
    struct t_discon discon = {{0, 0, 0}, 0, 0};
    struct t_unitdata unit = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    struct t_uderr error = {{0, 0, 0}, {0, 0, 0}, 0};
    struct t_optmgmt request = {{0, 0, 0}, T_DEFAULT};
    int flags = 0;
    char octet = 0;
    int (*const calls[])(int) = {t_look, t_unbind, t_close};
    (void)calls;
    return t_look(fd) + t_connect(fd, &call, &call) + t_rcvconnect(fd, &call) + t_listen(fd, &call) +
           t_accept(fd, fd, &call) + t_snd(fd, &octet, 1, T_MORE | T_EXPEDITED) + t_rcv(fd, &octet, 1, &flags) +
           t_snddis(fd, &call) + t_rcvdis(fd, &discon) + t_sndudata(fd, &unit) + t_rcvudata(fd, &unit, &flags) +
           t_rcvuderr(fd, &error) + t_optmgmt(fd, &request, &request);
}
