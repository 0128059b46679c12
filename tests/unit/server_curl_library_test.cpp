// libcurl is opened on first use; a library that is missing or is not
// libcurl is an error value naming the cause, never a crash.
#include <gtest/gtest.h>

#include "server/curl_library.hpp"

namespace keepctl {
namespace {

TEST(CurlLibrary, LoadsTheInstalledLibrary) {
  auto loaded = loadCurl();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loadCurl());  // the second call reuses the first
  EXPECT_TRUE(probeCurlLibrary(kCurlLibrary));
}

TEST(CurlLibrary, UnloadableLibrariesAreErrorValues) {
  struct Case {
    const char* soname;
    const char* reason;  // part of the message after the prefix
  };
  for (const Case& c : {Case{"libkeepctl-absent.so.0", "libkeepctl-absent.so.0: cannot open shared object file"},
                        // Opens, but has none of curl's functions.
                        Case{"libm.so.6", "undefined symbol: curl_global_init"}}) {
    auto probed = probeCurlLibrary(c.soname);
    ASSERT_FALSE(probed) << c.soname;
    EXPECT_TRUE(probed.error().message().starts_with("cannot load libcurl: ")) << probed.error().message();
    EXPECT_NE(probed.error().message().find(c.reason), std::string::npos) << probed.error().message();
  }
}

}  // namespace
}  // namespace keepctl
