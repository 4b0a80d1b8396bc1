// Stands in for "/bin/systemctl" under a test's system root: appends the
// name it was started under and its argument count to "systemctl-calls.txt"
// at the root, and exits 0.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* root = std::getenv("DREL_SYSROOT");
  const std::string log = std::string(root != nullptr ? root : ".") + "/systemctl-calls.txt";
  FILE* out = std::fopen(log.c_str(), "a");
  if (out == nullptr) return 1;
  std::fprintf(out, "%s %d\n", argc > 0 ? argv[0] : "", argc);
  std::fclose(out);
  return 0;
}
