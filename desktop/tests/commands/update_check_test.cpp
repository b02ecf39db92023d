// The update check end to end: libcurl against HTTPS servers of the test's own (manifest_server.py)
// whose certificates a throwaway CA signed, trusted through SSL_CERT_FILE.
#include "commands/update_check.hpp"
#include "commands/external_addresses.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Runs the real update check against local servers and compares its answer as text. The suite's
// setup makes certificates, writes a route table, starts one Python server process and reads its
// ports back. Tests then ask for a path, and the chosen route decides which step of the check
// succeeds or fails. The server logs the requests it gets, which lets tests prove what was and was
// not asked. Environment variables steer the check's trust and proxies, so tests that change them
// have to put them back.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kServerScript = NEMBREL_MANIFEST_SERVER;

// The command goes through a shell, which handles its quotes and redirections. The assertion
// leaves just this function, so the caller goes on to its next command with the failure recorded.
void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The version is put in without escaping, so it must contain no quote or backslash.
std::string manifest(const std::string& version) {
    return R"({"version": ")" + version + R"("})";
}

// Where the server keeps the manifest naming `version` (a blank travels percent-encoded).
std::string manifest_path(const std::string& version) {
    std::string path = "/v/";
    // For a version of 0.1.8 with a blank in front, the path begins /v/%200.1.8. Both branches
    // build a string so that the conditional has one type.
    for (const char c : version) path += c == ' ' ? std::string("%20") : std::string(1, c);
    return path + "/halvex-nembrel/latest.json";
}

