#pragma once
// The keepctl command tree with every command, flag and help text, and the
// workflows bound as actions.

#include <functional>
#include <memory>
#include <string_view>

#include "oidc/rotate.hpp"
#include "oidc/setup.hpp"
#include "operate/backup.hpp"
#include "operate/logs.hpp"
#include "operate/recover_root.hpp"
#include "operate/remove.hpp"
#include "operate/restore.hpp"
#include "operate/upgrade.hpp"
#include "secrets/secrets_init.hpp"
#include "shell/command.hpp"
#include "stack/deploy.hpp"
#include "stack/init.hpp"
#include "stack/status.hpp"

namespace keepctl {

template <class Options>
using Workflow = std::function<Result<>(Context& ctx, const Options& options)>;

// The workflows the commands run, each given the options value its run's
// flags make; tests put recorders in their place.
struct Workflows {
  Workflow<SetupOIDCOptions> setupOIDC = runSetupOIDC;
  Workflow<DeployOptions> deploy = runDeploy;
  Workflow<InitOptions> init = runInit;
  Workflow<RotateOIDCOptions> rotateOIDC = runRotateOIDC;
  Workflow<SecretsInitOptions> secretsInit = runSecretsInit;
  Workflow<StatusOptions> status = runStatus;
  Workflow<UpgradeOptions> upgrade = runUpgrade;
  Workflow<RemoveOptions> remove = runRemove;
  Workflow<LogsOptions> logs = runLogs;
  Workflow<BackupOptions> backup = runBackup;
  Workflow<RestoreOptions> restore = runRestore;
  Workflow<RecoverRootOptions> recoverRoot = runRecoverRoot;
};

// The root command "keepctl" with its subcommands; version is what --version
// prints. Never fails.
std::unique_ptr<Command> buildCommandTree(std::string_view version, Workflows workflows = {});

}  // namespace keepctl
