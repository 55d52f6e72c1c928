/* An object compiled before t_errno was the calling thread's: it reads the plain variable. */
extern int t_errno;

int error_of_old_object(void) {
    return t_errno;
}
