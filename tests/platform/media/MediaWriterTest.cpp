#include "platform/foundation/Status.hpp"
#include "platform/media/MediaWriter.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/files/FileManager.hpp"
#include "platform/foundation/MediaError.hpp"
#include "platform/media/AssetImageGenerator.hpp"
#include "platform/media/URLAsset.hpp"
#include "tests/support/FreshProcess.hpp"
#include "tests/support/MediaSummary.hpp"
#include "tests/support/TestFolders.hpp"

namespace pindle::platform {
namespace {

namespace fs = std::filesystem;
using testing::MediaSummary;

MediaWriter::VideoSettings sized(int width, int height,
                                 MediaWriter::VideoCodec codec = MediaWriter::VideoCodec::h264) {
    MediaWriter::VideoSettings settings;
    settings.width = width;
    settings.height = height;
    settings.codec = codec;
    return settings;
}

class MediaWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = pindle::testing::makeScratchFolder("media-writer-");
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    // Writes `frames` pictures at `frameRate` and, with audio, a matching stretch of a tone.
    static platform::Status writeMovie(MediaWriter& writer, const MediaWriter::Settings& s,
                                       int frames, double frameRate) {
        if (s.video) {
            const int width = s.video->width;
            std::vector<uint8_t> pixels(static_cast<size_t>(width) * s.video->height * 4);
            for (int i = 0; i < frames; ++i) {
                for (size_t p = 0; p < pixels.size(); ++p) {
                    pixels[p] = static_cast<uint8_t>(p * 7 + i * 40);
                }
                if (platform::Status status =
                        writer.appendVideoFrame(pixels.data(), width * 4, i / frameRate);
                    !status.ok())
                    return status;
            }
        }
        if (s.audio) {
            const auto count = static_cast<size_t>(s.audio->sampleRate * frames / frameRate);
            std::vector<int16_t> samples(count * s.audio->channels);
            for (size_t i = 0; i < samples.size(); ++i) {
                samples[i] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
            }
            if (platform::Status status = writer.appendAudioSamples(samples.data(), count);
                !status.ok())
                return status;
        }
        return writer.finish();
    }

    fs::path folder_;
};

TEST_F(MediaWriterTest, ProbeReadsBackWhatWasWritten) {
    struct Case {
        MediaWriter::Container container;
        MediaWriter::VideoCodec codec;
        bool video;
        bool audio;
        int rotation;
        Size display;
        const char* videoCodec;
    };
    using C = MediaWriter::Container;
    using V = MediaWriter::VideoCodec;
    const Case cases[] = {
        {C::mp4, V::h264, true, true, 0, {64, 48}, "h264"},
        {C::mov, V::h264, true, false, 90, {48, 64}, "h264"},
        {C::mov, V::mpeg4, true, true, 180, {64, 48}, "mpeg4"},
        {C::mp4, V::mpeg4, true, false, 270, {48, 64}, "mpeg4"},
        {C::mp4, V::h264, false, true, 0, {0, 0}, ""},
    };
    const int frames = 6;
    const double rate = 12;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "rotation " << c.rotation << " codec " << c.videoCodec);
        MediaWriter::Settings settings;
        settings.container = c.container;
        if (c.video) {
            settings.video = sized(64, 48, c.codec);
            settings.video->frameRate = rate;
        }
        if (c.audio)
            settings.audio = MediaWriter::AudioSettings{};
        settings.rotation = c.rotation;
        settings.metadata = {{"com.apple.quicktime.creationdate", "2024-05-01T10:20:30+0200"},
                             {"com.apple.quicktime.location.ISO6709", "+48.8577+002.2950+035.000/"},
                             {"creation_time", "2024-05-01T08:20:30.000000Z"}};
        const std::string file =
            path("movie" + std::to_string(&c - cases) + (c.container == C::mp4 ? ".mp4" : ".mov"));
        Error error;
        auto writer = MediaWriter::create(file, settings, &error);
        ASSERT_TRUE(writer) << error.description();
        ASSERT_EQ(writeMovie(*writer, settings, frames, rate), std::nullopt);

