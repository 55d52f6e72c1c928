/* Programs that name t_errno and _nderror as programs for these interfaces long have: by the headers and a
 * declaration of their own, or by a declaration alone, compiled as when each was one variable for the process. */
#include <kesta/netdir.h>
#include <kesta/tli.h>

extern int t_errno;
extern int _nderror;

int error_as_declared(void) {
    return t_errno;
}

int netdir_error_as_declared(void) {
    return _nderror;
}
