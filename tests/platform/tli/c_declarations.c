/* Programs that name t_errno as programs for the transport interface long have: by the header and a declaration of
 * their own, or by a declaration alone, compiled as when it was one variable for the whole process. */
#include <kesta/tli.h>

extern int t_errno;

int error_as_declared(void) {
    return t_errno;
}
