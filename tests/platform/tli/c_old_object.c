/* An object compiled before t_errno and _nderror were the calling thread's: it reads the plain variables. */
extern int t_errno;
extern int _nderror;

int error_of_old_object(void) {
    return t_errno;
}

int netdir_error_of_old_object(void) {
    return _nderror;
}
