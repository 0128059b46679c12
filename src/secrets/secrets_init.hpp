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
  // --env-file: a plain PATH for every environment, or ENV=PATH for one.
  std::vector<std::string> envFiles;
  bool yes = false;      // write without the final question
  bool replace = false;  // delete the stored keys the import does not have
};

// Runs the wizard. Fails with the token, engine, input or write error.
Result<> runSecretsInit(Context& ctx, const SecretsInitOptions& options);

}  // namespace keepctl
