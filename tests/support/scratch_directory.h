// A fresh, empty directory of a test's own under /tmp, named after what it
// holds; the empty string when none can be made. ScratchDirectoryTest gives
// every test of a fixture such a directory and removes it afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

inline std::string makeScratchDirectory(const std::string& what) {
  std::string pattern = "/tmp/torvane-" + what + "-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

class ScratchDirectoryTest : public ::testing::Test {
 protected:
  explicit ScratchDirectoryTest(std::string what) : what_(std::move(what)) {}

  void SetUp() override {
    dir_ = makeScratchDirectory(what_);
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A name inside the directory.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;

 private:
  std::string what_;
};