// The folder, the server and its ports are static and serve the whole suite. The request log
// therefore grows from test to test, and tests look at its end or compare counts instead of
// expecting it to be empty.
class UpdateCheck : public ::testing::Test {
  protected:
    // The order is fixed: the server is started with the certificate and route files, so both must
    // exist first. The environment is set before a test can run a check, since the check runs in
    // this very process.
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "nembrel-update-check-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        make_certificates();
        write_routes();
        start_server();
        setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
        unsetenv("SSL_CERT_DIR");
        // A proxy set on the machine would otherwise receive the requests meant for 127.0.0.1. The
        // proxy test sets its own values.
        for (const char* name :
             {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
            unsetenv(name);
    }

    // The checks on -1 cover a setup that stopped before the server ran. The process is waited for
    // before the folder goes, so it cannot write its log into a folder being deleted.
    static void TearDownTestSuite() {
        if (server_in_ >= 0) close(server_in_);
        if (server_pid_ > 0) {
            kill(server_pid_, SIGTERM);
            waitpid(server_pid_, nullptr, 0);
        }
        fs::remove_all(dir_);
    }

    // Makes a CA, a server certificate signed by it, and a second certificate signed by itself.
    // The keys are left unencrypted so that no command stops to ask for a passphrase, and two days
    // of validity outlast a run.
    static void make_certificates() {
        const std::string d = dir_.string();
        const std::string quiet = " 2>/dev/null";
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
            "'/CN=Nembrel test CA' -keyout " +
            d + "/ca.key -out " + d + "/ca.pem" + quiet);
        run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1' "
            "-keyout " +
            d + "/server.key -out " + d + "/server.csr" + quiet);
        // Clients match an IP address in a URL against an IP entry among the alternative names,
        // not against the common name. The entry is given at signing because x509 does not copy
        // extensions from the request by default.
        std::ofstream(dir_ / "san.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
        run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
            "/ca.key -CAcreateserial -days 2 -extfile " + d + "/san.ext -out " + d + "/server.pem" + quiet);
        // This certificate names the right address, so the missing trust in its issuer is the one
        // thing the check can object to.
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
            "'/CN=127.0.0.1' -addext subjectAltName=IP:127.0.0.1 -keyout " +
            d + "/untrusted.key -out " + d + "/untrusted.pem" + quiet);
    }

    // Maps each path to a status, a body and headers, and hands the table to the server as JSON.
    // Paths the tests use without an entry here, such as /stall or the /huge ones, are up to the
    // server script.
    static void write_routes() {
        boost::json::object routes;
        const auto route = [&](const std::string& path, int status, const std::string& body,
                               boost::json::object headers = {}) {
            routes[path] = {{"status", status}, {"body", body}, {"headers", std::move(headers)}};
        };
        // The list mixes versions to compare with malformed ones: v0.1.8, one with a leading
        // blank, 0.1 and 01.1.8 are served like the rest and must be refused by the check.
        for (const char* version : {"0.1.8", "0.1.7", "0.1.6", "0.1.7-rc.1", "0.2.0-beta.1", "0.1.7+build.5",
                                    "0.1.10", "v0.1.8", " 0.1.8", "0.1", "01.1.8"})
            route(manifest_path(version), 200, manifest(version));
        // The foreign downloadUrl is bait: the answer has to carry the application's own download
        // page.
        route("/extra", 200,
              R"({"version": "0.1.8", "downloadUrl": "https://elsewhere.example/get", "notes": [1, 2]})");
        route("/array", 200, R"(["0.1.8"])");
        route("/empty-array", 200, "[]");
        route("/empty", 200, "");
        route("/no-version", 200, R"({"latest": "0.1.8"})");
        route("/number", 200, R"({"version": 18})");
        route("/twice", 200, R"({"version": "0.1.8", "version": "0.1.9"})");
        route("/html", 200, "<!doctype html><html><body>Releases</body></html>",
              {{"Content-Type", "text/html"}});
        route("/503", 503, "busy");
        // The end of the redirect chains that the tests enter at /hop/10 and /hop/11.
        route("/hop/0", 200, manifest("0.1.8"));
        // The ports are not known until the server has started, so the names in braces stand in
        // for them and have to be filled in by the script.
        route("/to-second", 302, "",
              {{"Location", "https://127.0.0.1:{second}/v/0.1.8/halvex-nembrel/latest.json"}});
        route("/to-plain", 302, "", {{"Location", "http://127.0.0.1:{plain}/from-plain"}});
        route("/from-plain", 200, manifest("0.1.8"));
        route("/loop", 302, "", {{"Location", "/loop"}});
        // Has a redirect status and a good manifest but no Location, so there is nowhere to follow
        // it to.
        route("/moved-no-location", 301, manifest("0.1.8"));
        std::ofstream(dir_ / "routes.json") << boost::json::serialize(routes);
    }

    // Starts the server with pipes as its input and output and returns once it has reported its
    // ports, so the tests need no retries. The input pipe is held open in server_in_ until the
    // suite ends.
    static void start_server() {
        int to_server[2];
        int from_server[2];
        ASSERT_EQ(pipe(to_server), 0);
        ASSERT_EQ(pipe(from_server), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_server[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_server[1], 1);
        // Drops the parent's pipe ends in the child. With its own copy of the write end, the child
        // could not notice the parent closing its input.
        posix_spawn_file_actions_addclose(&actions, to_server[1]);
        posix_spawn_file_actions_addclose(&actions, from_server[0]);
        const std::string d = dir_.string();
        std::vector<std::string> args = {"python3",
                                         kServerScript,
                                         "--routes",
                                         d + "/routes.json",
                                         "--cert",
                                         d + "/server.pem",
                                         "--key",
                                         d + "/server.key",
                                         "--untrusted-cert",
                                         d + "/untrusted.pem",
                                         "--untrusted-key",
                                         d + "/untrusted.key",
                                         "--log",
                                         d + "/requests.log"};
        std::vector<char*> argv;
        // argv points into the strings of args, so args has to stay unchanged until the spawn is
        // done.
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawnp(&server_pid_, "python3", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(to_server[0]);
        // With the parent's copy closed, a server that dies before printing ends the read loop
        // instead of leaving it waiting.
        close(from_server[1]);
        server_in_ = to_server[1];
        std::string line;
        char c = 0;
        while (read(from_server[0], &c, 1) == 1 && c != '\n') line += c;
        close(from_server[0]);
        // The first line is a JSON object of port numbers; an empty one means the process ended
        // without reporting.
        ASSERT_FALSE(line.empty()) << "the manifest server did not start";
        const auto ports = boost::json::parse(line).as_object();
        // A name absent from the reported object throws here, which is clearer than a later
        // request to port 0.
        for (const char* name : {"main", "second", "plain", "silent", "untrusted", "proxy"})
            ports_[name] = static_cast<int>(ports.at(name).as_int64());
    }

    // Starts from the application's defaults, so the tests run with its real limits and user agent
    // and change just the address.
    static shell::UpdateCheckSettings settings_for(const std::string& url) {
        auto settings = shell::default_update_check_settings();
        settings.manifest_url = url;
        return settings;
    }

    // The scheme is fixed to HTTPS, so a test that wants the plain server has to build its own
    // address. The name must be one that start_server stored: the map would quietly add an unknown
    // one with port 0.
    static std::string url(const std::string& server, const std::string& path) {
        return "https://127.0.0.1:" + std::to_string(ports_[server]) + path;
    }

    static std::string check(const std::string& server, const std::string& path) {
        return answer_text(shell::run_update_check(settings_for(url(server, path))));
    }

    // Gives every outcome one text form: null for no newer release, an object for an update, or
    // the error behind the word failure.
    static std::string answer_text(const framework::Result<boost::json::value>& answer) {
        return answer.ok() ? boost::json::serialize(answer.value()) : "failure: " + answer.error();
    }

    // The expected text is compared byte for byte, so the members must come in this order and
    // without blanks.
    static std::string update_info(const std::string& latest) {
        return R"({"currentVersion":")" + std::string(NEMBREL_VERSION) + R"(","latestVersion":")" + latest +
               R"(","downloadUrl":")" + std::string(shell::kDownloadPageUrl) + R"("})";
    }

    // Reads the log from its beginning on each call, oldest request first. Tests call it right
    // after an answer, so they count on the server having written the entry by then.
    static std::vector<boost::json::object> read_log() {
        std::vector<boost::json::object> entries;
        std::ifstream log(dir_ / "requests.log");
        for (std::string line; std::getline(log, line);)
            entries.push_back(boost::json::parse(line).as_object());
        return entries;
    }

    // Looking backwards from position 0 can match just at the start, so the rest of a long text is
    // not searched.
    static bool starts_with(const std::string& text, const std::string& prefix) {
        return text.rfind(prefix, 0) == 0;
    }

    static inline fs::path dir_;
    // The values of -1 mean not started, and TearDownTestSuite skips what was never opened.
    static inline pid_t server_pid_ = -1;
    static inline int server_in_ = -1;
    static inline std::map<std::string, int> ports_;
};

