// Binding search threads to NUMA nodes on machines with many processors.
//
// The machine's topology (NUMA nodes, physical cores, logical processors) is
// read once from /sys on first use. Thread i is given a node from a list that
// fills every node core by core first and only then hands out the second
// logical processors of the cores, spread over the nodes. Binding degrades to
// no binding whenever the topology cannot be read, no node is reported, the
// index lies beyond the list, or the system refuses the affinity.
//
// Any thread may call these functions; the topology is read under the
// thread-safe initialisation of a function-local static.
#pragma once

#include <cstddef>
#include <vector>

struct CpuTopology {
  int nodes = 0;
  int cores = 0;
  int logicalProcessors = 0;
  // The logical processors of each node, in node order (node numbers of the
  // system may have gaps; index n is the n-th node found).
  std::vector<std::vector<int>> nodeCpus;
};

// The node of every thread index: node n (0 .. nodes-1) cores/nodes times
// each, then j mod nodes for j from 0 to logical - cores - 1. Empty without nodes.
std::vector<int> buildProcessorGroupList(int nodes, int cores, int logicalProcessors);

// The machine's topology as /sys reports it (all counts 0 when unreadable).
const CpuTopology& machineTopology();

// The node for a thread index, or -1 (no binding: let the system place it).
int chooseProcessorGroup(size_t index);

// Binds the calling thread to the processors of its node; does nothing when
// chooseProcessorGroup gives -1 or the system refuses.
void bindThreadToGroup(size_t index);
