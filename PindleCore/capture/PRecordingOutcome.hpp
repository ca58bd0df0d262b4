// PRecordingOutcome: what a stopped recording left behind: for each resolution of the
// recording, the path of its complete file, or why it has none (its writer could not be made,
// could not start, failed while writing, say for a full disk, or could not complete the file).
//
// Thread-safety: a plain value.
#pragma once

#include <map>
#include <string>

#include "platform/foundation/Error.hpp"

namespace pindle::legacy {

struct PRecordingOutcome {
    // Resolution name to the path of a whole, playable file.
    std::map<std::string, std::string> files;
    // Resolution name to why that resolution has no file.
    std::map<std::string, platform::Error> failures;

    bool ok() const { return failures.empty(); }
};

}  // namespace pindle::legacy
