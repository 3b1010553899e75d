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

// Run from the executable's pre-initialisation array: after the loader has
// mapped the libraries, before any of their initialisers (loading the image
// libraries takes tens of milliseconds), so that a signal in the first moments
// of a run stops it the way a later one does. The launcher (launch.c) starts
// the tool with both signals blocked, so one sent while the loader works
// waits for this and is delivered when it unblocks them.
void install_early(int, char**, char**) { stop_work_on_signals(); }
[[gnu::section(".preinit_array"), gnu::used]] void (*const install_early_entry)(int, char**, char**) = install_early;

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
