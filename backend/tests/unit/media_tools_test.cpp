/*
 * Exercises the runner for external commands and the lookup that finds ffmpeg and ffprobe, using
 * small shell scripts in scratch directories as tools. The runner tests cover output, error texts,
 * inherited descriptors and signals, and an event loop that must keep turning while the child
 * runs. A helper turns the expected exception into its message so that outcomes can be compared in
 * tables. The lookup tests share a fixture with one directory in the role of the bundled tools and
 * another on PATH. The last test joins the two halves: what the lookup accepts may still fail to
 * start.
 */
#include "nembrel/media_tools.hpp"
#include "nembrel/errors.hpp"
#include "support/run_async.hpp"
#include "support/scratch_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>

namespace nembrel {
namespace {

namespace fs = std::filesystem;
using testing::run_async;
using testing::ScopedPath;
using testing::ScratchDir;

// Passing nothing leaves the repository's own `dist/ffmpeg` and PATH as the places to search.
Settings settings_with_ffmpeg_dir(std::optional<fs::path> ffmpeg_dir) {
    Settings settings;
    settings.ffmpeg_dir = std::move(ffmpeg_dir);
    return settings;
}

// The message of the `Error` that running `command` ends with, or nothing when it succeeds.
template <class Error>
std::optional<std::string> failure_of(std::vector<std::string> command) {
    // Only the requested type is caught. An exception of another type escapes and fails the test,
    // so a matching message also confirms the type.
    try {
        run_async(run_command<Error>(std::move(command)));
    } catch (const Error& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// On failure the message is the trimmed stderr, or the trimmed stdout if stderr had no bytes at
// all. A lone line break on stderr is still output, so it does not fall back to stdout but ends in
// the exit code text. Death by signal 9 is reported as -9. Octal 377 can never occur in UTF-8 and
// 303 begins a pair that is cut short; each becomes one replacement character.
TEST(RunCommand, OutcomesOfFakeTools) {
    const ScratchDir dir;
    const struct {
        const char* name;
        const char* body;
        std::vector<std::string> arguments;
        const char* error;  // nullptr: the run succeeds with the two outputs below
        const char* stdout_bytes;
        const char* stderr_bytes;
    } cases[] = {
        {"stderr_wins",
         "echo 'on stdout'; echo '  Invalid data found  ' >&2; exit 3",
         {},
         "Invalid data found",
         "",
         ""},
        {"stdout_when_stderr_empty",
         "printf '\\n  only stdout text\\n\\n'; exit 1",
         {},
         "only stdout text",
         "",
         ""},
        {"lone_line_break_on_stderr",
         "echo 'text on stdout'; echo >&2; exit 1",
         {},
         "command failed with exit code 1",
         "",
         ""},
        {"no_output", "exit 2", {}, "command failed with exit code 2", "", ""},
        {"invalid_utf8",
         "printf 'bad \\377 byte and \\303' >&2; exit 1",
         {},
         "bad \xEF\xBF\xBD byte and \xEF\xBF\xBD",
         "",
         ""},
        {"killed", "kill -9 $$", {}, "command failed with exit code -9", "", ""},
        {"warnings_on_success",
         "echo result; echo 'warning: odd header' >&2",
         {},
         nullptr,
         "result\n",
         "warning: odd header\n"},
        {"arguments_reach_the_tool_untouched",
         "printf '[%s]' \"$@\"",
         {"a b", "$HOME", "*", ""},
         nullptr,
         "[a b][$HOME][*][]",
         ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command{dir.write_script(c.name, c.body).string()};
        // The arguments go to the tool without a shell in between, so `$HOME` and `*` stay literal
        // and an empty argument is kept.
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        if (c.error) {
            EXPECT_EQ(failure_of<MediaError>(command), std::optional<std::string>(c.error)) << c.name;
        } else {
            const auto result = run_async(run_command<MediaError>(command));
            // On success the streams come back as raw bytes: `result` keeps its line break,
            // whereas error messages are trimmed.
            EXPECT_EQ(result.stdout_bytes, c.stdout_bytes) << c.name;
            EXPECT_EQ(result.stderr_bytes, c.stderr_bytes) << c.name;
        }
    }
}

// The template parameter decides only the exception type; the text comes from the tool and is the
// same for both kinds.
TEST(RunCommand, EachCopyRaisesItsOwnKind) {
    const ScratchDir dir;
    const auto tool = dir.write_script("fails", "echo 'No such file or directory' >&2; exit 1").string();
    EXPECT_EQ(failure_of<TranscriptionError>({tool}),
              std::optional<std::string>("No such file or directory"));
    EXPECT_THROW(run_async(run_command<TranscriptionError>({tool})), TranscriptionError);
    EXPECT_THROW(run_async(run_command<MediaError>({tool})), MediaError);
}

// A program that never starts has no output or exit code, so the message is built from the
// system's reason and the path, as in `Permission denied: <path>`.
TEST(RunCommand, ProgramThatCannotStartGivesTheSystemsReason) {
    const ScratchDir dir;
    const struct {
        fs::path program;
        const char* reason;
    } cases[] = {
        {dir / "missing", "No such file or directory"},
        {dir.write_script("not_executable", "exit 0", false), "Permission denied"},
        {dir.write_file("no_interpreter", "just some text\n"), "Exec format error"},
    };
    // The start must get past the permission check to reach the file's format; without this the
    // case would repeat the previous reason. The format error has to come out as it is, although
    // execvp would hand such a file to `/bin/sh`.
    fs::permissions(dir / "no_interpreter", fs::perms::owner_all);
    for (const auto& c : cases) {
        const std::string expected = std::string(c.reason) + ": " + c.program.string();
        EXPECT_EQ(failure_of<MediaError>({c.program.string()}), std::optional<std::string>(expected));
        EXPECT_EQ(failure_of<TranscriptionError>({c.program.string()}), std::optional<std::string>(expected));
    }
}

TEST(RunCommand, BothStreamsAreReadWhileTheChildRuns) {
    // Each stream gets far more than a pipe holds, stderr first: reading one stream to its end before
    // the other would leave the child blocked forever.
    const ScratchDir dir;
    // The last stderr part comes after stdout is finished, so the reader cannot drop a stream when
    // it merely falls quiet.
    const auto tool = dir.write_script("chatty",
                                       "head -c 1048576 /dev/zero | tr '\\0' e >&2\n"
                                       "head -c 1048576 /dev/zero | tr '\\0' o\n"
                                       "head -c 65536 /dev/zero | tr '\\0' e >&2");
    const auto result = run_async(run_command<MediaError>({tool.string()}));
    EXPECT_EQ(result.stdout_bytes, std::string(1048576, 'o'));
    // Both stderr parts arrive complete and joined: 1,048,576 + 65,536 = 1,114,112 bytes.
    EXPECT_EQ(result.stderr_bytes, std::string(1048576 + 65536, 'e'));
}

TEST(RunCommand, ChildInheritsNoOtherDescriptor) {
    const ScratchDir dir;
    // A descriptor without close-on-exec, like a socket some library opened carelessly.
    const int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // F_DUPFD gives the lowest free number from 50 upwards and clears close-on-exec on the copy,
    // so an ordinary exec would pass it on. The high number stays clear of descriptors the shell
    // uses itself.
    const int fd = ::fcntl(opened, F_DUPFD, 50);
    ::close(opened);
    ASSERT_GE(fd, 50);
    const auto tool = dir.write_script("fds",
                                       "for n in 0 1 2 \"$1\"; do [ -e /dev/fd/$n ] && echo \"$n open\" "
                                       "|| echo \"$n closed\"; done");
    // The descriptor is still open in this process while the child starts, so the child can lack
    // it only because the runner closed it.
    const auto result = run_async(run_command<MediaError>({tool.string(), std::to_string(fd)}));
    ::close(fd);
    EXPECT_EQ(result.stdout_bytes, "0 open\n1 open\n2 open\n" + std::to_string(fd) + " closed\n");
}

TEST(RunCommand, ChildStartsWithDefaultSignalHandling) {
    // Services often ignore SIGPIPE; an ignored signal would otherwise stay ignored in every tool started.
    const ScratchDir dir;
    // `exec` turns the shell into grep, so `/proc/self` describes the very process that was
    // started, and ignored signals survive such a replacement.
    const auto tool = dir.write_script("signals", "exec grep SigIgn /proc/self/status");
    struct sigaction ignore {};
    struct sigaction previous {};
    // Signal dispositions belong to the whole process, so the previous one is saved and put back
    // right after the run.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    const auto result = run_async(run_command<MediaError>({tool.string()}));
    ::sigaction(SIGPIPE, &previous, nullptr);
    // Searching backwards from position 0 is a prefix test. It must hold before the next line
    // skips those eight characters.
    ASSERT_EQ(result.stdout_bytes.rfind("SigIgn:\t", 0), 0u) << result.stdout_bytes;
    // The mask is hexadecimal, and signal n has bit n - 1: SIGPIPE is 13 on Linux, so an ignored
    // one would show as 0x1000.
    const auto ignored = std::stoull(result.stdout_bytes.substr(8), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << result.stdout_bytes;
}

// The path is taken by value because the coroutine uses it after its wait, when a caller's
// temporary could be gone.
boost::asio::awaitable<void> create_file_later(fs::path file) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(50));
    co_await timer.async_wait(boost::asio::use_awaitable);
    std::ofstream{file};
}

boost::asio::awaitable<RunResult> run_beside_timer(std::vector<std::string> command, fs::path file) {
    using namespace boost::asio::experimental::awaitable_operators;
    // `&&` starts both and finishes when both have finished. The timer side yields no value, so
    // the command's result alone is returned; if one side fails, the other is cancelled.
    co_return co_await (run_command<MediaError>(std::move(command)) && create_file_later(std::move(file)));
}

TEST(RunCommand, EventLoopGoesOnWhileTheChildRuns) {
    // The tool waits for a file that only a timer on the same single-threaded loop creates.
    const ScratchDir dir;
    // The script gives up after about 1000 waits of 0.01 seconds, roughly ten seconds. A loop
    // blocked by the running child thus ends in a failed test and not in a hang.
    const auto tool =
        dir.write_script("waits",
                         "i=0; while [ ! -e \"$1\" ]; do i=$((i+1)); "
                         "[ $i -gt 1000 ] && { echo 'gave up' >&2; exit 1; }; sleep 0.01; done; "
                         "echo saw it");
    const auto result = run_async(run_beside_timer({tool.string(), (dir / "go").string()}, dir / "go"));
    EXPECT_EQ(result.stdout_bytes, "saw it\n");
}

// Members are initialised in the order they are declared, so `dir_` must come first and `on_path_`
// before the `path_` that uses it. SetUp then creates the two directories.
class ToolLookup : public ::testing::Test {
  protected:
    const ScratchDir dir_;
    const fs::path bundled_ = dir_ / "bundled";
    const fs::path on_path_ = dir_ / "on-path";
    const ScopedPath path_{on_path_.string()};

    void SetUp() override {
        fs::create_directories(bundled_);
        fs::create_directories(on_path_);
        // An ffmpeg built into the repository would be found before the one on PATH and spoil the
        // expected results. Failing here keeps the test body from running.
        ASSERT_FALSE(fs::exists(repo_root() / "dist" / "ffmpeg" / "ffmpeg"));
    }
};

// A bundled candidate only has to be a regular file, with links followed; execute permission is
// not looked at. The answer is the link's own path, not its target. A directory or a dangling link
// is passed over, and the search goes on to PATH.
TEST_F(ToolLookup, FirstRegularFileInTheCandidatesWins) {
    const auto real = dir_.write_script("elsewhere/real-ffmpeg", "exit 0");
    const auto path_tool = dir_.write_script("on-path/ffmpeg", "exit 0");
    const struct {
        const char* name;
        std::function<void()> arrange;
        fs::path expected;
    } cases[] = {
        {"executable file", [&] { dir_.write_script("bundled/ffmpeg", "exit 0"); }, bundled_ / "ffmpeg"},
        {"file without execute permission", [&] { dir_.write_script("bundled/ffmpeg", "exit 0", false); },
         bundled_ / "ffmpeg"},
        {"link to a file", [&] { fs::create_symlink(real, bundled_ / "ffmpeg"); }, bundled_ / "ffmpeg"},
        {"directory named ffmpeg", [&] { fs::create_directory(bundled_ / "ffmpeg"); }, path_tool},
        {"dangling link", [&] { fs::create_symlink(dir_ / "gone", bundled_ / "ffmpeg"); }, path_tool},
        {"nothing bundled", [] {}, path_tool},
    };
    for (const auto& c : cases) {
        // Each case needs the name free. remove_all also deletes a directory, and of a link it
        // removes the link and not the target.
        fs::remove_all(bundled_ / "ffmpeg");
        // The arrangements are functions because they all use the same path; carried out while the
        // table was being built, they would collide.
        c.arrange();
        EXPECT_EQ(media_tool_path(settings_with_ffmpeg_dir(bundled_), "ffmpeg"), c.expected.string())
            << c.name;
    }
}

// The first PATH entry has an `ffprobe` without execute permission and a directory called
// `ffmpeg`. Both must be skipped in favour of the second entry, a stricter rule than the one for
// bundled directories.
TEST_F(ToolLookup, PathSearchWantsAnExecutableFile) {
    const ScratchDir other;
    other.write_script("ffprobe", "exit 0", false);
    fs::create_directory(other / "ffmpeg");
    const auto chosen = dir_.write_script("on-path/ffprobe", "exit 0");
    dir_.write_script("on-path/ffmpeg", "exit 0");
    const ScopedPath path(other.path().string() + ":" + on_path_.string());
    EXPECT_EQ(media_tool_path(settings_with_ffmpeg_dir(std::nullopt), "ffprobe"), chosen.string());
    EXPECT_EQ(media_tool_path(settings_with_ffmpeg_dir(std::nullopt), "ffmpeg"),
              (on_path_ / "ffmpeg").string());
}

TEST_F(ToolLookup, NotFoundNamesEveryBundledDirectoryInOrderAndNoPathEntry) {
    // Not executable, so the PATH search rejects it and the lookup fails in each case.
    dir_.write_script("on-path/ffmpeg", "exit 0", false);
    const auto dist = (repo_root() / "dist" / "ffmpeg").string();
    const struct {
        std::optional<fs::path> ffmpeg_dir;
        std::string searched;
    } cases[] = {
        {bundled_, bundled_.string() + ", " + dist},
        {std::nullopt, dist},
    };
    for (const auto& c : cases) {
        try {
            media_tool_path(settings_with_ffmpeg_dir(c.ffmpeg_dir), "ffmpeg");
            ADD_FAILURE() << "found";
        } catch (const ToolNotFoundError& e) {
            const std::string message = e.what();
            const std::string opening =
                "ffmpeg was not found. Searched bundled directories: " + c.searched + ". ";
            EXPECT_EQ(message.substr(0, opening.size()), opening);
            // Searching from the end of the opening makes sure that the hint about the setting
            // stands in the remaining text.
            EXPECT_NE(message.find("HALVEX_FFMPEG_DIR", opening.size()), std::string::npos) << message;
            EXPECT_EQ(message.find(on_path_.string()), std::string::npos) << message;
        }
    }
}

// One settings object is used throughout while the file appears and disappears. Neither a hit nor
// a miss may be remembered, so a tool installed while the program runs is found at the next use.
TEST_F(ToolLookup, LookedUpAfreshAtEveryUse) {
    const Settings settings = settings_with_ffmpeg_dir(bundled_);
    EXPECT_THROW(media_tool_path(settings, "ffprobe"), ToolNotFoundError);
    dir_.write_script("bundled/ffprobe", "exit 0");
    EXPECT_EQ(media_tool_path(settings, "ffprobe"), (bundled_ / "ffprobe").string());
    fs::remove(bundled_ / "ffprobe");
    EXPECT_THROW(media_tool_path(settings, "ffprobe"), ToolNotFoundError);
}

// The lookup ignores the missing permission, so the error comes only when the command is run, and
// it names the bundled file. There is no quiet switch to another ffmpeg.
TEST_F(ToolLookup, ChosenFileWithoutExecutePermissionFailsAtStart) {
    dir_.write_script("bundled/ffmpeg", "exit 0", false);
    const auto ffmpeg = media_tool_path(settings_with_ffmpeg_dir(bundled_), "ffmpeg");
    EXPECT_EQ(failure_of<MediaError>({ffmpeg, "-version"}),
              std::optional<std::string>("Permission denied: " + (bundled_ / "ffmpeg").string()));
}

}  // namespace
}  // namespace nembrel
