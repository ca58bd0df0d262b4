// PNVideoChanges: the identifiers of the videos created, updated and deleted since a date, as the
// backend's sync call reports them, in reply order.
//
// Thread-safety: immutable after construction.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Object.hpp"

namespace pindle {

class PNVideoChanges : public platform::Object {
  public:
    PNVideoChanges(std::vector<std::string> created, std::vector<std::string> updated,
                   std::vector<std::string> deleted)
        : created_(std::move(created)),
          updated_(std::move(updated)),
          deleted_(std::move(deleted)) {}

    const std::vector<std::string>& created() const { return created_; }
    const std::vector<std::string>& updated() const { return updated_; }
    const std::vector<std::string>& deleted() const { return deleted_; }
    bool empty() const { return created_.empty() && updated_.empty() && deleted_.empty(); }

  private:
    std::vector<std::string> created_;
    std::vector<std::string> updated_;
    std::vector<std::string> deleted_;
};

}  // namespace pindle
