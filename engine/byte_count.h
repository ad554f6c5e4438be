// Sizes as a person reads them: "597.8 MiB", in the language's own decimal mark.
#pragma once

#include <string>

/// `bytes` in B, KiB, MiB, GiB or TiB, one decimal past B; a decimal comma
/// in German, as the summary line writes its seconds.
std::string ByteCountText(double bytes);
