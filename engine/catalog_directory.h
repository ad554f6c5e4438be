// Where a run writes its two catalogs, liste1.txt and liste2.txt, and their
// removal when the run is done with them.
#pragma once

#include <string>

#include "engine/operator_services.h"

/// The catalog directory: TEMP, else TMP, as given; an empty value counts as
/// unset. This platform seldom sets either, and its shared /tmp would let
/// another user make or steer our catalogs, so the fallback is a directory of
/// the user's own below XDG_RUNTIME_DIR, else TMPDIR, else /tmp.
class CatalogDirectory {
 public:
  /// Finds the directory from the environment; makes nothing yet.
  CatalogDirectory();

  /// Checks that the catalog paths fit and makes the fallback directory ours
  /// alone; where its name is taken, says so and makes a fresh one of ours
  /// beside it. False, with the message shown, when the run may not go on.
  bool Prepare(OperatorServices& ops);

  const std::string& path() const { return path_; }
  const std::string& sender_catalog() const { return sender_catalog_; }
  const std::string& recipient_catalog() const { return recipient_catalog_; }

  /// Removes both catalogs; one that is not there is no failure.
  void RemoveCatalogs() const;

 private:
  std::string path_;
  bool must_be_private_ = false;
  bool fresh_ = false;  ///< made for this run, as the name was someone else's
  std::string sender_catalog_;
  std::string recipient_catalog_;
};
