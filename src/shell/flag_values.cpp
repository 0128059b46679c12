/*
 * Keeps one run's flag values in a map keyed by long name, and the names given on the command line
 * in a separate set. The map has to be filled from the declarations first, since slots and getters
 * find just what is in it. The parser then writes through the slots and marks names, after which
 * the typed getters read the results.
 */
#include "shell/flag_values.hpp"

#include <charconv>
#include <stdexcept>

namespace keepctl {
namespace {

FlagValues::Value defaultValue(const FlagSpec& flag) {
  switch (flag.kind) {
    case FlagKind::Bool: return flag.defaultText == "true";
    case FlagKind::Int: {
      int number = 0;
      // On text that is not a number from_chars leaves number untouched, so the default is 0.
      std::from_chars(flag.defaultText.data(), flag.defaultText.data() + flag.defaultText.size(), number);
      return number;
    }
    case FlagKind::StringList:
    case FlagKind::StringArray: return std::vector<std::string>{};
    case FlagKind::String: break;
  }
  return flag.defaultText;
}

template <class T>
const T& valueOf(const std::map<std::string, FlagValues::Value, std::less<>>& values, std::string_view name) {
  auto found = values.find(name);
  if (found == values.end()) throw std::logic_error("no flag --" + std::string(name));
  // Throws std::bad_variant_access when the flag is of another kind.
  return std::get<T>(found->second);
}

}  // namespace

FlagValues FlagValues::defaults(const std::vector<FlagSpec>& flags) {
  FlagValues values;
  for (const FlagSpec& flag : flags) values.values_.insert_or_assign(flag.name, defaultValue(flag));
  return values;
}

bool FlagValues::boolean(std::string_view name) const { return valueOf<bool>(values_, name); }

int FlagValues::number(std::string_view name) const { return valueOf<int>(values_, name); }

const std::string& FlagValues::text(std::string_view name) const { return valueOf<std::string>(values_, name); }

const std::vector<std::string>& FlagValues::list(std::string_view name) const {
  return valueOf<std::vector<std::string>>(values_, name);
}

bool FlagValues::given(std::string_view name) const { return given_.contains(name); }

FlagValues::Value* FlagValues::slot(std::string_view name) {
  auto found = values_.find(name);
  // Map entries stay in place when others are added, so the pointer holds as long as its entry
  // does.
  return found == values_.end() ? nullptr : &found->second;
}

void FlagValues::markGiven(std::string_view name) { given_.emplace(name); }

}  // namespace keepctl
