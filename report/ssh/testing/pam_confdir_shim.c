/* Preloaded into the sshd that the login tests start: every PAM
 * transaction sshd begins reads its stack from the directory named by
 * SSH_TEST_PAM_DIR (the test's own "sshd" file) instead of /etc/pam.d, so a
 * test can log in with a password of its own without touching the system's
 * accounts. Built without sanitizers, since sshd is not.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>

struct pam_handle;
struct pam_conv;

typedef int (*start_confdir_function)(const char *service, const char *user, const struct pam_conv *conversation,
                                      const char *directory, struct pam_handle **handle);

int pam_start(const char *service, const char *user, const struct pam_conv *conversation, struct pam_handle **handle) {
  start_confdir_function start = (start_confdir_function)dlsym(RTLD_NEXT, "pam_start_confdir");
  if (start == NULL) return 4; /* PAM_SYSTEM_ERR */
  return start(service, user, conversation, getenv("SSH_TEST_PAM_DIR"), handle);
}
