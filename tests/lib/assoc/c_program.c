/* A program in C99 against the published header: it must compile as C and link against the library. */
#include <kesta/assoc.h>
#include <stddef.h>

int c_program_open_null(void) {
    return ap_open(NULL, 0);
}

const char* c_program_error_text(void) {
    return ap_error();
}

int c_program_free_list(void) {
    ap_cdl_t list = {0, NULL};
    return ap_free((long)AP_PCDL, &list);
}
