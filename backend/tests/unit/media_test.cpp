/*
 * Checks how client file names are cleaned, how uploads are stored, and how media files become
 * MP3s and transcripts, using real directories, a real ffmpeg and a fake HTTP transcription
 * service. The naming tests call static functions directly. The others use a fixture that gives
 * each test its own directory and settings and builds the service on first use, so a test arranges
 * its settings or fake service before that. A second fixture adds short clips rendered once per
 * suite and shell scripts that take ffmpeg's place. Many tests end by listing directories, because
 * a file left behind counts as a failure just as a wrong result does.
 */
#include "nembrel/media.hpp"

#include "nembrel/errors.hpp"
#include "nembrel/media_tools.hpp"
#include "support/fake_service.hpp"
#include "support/run_async.hpp"
#include "support/scratch_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

namespace nembrel {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::run_async;
using testing::write_file;

// Binary mode and a whole-file read let callers compare content byte for byte. A file that cannot
// be opened reads as an empty string, so an empty result does not show that the file exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A set makes the comparison independent of the order in which the directory is listed. Listing a
// missing directory throws, so an expectation that nothing is left also proves that the directory
// itself is there.
std::set<std::string> names_in(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// Looks the tool up with default-constructed settings, not the fixture's, so a fake ffmpeg set up
// by a test is not used here.
RunResult run_tool(std::string_view tool, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), media_tool_path(Settings{}, tool));
    return run_async(run_command<MediaError>(std::move(arguments)));
}

// A request body that arrives block by block, each block after a turn of the event loop like a socket's.
class FakeBody : public http::BodyStream {
  public:
    // With `breaks_off` set, the stream ends in a connection error after its last block instead of
    // reporting a normal end.
    explicit FakeBody(std::vector<std::string> blocks, bool breaks_off = false)
        : blocks_(std::move(blocks)), breaks_off_(breaks_off) {}

    // The returned view points into `blocks_`, which is not changed after construction, so it
    // stays valid as long as this object does.
    awaitable<std::optional<std::string_view>> next_block() override {
        // Giving up the thread before each block lets another coroutine on the same loop run in
        // between; the test with two simultaneous uploads depends on that.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        // Counted before the outcome is known, so the call that reports the end or throws is
        // counted as well: two blocks read to the end make three reads.
        ++reads_;
        if (next_ < blocks_.size()) co_return std::string_view(blocks_[next_++]);
        if (breaks_off_) throw boost::system::system_error(asio::error::connection_reset);
        co_return std::nullopt;
    }

    std::size_t reads() const { return reads_; }

  private:
    std::vector<std::string> blocks_;
    bool breaks_off_;
    std::size_t next_ = 0;
    std::size_t reads_ = 0;
};

// Only the last suffix counts, so `archive.tar.gz` is judged by `.gz`. A leading dot begins a name
// and not a suffix, which is why `.mp3` alone is a plain file.
TEST(MediaSourceKind, BySuffixInAnyCase) {
    const struct {
        const char* name;
        const char* kind;
    } cases[] = {
        {"Talk.WEBM", "audio"},     {"clip.MKV", "video"},       {"notes.txt", "text"}, {"README", "file"},
        {"archive.tar.gz", "file"}, {"/a/lecture.m4a", "audio"}, {".mp3", "file"},
    };
    for (const auto& c : cases) EXPECT_EQ(MediaSourceService::source_kind(c.name), c.kind) << c.name;
}

// Builds long inputs from a piece of several characters, such as an escape sequence, which the
// fill constructor of std::string cannot do.
std::string repeated(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out.append(piece);
    return out;
}

