// Under an MPI launcher, the first process's staged outputs are removed even when the launcher
// ends it without a signal it can catch: Open MPI's mpirun, given SIGTERM or Ctrl-C, sends its
// processes SIGCONT and a second later SIGKILL. A guard process, in a session of its own so that
// the launcher's signals do not reach it, is told of each staged path and of its end, and when
// the first process has ended, however, removes the paths still staged.
#pragma once

#include <filesystem>

namespace rfim::cli {

// Starts the guard in the first process of a run started by an MPI launcher (none elsewhere);
// call at the start of main, before any thread starts.
void guardStagingUnderLauncher();

// At the end of main: the guard ends with nothing left to remove, and is waited for.
void stopStagingGuard();

// Tell the guard, where there is one, of a staged path and of its end (moved into place or
// removed). Neither allocates nor throws.
void guardStaged(const std::filesystem::path& path);
void unguardStaged(const std::filesystem::path& path);

}  // namespace rfim::cli
