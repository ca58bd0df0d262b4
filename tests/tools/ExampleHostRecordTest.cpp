// `record` run as a program when things go wrong under it: a disk that fills while it records
// (a file-size limit, with SIGXFSZ ignored, in the child only), and a kill -9 in the middle.
// What it lists must be there and play; what is under a recording's name must be whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/media/URLAsset.hpp"
#include "tests/support/TestFolders.hpp"
#include "tests/tools/ExampleProgram.hpp"

namespace pindle::example {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::vector<std::string> quietDevices = {"PINDLE_AUDIO=none", "PINDLE_LOCATION=none",
                                               "PINDLE_CAPTURE=synthetic"};

json summaryOf(const ProgramRun& run) {
    return run.out.empty() ? json() : json::parse(run.out.back(), nullptr, false);
}

double durationOf(const fs::path& file) {
    return platform::URLAsset::make(platform::URL::fileURLWithPath(file.string()))
        ->duration()
        .seconds();
}

// The example host's recording arguments, run through a shell that first limits the size of
// every file the host writes to `blocks` of 512 bytes and ignores SIGXFSZ, so that a write
// past it fails as on a full disk.
std::vector<std::string> limitedRecord(int blocks, const fs::path& folder) {
    return {"-c",
            "ulimit -f " + std::to_string(blocks) + "; trap '' XFSZ; exec \"$0\" \"$@\"",
            PINDLE_EXAMPLE_PROGRAM,
            "--json-only",
            "record",
            "--synthetic",
            "--seconds",
            "2",
            "--output",
            folder.string()};
}

// The recordings' final names in `folder`: every .mp4 file.
std::vector<fs::path> moviesIn(const fs::path& folder) {
    std::vector<fs::path> movies;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".mp4")
            movies.push_back(entry.path());
    return movies;
}

TEST(ExampleHostRecordTest, ADiskThatFillsWhileRecordingFailsTheCommandAndListsOnlyWholeFiles) {
    const fs::path home = pindle::testing::makeScratchFolder("record-full");
    const fs::path folder = home / "movies";
    fs::create_directories(folder);
    // 48 KiB: the recording outgrows it within a second; the host's own small files do not.
    Spawned host("/bin/sh", limitedRecord(96, folder), home, quietDevices);
    ASSERT_TRUE(host.started());
    const ProgramRun run = host.wait();
    EXPECT_EQ(run.status, 1) << joined(run.out) << joined(run.err);
    const json summary = summaryOf(run);
    EXPECT_EQ(summary.value("ok", true), false) << joined(run.out);
    ASSERT_TRUE(summary.contains("error")) << joined(run.out);
    EXPECT_NE(summary["error"].value("description", "").find("recording failed"), std::string::npos)
        << summary.dump();
    ASSERT_TRUE(summary.contains("failed")) << summary.dump();
    // Which rendition outgrows the limit first depends on how many pictures a loaded machine
    // encodes; whichever failed is named and is not among the files.
    ASSERT_FALSE(summary["failed"].empty()) << summary.dump();
    for (const auto& [rendition, error] : summary["failed"].items()) {
        EXPECT_FALSE(error.value("description", "").empty()) << summary.dump();
        for (const auto& file : summary["files"])
            EXPECT_EQ(file.get<std::string>().find("-" + rendition + "."), std::string::npos)
                << summary.dump();
    }
    // What it lists is there and plays, and nothing else is under a recording's name.
    std::vector<std::string> listed;
    for (const auto& line : run.out) {
        const json printed = json::parse(line, nullptr, false);
        if (printed.is_object() && printed.contains("recorded"))
            listed.push_back(printed["recorded"]);
    }
    EXPECT_EQ(listed.size(), summary["files"].size()) << joined(run.out);
    for (const auto& file : listed) EXPECT_GT(durationOf(file), 1.0) << file;
    EXPECT_EQ(moviesIn(folder).size(), listed.size()) << joined(run.out);
}

// A folder with no room at all: the writers cannot start their files. The command says so at
// once (not after waiting out its time-out for a recording that never comes) and fails.
TEST(ExampleHostRecordTest, AFolderWithoutRoomFailsTheCommandAtOnceWithTheCause) {
    const fs::path home = pindle::testing::makeScratchFolder("record-no-room");
    const fs::path folder = home / "movies";
    fs::create_directories(folder);
    // 512 bytes: room for the summary line, not for a movie's header.
    std::vector<std::string> arguments = limitedRecord(1, folder);
    arguments.insert(arguments.end(), {"--timeout", "600"});
    Spawned host("/bin/sh", arguments, home, quietDevices);
    ASSERT_TRUE(host.started());
    // Well within the time-out the command would otherwise wait.
    const ProgramRun run = host.wait(std::chrono::seconds(120));
    EXPECT_EQ(run.status, 1) << joined(run.out) << joined(run.err);
    const json summary = summaryOf(run);
    EXPECT_EQ(summary.value("ok", true), false) << joined(run.out);
    ASSERT_TRUE(summary.contains("error")) << joined(run.out);
    const std::string description = summary["error"].value("description", "");
    EXPECT_EQ(description.find("did not start"), std::string::npos) << description;
    EXPECT_NE(description.find("large"), std::string::npos) << description;
    EXPECT_TRUE(fs::is_empty(folder)) << "nothing is left behind";
}

// Killed while it records: nothing is under a recording's name (only a whole movie ever is),
// and each part holds the seconds recorded so far, readable.
TEST(ExampleHostRecordTest, ARecordingKilledLeavesNoUnfinishedMovieAndItsPartsPlay) {
    const fs::path home = pindle::testing::makeScratchFolder("record-killed");
    const fs::path folder = home / "movies";
    fs::create_directories(folder);
    Spawned host(
        PINDLE_EXAMPLE_PROGRAM,
        {"--json-only", "record", "--synthetic", "--seconds", "600", "--output", folder.string()},
        home, quietDevices);
    ASSERT_TRUE(host.started());
    // A couple of seconds in each part: fragments reach the disk as they are made.
    const auto recorded = [&] {
        int grown = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            grown += entry.path().extension() == ".part" && entry.file_size() > 60 * 1024;
        return grown == 3;
    };
    ASSERT_TRUE(host.waitUntil(recorded, std::chrono::seconds(120)))
        << joined(host.out()) << joined(host.err());
    host.signal(SIGKILL);
    const ProgramRun run = host.wait(std::chrono::seconds(30));
    EXPECT_EQ(run.status, 128 + SIGKILL);

    EXPECT_TRUE(moviesIn(folder).empty()) << "an unfinished movie under a recording's name";
    int parts = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        ASSERT_EQ(entry.path().extension(), ".part") << entry.path();
        ++parts;
        EXPECT_GT(durationOf(entry.path()), 1.0) << entry.path();
    }
    EXPECT_EQ(parts, 3);
}

}  // namespace
}  // namespace pindle::example
