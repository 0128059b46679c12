// The JSON body readers of the request layer: the error message of a failed
// response (errors / warnings members, else the body cut to a bound) and the
// members of the data envelope.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/api.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const keepctl::HttpResponse response(400, body);
  const std::string message = keepctl::apiError(response);
  if (message.empty()) std::abort();
  (void)keepctl::extractDataEnvelope(response);
  return 0;
}