// The expected names fix an order of steps. Escapes are decoded before directories are cut off, so
// `..%2F..%2Fetc%2Fpasswd` becomes `passwd`. A run of unsuitable characters turns into one
// underscore, and leading dots go. A malformed escape such as `%zz` stays as text and loses just
// its percent sign. A stem with nothing usable left becomes `source`. The stem is cut to 200
// characters and the suffix to 32 with its dot, hence the 31 letters after `a.`.
TEST(MediaSafeFilename, CleansWhatTheClientSent) {
    const struct {
        std::string sent;
        std::string stored;
    } cases[] = {
        {"Interview%20(final).MP3", "Interview _final_.MP3"},
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.mp3", "source.mp3"},
        {"%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82.mp3", "source.mp3"},
        {"..%2F..%2Fetc%2Fpasswd", "passwd"},
        {".bashrc", "bashrc"},
        {"a..mp3", "a.mp3"},
        {"", "source"},
        {"   ", "source"},
        {"a%00b.mp3", "a_b.mp3"},
        {"%00%00.mp3", "source.mp3"},
        {"talk.mp%003", "talk.mp_3"},
        {"..\\..\\evil.exe", "_.._evil.exe"},
        {"%zz", "_zz"},
        {"100%.wav", "100_.wav"},
        {"a+b.mp3", "a_b.mp3"},
        {"..%2F..", "source"},
        {"dir%2F.%2F", "dir"},
        {"%FF%FEvoice.ogg", "_voice.ogg"},
        {" notes . m4a ", "notes._m4a"},
        {std::string(300, 'x') + ".mp3", std::string(200, 'x') + ".mp3"},
        {"a." + std::string(300, 'y'), "a." + std::string(31, 'y')},
        // A header-sized run of bytes to replace (each repaired to three bytes of U+FFFD).
        {repeated("%FF", 20000) + "x" + repeated("%FF", 20000) + ".mp3", "_x_.mp3"},
    };
    for (const auto& c : cases) {
        const std::string stored = MediaSourceService::safe_filename(c.sent);
        EXPECT_EQ(stored, c.stored) << c.sent;
        // These checks hold whatever the table expects: the result must be one path component. A
        // slash would lead into another directory, a NUL would cut the name short in a system
        // call, and the two dot names mean directories.
        EXPECT_EQ(stored.find('/'), std::string::npos) << c.sent;
        EXPECT_EQ(stored.find('\0'), std::string::npos) << c.sent;
        EXPECT_NE(stored, ".");
        EXPECT_NE(stored, "..");
    }
}

