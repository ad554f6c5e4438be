#include "platform/copy_hooks.h"

namespace platform {
namespace {

CopyHooks g_no_hooks;
CopyHooks* g_hooks = &g_no_hooks;

}  // namespace

void SetCopyHooks(CopyHooks* hooks) { g_hooks = hooks ? hooks : &g_no_hooks; }

CopyHooks& ActiveCopyHooks() { return *g_hooks; }

}  // namespace platform
