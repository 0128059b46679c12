#include "terminal/hardening.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace keepctl {

void hardenProcess() {
  // Secrets held in memory must never end up in a core file, ours or a child's.
  const rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace keepctl
