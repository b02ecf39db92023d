/*
 * Drives the transcription routes from request to response through a fake exchange: a request goes
 * by the router into the handlers, the job manager and a scratch folder, and the test then reads
 * the response, the captured stderr, the uploads folder and the stored jobs. Router and manager
 * are joined on first use, so a test that dispatches by itself has to ask for the manager first.
 * Malformed requests leave dispatch as exceptions, while refusals answered by a handler carry a
 * JSON detail.
 */
#include "nembrel/routes.hpp"
#include "http/router.hpp"
#include "nembrel/jobs.hpp"
#include "support/fake_exchange.hpp"
#include "support/job_fixture.hpp"
#include "support/scratch_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <unistd.h>

#include <chrono>
#include <fstream>

namespace nembrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeExchange;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::write_file;

// Throws when the body is not JSON or holds no string "detail", so an unexpected success body
// fails the test instead of passing for empty text.
std::string detail_of(const http::Response& response) {
    return std::string(boost::json::parse(response.body).at("detail").as_string());
}

// The working directory belongs to the whole process, hence the scope: the old one is read before
// the change and restored on every way out, a failed ASSERT with its early return included.
class ScopedWorkingDirectory {
  public:
    explicit ScopedWorkingDirectory(const fs::path& dir) : saved_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~ScopedWorkingDirectory() { fs::current_path(saved_); }

  private:
    fs::path saved_;
};

class Routes : public testing::JobFixture {
  protected:
    // Jobs are stamped one second apart, so "newest first" has one answer.
    TranscriptionJobManager& manager() {
        // A second call must neither register the routes again nor replace the manager they were
        // registered with, so all the setup hangs on manager_ still being empty.
        if (!manager_) {
            // The closure keeps its own next: the first call returns the start time plus 1 s, the
            // second plus 2 s, however fast the test runs.
            jobs([next = current_time()]() mutable { return next += 1s; });
            register_transcription_routes(router_, media(), *manager_);
        }
        return *manager_;
    }

    // Runs one request, and every job it started, to the end.
    std::unique_ptr<FakeExchange> send(std::string method, std::string target,
                                       std::vector<http::Header> headers = {}, std::string body = {}) {
        // Called for its side effect: without it the router would have no routes on the first
        // request.
        manager();
        auto exchange = std::make_unique<FakeExchange>(std::move(method), std::move(target),
                                                       std::move(headers), std::move(body));
        // An exception from a handler passes through here and takes the exchange with it, so a
        // test that inspects the exchange after a throw has to build its own.
        run(testing::dispatch(router_, *exchange));
        return exchange;
    }

    std::vector<fs::path> uploads() const {
        std::vector<fs::path> found;
        // With an error code, a folder that does not exist yet reads as an empty range instead of
        // throwing, so "never created" and "nothing left in it" look the same to the tests.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(settings_.artifacts_dir / "uploads", ignored)) {
            found.push_back(entry.path().filename());
        }
        return found;
    }

    // The flags are pasted behind the array as they are, so they must be empty or start with a
    // comma: the path "a" with , "generate_txt": false gives {"paths": ["a"], "generate_txt":
    // false}.
    std::string paths_body(const std::vector<std::string>& paths, const char* flags = "") {
        boost::json::array list(paths.begin(), paths.end());
        return "{\"paths\": " + boost::json::serialize(list) + flags + "}";
    }

    // Empty until manager() has run once.
    http::Router router_;
};

TEST_F(Routes, UploadFlagsAreCheckedBeforeAnyByteIsRead) {
    // The first three switch both outputs off, in varied spelling and order, and get an answer;
    // the last two hold a value that is no boolean, the empty one included, and surface as an
    // exception with status 422.
    const struct {
        const char* query;
        int status;  // 0: refused as a malformed request
    } cases[] = {
        {"generate_mp3=false&generate_txt=false", 400},
        {"generate_mp3=FALSE&generate_txt=Off", 400},
        {"generate_txt=no&generate_mp3=0", 400},
        {"generate_mp3=maybe", 0},
        {"generate_txt=", 0},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        // Built here and not through send(), because the throwing cases would otherwise lose the
        // exchange and its read counter could not be checked.
        auto exchange = std::make_unique<FakeExchange>(
            "POST", std::string("/api/transcriptions/upload?") + c.query,
            std::vector<http::Header>{{"X-Filename", "talk.mp3"}}, std::string(4096, 'x'));
        manager();
        if (c.status == 0) {
            try {
                run(testing::dispatch(router_, *exchange));
                ADD_FAILURE() << c.query << " was accepted";
            } catch (const http::RequestError& e) {
                EXPECT_EQ(e.status(), 422) << c.query;
            }
        } else {
            run(testing::dispatch(router_, *exchange));
            EXPECT_EQ(exchange->response().status, 400) << c.query;
            EXPECT_EQ(detail_of(exchange->response()), "select MP3, TXT or both") << c.query;
        }
        // No read at all of a 4096-byte body shows that the refusal came from the query alone; the
        // missing log line and the empty uploads folder must agree with that.
        EXPECT_EQ(exchange->body_.calls(), 0) << c.query;
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), Not(HasSubstr("Upload"))) << c.query;
        EXPECT_TRUE(uploads().empty()) << c.query;
    }
}

