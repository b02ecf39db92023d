// The opener facility against stand-ins of the test's own: launcher scripts on PATH, and a file
// manager and portal on the private session bus this test runs in (dbus-run-session).
#include "framework/opener.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <boost/json/parse.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A file that cannot be opened gives an empty string, so a launch that never happened shows up as
// zero lines in wait_for_launch.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes one JSON object per line. A missing file gives an empty list; a line that is not an object
// throws and fails the test.
std::vector<boost::json::object> read_records(const fs::path& path) {
    std::vector<boost::json::object> records;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) records.push_back(boost::json::parse(line).as_object());
    return records;
}

// The stand-in services for one test; they end when the object goes.
class Standins {
  public:
    // Returns once the process has printed its ready line, so a test can call the bus straight
    // away without racing the services' start.
    Standins(const fs::path& record, std::vector<std::string> flags) {
        int to_child[2];
        int from_child[2];
        EXPECT_EQ(pipe(to_child), 0);
        EXPECT_EQ(pipe(from_child), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        // The child must not keep the write end of its own input pipe, or closing stdin_ in the
        // destructor would never reach it as an end of input.
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        std::vector<std::string> args = {"/usr/bin/python3", NEMBREL_DESKTOP_STANDINS, record.string()};
        args.insert(args.end(), flags.begin(), flags.end());
        std::vector<char*> argv;
        // argv borrows the buffers of args, so args must not change between here and the spawn.
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // The full interpreter path makes this independent of PATH, and environ passes on the
        // variables that lead to the session bus.
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        // Without this the parent would itself hold the output pipe open, and the read loop below
        // would wait for good if the child died before printing a line.
        close(from_child[1]);
        stdin_ = to_child[1];
        std::string line;
        char c = 0;
        while (read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
        close(from_child[0]);
        // A child that ends early closes the pipe, which leaves an empty or partial line here.
        EXPECT_EQ(line, "ready");
    }

    // Closing the pipe is the signal to stop, and the process has to exit on that end of input or
    // waitpid blocks. Once waitpid returns, the record file has its final content.
    ~Standins() {
        close(stdin_);
        waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

class Opener : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "nembrel-opener-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "out dir");
        // The blank and the non-ASCII letter make the name differ from its URI form, which
        // file_uri spells out.
        file_ = dir_ / "out dir" / "Gespräch 1.txt";
        std::ofstream(file_) << "text";
        fs::create_directories(dir_ / "bin");
        // Copied into a string, because the pointer getenv returns may not survive the setenv
        // calls in the tests.
        saved_path_ = std::getenv("PATH");
    }

    // PATH belongs to the whole process, so a test's replacement would otherwise leak into the
    // next one.
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(dir_);
    }

    // A launcher stand-in that records its arguments, its session and where its standard input and error
    // lead (its output is the record itself).
    void add_launcher(const std::string& name) {
        const fs::path script = dir_ / "bin" / name;
        std::ofstream(script)
            << "#!/bin/sh\n"
               "PATH=/usr/bin:/bin\n"
               "record="
            << (dir_ / "launched").string()
            << "\n"
               "{ echo \"$0\"; for a in \"$@\"; do echo \"$a\"; done\n"
               "  echo \"session $(cut -d' ' -f6 /proc/$$/stat)\"\n"
               "  echo \"streams $(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/2)\"; } >\"$record.tmp\"\n"
               "mv \"$record.tmp\" \"$record\"\n";
        fs::permissions(script, fs::perms::owner_all);
    }

    // Waits up to 100 times 50 ms, about five seconds. If no record has appeared by then, the
    // result is empty and the caller's size check fails.
    std::vector<std::string> wait_for_launch() {
        const fs::path record = dir_ / "launched";
        for (int i = 0; i < 100 && !fs::exists(record); ++i) std::this_thread::sleep_for(50ms);
        std::vector<std::string> lines;
        std::istringstream text(read_file(record));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }

    // The blank becomes %20 and the letter ä its two UTF-8 bytes, %C3%A4. The folder's own path
    // goes in unchanged, so it must need no encoding.
    std::string file_uri() const {
        return "file://" + (dir_ / "out%20dir" / "Gespr%C3%A4ch%201.txt").string();
    }

    fs::path dir_;
    fs::path file_;
    std::string saved_path_;
};

// With both launchers present, the record must name xdg-open. The four lines are the script, its
// single argument, the session and the streams; a session other than the test's own shows the
// launcher was detached.
TEST_F(Opener, OpensWithTheFirstLauncherDetached) {
    add_launcher("xdg-open");
    add_launcher("gio");
    setenv("PATH", (dir_ / "bin").c_str(), 1);
    const auto opened = framework::open_with_default_app("https://halvex.example/download");
    ASSERT_TRUE(opened.ok()) << opened.error();
    const auto lines = wait_for_launch();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (dir_ / "bin/xdg-open").string());
    EXPECT_EQ(lines[1], "https://halvex.example/download");
    EXPECT_NE(lines[2], "session " + std::to_string(getsid(0)));
    EXPECT_EQ(lines[3], "streams /dev/null /dev/null");
}

