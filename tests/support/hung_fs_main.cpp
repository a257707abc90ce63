// hung_fs MOUNTPOINT: mounts a file system that stops answering (hung_file_system.h) on MOUNTPOINT
// for a shell test, prints "mounted" once it is, and keeps it so until its standard input closes;
// then unmounts, and every call waiting on it fails. Exit status 77 when it cannot mount here.
#include <unistd.h>

#include <cstdio>

#include "hung_file_system.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hung_fs MOUNTPOINT\n");
    return 2;
  }
  test_support::HungFileSystem hung(argv[1]);
  if (!hung.mounted()) {
    std::fprintf(stderr, "hung_fs: %s\n", hung.problem().c_str());
    return 77;
  }
  std::printf("mounted\n");
  std::fflush(stdout);
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
