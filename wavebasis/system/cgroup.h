// This process's control groups (Linux): where the limits that a container or
// a service manager puts on it, and on the groups it sits in, can be read.
#pragma once

#include <string>
#include <vector>

struct CgroupDir {
  std::string path;  // the group's directory
  bool v2;           // in the unified hierarchy, whose files are named otherwise
};

// The directories of this process's group and of every group above it up to
// the root of the mount, innermost first: in each v1 hierarchy mounted with
// `controller` (a mount may hold several, such as "cpu,cpuacct") and in the
// v2 hierarchy. Empty where there is neither (or no /proc).
std::vector<CgroupDir> cgroup_dirs(const std::string& controller);

// The text of a small file, empty when it cannot be read.
std::string cgroup_file(const std::string& path);

// Tests only: read mountinfo and cgroup from `folder` in place of /proc/self
// (empty: from /proc/self again).
void set_cgroup_proc_dir(const std::string& folder);
// Changes with each set_cgroup_proc_dir: what was read before is stale.
unsigned cgroup_proc_generation();
