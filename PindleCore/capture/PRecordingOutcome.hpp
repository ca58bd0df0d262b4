// PRecordingOutcome: what a stopped recording left behind: for each resolution of the
// recording, the path of its complete file, or why it has none (its writer could not be made,
// could not start, failed while writing, say for a full disk, or could not complete the file),
// and the movies kept as they were written where the ordinary file could not be made.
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

    // A movie kept as it was written while recording: fragmented, it plays as it is.
    struct Kept {
        std::string path;
        // How long it plays.
        double seconds = 0;
        // Why it is not the ordinary movie: no room for that copy, or the copy failed (the
        // resolution's file is then this movie, under its own name); or why writing stopped or
        // the name could not be given (the resolution failed, and this is its part).
        platform::Error reason;
    };
    // Resolution name to the movie kept as written, for a file or a failure.
    std::map<std::string, Kept> kept;

    bool ok() const { return failures.empty(); }
};

}  // namespace pindle::legacy
