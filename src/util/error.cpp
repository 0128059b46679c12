#include "util/error.hpp"

#include <cstring>

namespace keepctl {

Error systemError(int code) { return Error(std::strerror(code)); }

}  // namespace keepctl
