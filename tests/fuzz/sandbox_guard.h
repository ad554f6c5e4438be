#pragma once

#include <string>

// The comparison pass may read below the sender root and write below the
// recipient root, nothing else. fuzz_compare_catalogs is linked with
// --wrap for platform::CopyFileReplacing and platform::MakeDirectory, and
// every call is checked against these roots before it reaches the system; a
// path that leaves its root aborts the run, so the fuzzer reports the input.

/// Roots of the sandbox trees; set before the pass runs.
struct SandboxRoots {
  std::string sender;
  std::string recipient;
};

SandboxRoots& Sandbox();

/// True when `path`, up to its first NUL byte, is `root` itself or `root`, a
/// separator and a relative path without ".." components (empty and "."
/// components stay where they are).
bool IsInside(const std::string& root, const std::string& path);
