// velmar-cli serve: the far side of a run from another machine, started by
// that machine's ssh; it speaks the protocol on its standard input and output.
#include "cli/verbs.h"
#include "engine/remote_serve.h"

namespace {

int RunServe(const CliOptions&, const VerbWords& words) {
  VerbArguments arguments;
  if (!ParseVerbWords(kServeVerb, words, {}, 0, 0, &arguments)) return kExitUsage;
  return ServeRemote(0, 1);
}

}  // namespace

const Verb kServeVerb = {
    "serve",
    "",
    {"Die andere Seite eines Abgleichs von einem anderen Rechner aus: von dessen ssh\n"
     "gestartet (Einträge wie rechner:/pfad), spricht das Protokoll auf der Standard-\n"
     "ein- und -ausgabe. Nicht für den Aufruf von Hand.",
     "The other side of a run from another machine: started by that machine's ssh\n"
     "(entries like host:/path), speaks the protocol on standard input and output.\n"
     "Not for calling by hand."},
    RunServe,
};
