#include <cstdlib>

#include "app/shell/shell.h"

int main(int argc, char** argv) {
#if !QB_AUTOMATION
  // WebKit opens a remote inspector port when these are set, even without
  // developer extras; a release build must not let the environment do that.
  unsetenv("WEBKIT_INSPECTOR_SERVER");
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#endif
  return qb::run_shell(argc, argv);
}