        auto probe = MediaSummary::read(file, &error);
        ASSERT_TRUE(probe) << error.description();
        EXPECT_EQ(probe->hasVideo, c.video);
        EXPECT_EQ(probe->hasAudio, c.audio);
        EXPECT_NEAR(probe->duration, frames / rate, 0.1);
        if (c.video) {
            EXPECT_EQ(probe->naturalSize, (Size{64, 48}));
            EXPECT_EQ(probe->displaySize(), c.display);
            EXPECT_EQ(probe->preferredTransform,
                      AffineTransform::rotationInQuarterTurns(c.rotation, Size{64, 48}));
            EXPECT_NEAR(probe->nominalFrameRate, rate, 0.5);
            EXPECT_EQ(probe->videoCodec, c.videoCodec);
        }
        if (c.audio) {
            EXPECT_EQ(probe->audioChannels, 2);
            EXPECT_EQ(probe->audioSampleRate, 44100);
            EXPECT_EQ(probe->audioCodec, "aac");
        }
        EXPECT_EQ(probe->metadata["com.apple.quicktime.location.ISO6709"],
                  "+48.8577+002.2950+035.000/");
        EXPECT_EQ(probe->metadata["com.apple.quicktime.creationdate"], "2024-05-01T10:20:30+0200");
        EXPECT_EQ(probe->metadata["creation_time"].substr(0, 19), "2024-05-01T08:20:30");
    }
}

TEST_F(MediaWriterTest, UnfinishedOrCancelledWritersLeaveNoFile) {
    MediaWriter::Settings settings;
    settings.video = sized(64, 48);
    std::vector<uint8_t> pixels(64 * 48 * 4, 128);
    {
        auto writer = MediaWriter::create(path("dropped.mp4"), settings);
        ASSERT_TRUE(writer);
        ASSERT_EQ(writer->appendVideoFrame(pixels.data(), 64 * 4, 0), std::nullopt);
        EXPECT_TRUE(fs::exists(path("dropped.mp4")));
    }
    EXPECT_FALSE(fs::exists(path("dropped.mp4")));

    auto writer = MediaWriter::create(path("cancelled.mp4"), settings);
    ASSERT_TRUE(writer);
    ASSERT_EQ(writer->appendVideoFrame(pixels.data(), 64 * 4, 0), std::nullopt);
    writer->cancel();
    EXPECT_FALSE(fs::exists(path("cancelled.mp4")));
    EXPECT_FALSE(writer->finish().ok());
    EXPECT_FALSE(writer->appendVideoFrame(pixels.data(), 64 * 4, 1).ok());
}

// Created exclusively, a writer refuses a file that is there and leaves it as it was; the
// default still replaces it. Audio of any layout readies its converter.
TEST_F(MediaWriterTest, AnExclusiveWriterLeavesAFileThatIsThereAlone) {
    std::ofstream(path("taken.mp4")) << "someone else's";
    MediaWriter::Settings settings;
    settings.video = sized(64, 48);
    settings.replaceExisting = false;
    Error error;
    EXPECT_FALSE(MediaWriter::create(path("taken.mp4"), settings, &error));
    EXPECT_EQ(error.domain(), MediaError::domain);
    EXPECT_EQ(error.code(), MediaError::fileAlreadyExists);
    std::string kept;
    std::getline(std::ifstream(path("taken.mp4")), kept);
    EXPECT_EQ(kept, "someone else's");

    for (const auto& [channels, rate] : {std::pair{1, 44100}, {2, 48000}, {6, 22050}}) {
        SCOPED_TRACE(channels);
        settings.audio = MediaWriter::AudioSettings{channels, rate, 128000};
        const std::string fresh = path("fresh-" + std::to_string(channels) + ".mp4");
        auto writer = MediaWriter::create(fresh, settings, &error);
        ASSERT_TRUE(writer) << error.description();
        std::vector<std::int16_t> samples(static_cast<std::size_t>(channels) * 2048, 100);
        EXPECT_EQ(writer->appendAudioSamples(samples.data(), 2048), std::nullopt);
        EXPECT_EQ(writer->finish(), std::nullopt);
    }

    settings.replaceExisting = true;
    auto replacing = MediaWriter::create(path("taken.mp4"), settings);
    ASSERT_TRUE(replacing);
    std::vector<uint8_t> pixels(64 * 48 * 4, 128);
    ASSERT_EQ(replacing->appendVideoFrame(pixels.data(), 64 * 4, 0), std::nullopt);
    EXPECT_EQ(replacing->finish(), std::nullopt);
    EXPECT_TRUE(MediaSummary::read(path("taken.mp4")));
}

