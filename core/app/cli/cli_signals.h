#pragma once

namespace qb {

// Makes SIGINT and SIGTERM stop the work under way the way a failure would:
// file work is cancelled (see fs::cancel_file_work), the operation fails at
// its next step and undoes what it created, and the command answers as
// usual. A second signal waits for that cleanup like the first. Installed
// before main runs; calling it again is harmless.
void stop_work_on_signals();

// The signal that stopped the work, or 0.
int stopping_signal();

}  // namespace qb
