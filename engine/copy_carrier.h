// The transport under RemoteCopies: it streams each copy to or from the
// other machine (push or pull, or a preview that moves nothing) and tells
// how each one ended there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CopyCarrier {
 public:
  /// How one copy ended, as the side that holds the recipient tells it.
  struct Outcome {
    std::uint64_t tag = 0;
    bool landed = false;
    bool existed = false;    ///< it replaced a file of the recipient
    std::string reason;      ///< why it failed
    bool abandoned = false;  ///< given up at a stop: neither copied nor failed
  };

  virtual ~CopyCarrier() = default;
  /// Hands over the copy of `relative` from the sender's tree to the
  /// recipient's; `make_directories` makes the missing levels on the way.
  virtual void Copy(std::string_view relative, bool make_directories, std::uint64_t tag) = 0;
  /// Renames the recipient's file `from` to `to` on the side that holds it,
  /// at once (a move: no byte crosses); false with the reason.
  virtual bool Rename(std::string_view from, std::string_view to, std::string* err) = 0;
  /// Hands over a copy of the recipient's own file `from` to `to`, made on
  /// the side that holds it; its outcome comes as a copy's.
  virtual void CopyWithin(std::string_view from, std::string_view to, bool make_directories,
                          std::uint64_t tag) = 0;
  /// The outcomes that have come back, in the order the copies were handed
  /// over; with `all`, waits until every copy handed over has one.
  virtual std::vector<Outcome> Collect(bool all) = 0;
};
