#pragma once
// What deploy settles before anything is written: the stack's name, folder,
// port and site URL. The later steps of deploy all work from it.

#include <string>

#include "server/openbao_release.hpp"

namespace keepctl {

// Where a planned stack goes.
struct StackPlan {
  std::string name;  // empty for the root instance
  std::string dir;   // absolute stack folder
  int port = 0;
  std::string siteURL;
  std::string image{kOpenBaoImage};  // the release the stack runs
};

}  // namespace keepctl