// Gives each test a private directory, settings and service. TMPDIR belongs to the whole process,
// so tests of this fixture must not run at the same time in one process. `service_` is declared
// after the settings and the transcriber it is built from, and is therefore destroyed before them.
class MediaFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Read before TMPDIR is changed below, because temp_directory_path() follows that
        // variable. The process id keeps parallel test processes apart.
        dir_ = fs::temp_directory_path() / fmt::format("nembrel-media-{}-{}", ::getpid(), test->name());
        // Clears what a crashed run with the same process id and test name may have left, since
        // the tests compare exact listings.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tmp");
        // Temporary MP3s land in a folder of the test's own, so the test can see each one go.
        if (const char* previous = std::getenv("TMPDIR")) previous_tmpdir_ = previous;
        ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        // The directory is only named here and not created, so a first upload also shows that the
        // service makes the folders it needs.
        settings_.artifacts_dir = dir_ / "artifacts";
    }

    void TearDown() override {
        // A variable that was unset before is removed again; otherwise later tests would inherit a
        // temporary directory that is deleted just below.
        if (previous_tmpdir_) {
            ::setenv("TMPDIR", previous_tmpdir_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        fs::remove_all(dir_);
    }

    // Building on first use leaves a test time to change `settings_` or call serve(). Later calls
    // return the same object until a test resets `service_`, and then the transcriber is rebuilt
    // along with it.
    MediaSourceService& service() {
        if (!service_) {
            // The transcriber has to exist first, because the service is constructed from it.
            // Replacing it is done only while there is no service.
            transcriber_.emplace(settings_, TranscriptionTiming{0.0, 0.0, 0.0, 0.0, 0.0});
            service_.emplace(settings_, *transcriber_);
        }
        return *service_;
    }

    fs::path uploads() const { return settings_.artifacts_dir / "uploads"; }

    // Starts the fake transcription service and points the settings at it; comes before the first
    // service().
    testing::FakeService& serve(testing::FakeServiceOptions options) {
        // Calling this again destroys the previous fake, so a reference returned earlier must not
        // be used afterwards. The address can be read only once the new fake exists.
        fake_.emplace(options);
        settings_.openai_base_url = fake_->base_url();
        // Differs from the key a test passes with a job, so the recorded request header tells
        // which of the two was used.
        settings_.openai_api_key = "sk-service";
        return *fake_;
    }

    fs::path dir_;
    Settings settings_;
    std::optional<std::string> previous_tmpdir_;
    std::optional<testing::FakeService> fake_;
    std::optional<OpenAITranscriber> transcriber_;
    std::optional<MediaSourceService> service_;
};

// The number goes between stem and suffix and counts up from 1: with `talk.mp3` and `talk-1.mp3`
// taken, the next free name is `talk-2.mp3`. A free name comes back unchanged.
TEST_F(MediaFiles, UniquePathNumbersTakenNames) {
    fs::create_directories(dir_ / "up");
    write_file(dir_ / "up" / "talk.mp3", "a");
    write_file(dir_ / "up" / "talk-1.mp3", "b");
    EXPECT_EQ(MediaSourceService::unique_path(dir_ / "up" / "talk.mp3"), dir_ / "up" / "talk-2.mp3");
    EXPECT_EQ(MediaSourceService::unique_path(dir_ / "up" / "free.mp3"), dir_ / "up" / "free.mp3");
    // A link to nowhere is taken too: exclusive creation would refuse it.
    fs::create_symlink(dir_ / "missing", dir_ / "up" / "notes");
    // Without a suffix the number simply goes at the end.
    EXPECT_EQ(MediaSourceService::unique_path(dir_ / "up" / "notes"), dir_ / "up" / "notes-1");
}

// Fills the plain name and the numbers 1 to 9999, which is the whole range tried. The files are
// empty because only their existence matters.
TEST_F(MediaFiles, UniquePathGivesUpAfterTheLastNumber) {
    fs::create_directories(dir_ / "up");
    write_file(dir_ / "up" / "x.wav", "");
    for (int i = 1; i <= 9999; ++i) write_file(dir_ / "up" / fmt::format("x-{}.wav", i), "");
    try {
        MediaSourceService::unique_path(dir_ / "up" / "x.wav");
        FAIL() << "a path was found";
    } catch (const MediaError& e) {
        // The message names the path that was asked for, not the last numbered candidate.
        EXPECT_EQ(e.what(), "could not create unique upload path for " + (dir_ / "up" / "x.wav").string());
    }
}

// The limit is inclusive and counted in binary megabytes: 16 blocks of 65,536 bytes make exactly
// 1,048,576 and pass, and a single byte more is refused.
TEST_F(MediaFiles, UploadUpToTheLimitIsStoredAndOneByteMoreIsRefused) {
    settings_.transcription_upload_max_mb = 1;
    const std::string block(64 * 1024, 'a');
    std::vector<std::string> exact(16, block);  // 1,048,576 bytes

    FakeBody exact_body(exact);
    const fs::path stored = run_async(service().save_upload("Interview%20(final).MP3", exact_body));
    EXPECT_EQ(stored, uploads() / "Interview _final_.MP3");
    EXPECT_EQ(fs::file_size(stored), 1048576u);
    // Removed so that the listing at the end shows only what the refused upload left.
    fs::remove(stored);

    auto over = exact;
    // This one-byte block is the seventeenth read and crosses the limit. The block after it must
    // stay unread, so that an oversized request is dropped early and not consumed to its end.
    over.push_back("b");
    over.push_back("never read");
    FakeBody over_body(over);
    try {
        run_async(service().save_upload("big.wav", over_body));
        FAIL() << "accepted";
    } catch (const MediaError& e) {
        EXPECT_STREQ(e.what(), "uploaded file is larger than 1 MB");
    }
    EXPECT_EQ(over_body.reads(), 17u) << "reading goes on past the block that crosses the limit";
    // The sixteen blocks accepted before the refusal must not remain as a partial file.
    EXPECT_TRUE(names_in(uploads()).empty());
}

TEST_F(MediaFiles, UploadThatIsEmptyOrBreaksOffLeavesNothing) {
    // Blocks do arrive here, but they hold no bytes: emptiness is a matter of the total size, not
    // of whether the body delivered anything.
    FakeBody empty({"", ""});
    try {
        run_async(service().save_upload("talk.mp3", empty));
        FAIL() << "accepted";
    } catch (const MediaError& e) {
        EXPECT_STREQ(e.what(), "uploaded file is empty");
    }
    EXPECT_TRUE(names_in(uploads()).empty());

    // The connection breaks after two good blocks, so data has already been accepted when the
    // error comes. The stream's own exception is expected to reach the caller, and the partial
    // file has to go.
    FakeBody broken({"first block", "second block"}, true);
    EXPECT_THROW(run_async(service().save_upload("talk.mp3", broken)), boost::system::system_error);
    EXPECT_TRUE(names_in(uploads()).empty());
}

// Both uploads ask for a name that is already taken, and their blocks alternate on one loop. Each
// must reserve its own file: choosing a name and creating the file later would let both settle on
// `talk-1.mp3` and mix their content.
TEST_F(MediaFiles, UploadsOfOneNameArrivingTogetherGetTheirOwnFiles) {
    fs::create_directories(uploads());
    write_file(uploads() / "talk.mp3", "earlier");
    FakeBody first({"one", "-first"});
    FakeBody second({"two", "-second"});
    asio::io_context context;
    auto a = asio::co_spawn(context, service().save_upload("talk.mp3", first), asio::use_future);
    auto b = asio::co_spawn(context, service().save_upload("talk.mp3", second), asio::use_future);
    // Runs both uploads to their end. The futures can be read only after this, since no other
    // thread drives the loop and get() would wait forever.
    context.run();
    const fs::path first_path = a.get();
    const fs::path second_path = b.get();
    EXPECT_EQ(first_path, uploads() / "talk-1.mp3");
    EXPECT_EQ(second_path, uploads() / "talk-2.mp3");
    EXPECT_EQ(read_file(first_path), "one-first");
    EXPECT_EQ(read_file(second_path), "two-second");
    EXPECT_EQ(read_file(uploads() / "talk.mp3"), "earlier");
}

TEST_F(MediaFiles, TranscriptReplacesTheOldOneExactly) {
    // Longer than the new text, so writing over it without cutting it off would leave a visible
    // tail.
    write_file(dir_ / "lecture.txt", "old transcript that is longer than the new one\n");
    const std::string text = "Grüße — привет";
    // The source `lecture.mkv` does not exist; only its name is used to derive the transcript's
    // path.
    EXPECT_EQ(run_async(service().write_sidecar_text(dir_ / "lecture.mkv", text)), dir_ / "lecture.txt");
    EXPECT_EQ(read_file(dir_ / "lecture.txt"), text);
    // The exact listing would reveal a temporary file left by the write; `tmp` comes from SetUp.
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"lecture.txt", "tmp"}));

    try {
        // The missing parent folder is not created for a transcript. The write fails, and the
        // message carries the system's reason.
        run_async(service().write_sidecar_text(dir_ / "missing" / "lecture.mkv", text));
        FAIL() << "written";
    } catch (const MediaError& e) {
        EXPECT_STREQ(e.what(), "could not write transcript: No such file or directory");
    }
}

