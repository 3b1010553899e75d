#pragma once

// The desktop shell: one window whose whole content is the editor page,
// the bridge from the page to the core's commands, and the host services
// the page may call. This is the one entry point a platform backend offers;
// the Linux backend is GTK 3 + WebKitGTK.

namespace qb {

// Opens the window "main" on the embedded page and runs the event loop until
// the window is closed. Answers the process's exit status; when the shell
// cannot start, it writes "error while running QuiltBox: …" to stderr and
// answers non-zero.
int run_shell(int argc, char** argv);

}  // namespace qb