// The table fits an own version of 0.1.7 and has to move with it. Numbers are compared as numbers,
// so 0.1.10 is newer; 0.1.7-rc.1 comes before its release. Build metadata counts here:
// 0.1.7+build.5 is offered as newer than 0.1.7.
TEST_F(UpdateCheck, AnswersTheManifestsVersionAgainstOurs) {
    const struct {
        const char* version;
        bool newer;
    } cases[] = {
        {"0.1.8", true},        {"0.1.7", false},        {"0.1.6", false}, {"0.1.7-rc.1", false},
        {"0.2.0-beta.1", true}, {"0.1.7+build.5", true}, {"0.1.10", true},
    };
    for (const auto& c : cases) {
        const std::string answer = check("main", manifest_path(c.version));
        EXPECT_EQ(answer, c.newer ? update_info(c.version) : "null") << c.version;
    }
}

TEST_F(UpdateCheck, ReadsBothManifestFormsAndIgnoresOtherMembers) {
    EXPECT_EQ(check("main", "/extra"), update_info("0.1.8"));
    EXPECT_EQ(check("main", "/array"), update_info("0.1.8"));
    // A redirect that cannot be followed is read like any other answer.
    EXPECT_EQ(check("main", "/moved-no-location"), update_info("0.1.8"));
}

// The text in front tells how far the check came: connecting and redirects, the status, the body,
// then the version. Positions in version errors count from 1, so the v of v0.1.8 is at position 1.
// Rows marked prefix_only leave open the details that follow.
TEST_F(UpdateCheck, FailsEachStepWithItsPrefix) {
    const struct {
        const char* server;
        const char* path;
        const char* answer;  // the whole answer, or its beginning when `prefix_only`
        bool prefix_only;
    } cases[] = {
        {"main", "/v/v0.1.8/halvex-nembrel/latest.json",
         "failure: Latest release version is invalid: expected the major version number, found 'v' at "
         "position 1",
         false},
        {"main", "/v/%200.1.8/halvex-nembrel/latest.json",
         "failure: Latest release version is invalid: expected the major version number, found a blank at "
         "position 1",
         false},
        {"main", "/v/0.1/halvex-nembrel/latest.json",
         "failure: Latest release version is invalid: expected '.' after the minor version, found the end of "
         "the text",
         false},
        {"main", "/v/01.1.8/halvex-nembrel/latest.json",
         "failure: Latest release version is invalid: the major version number 01 has a leading zero", false},
        {"main", "/empty-array",
         "failure: Cannot read update manifest: the array is empty, expected one version", false},
        {"main", "/no-version", "failure: Cannot read update manifest: missing field `version`", false},
        {"main", "/number",
         "failure: Cannot read update manifest: invalid type: a number, expected a version string", false},
        {"main", "/twice", "failure: Cannot read update manifest: duplicate field `version`", false},
        {"main", "/empty", "failure: Cannot read update manifest: ", true},
        {"main", "/html", "failure: Cannot read update manifest: ", true},
        {"main", "/huge/garbage", "failure: Cannot read update manifest: ", true},
        {"main", "/missing/halvex-nembrel/latest.json",
         "failure: Update server returned an error: the server answered HTTP/1.1 404 Not Found", false},
        {"main", "/503",
         "failure: Update server returned an error: the server answered HTTP/1.1 503 Service "
         "Unavailable",
         false},
        {"main", "/loop", "failure: Cannot check for updates: Maximum (10) redirects followed", false},
        {"main", "/hop/11", "failure: Cannot check for updates: Maximum (10) redirects followed", false},
        {"untrusted", "/v/0.1.8/halvex-nembrel/latest.json",
         "failure: Cannot check for updates: SSL certificate", true},
    };
    for (const auto& c : cases) {
        const std::string answer = check(c.server, c.path);
        if (c.prefix_only) {
            EXPECT_TRUE(starts_with(answer, c.answer)) << c.path << ": " << answer;
        } else {
            EXPECT_EQ(answer, c.answer) << c.path;
        }
    }
}