// Jobs on a real short video, made once for the suite by ffmpeg itself.
class MediaJobs : public MediaFiles {
  protected:
    using Calls = std::vector<std::tuple<int, int, int>>;

    // Runs before the first SetUp, while TMPDIR still has its outside value, so the clips lie
    // beside the per-test directories and survive their removal.
    static void SetUpTestSuite() {
        clips_ = fs::temp_directory_path() / fmt::format("nembrel-media-clips-{}", ::getpid());
        fs::create_directories(clips_);
        // Three seconds of a small test picture with a tone keep each conversion quick. `-y`
        // overwrites a clip left from an earlier run instead of asking.
        run_tool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=duration=3:size=160x120:rate=10", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=3", (clips_ / "clip.mp4").string()});
        // Made from the clip above, so the order of the two runs matters; `-vn` drops the picture.
        run_tool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-i", (clips_ / "clip.mp4").string(),
                            "-vn", (clips_ / "talk.mp3").string()});
    }
    static void TearDownTestSuite() { fs::remove_all(clips_); }

    // The clip (or its MP3 rendering) under another name in `folder` (inside the test's directory).
    fs::path clip(const std::string& name, const std::string& folder = "src",
                  const char* original = "clip.mp4") {
        // The folder may exist already, which lets two clips share it, but copy_file throws when
        // the target name is taken. Tests that use one name repeatedly therefore pass a new folder
        // each time. The suffix need not match the content, since ffmpeg recognises the container
        // from the data.
        fs::create_directories(dir_ / folder);
        fs::copy_file(clips_ / original, dir_ / folder / name);
        return dir_ / folder / name;
    }

    // Codec, sample rate and channels of the first stream.
    static std::string audio_format(const fs::path& path) {
        // The options drop section names and keys, leaving bare values joined by bars, for example
        // `mp3|16000|1`.
        return std::string(text_trimmed(
            run_tool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                                 "-of", "compact=p=0:nk=1", path.string()})
                .stdout_bytes));
    }

    static std::string text_trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }

    ProgressCallback recorder(Calls& calls) {
        // The reference to `calls` is kept in the closure and not in the coroutine, so both the
        // callback and the vector must outlive the job that reports to them.
        return [&calls](int index, int completed, int count) -> awaitable<void> {
            calls.emplace_back(index, completed, count);
            co_return;
        };
    }

    // An ffmpeg in its own folder, made from a shell script; the settings point at it.
    void fake_ffmpeg(const std::string& script) {
        fs::create_directories(dir_ / "bin");
        write_file(dir_ / "bin" / "ffmpeg", "#!/bin/sh\n" + script);
        // Without execute permission the lookup would still choose this file from `ffmpeg_dir`,
        // and the job would then fail at start.
        fs::permissions(dir_ / "bin" / "ffmpeg", fs::perms::owner_all);
        settings_.ffmpeg_dir = dir_ / "bin";
    }

    static inline fs::path clips_;
};

