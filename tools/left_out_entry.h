// What a tree copy leaves out, and why.
#pragma once

#include <string>

#include "engine/left_out.h"
#include "platform/held_directory.h"

/// What a copy leaves out of the entry `name` in `directory` that is neither
/// a file nor a directory: false for a link that leads to a file, which is
/// copied; else true with its kind and, where the system gave a reason for
/// not telling, that reason in `detail`.
bool LeftOutEntryAt(const platform::HeldDirectory& directory, const std::string& name,
                    LeftOutKind* kind, std::string* detail);

/// Names a left-out entry on standard error, as velmar-cli names those of a scan.
void PrintLeftOut(const char* program, const std::string& path, LeftOutKind kind,
                  const std::string& detail);