// Only gio exists, so the start of xdg-open fails first. gio needs the extra word open before the
// file, which is why the file is the third line here.
TEST_F(Opener, FallsBackAlongTheLauncherChain) {
    add_launcher("gio");
    setenv("PATH", (dir_ / "bin").c_str(), 1);
    ASSERT_TRUE(framework::open_with_default_app(file_.string()).ok());
    const auto lines = wait_for_launch();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], (dir_ / "bin/gio").string());
    EXPECT_EQ(lines[1], "open");
    EXPECT_EQ(lines[2], file_.string());
}

// The bin folder is on PATH but empty, so no launcher can be started and the system's own
// not-found error must come through.
TEST_F(Opener, FailsWithTheLastAttemptsErrorWhenNoLauncherStarts) {
    setenv("PATH", (dir_ / "bin").c_str(), 1);
    const auto opened = framework::open_with_default_app(file_.string());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
}

TEST_F(Opener, RevealsThroughTheFileManager) {
    const fs::path record = dir_ / "calls";
    {
        Standins standins(record, {"--file-manager", "--portal"});
        const auto shown = framework::reveal_in_file_manager(file_);
        ASSERT_TRUE(shown.ok()) << shown.error();
    }
    const auto calls = read_records(record);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].at("call").as_string(), "ShowItems");
    ASSERT_EQ(calls[0].at("uris").as_array().size(), 1u);
    EXPECT_EQ(calls[0].at("uris").as_array()[0].as_string(), file_uri());
}

// Two rounds: no file manager on the bus, then one that fails. Each round has its own record name,
// calls or calls--failing-file-manager, so the second cannot pass on the first one's entries.
TEST_F(Opener, AsksThePortalWhenTheFileManagerFails) {
    for (const char* file_manager : {"", "--failing-file-manager"}) {
        const fs::path record = dir_ / (std::string("calls") + file_manager);
        {
            std::vector<std::string> flags = {"--portal"};
            if (*file_manager) flags.emplace_back(file_manager);
            Standins standins(record, flags);
            const auto shown = framework::reveal_in_file_manager(file_);
            ASSERT_TRUE(shown.ok()) << file_manager << ": " << shown.error();
        }
        const auto calls = read_records(record);
        ASSERT_FALSE(calls.empty()) << file_manager;
        // The last entry is examined, since a failing file manager may have recorded its own call
        // before the portal's.
        EXPECT_EQ(calls.back().at("call").as_string(), "OpenDirectory") << file_manager;
        EXPECT_EQ(calls.back().at("path").as_string(), file_.string()) << file_manager;
    }
}

TEST_F(Opener, RevealFailsWithTheBusErrorWhenNeitherAnswers) {
    const auto shown = framework::reveal_in_file_manager(file_);
    ASSERT_FALSE(shown.ok());
    EXPECT_NE(shown.error().find("org.freedesktop.portal.Desktop"), std::string::npos) << shown.error();
}

// A working file manager is on the bus, so the failure has to come from the missing file and not
// from the bus.
TEST_F(Opener, RevealFailsForAFileThatIsGone) {
    const fs::path record = dir_ / "calls";
    Standins standins(record, {"--file-manager"});
    const auto shown = framework::reveal_in_file_manager(dir_ / "gone.txt");
    ASSERT_FALSE(shown.ok());
    EXPECT_EQ(shown.error(), "No such file or directory (os error 2)");
}

}  // namespace
