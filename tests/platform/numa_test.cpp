/*
 * Checks the list that gives each thread index a node, first on fixed counts and then on the
 * topology of the machine running the test, where only bounds and consistency can be expected.
 */
#include "platform/numa.h"

#include <gtest/gtest.h>

namespace {

// With 3 nodes, 6 cores and 9 logical processors, each node first gets 6 / 3 = 2 entries, then the
// 9 - 6 = 3 second threads go round the nodes as 0, 1, 2.
TEST(ProcessorGroupList, FillsNodesCoreByCoreThenSpreadsTheSecondThreads) {
  struct {
    int nodes, cores, logical;
    std::vector<int> groups;
  } cases[] = {
      {2, 8, 16, {0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
      {1, 4, 8, {0, 0, 0, 0, 0, 0, 0, 0}},
      {1, 4, 4, {0, 0, 0, 0}},
      {3, 6, 9, {0, 0, 1, 1, 2, 2, 0, 1, 2}},
      {2, 3, 4, {0, 1, 0}},  // integer shares of the cores; the spare core is not listed
      {0, 8, 16, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(buildProcessorGroupList(c.nodes, c.cores, c.logical), c.groups)
        << c.nodes << " nodes, " << c.cores << " cores, " << c.logical << " logical";
}

TEST(ProcessorGroupList, IndicesBeyondTheListAreNotBound) {
  const CpuTopology& topology = machineTopology();
  // The list's size is the first index past its end, so it tests the exact boundary.
  const size_t listed = buildProcessorGroupList(topology.nodes, topology.cores, topology.logicalProcessors).size();
  EXPECT_EQ(chooseProcessorGroup(listed), -1);
  EXPECT_EQ(chooseProcessorGroup(100000), -1);
  bindThreadToGroup(100000);  // no node: nothing happens
  if (listed > 0) {
    EXPECT_GE(chooseProcessorGroup(0), 0);
    EXPECT_LT(chooseProcessorGroup(0), topology.nodes);
  }
}

TEST(MachineTopology, CountsAreConsistent) {
  const CpuTopology& topology = machineTopology();
  EXPECT_EQ(size_t(topology.nodes), topology.nodeCpus.size());
  EXPECT_LE(topology.cores, topology.logicalProcessors);
  if (topology.nodes > 0) {
    EXPECT_GE(topology.cores, 1);
  }
}

}  // namespace
