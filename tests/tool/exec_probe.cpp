// Stands in for Tervane's dialog program: writes its argument count,
// argument 0 and its own path on one line to standard output, and exits
// with status 42.
#include <cstdio>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  std::printf("%d %s %s\n", argc, argc > 0 ? argv[0] : "(none)", self.c_str());
  return 42;
}
