// Registers the desktop entry of PROGRAM as the GTK backend does at start-up, and prints the
// outcome: "registered", "not installed" or "error: <text>".
// Usage: vellan_user_entry_probe PROGRAM [SCHEME...]

#include <cstdio>
#include <string>
#include <vector>

#include "desktop/user_entry.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    (void)std::fprintf(stderr, "usage: %s PROGRAM [SCHEME...]\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> schemes(argv + 2, argv + argc);
  const auto registered = vellan::desktop::register_user_entry(argv[1], schemes);
  if (!registered) {
    (void)std::printf("error: %s\n", registered.error().c_str());
    return 1;
  }
  (void)std::printf("%s\n", *registered ? "registered" : "not installed");
  return 0;
}
