/*
 * Reads the node and sibling lists under /sys once, builds from them a list giving a node for each
 * thread index, and restricts the calling thread to that node's processors. The topology and the
 * list live in function-local statics, so later changes to the machine go unseen. The node values
 * passed around are positions in nodeCpus, not the system's node numbers.
 */
#include "platform/numa.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// Parses a kernel CPU list such as "0-3,8,10-11"; empty on malformed text.
std::vector<int> parseCpuList(const std::string& text) {
  std::vector<int> cpus;
  std::stringstream ss(text);
  std::string range;
  while (std::getline(ss, range, ',')) {
    while (!range.empty() && (range.back() == '\n' || range.back() == ' '))
      range.pop_back();
    if (range.empty())
      continue;
    char* end = nullptr;
    const long first = std::strtol(range.c_str(), &end, 10);
    long last = first;
    if (end == range.c_str() || first < 0)
      return {};
    // For "0-3,8" the first piece pushes 0, 1, 2 and 3; the second has no dash, so last stays
    // equal to first and only 8 is pushed.
    if (*end == '-') {
      const char* second = end + 1;
      last = std::strtol(second, &end, 10);
      if (end == second || last < first)
        return {};
    }
    // Trailing characters reject the whole list, not just this piece. The span limit keeps a
    // malformed range from filling memory.
    if (*end != '\0' || last - first > 65536)
      return {};
    for (long cpu = first; cpu <= last; ++cpu)
      cpus.push_back(int(cpu));
  }
  return cpus;
}

bool readFirstLine(const std::string& path, std::string& line) {
  std::ifstream in(path);
  return bool(std::getline(in, line));
}

// Numbers n of the directory entries named prefix + n, ascending.
std::vector<int> numberedEntries(const std::string& directory, const std::string& prefix) {
  std::vector<int> numbers;
  DIR* dir = opendir(directory.c_str());
  if (!dir)
    return numbers;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
      continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    numbers.push_back(std::atoi(digits.c_str()));
  }
  closedir(dir);
  // readdir promises no order; sorting makes positions in nodeCpus follow the system's node
  // numbers.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

CpuTopology readTopology() {
  CpuTopology topology;
  const std::string nodeRoot = "/sys/devices/system/node";
  for (int node : numberedEntries(nodeRoot, "node")) {
    std::string line;
    if (!readFirstLine(nodeRoot + "/node" + std::to_string(node) + "/cpulist", line))
      continue;
    std::vector<int> cpus = parseCpuList(line);
    // A node without processors (memory only) is skipped, so every position in nodeCpus has
    // something to bind to.
    if (!cpus.empty())
      topology.nodeCpus.push_back(cpus);
  }

  // A core is one distinct set of hardware-thread siblings.
  std::set<std::string> coreSiblings;
  const std::string cpuRoot = "/sys/devices/system/cpu";
  for (const std::vector<int>& cpus : topology.nodeCpus)
    for (int cpu : cpus) {
      std::string siblings;
      const std::string base = cpuRoot + "/cpu" + std::to_string(cpu) + "/topology/";
      // Siblings of one core read the same text, so the set counts them once: processors 0 and 4
      // both reading "0,4" give one core and two logical processors. With neither file readable,
      // the processor counts as a core of its own.
      if (!readFirstLine(base + "thread_siblings_list", siblings) &&
          !readFirstLine(base + "core_cpus_list", siblings))
        siblings = std::to_string(cpu);
      coreSiblings.insert(siblings);
      ++topology.logicalProcessors;
    }

  topology.nodes = int(topology.nodeCpus.size());
  topology.cores = int(coreSiblings.size());
  if (topology.nodes == 0)
    topology = CpuTopology();
  return topology;
}

}  // namespace

std::vector<int> buildProcessorGroupList(int nodes, int cores, int logicalProcessors) {
  std::vector<int> groups;
  if (nodes <= 0)
    return groups;
  // With 2 nodes, 8 cores and 16 logical processors, indices 0-3 get node 0, 4-7 node 1, and 8-15
  // alternate between 0 and 1.
  for (int n = 0; n < nodes; ++n)
    for (int i = 0; i < cores / nodes; ++i)
      groups.push_back(n);
  for (int j = 0; j < logicalProcessors - cores; ++j)
    groups.push_back(j % nodes);
  return groups;
}

const CpuTopology& machineTopology() {
  static const CpuTopology topology = readTopology();
  return topology;
}

int chooseProcessorGroup(size_t index) {
  const CpuTopology& topology = machineTopology();
  static const std::vector<int> groups =
      buildProcessorGroupList(topology.nodes, topology.cores, topology.logicalProcessors);
  return index < groups.size() ? groups[index] : -1;
}

void bindThreadToGroup(size_t index) {
  const int node = chooseProcessorGroup(index);
  if (node < 0)
    return;
  const std::vector<int>& cpus = machineTopology().nodeCpus[size_t(node)];
  cpu_set_t set;
  CPU_ZERO(&set);
  // cpu_set_t has a fixed size, so processors numbered CPU_SETSIZE or above cannot be represented
  // and are left out.
  for (int cpu : cpus)
    if (cpu < CPU_SETSIZE)
      CPU_SET(cpu, &set);
  // A refusal leaves the thread where the system put it.
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}