// Settings for a movie written through a part, and what fills it: 40 pictures at 30 a second
// and as long a stretch of sound.
MediaWriter::Settings throughPart() {
    MediaWriter::Settings settings;
    settings.video = sized(64, 48);
    settings.audio = MediaWriter::AudioSettings{1, 44100, 64000};
    settings.replaceExisting = false;
    settings.writeThroughPart = true;
    return settings;
}

constexpr double partSeconds = 40 / 30.0;

void fill(MediaWriter& writer) {
    std::vector<uint8_t> pixels(64 * 48 * 4, 128);
    std::vector<std::int16_t> samples(4410, 100);
    for (int frame = 0; frame < 40; ++frame)
        ASSERT_EQ(writer.appendVideoFrame(pixels.data(), 64 * 4, frame / 30.0), std::nullopt);
    for (int piece = 0; piece < 13; ++piece)
        ASSERT_EQ(writer.appendAudioSamples(samples.data(), samples.size()), std::nullopt);
}

// Every file in `folder` whose name has `.part` in it.
std::vector<std::string> partsIn(const fs::path& folder) {
    std::vector<std::string> parts;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".part") != std::string::npos)
            parts.push_back(entry.path().filename().string());
    return parts;
}

// Written through a part, nothing is under the movie's name until it is whole; a file that
// appears there meanwhile (someone else's) is neither replaced nor removed, and the writer
// fails rather than claim it, keeping the recording in its part, which plays.
TEST_F(MediaWriterTest, AWriterThroughAPartNamesOnlyAWholeMovieAndReplacesNothing) {
    const MediaWriter::Settings settings = throughPart();
    Error error;
    auto writer = MediaWriter::create(path("whole.mp4"), settings, &error);
    ASSERT_TRUE(writer) << error.description();
    fill(*writer);
    EXPECT_FALSE(fs::exists(path("whole.mp4")));
    EXPECT_GT(fs::file_size(path("whole.mp4") + MediaWriter::partSuffix), 0u)
        << "fragments reach the part as they are made";
    ASSERT_EQ(writer->finish(), std::nullopt);
    EXPECT_FALSE(fs::exists(path("whole.mp4") + MediaWriter::partSuffix));
    EXPECT_FALSE(writer->fragmentedMovie()) << "the ordinary movie was made";
    const auto summary = MediaSummary::read(path("whole.mp4"));
    ASSERT_TRUE(summary);
    EXPECT_NEAR(summary->duration, partSeconds, 0.05);

    auto late = MediaWriter::create(path("taken-later.mp4"), settings, &error);
    ASSERT_TRUE(late) << error.description();
    fill(*late);
    std::ofstream(path("taken-later.mp4")) << "someone else's";
    const platform::Status finished = late->finish();
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error().code(), MediaError::fileAlreadyExists);
    std::string kept;
    std::getline(std::ifstream(path("taken-later.mp4")), kept);
    EXPECT_EQ(kept, "someone else's");
    const std::string part = path("taken-later.mp4") + MediaWriter::partSuffix;
    ASSERT_TRUE(late->fragmentedMovie());
    EXPECT_EQ(late->fragmentedMovie()->path, part);
    // Without the ordinary movie's edit list, the sound's encoder delay shows: a little longer.
    EXPECT_NEAR(late->fragmentedMovie()->seconds, partSeconds, 0.1);
    EXPECT_EQ(late->fragmentedMovie()->reason.code(), MediaError::fileAlreadyExists);
    const auto recorded = MediaSummary::read(part);
    ASSERT_TRUE(recorded) << "the recording stays in its part";
    EXPECT_NEAR(recorded->duration, partSeconds, 0.1);
    late.reset();
    EXPECT_EQ(partsIn(folder_), std::vector<std::string>{"taken-later.mp4.part"})
        << "only the copy that could not be named went";
}

