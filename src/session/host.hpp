#pragma once
// The machine the stacks run on, as workflows use it: programs to run,
// ports to probe, the local address of a port. Tests hand in a fake.

#include <string>
#include <vector>

#include "util/process.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {

class Host {
 public:
  virtual ~Host() = default;

  // Runs the program and waits for it, under runProcess's rules (the
  // operator's tokens never reach it). Fails as runProcess does.
  virtual Result<ProcessResult> run(const ProcessOptions& proc) = 0;

  // True when something on this host already listens on port (portInUse's
  // rules). Never fails.
  virtual bool portInUse(int port) = 0;

  // Up to count ports from start upward that no stack uses and that can be
  // bound now (suggestPorts' rules). Never fails.
  virtual std::vector<int> freePorts(const std::vector<StackInfo>& stacks, int start, int count) = 0;

  // The address a stack on this host is reached at, for its host port
  // ("http://localhost:PORT" on this machine); every local address is made
  // here. Never fails.
  virtual std::string localAddress(int port) const = 0;

  // run, but a non-zero exit also fails, with "exit status <code>".
  Result<ProcessResult> runChecked(const ProcessOptions& proc);
};

// This machine.
class SystemHost final : public Host {
 public:
  Result<ProcessResult> run(const ProcessOptions& proc) override;
  bool portInUse(int port) override;
  std::vector<int> freePorts(const std::vector<StackInfo>& stacks, int start, int count) override;
  std::string localAddress(int port) const override;
};

}  // namespace keepctl
