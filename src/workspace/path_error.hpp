#pragma once
// File errors that name the operation and the file, "open /x/config.yaml: ...".

#include <string_view>

#include "util/error.hpp"

namespace keepctl {

// The error "op path: cause", keeping the cause (so its kind can still be asked).
inline Error pathError(std::string_view op, std::string_view path, const Error& cause) {
  return Error(fmt::format("{} {}: {}", op, path, cause.message()), cause);
}

}  // namespace keepctl
