#pragma once

namespace keepctl {

// Switches off core files (soft and hard limit 0) and marks the process
// non-dumpable so its memory cannot be read by other processes of the user.
// Failures are ignored.
void hardenProcess();

}  // namespace keepctl