TEST_F(Routes, UploadThatCannotBeTranscribedIsStoredWholeThenDeleted) {
    // An absent and an empty name header both fall back to "source". The bytes are the same in
    // each case, so the kind in the log follows the name: "notes.txt" gives text, "source" has no
    // extension and gives file.
    const struct {
        std::vector<http::Header> headers;
        const char* stored;
    } cases[] = {
        {{}, "source"},
        {{{"X-Filename", ""}}, "source"},
        {{{"X-Filename", "notes.txt"}}, "notes.txt"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        const auto exchange = send("POST", "/api/transcriptions/upload", c.headers, "some bytes");
        const std::string logs = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(exchange->response().status, 400);
        EXPECT_EQ(detail_of(exchange->response()), std::string("file cannot be transcribed: ") + c.stored);
        // "some bytes" is 10 bytes long: the whole body is taken before the file is turned down,
        // which is also why the log can report size=10.
        EXPECT_EQ(exchange->body_.bytes_taken(), 10u);
        EXPECT_TRUE(uploads().empty()) << c.stored;
        const fs::path path = settings_.artifacts_dir / "uploads" / c.stored;
        EXPECT_THAT(logs, HasSubstr("WARNING:nembrel.main:Upload rejected: path=" + path.string() + " kind=" +
                                    (c.stored == std::string("source") ? "file" : "text") + " size=10\n"));
        EXPECT_TRUE(manager().list_jobs().empty());
    }
}

TEST_F(Routes, UploadCreatesAQueuedJobUnderTheCleanedName) {
    ::testing::internal::CaptureStderr();
    // The name is percent-decoded for the stored file, while the log repeats the header as it was
    // received.
    const auto first = send("POST", "/api/transcriptions/upload",
                            {{"X-Filename", "My%20talk.m4a"},
                             {"Content-Type", "audio/mp4"},
                             {"X-OpenAI-API-Key", "sk-inside space"}},
                            "abc");
    // The same name again while the first upload is still on disk, so this one gets -1 before its
    // extension instead of overwriting it.
    const auto second = send("POST", "/api/transcriptions/upload?generate_mp3=true",
                             {{"X-Filename", "My%20talk.m4a"}, {"X-OpenAI-API-Key", "   "}}, "abc");
    const std::string logs = ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(first->response().status, 201);
    const auto record = boost::json::parse(first->response().body).as_object();
    // The response was written when the job was created, so it says queued although send() has
    // since run the job to its end.
    EXPECT_EQ(record.at("status"), "queued");
    EXPECT_EQ(record.at("name"), "My talk.m4a");
    // Pins the size of the public record: a field added to the JSON or dropped from it has to be
    // matched here.
    EXPECT_EQ(record.size(), 16u);
    const std::string id(record.at("id").as_string());
    const fs::path stored = settings_.artifacts_dir / "uploads" / "My talk.m4a";
    EXPECT_EQ(record.at("source_path"), stored.c_str());
    // Still there after the job has run: unlike a rejected upload, an accepted one is not deleted.
    EXPECT_TRUE(fs::exists(stored));
    EXPECT_EQ(manager().find(id)->openai_api_key, "sk-inside space");

    ASSERT_EQ(second->response().status, 201);
    const std::string second_id(boost::json::parse(second->response().body).at("id").as_string());
    EXPECT_EQ(manager().find(second_id)->record.name, "My talk-1.m4a");
    // A blank key is no key: the job falls back to the settings, which hold none.
    EXPECT_EQ(manager().find(second_id)->openai_api_key, std::nullopt);
    EXPECT_EQ(manager().get_job(second_id).error, "OPENAI_API_KEY is not set");

    EXPECT_THAT(
        logs,
        HasSubstr("INFO:nembrel.main:Upload request received: filename='My%20talk.m4a' "
                  "content_type='audio/mp4' content_length=None generate_mp3=True generate_txt=True\n"));
    EXPECT_THAT(logs, HasSubstr("INFO:nembrel.main:Upload accepted: job_id=" + id +
                                " path=" + stored.string() + " size=3\n"));
    // Looks for the part before the space, so a key that was cut at the blank would be found too;
    // the logs cover both uploads.
    EXPECT_THAT(logs + first->response().body, Not(HasSubstr("sk-inside")));
}

TEST_F(Routes, UploadOfAnEmptyBodyIsRefused) {
    ::testing::internal::CaptureStderr();
    // No body argument, so send() passes an empty string.
    const auto exchange = send("POST", "/api/transcriptions/upload", {{"X-Filename", "a.mp3"}});
    EXPECT_THAT(
        ::testing::internal::GetCapturedStderr(),
        HasSubstr("WARNING:nembrel.main:Upload rejected: filename='a.mp3' error=uploaded file is empty\n"));
    EXPECT_EQ(exchange->response().status, 400);
    EXPECT_EQ(detail_of(exchange->response()), "uploaded file is empty");
    EXPECT_TRUE(uploads().empty());
}

TEST_F(Routes, PathRequestsThatCreateNoJob) {
    const auto audio = (dir_ / "a.m4a").string();
    const auto notes = (dir_ / "notes.txt").string();
    const auto folder = (dir_ / "folder").string();
    const auto missing = (dir_ / "missing.mp3").string();
    write_file(audio, "x");
    write_file(notes, "x");
    fs::create_directory(folder);
    // The first row pairs a good file with a missing one: a single bad entry refuses the whole
    // request. A folder counts as not found. The 404 repeats the path as sent, the 400 only the
    // file name. With an empty list and both outputs off it is the flags that are reported, so
    // that check comes before the one for an empty list.
    const struct {
        std::string body;
        int status;
        std::string detail;
    } cases[] = {
        {paths_body({audio, missing}), 404, "file not found: " + missing},
        {paths_body({folder}), 404, "file not found: " + folder},
        {paths_body({"missing.mp3"}), 404, "file not found: missing.mp3"},
        {paths_body({audio, notes}), 400, "file cannot be processed: notes.txt"},
        {paths_body({}), 400, "add at least one file path"},
        {paths_body({}, R"(, "generate_mp3": false, "generate_txt": false)"), 400, "select MP3, TXT or both"},
        {paths_body({audio}, R"(, "generate_mp3": false, "generate_txt": false)"), 400,
         "select MP3, TXT or both"},
    };
    for (const auto& c : cases) {
        const auto exchange = send("POST", "/api/transcriptions/paths", {}, c.body);
        EXPECT_EQ(exchange->response().status, c.status) << c.body;
        EXPECT_EQ(detail_of(exchange->response()), c.detail) << c.body;
    }
    // A non-string entry and the home of an unknown user come out of dispatch as exceptions, so
    // there is no response to compare.
    EXPECT_THROW(send("POST", "/api/transcriptions/paths", {}, R"({"paths": [1]})"), http::RequestError);
    EXPECT_THROW(send("POST", "/api/transcriptions/paths", {}, paths_body({"~no-such-user-4711/a.mp3"})),
                 std::runtime_error);
    // Covers all the requests above: the good file in the mixed lists must not have become a job
    // either.
    EXPECT_TRUE(manager().list_jobs().empty());
}

TEST_F(Routes, PathEntriesFromHomeWorkingDirectoryAndAsGiven) {
    fs::create_directories(dir_ / "work");
    fs::create_directories(dir_ / "media");
    // A relative link target is read from the folder that holds the link, so work/link leads to
    // the media folder beside work.
    fs::create_directory_symlink("../media", dir_ / "work" / "link");
    write_file(dir_ / "home.m4a", "x");
    write_file(dir_ / "media" / "b.m4a", "x");
    const testing::ScopedEnv home("HOME", dir_.string());
    // Destroyed when the test body ends, so the process has left the scratch folder by the time
    // the fixture is torn down.
    const ScopedWorkingDirectory cwd(dir_ / "work");
    // Already absolute, so it has to come back untouched, ".." included.
    const std::string as_given = (dir_ / "work" / ".." / "home.m4a").string();

    const auto exchange = send(
        "POST", "/api/transcriptions/paths", {},
        paths_body({"~/home.m4a", "link/b.m4a", "./../media/b.m4a", as_given}, R"(, "generate_mp3": false)"));
    ASSERT_EQ(exchange->response().status, 201) << exchange->response().body;
    const auto list = boost::json::parse(exchange->response().body).as_array();
    ASSERT_EQ(list.size(), 4u);
    // Relative entries come back with links and dots resolved. The scratch folder may itself lie
    // behind a link, so the expected path is made canonical too; the "~" entry only has its prefix
    // replaced.
    const fs::path real_media = fs::canonical(dir_ / "media" / "b.m4a");
    const std::string expected[] = {(dir_ / "home.m4a").string(), real_media.string(), real_media.string(),
                                    as_given};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i].at("source_path"), expected[i].c_str()) << i;
        EXPECT_EQ(list[i].at("generate_mp3"), false);
        EXPECT_EQ(list[i].at("generate_txt"), true);
    }
    // The second and third entries name the same file, yet each gets a job of its own: 4 entries,
    // 4 jobs.
    EXPECT_EQ(manager().list_jobs().size(), 4u);
}

