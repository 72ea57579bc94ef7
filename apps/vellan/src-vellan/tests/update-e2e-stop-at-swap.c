// Preloaded into the program of update-e2e.sh's `killed` case: the process stops itself just
// before an install swaps its staging directory for the tree, when everything has been extracted
// and synced and nothing has been swapped, so that the test kills it at a known point however
// fast the install runs.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

// Only the process started with the preload: not its WebKit helpers, nor a program it restarts.
__attribute__((constructor)) static void only_this_process(void) {
  unsetenv("LD_PRELOAD");
}

int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path,
              unsigned int flags) {
  int (*real)(int, const char*, int, const char*, unsigned int) =
      (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  if (strstr(old_path, "/.pelliward.update-") != NULL) {
    // To this thread: it stops on its way back from the call. Sent to the process, the signal
    // may be taken by another thread while this one goes on to swap.
    raise(SIGSTOP);
  }
  return real(old_dir, old_path, new_dir, new_path, flags);
}