// At the end the ordinary movie needs the part's room a second time. Without it (the volume
// says so, or the copy fails part-way) the part itself, a movie that plays, becomes the file:
// nothing of the recording is lost, and the writer says what it kept and why.
TEST_F(MediaWriterTest, APartWithoutRoomForItsCopyBecomesTheMovie) {
    const std::string part = path("tight.mp4") + MediaWriter::partSuffix;
    const auto expectPartInPlace = [&](MediaWriter& writer, std::int64_t why) {
        ASSERT_EQ(writer.finish(), std::nullopt);
        const auto summary = MediaSummary::read(path("tight.mp4"));
        ASSERT_TRUE(summary);
        EXPECT_NEAR(summary->duration, partSeconds, 0.1);
        EXPECT_TRUE(summary->hasVideo && summary->hasAudio);
        ASSERT_TRUE(writer.fragmentedMovie());
        EXPECT_EQ(writer.fragmentedMovie()->path, path("tight.mp4"));
        EXPECT_NEAR(writer.fragmentedMovie()->seconds, partSeconds, 0.1);
        EXPECT_EQ(writer.fragmentedMovie()->reason.code(), why)
            << writer.fragmentedMovie()->reason.description();
        EXPECT_TRUE(partsIn(folder_).empty()) << partsIn(folder_).front();
    };

    // The volume has less room than the part takes: no copy is tried.
    MediaWriter::Settings settings = throughPart();
    std::vector<std::string> asked;
    FileManager::Options tight;
    tight.freeSpace = [&](const std::string& folder) {
        asked.push_back(folder);
        return std::optional<std::uint64_t>(fs::file_size(part) / 2);
    };
    settings.fileManager = std::make_shared<FileManager>(tight);
    {
        Error error;
        auto writer = MediaWriter::create(path("tight.mp4"), settings, &error);
        ASSERT_TRUE(writer) << error.description();
        fill(*writer);
        expectPartInPlace(*writer, MediaError::diskFull);
        EXPECT_EQ(asked, std::vector<std::string>{folder_.string()});
    }
    fs::remove(path("tight.mp4"));

    // The volume seems roomy, but the copy fails part-way: once the part is complete (as the
    // room is asked for), a file-size limit smaller than the movie. Or the copy cannot even be
    // made: something is in its place, which stays.
    pindle::testing::inFreshProcess([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        FileManager::Options filling;
        filling.freeSpace = [&](const std::string&) {
            rlimit limit{};
            EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
            limit.rlim_cur = fs::file_size(part) / 2;
            EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            return std::optional<std::uint64_t>(1ULL << 40);
        };
        settings.fileManager = std::make_shared<FileManager>(filling);
        Error error;
        auto writer = MediaWriter::create(path("tight.mp4"), settings, &error);
        ASSERT_TRUE(writer) << error.description();
        fill(*writer);
        expectPartInPlace(*writer, EFBIG);
    });
    fs::remove(path("tight.mp4"));

    settings.fileManager.reset();
    fs::create_directory(path("tight.mp4.whole.part"));
    Error error;
    auto writer = MediaWriter::create(path("tight.mp4"), settings, &error);
    ASSERT_TRUE(writer) << error.description();
    fill(*writer);
    ASSERT_EQ(writer->finish(), std::nullopt);
    ASSERT_TRUE(writer->fragmentedMovie());
    EXPECT_EQ(writer->fragmentedMovie()->path, path("tight.mp4"));
    EXPECT_EQ(writer->fragmentedMovie()->reason.code(), MediaError::fileAlreadyExists);
    EXPECT_NEAR(MediaSummary::read(path("tight.mp4"))->duration, partSeconds, 0.1);
    EXPECT_TRUE(fs::is_directory(path("tight.mp4.whole.part")));
    EXPECT_FALSE(fs::exists(part));
}

