// quiltbox-cli as the user starts it: a static program that blocks SIGINT and
// SIGTERM and starts the tool itself (QB_CLI_PROGRAM, relative to this one).
// The tool's loader maps some forty libraries before any of its code runs, a
// few milliseconds on a busy machine; a signal then would end it by the
// default action. Blocked and pending signals survive the exec, so one sent
// meanwhile waits for the handlers the tool installs first (cli_signals.cpp),
// which unblock it. Being static, this program needs no loader of its own.

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  (void)argc;
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigprocmask(SIG_BLOCK, &stops, NULL);

  static char path[PATH_MAX + sizeof QB_CLI_PROGRAM];
  const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0) {
    fprintf(stderr, "quiltbox-cli: cannot find its own folder: %s\n", strerror(errno));
    return 127;
  }
  path[n] = '\0';
  strcpy(strrchr(path, '/') + 1, QB_CLI_PROGRAM);
  execv(path, argv);
  fprintf(stderr, "quiltbox-cli: cannot start %s: %s\n", path, strerror(errno));
  return 127;
}
