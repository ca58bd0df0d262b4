// `record` run as a program when things go wrong under it: a disk that fills while it records
// (a file-size limit, with SIGXFSZ ignored, in the child only), and a kill -9 in the middle.
// What it lists must be there and play; what is under a recording's name must be whole.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "examples/pindle-example/Interruption.hpp"
#include "platform/media/URLAsset.hpp"
#include "tests/PindleCore/support/AudioLevel.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PulseAudioServer.hpp"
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
    // A rendition that failed keeps the part it wrote when any of it plays: named with how long
    // it plays and why it stopped.
    const json keptParts = summary.value("kept", json::object());
    for (const auto& [rendition, kept] : keptParts.items()) {
        ASSERT_TRUE(summary["failed"].contains(rendition)) << summary.dump();
        EXPECT_EQ(kept["why"], summary["failed"][rendition]) << summary.dump();
        const fs::path part = kept.value("file", "");
        EXPECT_EQ(part.extension(), ".part") << summary.dump();
        ASSERT_TRUE(fs::exists(part)) << part;
        EXPECT_GE(durationOf(part), kept.value("seconds", 1.0) - 0.1) << part;
    }
}

// A volume with room for the recording once but not twice (its size measured from the same
// recording made first): every rendition is kept and plays for its whole length, those whose
// ordinary copy did not fit as the movie they were written as. The volume is a tmpfs mounted
// in a mount namespace of the host's own, which needs the privilege to make one.
TEST(ExampleHostRecordTest, AVolumeWithRoomForTheRecordingOnceKeepsEveryRendition) {
    const std::string unshare = pindle::testing::ChildProcess::find("unshare");
    if (unshare.empty())
        GTEST_SKIP() << "unshare is not installed";
    const fs::path home = pindle::testing::makeScratchFolder("record-tight");
    const std::vector<std::string> record = {PINDLE_EXAMPLE_PROGRAM,
                                             "--json-only",
                                             "record",
                                             "--synthetic",
                                             "--seconds",
                                             "4",
                                             "--output"};
    const fs::path roomy = home / "roomy";
    fs::create_directories(roomy);
    std::vector<std::string> first(record.begin() + 1, record.end());
    first.push_back(roomy.string());
    Spawned measured(PINDLE_EXAMPLE_PROGRAM, first, home, quietDevices);
    ASSERT_TRUE(measured.started());
    const ProgramRun measuring = measured.wait();
    ASSERT_EQ(measuring.status, 0) << joined(measuring.out) << joined(measuring.err);
    std::uintmax_t recorded = 0;
    double shortest = 1e9;
    for (const fs::path& movie : moviesIn(roomy)) {
        recorded += fs::file_size(movie);
        shortest = std::min(shortest, durationOf(movie));
    }
    ASSERT_EQ(moviesIn(roomy).size(), 3u);

    const fs::path volume = home / "volume";
    const fs::path copied = home / "copied";
    fs::create_directories(volume);
    fs::create_directories(copied);
    // The recording once and a fifth again (what a second recording takes varies by a few
    // percent): no room for a second copy of even one of its three files beside the others.
    const std::string size = std::to_string(recorded * 6 / 5 / 1024) + "k";
    std::vector<std::string> arguments = {
        "--mount",
        "--propagation",
        "private",
        "/bin/sh",
        "-c",
        "size=$1 volume=$2 copied=$3; shift 3\n"
        "mount -t tmpfs -o size=\"$size\" tmpfs \"$volume\" || exit 1\n"
        "touch \"$copied/mounted\"\n"
        "\"$@\"; status=$?\n"
        "cp -a \"$volume\"/. \"$copied\"/\n"
        "exit $status",
        "sh",
        size,
        volume.string(),
        copied.string()};
    arguments.insert(arguments.end(), record.begin(), record.end());
    arguments.push_back(volume.string());
    Spawned host(unshare, arguments, home, quietDevices);
    ASSERT_TRUE(host.started());
    const ProgramRun run = host.wait();
    if (!fs::exists(copied / "mounted"))
        GTEST_SKIP() << "no volume of its own can be mounted here: " << joined(run.err);
    fs::remove(copied / "mounted");
    EXPECT_EQ(run.status, 0) << joined(run.out) << joined(run.err);
    const json summary = summaryOf(run);
    EXPECT_EQ(summary.value("ok", false), true) << joined(run.out);
    ASSERT_EQ(summary["files"].size(), 3u) << joined(run.out);
    for (const auto& file : summary["files"]) {
        const fs::path movie = copied / fs::path(file.get<std::string>()).filename();
        ASSERT_TRUE(fs::exists(movie)) << movie;
        EXPECT_GE(durationOf(movie), shortest - 0.5) << movie << " " << summary.dump();
    }
    for (const auto& entry : fs::directory_iterator(copied))
        EXPECT_EQ(entry.path().extension(), ".mp4") << entry.path();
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

// A 660 Hz tone at half scale, `seconds` long, as a 48 kHz stereo WAV file.
void writeTone(const fs::path& path, int seconds) {
    constexpr std::uint32_t rate = 48000;
    const std::uint32_t frames = rate * static_cast<std::uint32_t>(seconds);
    const std::uint32_t bytes = frames * 4;
    std::ofstream out(path, std::ios::binary);
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    out << "RIFF";
    put(36 + bytes, 4);
    out << "WAVEfmt ";
    put(16, 4);
    put(1, 2);  // PCM
    put(2, 2);
    put(rate, 4);
    put(rate * 4, 4);
    put(4, 2);
    put(16, 2);
    out << "data";
    put(bytes, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto value = static_cast<std::int16_t>(16383 * std::sin(2 * M_PI * 660 * i / rate));
        put(static_cast<std::uint16_t>(value), 2);
        put(static_cast<std::uint16_t>(value), 2);
    }
}

// A tone played by a desktop's player (its server-chosen buffers keep the null sink rendering
// in long blocks), recorded from the sink's monitor: a microphone that hands over its first
// sound most of a second after capture starts, as a headset waking up does. Every rendition
// holds the tone from its first 50 ms, not a stretch of silence (or no sound track at all)
// while the microphone came up.
TEST(ExampleHostRecordTest, EveryRenditionHoldsTheMicrophonesSoundFromItsStart) {
    for (const auto& entry : fs::directory_iterator("/dev"))
        if (entry.path().filename().string().starts_with("video"))
            GTEST_SKIP() << "this machine has a camera, which the host would take";
    const std::string player = pindle::testing::ChildProcess::find("paplay");
    if (player.empty())
        GTEST_SKIP() << "paplay is not installed";
    std::string skip, failure;
    auto server = pindle::testing::PulseAudioServer::start(&skip, &failure);
    if (!server && !skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_TRUE(server) << failure;
    const fs::path home = pindle::testing::makeScratchFolder("record-tone");
    writeTone(home / "tone.wav", 60);
    const std::string soundServer = "PULSE_SERVER=" + server->address();
    auto playing = pindle::testing::ChildProcess::start({player, (home / "tone.wav").string()},
                                                        {soundServer}, &failure);
    ASSERT_TRUE(playing) << failure;
    {
        // Once the monitor carries the tone, the player is playing.
        auto monitor = pindle::testing::MonitorRecording::start(*server, &failure);
        ASSERT_TRUE(monitor) << failure;
        const auto heard = [&] {
            const auto samples = monitor->samples();
            const double seconds =
                static_cast<double>(samples.size()) / pindle::testing::PulseAudioServer::sampleRate;
            return seconds > 0.1 &&
                   pindle::testing::sound::rms(samples, seconds - 0.1, seconds) > 0.1;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!heard() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(heard()) << "the tone is not heard on the monitor";
    }
    const fs::path folder = home / "movies";
    // The host's own choice of camera (none here: the synthetic one) and of microphone (the
    // sound server's default source, its monitor); forcing the synthetic camera would force
    // the synthetic microphone too. It waits for the microphone's first sound as long as that
    // takes, and is stopped once every part holds a second of sound: a loaded sound server
    // hands its sound over late.
    Spawned host(PINDLE_EXAMPLE_PROGRAM,
                 {"--json-only", "record", "--seconds", "600", "--sound-patience",
                  std::to_string(programLimit.count()), "--output", folder.string()},
                 home, {soundServer, "PINDLE_LOCATION=none"});
    ASSERT_TRUE(host.started());
    const auto soundRecorded = [&] {
        int parts = 0;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder, ignored)) {
            int rate = 0;
            const auto heard = entry.path().extension() == ".part"
                                   ? pindle::testing::audioSamples(entry.path().string(), &rate)
                                   : std::vector<float>();
            parts += rate > 0 && static_cast<double>(heard.size()) / rate >= 1.0;
        }
        return parts == 3;
    };
    ASSERT_TRUE(host.waitUntil(soundRecorded, programLimit))
        << joined(host.out()) << joined(host.err());
    host.signal(SIGINT);
    const ProgramRun run = host.wait();
    ASSERT_EQ(run.status, 128 + SIGINT) << joined(run.out) << joined(run.err);
    const auto movies = moviesIn(folder);
    EXPECT_EQ(movies.size(), 3u) << joined(run.out);
    for (const auto& movie : movies) {
        int rate = 0;
        const auto heard = pindle::testing::audioSamples(movie.string(), &rate);
        ASSERT_GT(rate, 0) << movie << " has no sound\n" << joined(run.err);
        ASSERT_GT(static_cast<double>(heard.size()) / rate, 0.5) << movie;
        // The tone at its steady level from the first 50 ms on.
        const double steady = pindle::testing::sound::rms(heard, 0.1, 0.5, rate);
        EXPECT_GT(steady, 0.05) << movie;
        EXPECT_GT(pindle::testing::sound::rms(heard, 0.025, 0.05, rate), steady * 0.6) << movie;
        EXPECT_GT(pindle::testing::sound::rms(heard, 0.05, 0.1, rate), steady * 0.8) << movie;
    }
}

// How many movie fragments (about a second each) the part at `path` holds.
int fragmentsIn(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    int count = 0;
    for (auto at = bytes.find("moof"); at != std::string::npos; at = bytes.find("moof", at + 4))
        ++count;
    return count;
}

// Whether each of the three renditions' parts in `folder` holds `fragments` fragments.
bool recordedIn(const fs::path& folder, int fragments) {
    int grown = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        grown += entry.path().extension() == ".part" && fragmentsIn(entry.path()) >= fragments;
    return grown == 3;
}

// Ctrl-C with the host on one core that two busy loops share with it: the pictures queued for
// the encoders and the finishing of the files fit the host's grace, the summary is printed,
// and every rendition is on disk and plays: a whole file, or the part it was written through,
// named with its seconds.
TEST(ExampleHostRecordTest, ACtrlCOnACrowdedCorePrintsTheSummaryAndKeepsEveryRendition) {
    const std::string taskset = pindle::testing::ChildProcess::find("taskset");
    if (taskset.empty())
        GTEST_SKIP() << "taskset is not installed";
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int core = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            core = cpu;
    ASSERT_GE(core, 0);
    const fs::path home = pindle::testing::makeScratchFolder("record-crowded");
    const fs::path folder = home / "movies";
    fs::create_directories(folder);
    const std::vector<std::string> busyLoop = {"-c", std::to_string(core), "/bin/sh", "-c",
                                               "while :; do :; done"};
    Spawned busy(taskset, busyLoop, home);
    Spawned busier(taskset, busyLoop, home);
    ASSERT_TRUE(busy.started() && busier.started());
    Spawned host(taskset,
                 {"-c", std::to_string(core), PINDLE_EXAMPLE_PROGRAM, "--json-only", "record",
                  "--synthetic", "--seconds", "600", "--output", folder.string()},
                 home, quietDevices);
    ASSERT_TRUE(host.started());
    // Seconds into the recording: the encoders have fallen behind the camera by then, and
    // pictures wait for them.
    ASSERT_TRUE(host.waitUntil([&] { return recordedIn(folder, 4); }, programLimit))
        << joined(host.out()) << joined(host.err());
    host.signal(SIGINT);
    // Past the host's grace: whether it wound down within it is read from what it says.
    const ProgramRun run = host.wait(std::chrono::seconds(Interruption::graceSeconds + 20));
    EXPECT_EQ(run.status, 128 + SIGINT) << joined(run.out) << joined(run.err);
    for (const auto& line : run.err)
        EXPECT_EQ(line.find("did not end within"), std::string::npos) << line;
    const json summary = summaryOf(run);
    ASSERT_TRUE(summary.is_object()) << "no summary\n" << joined(run.out) << joined(run.err);
    ASSERT_EQ(summary.value("interrupted", ""), "SIGINT") << joined(run.out) << joined(run.err);
    std::vector<std::string> named;
    for (const auto& file : summary.value("files", json::array())) named.push_back(file);
    for (const auto& part : summary.value("parts", json::array())) {
        named.push_back(part.value("file", ""));
        EXPECT_GT(part.value("seconds", 0.0), 0.0) << part.dump();
    }
    for (const char* rendition : {"-720p.", "-540p.", "-360p."}) {
        const auto found = std::find_if(named.begin(), named.end(), [&](const std::string& file) {
            return file.find(rendition) != std::string::npos;
        });
        ASSERT_NE(found, named.end()) << rendition << " is not named\n" << summary.dump();
        EXPECT_GT(durationOf(*found), 0.0) << *found;
    }
}

// A microphone that delivers nothing at all (its source suspended): the recording begins
// without it after its wait, and the command says that the recording has no sound and why. A
// signal while it waits ends the command, nothing recorded.
TEST(ExampleHostRecordTest, AMicrophoneThatNeverSoundsIsSaid) {
    for (const auto& entry : fs::directory_iterator("/dev"))
        if (entry.path().filename().string().starts_with("video"))
            GTEST_SKIP() << "this machine has a camera, which the host would take";
    std::string skip, failure;
    auto server = pindle::testing::PulseAudioServer::start(&skip, &failure);
    if (!server && !skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_TRUE(server) << failure;
    ASSERT_TRUE(server->suspendSink(true));
    const fs::path home = pindle::testing::makeScratchFolder("record-silent");
    const fs::path folder = home / "movies";
    // The host's own choice of microphone: the sound server's default source, the monitor of
    // the suspended sink.
    const std::vector<std::string> devices = {"PULSE_SERVER=" + server->address(),
                                              "PINDLE_LOCATION=none"};
    Spawned host(PINDLE_EXAMPLE_PROGRAM,
                 {"--json-only", "record", "--seconds", "1", "--output", folder.string()}, home,
                 devices);
    ASSERT_TRUE(host.started());
    const ProgramRun run = host.wait();
    ASSERT_EQ(run.status, 0) << joined(run.out) << joined(run.err);
    const json summary = summaryOf(run);
    const std::string noSound = summary.value("noSound", "");
    EXPECT_NE(noSound.find("no sound"), std::string::npos) << summary.dump();
    EXPECT_NE(noSound.find(server->monitorName()), std::string::npos) << summary.dump();
    EXPECT_NE(joined(run.err).find("gave no sound"), std::string::npos) << joined(run.err);
    ASSERT_EQ(summary.value("files", json::array()).size(), 3u) << summary.dump();
    for (const auto& file : summary["files"]) EXPECT_GT(durationOf(file), 0.5) << file;

    Spawned waiting(PINDLE_EXAMPLE_PROGRAM,
                    {"--json-only", "record", "--seconds", "600", "--sound-patience", "600",
                     "--output", folder.string()},
                    home, devices);
    ASSERT_TRUE(waiting.started());
    ASSERT_TRUE(waiting.waitUntil(
        [&] { return joined(waiting.err()).find("microphone: ") != std::string::npos; },
        programLimit))
        << joined(waiting.err());
    waiting.signal(SIGTERM);
    const ProgramRun interrupted =
        waiting.wait(std::chrono::seconds(Interruption::graceSeconds + 20));
    EXPECT_EQ(interrupted.status, 128 + SIGTERM) << joined(interrupted.err);
    EXPECT_EQ(summaryOf(interrupted).value("interrupted", ""), "SIGTERM")
        << joined(interrupted.out);
    EXPECT_TRUE(summaryOf(interrupted).value("files", json::array()).empty())
        << joined(interrupted.out);
}

}  // namespace
}  // namespace pindle::example
