#pragma once

// The desktop shell: one window whose whole content is the editor page,
// the bridge from the page to the core's commands, and the host services
// the page may call. This is the one entry point a platform backend offers;
// the Linux backend is GTK 3 + WebKitGTK.

namespace qb {

// Opens the window "main" on the embedded page and runs the event loop until
// the window is closed. The command line may name one project, which the page
// opens as its Open does. When the user's program is already running, hands
// the project (or, without one, a request to raise its window) to it and
// answers 0 at once. Answers the process's exit status; 2 with a usage line
// on stderr for any other argument; when the shell cannot start, it writes
// "error while running QuiltBox: …" to stderr and answers 1.
int run_shell(int argc, char** argv);

}  // namespace qb
