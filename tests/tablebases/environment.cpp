#include "frontend/engine_environment.h"
#include "tablebases/encoding.h"

namespace {

// The engine as start-up leaves it, and the index tables that parsing a table
// needs (otherwise built by the first initTablebases with a path).
class TablebaseEnvironment : public EngineEnvironment {
 public:
  void SetUp() override {
    EngineEnvironment::SetUp();
    initEncodingTables();
  }
};

::testing::Environment* const engineEnvironment = ::testing::AddGlobalTestEnvironment(new TablebaseEnvironment);

}  // namespace
