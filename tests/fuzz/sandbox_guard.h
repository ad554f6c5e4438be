#pragma once

#include <string>

// While the comparison pass runs, it may change nothing outside the recipient
// tree of the sandbox. fuzz_compare_catalogs is linked with --wrap for every
// system call that creates, changes, renames or removes a file by name
// (open and openat for writing, mkdir, rename, link, unlink, chmod, ...), so
// every such call of the engine and the platform layer is checked first,
// whichever platform function makes it: the path it names, resolved against
// its directory descriptor through /proc/self/fd, must lie in the recipient
// root. A call that would leave it aborts the run, and the fuzzer reports the
// input.

/// The recipient root of the sandbox; set once before the first pass.
void SetSandboxRoot(const std::string& recipient_root);

/// Turns the check on (during a pass) and off (while the harness sets up).
void GuardSandbox(bool on);

/// True when `path` (absolute) lies in `root` or is `root` itself, after
/// "." and ".." are taken lexically.
bool IsInside(const std::string& root, const std::string& path);
