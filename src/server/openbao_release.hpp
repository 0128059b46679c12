#pragma once
// The OpenBao release keepctl deploys and whose answers it is built against.

#include <string_view>

namespace keepctl {

// The container image every new stack runs, and the one the agent examples name.
inline constexpr std::string_view kOpenBaoImage = "openbao/openbao:2.7.2";

}  // namespace keepctl
