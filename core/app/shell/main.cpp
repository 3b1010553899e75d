#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/shell/shell.h"

int main(int argc, char** argv) {
#if !QB_AUTOMATION
  // WebKit opens a remote inspector port when these are set, even without
  // developer extras; a release build must not let the environment do that.
  unsetenv("WEBKIT_INSPECTOR_SERVER");
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#endif
  // A library's exception ends the program with its description, not by abort.
  try {
    return qb::run_shell(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quiltbox: %s\n", e.what());
  } catch (...) {
    std::fputs("quiltbox: ended by an unknown exception\n", stderr);
  }
  return 1;
}