TEST_F(Routes, ListAndSingleJob) {
    EXPECT_EQ(send("GET", "/api/transcriptions")->response().body, "[]");
    write_file(dir_ / "a.mp3", "x");
    write_file(dir_ / "b.mp3", "x");
    const auto created = send(
        "POST", "/api/transcriptions/paths", {{"X-OpenAI-API-Key", "sk-kept-inside"}},
        paths_body({(dir_ / "a.mp3").string(), (dir_ / "b.mp3").string()}, R"(, "generate_txt": false)"));
    ASSERT_EQ(created->response().status, 201);
    const auto made = boost::json::parse(created->response().body).as_array();

    const auto listed = send("GET", "/api/transcriptions");
    EXPECT_EQ(listed->response().status, 200);
    const auto list = boost::json::parse(listed->response().body).as_array();
    ASSERT_EQ(list.size(), 2u);
    // The creation response follows the request order while the list runs newest first, so
    // made[1], stamped later, stands at index 0.
    EXPECT_EQ(list[0].at("id"), made[1].at("id"));
    EXPECT_EQ(list[1].at("id"), made[0].at("id"));

    const std::string id(made[0].at("id").as_string());
    const auto one = send("GET", "/api/transcriptions/" + id);
    EXPECT_EQ(one->response().status, 200);
    EXPECT_EQ(boost::json::parse(one->response().body), list[1]);
    EXPECT_THAT(listed->response().body + one->response().body, Not(HasSubstr("sk-kept-inside")));
    EXPECT_THAT(one->response().body, Not(HasSubstr("api_key")));

    // The first two targets take POST; under GET their last segment is looked up as a job id and
    // fails just like "nope". For events the refusal must come before the stream opens, hence no
    // stream head.
    for (const char* target :
         {"/api/transcriptions/upload", "/api/transcriptions/paths", "/api/transcriptions/nope",
          "/api/transcriptions/nope/events", "/api/transcriptions/nope/download"}) {
        const auto missing = send("GET", target);
        EXPECT_EQ(missing->response().status, 404) << target;
        EXPECT_EQ(detail_of(missing->response()), "transcription job not found") << target;
        EXPECT_FALSE(missing->stream_head) << target;
    }
}

