// A made-up /proc/self and cgroup tree in a temporary folder, read in place
// of the real ones while it lives. In the mountinfo, cgroup and file paths
// given, "@" stands for the folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cgroup.h"

class FakeCgroups {
 public:
  using Files = std::vector<std::pair<std::string, std::string>>;  // path, text

  FakeCgroups(const std::string& mountinfo, const std::string& cgroup, const Files& files) {
    std::string pattern = (std::filesystem::temp_directory_path() / "wavebasis-cgroup-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    Put("@/proc/mountinfo", mountinfo);
    Put("@/proc/cgroup", cgroup);
    for (const auto& [path, text] : files) Put(path, text);
    set_cgroup_proc_dir(dir_ + "/proc");
  }
  ~FakeCgroups() {
    set_cgroup_proc_dir("");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  FakeCgroups(const FakeCgroups&) = delete;
  FakeCgroups& operator=(const FakeCgroups&) = delete;

  std::string Here(std::string text) const {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir_);
    return text;
  }

 private:
  void Put(const std::string& path, const std::string& text) const {
    const std::filesystem::path file = Here(path);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << Here(text);
  }

  std::string dir_;
};
