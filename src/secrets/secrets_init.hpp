#pragma once
// `keepctl secrets-init`: a project's secrets per environment into secret/.

#include <string>
#include <vector>

#include "session/context.hpp"

namespace keepctl {

struct SecretsInitOptions {
  std::string addr;
  std::string name;
  std::string project;
  std::vector<std::string> envs;
  std::string envFile;
};

// Runs the wizard. Fails with the token, engine, input or write error.
Result<> runSecretsInit(Context& ctx, const SecretsInitOptions& options);

}  // namespace keepctl