// A writer that fails while writing (the disk full) keeps what reached its part: it plays,
// and the writer names it with its seconds and the failure. One with nothing that plays
// leaves nothing.
TEST_F(MediaWriterTest, AWriterThatFailsKeepsTheSecondsItsPartHolds) {
    pindle::testing::inFreshProcess([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        // A few seconds of fragments, and some of the next.
        limit.rlim_cur = 1024 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        MediaWriter::Settings settings = throughPart();
        settings.video = sized(320, 240);
        settings.audio.reset();
        Error error;
        auto writer = MediaWriter::create(path("full.mp4"), settings, &error);
        ASSERT_TRUE(writer) << error.description();
        // Noise, which the encoder cannot squeeze below its bit rate: 2 Mbit/s.
        std::vector<uint8_t> pixels(320 * 240 * 4);
        std::uint32_t noise = 1;
        platform::Status appended = std::nullopt;
        int frame = 0;
        for (; frame < 600 && appended.ok(); ++frame) {
            for (auto& pixel : pixels)
                pixel = static_cast<uint8_t>((noise = noise * 1103515245 + 12345) >> 24);
            appended = writer->appendVideoFrame(pixels.data(), 320 * 4, frame / 30.0);
        }
        ASSERT_FALSE(appended.ok()) << "the limit was never reached";
        writer->keepWritten(appended.error());
        const std::string part = path("full.mp4") + MediaWriter::partSuffix;
        ASSERT_TRUE(writer->fragmentedMovie());
        EXPECT_EQ(writer->fragmentedMovie()->path, part);
        EXPECT_EQ(writer->fragmentedMovie()->reason.code(), appended.error().code());
        const double seconds = writer->fragmentedMovie()->seconds;
        EXPECT_GE(seconds, 1.0);
        EXPECT_LT(seconds, frame / 30.0);
        writer.reset();
        // It plays up to its last picture (an index may claim more, of a fragment cut off).
        const auto asset = URLAsset::make(URL::fileURLWithPath(part));
        EXPECT_GE(asset->duration().seconds(), seconds - 0.01);
        MediaTime shown = MediaTime::invalid();
        EXPECT_TRUE(AssetImageGenerator(asset).copyImageAtTime(
            MediaTime::makeWithSeconds(seconds - 0.02, 600), &shown));
        EXPECT_GE(shown.seconds(), seconds - 0.05) << "the last picture kept decodes";
        EXPECT_FALSE(fs::exists(path("full.mp4")));
    });

    // Nothing written that plays: the part is only waste.
    Error error;
    auto empty = MediaWriter::create(path("empty.mp4"), throughPart(), &error);
    ASSERT_TRUE(empty) << error.description();
    empty->keepWritten(MediaError::make(MediaError::unknown, "failed at once"));
    EXPECT_FALSE(empty->fragmentedMovie());
    EXPECT_TRUE(fs::is_empty(folder_));
}

