// `velmar-cli serve`: the far side of a run with a tree on this machine, on
// its standard input and output (docs/protocol.md).
#pragma once

/// Serves one run on `in` and `out`; the exit status (0 after a goodbye).
/// Every path it is given is read below the root it opened, and refused
/// when it would leave it.
int ServeRemote(int in, int out);
