#include "app/cli/cli_signals.h"

#include <csignal>

#include "storage/fs.h"

namespace qb {
namespace {

volatile std::sig_atomic_t received = 0;

extern "C" void on_stop_signal(int signal) {
  // The first signal names the stop; later ones only repeat the request.
  if (received == 0) received = signal;
  fs::cancel_file_work();
}

// Before any other initialiser of the program, so that a signal in the first
// moments of a run still stops it the way one later does.
[[gnu::constructor(101)]] void install_early() { stop_work_on_signals(); }

}  // namespace

void stop_work_on_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  // Restarting keeps library reads and waits unaware of the signal. The
  // handler stays for a second signal too: ending the process then would cut
  // the rollback short and leave its staging files behind.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A parent that blocked them would otherwise make the tool unstoppable; one
  // sent before now is delivered here.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

int stopping_signal() { return received; }

}  // namespace qb
