#pragma once
// The tool's per-user configuration file, config.yaml.

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace keepctl {

// How project secrets are laid out under secret/ (Config::secretOrganization).
enum class Organization {
  EnvFirst,      // <env>/<project>, stored as "env-first"
  ProjectFirst,  // stacks/<project>/<env>, stored as "project-first"
};

// The text stored for the organization: "env-first" or "project-first". Never fails.
std::string_view organizationName(Organization organization);

// The organization a stored value means: ProjectFirst for exactly
// "project-first", EnvFirst for anything else (empty included). Never fails.
Organization parseOrganization(std::string_view value);

struct Config {
  std::string stacksDir;           // stacks_dir
  std::string subdomainPattern;    // subdomain_pattern
  std::string defaultSiteURL;      // default_site_url
  std::string secretOrganization;  // secret_organization
  std::string oidcDiscoveryURL;    // oidc_discovery_url
  std::string oidcClientID;        // oidc_client_id

  friend bool operator==(const Config&, const Config&) = default;
};

// <config base>/keepctl/config.yaml. Touches nothing.
std::string configPath();

// The configuration; an empty one when the file does not exist. Fails with
// "reading config: <cause>", or "parsing config: <cause>" for content that is not a
// mapping of texts (a file over 1 MiB included) or a stacks_dir that starts
// with "~". Values of other YAML types are taken as written; unknown keys are
// ignored. A relative stacks_dir is returned made absolute against the
// folder that holds the file.
Result<Config> loadConfig();

// Writes the whole record atomically (empty fields left out, "{}" when all
// are empty; folder 0755, new file 0644, an existing file keeps its mode).
// Fails with "creating config dir: <cause>", "marshaling config: <cause>" or the write error.
Result<> saveConfig(const Config& config);

}  // namespace keepctl
