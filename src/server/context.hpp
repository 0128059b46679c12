#pragma once
// What a workflow needs from the outside world, passed in so tests can drive it.

#include "server/http.hpp"
#include "terminal/console.hpp"

namespace keepctl {

struct Context {
  Console& console;
  HttpClient& http;  // the process-wide client; requests carry their own time-outs
};

}  // namespace keepctl
