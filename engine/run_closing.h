// The closing messages of a run: how a compared run ended, how a stopped
// one did, and the directories its scans could not list.
#pragma once

#include <string>

#include "engine/catalog.h"
#include "engine/catalog_compare.h"
#include "engine/mirror_removals.h"
#include "engine/operator_services.h"
#include "engine/sync_outcome.h"

/// What the closing message of a compared run tells beside the pass's result.
struct ClosingFacts {
  const CatalogGaps& sender_gaps;
  const CatalogGaps& recipient_gaps;
  /// The lines of what the features did; empty when none was at work.
  std::string feature_lines;
  /// False in a dry run: it shows its lines, not a message of success.
  bool informs = true;
};

/// The lines a front end may put below a closing message: each count of
/// `tally`, the bytes copied and the `seconds` of the work; where entries
/// were left out, how many and the run log (`log_path`) that lists them.
std::string ClosingCounts(const RunTally& tally, double seconds, const std::string& log_path);

/// "\n3 file(s) of the recipient removed." of a mirror.
std::string MirrorRemovedLine(unsigned removed);

/// Shows the closing message of a compared run, after a mirror's
/// `removals` where there were any (else nullptr), and names the gaps; how
/// the run ended.
SyncOutcome ShowClosing(OperatorServices& ops, const CompareResult& result,
                        const MirrorOutcome* removals, const ClosingFacts& facts);

/// Names the directories the scans could not list, side by side; false when
/// there were none.
bool ShowGaps(OperatorServices& ops, const CatalogGaps& sender, const CatalogGaps& recipient);

/// Says that the operator stopped the run, with what it copied and failed to.
void ShowStopped(OperatorServices& ops, unsigned copied, unsigned failed);
/// Says that the operator stopped the run while the recipient was emptied.
void ShowStoppedWhileDeleting(OperatorServices& ops, unsigned removed);
