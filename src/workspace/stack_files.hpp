#pragma once
// The one reader of a stack's Compose file and server configuration (what
// stack discovery and restore take from them), and the one edit keepctl
// makes to a Compose file it did not write: an image's tag, set in the
// parsed document. The files are written from the templates in
// workspace/stack_templates.hpp, in the form read back here.

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace keepctl {

// What a stack's docker-compose.yml says.
struct ComposeFile {
  // The host port mapped to 8200 by the first "- [127.0.0.1:|0.0.0.0:]PORT:8200"
  // line (quoted or not); 0 when none. Another bind address gives none.
  int port = 0;
};

// What a stack's config/bao.hcl says.
struct ServerConfig {
  std::string siteURL;               // the first api_addr's value, quotes removed; empty when none
  std::optional<std::string> keyID;  // the static seal's current_key_id; none when not there
  // The file_path of the first `audit "file" "<path>"` device; none when the
  // configuration declares no file audit device.
  std::optional<std::string> auditLogPath;
};

// The Compose file's text read. Never fails: what is not there stays empty.
ComposeFile readComposeFile(std::string_view text);

// The server configuration's text read. Never fails: what is not there stays
// empty.
ServerConfig readServerConfig(std::string_view text);

// The tag of the one image "<repository>:<tag>" in the Compose text, found
// as setImageTag finds it. Fails as setImageTag does before it edits: "yaml:
// line <n>: <what>", "yaml: more than 64 documents", "no OpenBao image line (image: <repository>:<tag>)" or
// "more than one OpenBao image line".
Result<std::string> imageTag(std::string_view compose, std::string_view repository);

// The Compose text with the tag of the one image "<repository>:<tag>" set to
// tag, every other byte as it was; `old` receives the tag it had. The image
// is an `image` key's scalar value in the parsed YAML (a line inside a block
// scalar that reads "image: ..." is text, not a key). Fails with "yaml:
// line <n>: <what>" when the text does not parse, "yaml: more than 64
// documents" (the parser can report empty ones without end), "no OpenBao image line
// (image: <repository>:<tag>)", "more than one OpenBao image line", or
// "line <n>: the OpenBao image is not written as one plain or quoted
// scalar" (escapes, a folded line).
Result<std::string> setImageTag(std::string_view compose, std::string_view repository, std::string_view tag,
                                std::string& old);

// The Compose text with volume ("<host>:<container>") added as the last item
// of the volumes list of the one service whose image is
// "<repository>:<tag>", written as the list's first item is (its indentation
// and dash), every other byte as it was; unchanged when the list holds it
// already. The list is found in the parsed YAML. Fails with "yaml: line <n>:
// <what>", "yaml: more than 64 documents", "no OpenBao service (image: <repository>:<tag>)", "more than one
// OpenBao service", "the OpenBao service has no volumes list", or "line <n>:
// the OpenBao service's volumes are not a block list of one-line entries".
Result<std::string> addServiceVolume(std::string_view compose, std::string_view repository, std::string_view volume);

}  // namespace keepctl