// The movie reaches the disk before the part goes: the copy is synced, named, then its folder
// synced, and only then is the part removed; a power loss at any point leaves one of them.
TEST_F(MediaWriterTest, TheMovieAndItsFolderAreSyncedBeforeThePartGoes) {
    struct Synced {
        std::string path;
        bool partThere;
        bool movieThere;
    };
    std::vector<Synced> synced;
    MediaWriter::Settings settings = throughPart();
    const std::string movie = path("durable.mp4");
    const std::string part = movie + MediaWriter::partSuffix;
    FileManager::Options watched;
    watched.beforeSync = [&](const std::string& item) -> platform::Status {
        synced.push_back({item, fs::exists(part), fs::exists(movie)});
        return std::nullopt;
    };
    settings.fileManager = std::make_shared<FileManager>(watched);
    Error error;
    auto writer = MediaWriter::create(movie, settings, &error);
    ASSERT_TRUE(writer) << error.description();
    fill(*writer);
    ASSERT_EQ(writer->finish(), std::nullopt);
    ASSERT_EQ(synced.size(), 2u);
    EXPECT_EQ(synced[0].path, movie + ".whole" + MediaWriter::partSuffix);
    EXPECT_TRUE(synced[0].partThere);
    EXPECT_FALSE(synced[0].movieThere) << "synced before it is named";
    EXPECT_EQ(synced[1].path, folder_.string());
    EXPECT_TRUE(synced[1].partThere);
    EXPECT_TRUE(synced[1].movieThere);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_TRUE(MediaSummary::read(movie));

    // Should the folder not sync, the part stays: the new name may not outlive a power loss.
    synced.clear();
    FileManager::Options failing;
    failing.beforeSync = [&](const std::string& item) -> platform::Status {
        if (fs::is_directory(item))
            return MediaError::make(MediaError::unknown, "no sync");
        return std::nullopt;
    };
    settings.fileManager = std::make_shared<FileManager>(failing);
    auto unsynced = MediaWriter::create(path("unsynced.mp4"), settings, &error);
    ASSERT_TRUE(unsynced) << error.description();
    fill(*unsynced);
    ASSERT_EQ(unsynced->finish(), std::nullopt);
    EXPECT_TRUE(MediaSummary::read(path("unsynced.mp4")));
    EXPECT_TRUE(fs::exists(path("unsynced.mp4") + MediaWriter::partSuffix));
}

// A sound track that gets nothing (a microphone that never sounds) does not hold the pictures
// back: their fragments reach the part as they are made, and a sound that comes late still
// makes a whole movie with both tracks.
TEST_F(MediaWriterTest, APartGetsThePicturesWhileTheSoundTrackHasNoneYet) {
    MediaWriter::Settings settings;
    settings.video = sized(64, 48);
    settings.audio = MediaWriter::AudioSettings{1, 44100, 64000};
    settings.writeThroughPart = true;
    Error error;
    auto writer = MediaWriter::create(path("quiet.mp4"), settings, &error);
    ASSERT_TRUE(writer) << error.description();
    std::vector<uint8_t> pixels(64 * 48 * 4, 128);
    // Five seconds, a key frame each second: the encoder keeps the last ones back a while.
    constexpr int frames = 150;
    for (int frame = 0; frame < frames; ++frame)
        ASSERT_EQ(writer->appendVideoFrame(pixels.data(), 64 * 4, frame / 30.0), std::nullopt);
    const auto part = MediaSummary::read(path("quiet.mp4") + MediaWriter::partSuffix);
    ASSERT_TRUE(part) << "the part holds no picture";
    EXPECT_TRUE(part->hasVideo);
    EXPECT_GT(part->duration, 1.5);

    ASSERT_EQ(writer->setAudioStartTime(4.5), std::nullopt);
    std::vector<std::int16_t> samples(22050, 100);
    ASSERT_EQ(writer->appendAudioSamples(samples.data(), samples.size()), std::nullopt);
    ASSERT_EQ(writer->finish(), std::nullopt);
    const auto whole = MediaSummary::read(path("quiet.mp4"));
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->hasVideo);
    EXPECT_TRUE(whole->hasAudio);
    EXPECT_NEAR(whole->duration, 5.0, 0.1);
}

