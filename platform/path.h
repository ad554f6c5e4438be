#pragma once

namespace platform {

/// Separator between the names of a path on this platform.
inline constexpr char kPathSeparator = '/';

}  // namespace platform
