// The hooks that change nothing.
#include "platform/copy_hooks.h"

namespace platform {

CopyHooks& NoCopyHooks() {
  static CopyHooks none;
  return none;
}

}  // namespace platform