TEST_F(Routes, EventsStreamTheJobUntilItIsFinal) {
    write_file(dir_ / "a.mp3", "x");
    auto& jobs = manager();
    ::testing::internal::CaptureStderr();
    std::unique_ptr<FakeExchange> following;
    std::string id;
    // The coroutine reads its captures through this temporary closure, which lasts until the end
    // of the full expression; run() returns only after the coroutine is done, so it lives long
    // enough.
    run([&]() -> boost::asio::awaitable<void> {
        // Created and followed before its task first runs.
        id = jobs.create_job(co_await boost::asio::this_coro::executor, dir_ / "a.mp3").id;
        following = std::make_unique<FakeExchange>("GET", "/api/transcriptions/" + id + "/events");
        co_await testing::dispatch(router_, *following);
    }());
    const std::string logs = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(following->stream_head);
    EXPECT_EQ(following->stream_head->status, 200);
    EXPECT_EQ(following->stream_head->content_type, "text/event-stream");
    ASSERT_EQ(following->stream_head->headers.size(), 2u);
    EXPECT_EQ(following->stream_head->headers[0].name, "Cache-Control");
    EXPECT_EQ(following->stream_head->headers[0].value, "no-cache");
    EXPECT_EQ(following->stream_head->headers[1].name, "Connection");
    EXPECT_EQ(following->stream_head->headers[1].value, "keep-alive");
    ASSERT_EQ(following->frames.size(), 3u);
    // A search with rfind from position 0 can match only at the start, so a result of 0 means that
    // the frame begins with this text.
    EXPECT_EQ(following->frames[0].rfind("event: job.snapshot\n", 0), 0u);
    EXPECT_EQ(following->frames[1].rfind("event: job.status\n", 0), 0u);
    EXPECT_EQ(following->frames[2].rfind("event: job.failed\n", 0), 0u);
    EXPECT_TRUE(following->stream_ended);
    const auto connected = logs.find("INFO:nembrel.main:SSE client connected: job_id=" + id + "\n");
    EXPECT_NE(connected, std::string::npos);
    EXPECT_LT(connected, logs.find("SSE stream opened: job_id=" + id));

    // On the finished job: the snapshot, then nothing until the client leaves, which ends the subscription.
    auto leaving = std::make_unique<FakeExchange>("GET", "/api/transcriptions/" + id + "/events");
    leaving->frames_before_leaving = 1;
    run(testing::dispatch(router_, *leaving));
    ASSERT_EQ(leaving->frames.size(), 1u);
    EXPECT_EQ(leaving->frames[0].rfind("event: job.snapshot\n", 0), 0u);
    // Read from the manager directly, since a subscriber left behind would not show in the frames.
    EXPECT_TRUE(jobs.find(id)->subscribers.empty());
}