// No key is set, which shows that a job wanting just the MP3 needs none. The one progress report
// reads: index 0, one completed, one in total.
TEST_F(MediaJobs, Mp3OnlyConvertsBesideTheSourceAndReportsOneChunkOfOne) {
    const fs::path source = clip("clip.mp4");
    Calls calls;
    const MediaResult result =
        run_async(service().transcribe_media_file(source, true, false, std::nullopt, recorder(calls)));
    EXPECT_EQ(result.audio_path, dir_ / "src" / "clip.mp3");
    EXPECT_EQ(result.transcript, "");
    EXPECT_EQ(calls, (Calls{{0, 1, 1}}));
    EXPECT_EQ(audio_format(result.audio_path), "mp3|16000|1");
    EXPECT_EQ(names_in(dir_ / "src"), (std::set<std::string>{"clip.mp3", "clip.mp4"}));
    EXPECT_TRUE(names_in(dir_ / "tmp").empty());
}

// Each source holds the real clip whatever its name, so a refusal can come only from the name, the
// selection or the key. With MP3 and TXT both wanted and no key, the job must stop before making
// even the MP3. An empty key counts as a missing one.
TEST_F(MediaJobs, RefusedBeforeAnythingIsConverted) {
    const struct {
        const char* name;
        bool mp3;
        bool txt;
        std::optional<std::string> job_key;
        std::optional<std::string> service_key;
        const char* message;
    } cases[] = {
        {"notes.txt", true, true, "sk-job", std::nullopt, "file cannot be transcribed: notes.txt"},
        {"archive.tar.gz", true, false, std::nullopt, std::nullopt,
         "file cannot be transcribed: archive.tar.gz"},
        {"clip.mp4", false, false, "sk-job", std::nullopt, "select MP3, TXT or both"},
        {"clip.mp4", true, true, std::nullopt, std::nullopt, "OPENAI_API_KEY is not set"},
        {"clip.mp4", false, true, "", "", "OPENAI_API_KEY is not set"},
    };
    int folder = 0;
    for (const auto& c : cases) {
        // `clip.mp4` appears three times, so each case copies it into a folder of its own.
        const fs::path source = clip(c.name, fmt::format("case{}", ++folder));
        settings_.openai_api_key = c.service_key;
        try {
            run_async(service().transcribe_media_file(source, c.mp3, c.txt, c.job_key));
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const MediaError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(names_in(source.parent_path()), std::set<std::string>{c.name}) << c.message;
        EXPECT_TRUE(names_in(dir_ / "tmp").empty()) << c.message;
    }
}

// The text placed here is not audio, so its survival proves that a non-empty file is taken as it
// is, without looking inside. An empty file does not count as a finished MP3 and is replaced by a
// real conversion.
TEST_F(MediaJobs, NonEmptyMp3BesideTheSourceIsReusedAndAnEmptyOneConvertedOver) {
    const fs::path source = clip("lecture.mkv");
    const fs::path mp3 = dir_ / "src" / "lecture.mp3";
    write_file(mp3, "made earlier");
    EXPECT_EQ(run_async(service().transcribe_media_file(source, true, false)).audio_path, mp3);
    EXPECT_EQ(read_file(mp3), "made earlier");

    write_file(mp3, "");
    EXPECT_EQ(run_async(service().transcribe_media_file(source, true, false)).audio_path, mp3);
    EXPECT_EQ(audio_format(mp3), "mp3|16000|1");
    EXPECT_EQ(names_in(dir_ / "src"), (std::set<std::string>{"lecture.mkv", "lecture.mp3"}));
}

TEST_F(MediaJobs, FailedConversionLeavesNoMp3Anywhere) {
    const struct {
        bool fake_tool;  // else a corrupt source for the real ffmpeg
        bool mp3;
        const char* message;  // nullptr: whatever ffmpeg says
    } cases[] = {
        {true, true, "conversion broke off"},
        {true, false, "conversion broke off"},
        {false, true, nullptr},
    };
    // The cases differ in where the MP3 would go: beside the source when it is wanted, or into the
    // temporary folder when only the transcript is. Half a file must vanish from either place.
    int folder = 0;
    for (const auto& c : cases) {
        const fs::path source = dir_ / fmt::format("case{}", ++folder) / "lecture.mkv";
        fs::create_directories(source.parent_path());
        // Drops the fake tool of the previous case, so that the corrupt source meets the real
        // ffmpeg.
        settings_.ffmpeg_dir.reset();
        // The case that wants only a transcript would otherwise be refused for its missing key
        // before any conversion starts.
        settings_.openai_api_key = "sk-test";
        // In the script, the empty loop over the arguments leaves the last one in `$last`, and
        // that is the path where the output is expected.
        if (c.fake_tool) {
            // Leaves half an MP3 at the output it was given, as a killed or failing run does.
            fake_ffmpeg(
                "for last; do :; done\nprintf 'ID3 half an mp3' > \"$last\"\n"
                "echo 'conversion broke off' >&2\nexit 1\n");
            fs::copy_file(clips_ / "clip.mp4", source);
        } else {
            write_file(source, "this is not a video");
        }
        try {
            run_async(service().transcribe_media_file(source, c.mp3, !c.mp3));
            ADD_FAILURE() << "converted";
        } catch (const MediaError& e) {
            // When the table gives no message, this compares the text with itself, and the next
            // line asks only that ffmpeg gave some reason.
            EXPECT_EQ(e.what(), std::string(c.message ? c.message : e.what()));
            EXPECT_STRNE(e.what(), "");
        }
        EXPECT_EQ(names_in(source.parent_path()), std::set<std::string>{"lecture.mkv"});
        EXPECT_TRUE(names_in(dir_ / "tmp").empty());
    }
}

// `clip.mp4` and `clip.mkv` have the same stem and so the same target, `clip.mp3`. The jobs
// overlap on one loop, and whichever comes second must use the finished file rather than start a
// second ffmpeg on it.
TEST_F(MediaJobs, JobsSharingAnMp3ConvertItOnce) {
    // Counts the runs, then hands over to the real ffmpeg.
    const std::string real = media_tool_path(Settings{}, "ffmpeg");
    // Each start appends one line to `runs`, so its content is the number of conversions. `exec`
    // with the quoted arguments hands them on unchanged.
    fake_ffmpeg(fmt::format("echo run >> '{}'\nexec '{}' \"$@\"\n", (dir_ / "runs").string(), real));
    const fs::path mp4 = clip("clip.mp4");
    const fs::path mkv = clip("clip.mkv");

    asio::io_context context;
    auto first = asio::co_spawn(context, service().transcribe_media_file(mp4, true, false), asio::use_future);
    auto second =
        asio::co_spawn(context, service().transcribe_media_file(mkv, true, false), asio::use_future);
    context.run();
    EXPECT_EQ(first.get().audio_path, dir_ / "src" / "clip.mp3");
    EXPECT_EQ(second.get().audio_path, dir_ / "src" / "clip.mp3");
    EXPECT_EQ(read_file(dir_ / "runs"), "run\n");
    EXPECT_EQ(audio_format(dir_ / "src" / "clip.mp3"), "mp3|16000|1");
    EXPECT_EQ(names_in(dir_ / "src"), (std::set<std::string>{"clip.mkv", "clip.mp3", "clip.mp4"}));
}

TEST_F(MediaJobs, Mp3AndTxtLeaveBothBesideTheSourceAndReplaceTheOldTranscript) {
    // The fake puts the received file name into its answer, so the transcript itself shows that
    // the MP3 was sent and not the video.
    testing::FakeService& fake = serve({.default_text = "Heard {filename}."});
    const fs::path source = clip("clip.mp4");
    write_file(dir_ / "src" / "clip.txt", "an older, longer transcript\n");
    Calls calls;
    const MediaResult result =
        run_async(service().transcribe_media_file(source, true, true, "sk-job", recorder(calls)));

    EXPECT_EQ(result.transcript, "Heard clip.mp3.");
    EXPECT_EQ(result.transcript_path, dir_ / "src" / "clip.txt");
    EXPECT_EQ(result.audio_path, dir_ / "src" / "clip.mp3");
    EXPECT_EQ(read_file(result.transcript_path), "Heard clip.mp3.");
    EXPECT_EQ(audio_format(result.audio_path), "mp3|16000|1");
    // Making the MP3 adds no report of its own; the transcription of one chunk is all that is
    // counted.
    EXPECT_EQ(calls, (Calls{{0, 1, 1}}));
    EXPECT_EQ(names_in(dir_ / "src"), (std::set<std::string>{"clip.mp3", "clip.mp4", "clip.txt"}));
    const auto records = fake.records();
    // Stops the test here if no request came, since the next line reads the first record.
    ASSERT_EQ(records.size(), 1u);
    // The key given with the job takes precedence over the one in the settings.
    EXPECT_EQ(testing::record_header(records[0], "Authorization"), "Bearer sk-job");
}

TEST_F(MediaJobs, TxtOnlyTranscribesATemporaryMp3AndRemovesItWhateverHappens) {
    const struct {
        const char* answer;
        const char* error;  // nullptr: the transcription succeeds
    } cases[] = {
        {R"({"status": 200, "json": {"text": " Spoken words. "}})", nullptr},
        {R"({"status": 400, "body": "bad audio"})", "OpenAI transcription failed: HTTP 400: bad audio"},
    };
    for (const auto& c : cases) {
        // Wraps the case's answer as the script's default reply.
        testing::FakeService& fake = serve({.script = std::string(R"({"default": )") + c.answer + "}"});
        // The service built in the previous round belongs to a fake that has just been replaced.
        // Dropping it makes the next service() build a transcriber from the new address.
        service_.reset();
        const fs::path source = clip("clip.mp4", c.error ? "failing" : "working");
        try {
            const MediaResult result = run_async(service().transcribe_media_file(source, false, true));
            EXPECT_FALSE(c.error) << "succeeded";
            // The blanks around the text in the reply are trimmed, both in the result and in the
            // file.
            EXPECT_EQ(result.transcript, "Spoken words.");
            EXPECT_EQ(read_file(dir_ / "working" / "clip.txt"), "Spoken words.");
            // The result still names the temporary MP3, although the listing below shows it gone.
            // Callers must not open this path after a job that wants only the transcript.
            EXPECT_EQ(result.audio_path.parent_path(), dir_ / "tmp");
        } catch (const MediaError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        const auto records = fake.records();
        // One request also in the failing case: a reply of 400 is not tried again.
        ASSERT_EQ(records.size(), 1u);
        const std::string sent = testing::record_filename(records[0]);
        EXPECT_TRUE(sent.starts_with("nembrel-") && sent.ends_with(".mp3")) << sent;
        EXPECT_TRUE(names_in(dir_ / "tmp").empty()) << sent << " is still there";
        // A failed transcription leaves no transcript file, not even an empty one.
        const std::set<std::string> left =
            c.error ? std::set<std::string>{"clip.mp4"} : std::set<std::string>{"clip.mp4", "clip.txt"};
        EXPECT_EQ(names_in(source.parent_path()), left);
    }
}

// An MP3 source needs no conversion, even with its suffix in capitals. The byte count in the
// fake's answer shows that the file was sent whole, and the listing shows that no second MP3
// appeared beside it.
TEST_F(MediaJobs, Mp3SourceIsTranscribedAsItIsAndKept) {
    testing::FakeService& fake = serve({.default_text = "Heard {filename} of {size} bytes."});
    const fs::path source = clip("talk.MP3", "src", "talk.mp3");
    const auto size = fs::file_size(source);
    const MediaResult result = run_async(service().transcribe_media_file(source, false, true));

    EXPECT_EQ(result.audio_path, source);
    EXPECT_EQ(result.transcript, fmt::format("Heard talk.MP3 of {} bytes.", size));
    EXPECT_EQ(fs::file_size(source), size);
    EXPECT_EQ(names_in(dir_ / "src"), (std::set<std::string>{"talk.MP3", "talk.txt"}));
    EXPECT_EQ(fake.records().size(), 1u);
}

}  // namespace
}  // namespace nembrel
