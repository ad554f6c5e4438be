// How many files this process may hold open, and the most it can ask for.
#pragma once

#include <cstddef>

namespace platform {

/// Raises the soft limit on open files to the hard one (setrlimit
/// RLIMIT_NOFILE), as a program that may hold many directories open asks at
/// its start; what it got is OpenFileLimit() from then on.
void RaiseOpenFileLimit();

/// Between fork and exec: gives the child the soft limit this process
/// started with, for programs that count on it (select); ours raise it again.
/// Makes system calls only.
void LowerOpenFileLimitForChild();

/// The soft limit on open files (getrlimit RLIMIT_NOFILE); a large number
/// where there is none.
std::size_t OpenFileLimit();

}  // namespace platform
