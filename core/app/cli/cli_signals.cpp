#include "app/cli/cli_signals.h"

#include <csignal>

#include "storage/fs.h"

namespace qb {
namespace {

volatile std::sig_atomic_t received = 0;

extern "C" void on_stop_signal(int signal) {
  received = signal;
  fs::cancel_file_work();
}

}  // namespace

void stop_work_on_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // Restarting keeps library reads and waits unaware of the signal; the
  // handler is reset so that a second one falls back to the default action.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int stopping_signal() { return received; }

}  // namespace qb