TEST_F(Routes, DownloadServesTheFileAsItIsOnDisk) {
    write_file(dir_ / "a.mp3", "x");
    const auto created =
        send("POST", "/api/transcriptions/paths", {}, paths_body({(dir_ / "a.mp3").string()}));
    const std::string id(boost::json::parse(created->response().body).at(0).at("id").as_string());
    // send() has already run the job to its end, but without a transcript, so a finished job can
    // be "not ready" as well.
    const auto not_ready = send("GET", "/api/transcriptions/" + id + "/download");
    EXPECT_EQ(not_ready->response().status, 404);
    EXPECT_EQ(detail_of(not_ready->response()), "transcript is not ready");

    // A reference into the stored job, so edits show in later downloads. The text in memory
    // differs from the file's, which proves where the body comes from.
    auto& record = manager().find(id)->record;
    record.transcript = "held in memory";
    // In the plain name each quote and each character outside ASCII turns into one underscore: ü
    // and ß take two bytes each in UTF-8, yet the result is Gr__e. The exact name follows
    // percent-encoded in filename*, which is left out when the plain name needed no change.
    const struct {
        const char* file;
        const char* disposition;
    } cases[] = {
        {"talk.txt", R"(attachment; filename="talk.txt")"},
        {"Grüße.txt", R"(attachment; filename="Gr__e.txt"; filename*=UTF-8''Gr%C3%BC%C3%9Fe.txt)"},
        {"say \"hi\".txt", R"(attachment; filename="say _hi_.txt"; filename*=UTF-8''say%20%22hi%22.txt)"},
    };
    for (const auto& c : cases) {
        record.transcript_path = dir_ / c.file;
        write_file(*record.transcript_path, "as on disk\n");
        const auto download = send("GET", "/api/transcriptions/" + id + "/download");
        const auto& response = download->response();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "as on disk\n");
        EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
        ASSERT_EQ(response.headers.size(), 1u);
        EXPECT_EQ(response.headers[0].name, "Content-Disposition");
        EXPECT_EQ(response.headers[0].value, c.disposition);
    }

    // The record still holds the path from the last case and the text in memory; neither is enough
    // once the file is gone.
    fs::remove(*record.transcript_path);
    const auto deleted = send("GET", "/api/transcriptions/" + id + "/download");
    EXPECT_EQ(deleted->response().status, 404);
    EXPECT_EQ(detail_of(deleted->response()), "transcript is not ready");
}

}  // namespace
}  // namespace nembrel
