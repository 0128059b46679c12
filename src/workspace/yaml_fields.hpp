#pragma once
// Reading and writing the workspace's small YAML files: one flat mapping
// whose values the tool reads as single texts.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace keepctl::yamlfields {

// Value of each wanted key found in the document; std::nullopt for a YAML null.
using Fields = std::map<std::string, std::optional<std::string>, std::less<>>;

// The wanted keys of the document's top-level mapping (an empty document or a
// bare null gives no keys; other keys are skipped whatever their shape). Fails
// with "yaml: ..." on a syntax error, a document that is not a mapping, a
// wanted key given twice, or a wanted key whose value is a list or mapping.
Result<Fields> read(std::string_view content, std::span<const std::string_view> wanted);

// True when the value must be written double-quoted to read back as a string
// (plain, it would read as a number, boolean or null); the emitter quotes
// other awkward texts by itself.
bool needsQuotes(std::string_view value);

}  // namespace keepctl::yamlfields
