#include <cstdlib>

#include "frontend/engine_environment.h"

namespace {

// The live-book tests talk to their own server on 127.0.0.1 only: no proxy
// from the environment may stand in between.
class NoProxyEnvironment : public EngineEnvironment {
 public:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(name);
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    EngineEnvironment::SetUp();
  }
};

::testing::Environment* const engineEnvironment = ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

}  // namespace
