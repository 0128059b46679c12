// Placeholder until the secrets wizard is implemented.
#include "secrets/secrets_init.hpp"
namespace keepctl {
SecretsInitOptions& secretsInitFlags() { static SecretsInitOptions f; return f; }
Result<> runSecretsInit(Context&, const SecretsInitOptions&) { return fail("not available yet"); }
}  // namespace keepctl
