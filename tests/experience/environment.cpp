#include "experience/http_test_server.h"
#include "frontend/engine_environment.h"

namespace {

// The live-book tests talk to their own server on 127.0.0.1 only: no proxy
// from the environment may stand in between.
class NoProxyEnvironment : public EngineEnvironment {
 public:
  void SetUp() override {
    bypassProxies();
    EngineEnvironment::SetUp();
  }
};

::testing::Environment* const engineEnvironment = ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

}  // namespace