// The first address leads to another port. The second uses up the full allowance of ten redirects;
// /hop/11, one more, is refused in the table of failures above.
TEST_F(UpdateCheck, FollowsRedirectsUpToTen) {
    EXPECT_EQ(check("main", "/to-second"), update_info("0.1.8"));
    EXPECT_EQ(check("main", "/hop/10"), update_info("0.1.8"));
}

// A manifest is a few hundred bytes: a server that streams without end gets a short refusal, and the
// check keeps no more of what it sent than a manifest could be.
TEST_F(UpdateCheck, RefusesAFloodInLittleMemoryWithAShortMessage) {
    // On Linux ru_maxrss is in KiB and is the highest use so far, a figure that does not go down
    // again.
    const auto peak_kib = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    // Taken before the first flood, so the difference at the end covers both.
    const long peak_before = peak_kib();
    const struct {
        const char* path;
        const char* answer;
    } cases[] = {
        {"/huge/version", "failure: Cannot read update manifest: the version is longer than 256 bytes"},
        {"/huge/padded", "failure: Cannot read update manifest: the manifest is larger than 64 KiB"},
    };
    for (const auto& c : cases) {
        const std::string answer = check("main", c.path);
        // The answer is shortened for the comparison, so a check that echoed the flood would fail
        // with a readable message that still gives the full size.
        EXPECT_EQ(answer.size() < 200
                      ? answer
                      : answer.substr(0, 200) + "… (" + std::to_string(answer.size()) + " bytes)",
                  c.answer);
    }
    // Each flood is 100 MiB; holding it even once would show many times over.
    EXPECT_LT(peak_kib() - peak_before, 16 * 1024) << "KiB more at the peak";
}

// TLS is kept all the way: an HTTPS address is never followed to plain HTTP, and the plain server is
// never asked.
TEST_F(UpdateCheck, FollowsNoRedirectFromHttpsToPlainHttp) {
    const std::string plain = "http://127.0.0.1:" + std::to_string(ports_["plain"]) + "/from-plain";
    // Shows first that the plain server works and that a plain address is accepted when it is the
    // one configured. The refusal below can then only be due to the step down from HTTPS.
    ASSERT_EQ(answer_text(shell::run_update_check(settings_for(plain))), update_info("0.1.8"));
    const auto asked_before = read_log().size();

    EXPECT_EQ(check("main", "/to-plain"),
              "failure: Cannot check for updates: the server redirected to an address that is not HTTPS");
    const auto log = read_log();
    // One more entry, for /to-plain, means that the redirect's target was not requested; a visit
    // to /from-plain would have made it two.
    ASSERT_EQ(log.size(), asked_before + 1);
    EXPECT_EQ(log.back().at("path").as_string(), "/to-plain");
}

TEST_F(UpdateCheck, FailsWhenNothingListens) {
    // The port in the zeroed address is 0, so bind lets the system pick a free one, and
    // getsockname tells which. Closing the socket without ever listening leaves a port where a
    // connection is refused.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    close(probe);
    const std::string answer = answer_text(
        shell::run_update_check(settings_for("https://127.0.0.1:" + std::to_string(port) + "/latest.json")));
    EXPECT_TRUE(starts_with(answer, "failure: Cannot check for updates: ")) << answer;
}

