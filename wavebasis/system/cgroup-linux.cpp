#include "cgroup.h"

#include <atomic>
#include <cstdio>
#include <sstream>

namespace {

std::string g_procDir = "/proc/self";
std::atomic<unsigned> g_generation{0};

// A field of mountinfo, whose spaces, tabs, newlines and backslashes come as
// octal escapes (\040).
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool Lists(const std::string& commaList, const std::string& name) {
  return ("," + commaList + ",").find("," + name + ",") != std::string::npos;
}

}  // namespace

std::string cgroup_file(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[4096];
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, got);
    std::fclose(f);
  }
  return text;
}

std::vector<CgroupDir> cgroup_dirs(const std::string& controller) {
  std::vector<CgroupDir> dirs;
  const std::string groups = cgroup_file(g_procDir + "/cgroup");
  std::istringstream mounts(cgroup_file(g_procDir + "/mountinfo"));
  for (std::string line; std::getline(mounts, line);) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, device, root, point, field;
    fields >> id >> parent >> device >> root >> point;
    while (fields >> field && field != "-") {
    }
    std::string type, source, super;
    fields >> type >> source >> super;
    const bool v2 = type == "cgroup2";
    if (!v2 && !(type == "cgroup" && Lists(super, controller))) continue;
    root = Unescape(root);
    point = Unescape(point);

    // This process's group in that hierarchy: "0::/path" (v2) or
    // "N:controllers:/path" with the controller among them (v1).
    std::istringstream entries(groups);
    for (std::string entry; std::getline(entries, entry);) {
      const std::size_t a = entry.find(':'), b = entry.find(':', a + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      const std::string controllers = entry.substr(a + 1, b - a - 1);
      if (v2 ? !controllers.empty() : !Lists(controllers, controller)) continue;
      std::string path = entry.substr(b + 1);
      // The mount shows the hierarchy from `root` down (a container's own
      // group, say): the group must lie inside it.
      if (root != "/") {
        if (path.compare(0, root.size(), root) != 0 || (path.size() > root.size() && path[root.size()] != '/'))
          continue;
        path.erase(0, root.size());
      }
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      if (path == "/") path.clear();
      for (;;) {
        dirs.push_back({point + path, v2});
        if (path.empty()) break;
        path.erase(path.rfind('/'));
      }
    }
  }
  return dirs;
}

void set_cgroup_proc_dir(const std::string& folder) {
  g_procDir = folder.empty() ? "/proc/self" : folder;
  g_generation.fetch_add(1, std::memory_order_release);  // pairs with the acquire in cgroup_proc_generation
}

unsigned cgroup_proc_generation() { return g_generation.load(std::memory_order_acquire); }
