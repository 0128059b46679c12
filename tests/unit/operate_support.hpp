#pragma once
// Fixtures for the workflow tests: a host whose docker and sudo run nothing.

#include <functional>
#include <string>
#include <vector>

#include "session/host.hpp"

namespace keepctl::testing {

// A host whose programs run nothing: each call is recorded with its working
// folder, inspect reports `state` for the container, onRun may change the
// scene (the server's answers) and exitCode may fail a call.
class FakeDockerHost final : public Host {
 public:
  Result<ProcessResult> run(const ProcessOptions& proc) override {
    calls.push_back(proc.argv);
    workingDirs.push_back(proc.workingDir);
    if (onRun) onRun(proc.argv);
    const bool inspect = proc.argv.size() > 1 && proc.argv[1] == "inspect";
    return ProcessResult{exitCode ? exitCode(proc.argv) : 0, inspect ? state + "\n" : "", ""};
  }
  bool portInUse(int) override { return false; }
  std::vector<int> freePorts(const std::vector<StackInfo>&, int, int) override { return {}; }
  std::string localAddress(int port) const override { return "http://127.0.0.1:" + std::to_string(port); }

  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> workingDirs;  // one per call
  std::string state = "running";
  std::function<void(const std::vector<std::string>&)> onRun;
  std::function<int(const std::vector<std::string>&)> exitCode;  // empty: every call succeeds
};

}  // namespace keepctl::testing
