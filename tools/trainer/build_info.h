// Which source and build made a tool: the tools write it into what they make
// (datagen's folder record, the trainer's recipe), so that a network can be
// traced to the code that made its data and trained it.
//
// Filled in when the tools are built (tools/trainer/build_info.cmake); any
// thread may call these.
#pragma once

// The git commit of the source tree, with "+uncommitted-changes" when tracked
// files differed from it, or "unknown" outside a git checkout.
const char* toolCommit();

// The processor setting, build type and compiler, e.g.
// "x86-64-bmi2 Release GNU 12.2.0".
const char* toolBuildSetting();
