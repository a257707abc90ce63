// What this process holds right now: open descriptors and resident memory, from /proc.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

namespace test_support {

// A snapshot of one process. Whatever cannot be read stays 0, so a process that is gone looks like
// one holding nothing.
struct ProcessResources {
  int openDescriptors = 0;
  long residentKiB = 0;
  long peakResidentKiB = 0;

  static ProcessResources now() { return of("self"); }

  // Pass "self" for this process: given its number instead, the count would include the descriptor
  // opened here for listing.
  static ProcessResources of(const std::string& pid) {
    ProcessResources resources;
    const std::string fdDir = "/proc/" + pid + "/fd";
    if (DIR* dir = opendir(fdDir.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++resources.openDescriptors;
      }
      closedir(dir);
      if (pid == "self") --resources.openDescriptors;  // the directory stream's own descriptor
    }
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);) {
      // std::stol skips the leading blanks and stops at the unit, so "VmRSS:   5120 kB" gives
      // 5120.
      if (line.rfind("VmRSS:", 0) == 0) resources.residentKiB = std::stol(line.substr(6));
      if (line.rfind("VmHWM:", 0) == 0) resources.peakResidentKiB = std::stol(line.substr(6));
    }
    return resources;
  }
};

}  // namespace test_support
