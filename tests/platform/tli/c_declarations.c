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
