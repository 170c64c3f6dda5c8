/*
 * Checks that environment variables replace the default service addresses without a trailing
 * slash, and that the host is taken from an address without its port.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "src/tools/service_hosts.h"

namespace vl {
namespace {

TEST(ServiceHosts, EnvironmentOverridesTheDefaults) {
  ::setenv("VIDLARN_VIDEO_WEB", "http://127.0.0.1:8123/", 1);
  ::setenv("VIDLARN_CODE_API", "http://127.0.0.1:9000", 1);
  ::setenv("VIDLARN_CODE_WEB", "", 1);  // empty: the default stays
  // The values are copied here, so the variables can be unset before the checks and do not leak
  // into later tests.
  auto h = ServiceHosts::from_environment();
  ::unsetenv("VIDLARN_VIDEO_WEB");
  ::unsetenv("VIDLARN_CODE_API");
  ::unsetenv("VIDLARN_CODE_WEB");
  EXPECT_EQ(h.video_web, "http://127.0.0.1:8123");
  EXPECT_EQ(h.video_web_host(), "127.0.0.1");
  EXPECT_EQ(h.code_api, "http://127.0.0.1:9000");
  EXPECT_EQ(h.code_web, ServiceHosts::defaults().code_web);
  EXPECT_EQ(ServiceHosts::defaults().video_web_host(), "www.youtube.com");
  ServiceHosts v6;
  v6.video_web = "http://[::1]:8123";
  EXPECT_EQ(v6.video_web_host(), "[::1]");
}

}  // namespace
}  // namespace vl
