#include "tests/fuzz/sandbox_guard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

SandboxRoots& Sandbox() {
  static SandboxRoots roots;
  return roots;
}

bool IsInside(const std::string& root, const std::string& text) {
  // The system sees the path up to its first NUL byte.
  std::string path(text.c_str());
  if (root.empty()) return false;
  if (path == root || path == root + "/") return true;
  if (path.compare(0, root.size(), root) != 0 || path[root.size()] != '/') return false;
  std::size_t start = root.size() + 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    if (component == "..") return false;
    start = end + 1;
  }
  return true;
}

namespace {

[[noreturn]] void Escape(const char* what, const std::string& path) {
  std::fprintf(stderr, "\nSANDBOX ESCAPE: %s outside its root: \"", what);
  for (unsigned char c : path) {
    if (c >= 0x20 && c < 0x7f) std::fputc(c, stderr);
    else std::fprintf(stderr, "\\x%02x", c);
  }
  std::fprintf(stderr, "\"\n");
  std::abort();
}

}  // namespace

// The mangled names of the two platform calls, as --wrap sees them.
extern "C" {
bool __real__ZN8platform17CopyFileReplacingERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_PS5_(
    const std::string& from, const std::string& to, std::string* err);
bool __real__ZN8platform13MakeDirectoryERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPS5_(
    const std::string& path, std::string* err);

bool __wrap__ZN8platform17CopyFileReplacingERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_PS5_(
    const std::string& from, const std::string& to, std::string* err) {
  if (!IsInside(Sandbox().sender, from)) Escape("copy source", from);
  if (!IsInside(Sandbox().recipient, to)) Escape("copy target", to);
  return __real__ZN8platform17CopyFileReplacingERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_PS5_(
      from, to, err);
}

bool __wrap__ZN8platform13MakeDirectoryERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPS5_(
    const std::string& path, std::string* err) {
  if (!IsInside(Sandbox().recipient, path)) Escape("new directory", path);
  return __real__ZN8platform13MakeDirectoryERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPS5_(
      path, err);
}

// The sandbox's copies need no durability; syncing each one to the disk would
// slow the fuzzer down a hundredfold.
int __wrap_fsync(int) { return 0; }
}