// A finish that has no time left for the ordinary movie keeps the fragmented one it wrote, under
// the movie's name, with everything in it.
TEST_F(MediaWriterTest, AFinishPastItsDeadlineKeepsTheFragmentedMovieAsTheFile) {
    MediaWriter::Settings settings;
    settings.video = sized(64, 48);
    settings.audio = MediaWriter::AudioSettings{1, 44100, 64000};
    settings.replaceExisting = false;
    settings.writeThroughPart = true;
    Error error;
    auto writer = MediaWriter::create(path("hurried.mp4"), settings, &error);
    ASSERT_TRUE(writer) << error.description();
    writer->setFinishDeadline(DispatchTime::now());
    ASSERT_EQ(writeMovie(*writer, settings, 60, 30), std::nullopt);
    EXPECT_FALSE(fs::exists(path("hurried.mp4") + MediaWriter::partSuffix));
    const auto kept = MediaSummary::read(path("hurried.mp4"));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->hasVideo);
    EXPECT_TRUE(kept->hasAudio);
    EXPECT_NEAR(kept->duration, 2.0, 0.1);
    std::ifstream file(path("hurried.mp4"), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    EXPECT_NE(bytes.find("moof"), std::string::npos) << "the fragmented movie, not a copy";
}

TEST_F(MediaWriterTest, RefusesUnusableSettingsAndFrames) {
    MediaWriter::Settings none;
    MediaWriter::Settings odd;
    odd.video = sized(63, 48);
    MediaWriter::Settings badRotation;
    badRotation.video = sized(64, 48);
    badRotation.rotation = 45;
    for (const auto* settings : {&none, &odd, &badRotation}) {
        Error error;
        EXPECT_FALSE(MediaWriter::create(path("bad.mp4"), *settings, &error));
        EXPECT_EQ(error.domain(), MediaError::domain);
        EXPECT_FALSE(fs::exists(path("bad.mp4")));
    }
    MediaWriter::Settings fine;
    fine.video = sized(64, 48);
    Error error;
    EXPECT_FALSE(MediaWriter::create(path("no/such/folder/x.mp4"), fine, &error));
    EXPECT_EQ(error.domain(), POSIXError::domain);
    EXPECT_EQ(error.code(), ENOENT);

    MediaWriter::Settings videoOnly;
    videoOnly.video = sized(64, 48);
    auto writer = MediaWriter::create(path("order.mp4"), videoOnly);
    ASSERT_TRUE(writer);
    std::vector<uint8_t> pixels(64 * 48 * 4, 0);
    ASSERT_EQ(writer->appendVideoFrame(pixels.data(), 64 * 4, 0.5), std::nullopt);
    EXPECT_FALSE(writer->appendVideoFrame(pixels.data(), 64 * 4, 0.5).ok());
    EXPECT_FALSE(writer->appendVideoFrame(pixels.data(), 64 * 4, 0.1).ok());
    EXPECT_FALSE(writer->appendVideoFrame(pixels.data(), 32 * 4, 0.55).ok());
    int16_t sample[2] = {};
    EXPECT_FALSE(writer->appendAudioSamples(sample, 1).ok());
    EXPECT_EQ(writer->appendVideoFrame(pixels.data(), 64 * 4, 0.6), std::nullopt);
    EXPECT_EQ(writer->finish(), std::nullopt);
    EXPECT_TRUE(MediaSummary::read(path("order.mp4")));
}

TEST_F(MediaWriterTest, ProbeRejectsFilesThatHoldNoMedia) {
    std::ofstream(path("notes.mov")) << "These are plain words, not a movie.\n";
    Error error;
    EXPECT_FALSE(MediaSummary::read(path("notes.mov"), &error));
    EXPECT_EQ(error.domain(), MediaError::domain);
    EXPECT_EQ(error.code(), MediaError::fileFormatNotRecognized);

    EXPECT_FALSE(MediaSummary::read(path("missing.mov"), &error));
    EXPECT_EQ(error.domain(), POSIXError::domain);
    EXPECT_EQ(error.code(), ENOENT);
}

}  // namespace
}  // namespace pindle::platform