// Without limits a silent server would hold the check for good.
TEST_F(UpdateCheck, GivesUpOnServersThatNeverAnswer) {
    auto silent = settings_for(url("silent", "/latest.json"));
    // The silent server never completes the TLS handshake, and libcurl counts the handshake as
    // part of connecting. This limit must end the wait; the total limit stays at its default of 30
    // seconds.
    silent.connect_timeout = 1s;
    const auto started = std::chrono::steady_clock::now();
    const std::string during_handshake = answer_text(shell::run_update_check(silent));
    EXPECT_TRUE(starts_with(during_handshake, "failure: Cannot check for updates: ")) << during_handshake;
    EXPECT_NE(during_handshake.find("time"), std::string::npos) << during_handshake;

    auto stalled = settings_for(url("main", "/stall"));
    // Here the connection succeeds and the body stalls, so the total limit has to end it. The
    // failure then carries the prefix for reading the manifest and not the one for connecting.
    stalled.total_timeout = 1500ms;
    const std::string during_body = answer_text(shell::run_update_check(stalled));
    EXPECT_TRUE(starts_with(during_body, "failure: Cannot read update manifest: Operation timed out"))
        << during_body;
    // The two limits add up to 2.5 seconds. The default limits are 10 and 30 seconds, so falling
    // back to either would break this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// Asks for an older version, so the answer is null and the last log entry belongs to this request.
TEST_F(UpdateCheck, SendsOurUserAgentAndTheDefaultAccept) {
    ASSERT_EQ(check("main", "/v/0.1.6/halvex-nembrel/latest.json"), "null");
    const auto request = read_log().back();
    EXPECT_EQ(request.at("path").as_string(), "/v/0.1.6/halvex-nembrel/latest.json");
    const auto& headers = request.at("headers").as_object();
    // The two literals are joined at compile time, which needs NEMBREL_VERSION to be a string
    // literal.
    EXPECT_EQ(headers.at("User-Agent").as_string(), "halvex-nembrel/" NEMBREL_VERSION);
    EXPECT_EQ(headers.at("Accept").as_string(), "*/*");
    EXPECT_FALSE(headers.contains("Cookie"));
    EXPECT_FALSE(headers.contains("Authorization"));
}

TEST_F(UpdateCheck, HonoursTheProxyVariables) {
    const std::string path = manifest_path("0.1.8");
    // The three answers are collected first and the variables removed before the first check of
    // them, so a failure cannot leave a proxy set for later tests.
    setenv("HTTPS_PROXY", ("http://127.0.0.1:" + std::to_string(ports_["proxy"])).c_str(), 1);
    const std::string through_proxy = check("main", path);
    // Nothing is expected to listen on port 1. The working upper-case proxy is still set, so a
    // failure proves the lower-case one was used.
    setenv("https_proxy", "http://127.0.0.1:1", 1);  // the lower-case name wins, as everywhere
    const std::string through_dead_proxy = check("main", path);
    // Both proxies stay set; success now shows that the address was reached directly.
    setenv("NO_PROXY", "127.0.0.1", 1);
    const std::string bypassing = check("main", path);
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "NO_PROXY"}) unsetenv(name);

    EXPECT_EQ(through_proxy, update_info("0.1.8"));
    EXPECT_TRUE(starts_with(through_dead_proxy, "failure: Cannot check for updates: ")) << through_dead_proxy;
    EXPECT_EQ(bypassing, update_info("0.1.8"));
    const auto log = read_log();
    // An HTTPS request through a proxy opens a tunnel to the target's host and port. Exactly one
    // is expected: the dead proxy could not log its request, and the bypassing one did not use a
    // proxy. The member is looked for first because at throws when it is absent.
    const auto tunnels = std::count_if(log.begin(), log.end(), [&](const boost::json::object& entry) {
        return entry.contains("tunnel") &&
               entry.at("tunnel").as_string() == "127.0.0.1:" + std::to_string(ports_["main"]);
    });
    EXPECT_EQ(tunnels, 1);
}

TEST_F(UpdateCheck, TakesTheManifestAddressFromTheEnvironment) {
    // Removed first so that a value from the outer environment cannot hide the built-in address,
    // and removed again below for the tests that follow.
    unsetenv(shell::kManifestUrlVariable);
    EXPECT_EQ(shell::default_update_check_settings().manifest_url,
              "https://halvex.example/releases/halvex-nembrel/latest.json");
    setenv(shell::kManifestUrlVariable, "https://mirror.example/halvex-nembrel/latest.json", 1);
    EXPECT_EQ(shell::default_update_check_settings().manifest_url,
              "https://mirror.example/halvex-nembrel/latest.json");
    unsetenv(shell::kManifestUrlVariable);
    const auto settings = shell::default_update_check_settings();
    EXPECT_EQ(settings.user_agent, "halvex-nembrel/" NEMBREL_VERSION);
    // GivesUpOnServersThatNeverAnswer chooses its 10 second bound against these defaults, so a
    // change here may need one there.
    EXPECT_EQ(settings.connect_timeout, 10s);
    EXPECT_EQ(settings.total_timeout, 30s);
}

}  // namespace
