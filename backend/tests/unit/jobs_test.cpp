/*
 * Drives the job manager from creation to the end of a job and compares its views of that job: the
 * event stream, the stored record, the log and the files on disk. A test usually writes or
 * synthesizes a source, creates a job on the fixture's executor, opens a stream and collects its
 * frames while the executor runs. Creating a job only queues it, so a stream opened straight
 * afterwards sees it from the start. The later tests add a fake transcription service whose
 * scripted answers decide how each chunk ends.
 */
#include "nembrel/jobs.hpp"
#include "nembrel/errors.hpp"
#include "support/fake_service.hpp"
#include "support/job_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/serialize.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <deque>
#include <fstream>
#include <regex>

namespace nembrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using testing::collect;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::parse_frame;
using testing::StreamFrame;
using testing::write_file;

std::vector<std::string> events_of(const std::vector<StreamFrame>& frames) {
    std::vector<std::string> names;
    for (const auto& frame : frames) names.push_back(frame.event);
    return names;
}

// Returns a reference into the frame, so the frame must outlive its use.
const boost::json::object& job_in(const StreamFrame& frame) {
    return frame.message.at("job").as_object();
}

// The frame the stream yields next, or nothing when nothing arrives within `patience`.
boost::asio::awaitable<std::optional<std::string>> next_within(EventStream& stream,
                                                               std::chrono::milliseconds patience) {
    // The first of the two waits to finish cancels the other, so a time-out also cancels the
    // pending next() of the stream.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, patience);
    auto outcome = co_await (stream.next() || timer.async_wait(boost::asio::use_awaitable));
    // Index 1 means that the timer won. A null pointer means that the stream has ended; both give
    // nothing, so a caller cannot tell them apart from this result.
    if (outcome.index() == 1 || !std::get<0>(outcome)) co_return std::nullopt;
    co_return *std::get<0>(outcome);
}

// Without a transcript a job needs no key and no transcription service, so these jobs can complete
// with neither.
const JobOptions kMp3Only{.generate_mp3 = true, .generate_txt = false};

class JobManager : public testing::JobFixture {};

TEST_F(JobManager, MpThreeOnlyJobRunsThroughEveryStateAndItsStreamEnds) {
    const auto source = dir_ / "tone.wav";
    make_tone(source);
    auto& manager = jobs();

    ::testing::internal::CaptureStderr();
    const auto created = manager.create_job(executor(), source, kMp3Only);
    // The pattern is that of a random UUID: version digit 4, and a variant digit of 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(
        created.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << created.id;
    EXPECT_EQ(created.name, "tone.wav");
    EXPECT_EQ(created.source_kind, "audio");
    EXPECT_EQ(created.size, fs::file_size(source));
    EXPECT_EQ(created.status, JobStatus::queued);
    EXPECT_EQ(created.chunks_completed, 0);
    EXPECT_EQ(created.chunks_count, 0);
    EXPECT_EQ(created.transcript, "");
    EXPECT_FALSE(created.transcript_path || created.audio_path || created.error);
    EXPECT_EQ(created.created_at, created.updated_at);
    // The task name carries the first eight characters of the id and exists only while the job is
    // unfinished; further down it is expected to be gone.
    EXPECT_EQ(manager.task_name(created.id), "transcription-" + created.id.substr(0, 8));

    // Opened before run() drives the executor, so the snapshot still says queued and no later
    // event is missed.
    auto stream = manager.stream_events(created.id);
    const auto frames = run(collect(*stream));
    // After the closing event the stream answers with a null pointer at once instead of waiting.
    EXPECT_EQ(run(stream->next()), nullptr);
    // Destroyed while stderr is still captured, because the "stream closed" line checked below is
    // written at this point.
    stream.reset();
    const std::string logs = ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(events_of(frames),
              (std::vector<std::string>{"job.snapshot", "job.status", "job.chunk_done", "job.completed"}));
    EXPECT_EQ(job_in(frames[0]).at("status"), "queued");
    EXPECT_EQ(job_in(frames[1]).at("status"), "processing");
    EXPECT_EQ(job_in(frames[2]).at("status"), "transcribing");
    // Without a transcript the job still reports one chunk, index 0 of 1, so the counters end at
    // 1/1.
    EXPECT_EQ(frames[2].message.at("chunk_index"), 0);
    EXPECT_EQ(frames[2].message.at("chunks_completed"), 1);
    EXPECT_EQ(frames[2].message.at("chunks_count"), 1);
    const auto& done = job_in(frames[3]);
    EXPECT_EQ(done.at("status"), "completed");
    EXPECT_EQ(done.at("chunks_completed"), 1);
    EXPECT_EQ(done.at("chunks_count"), 1);
    EXPECT_EQ(done.at("transcript"), "");
    EXPECT_TRUE(done.at("transcript_path").is_null());
    const fs::path mp3 = dir_ / "tone.mp3";
    EXPECT_EQ(done.at("audio_path"), mp3.c_str());
    EXPECT_GT(fs::file_size(mp3), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "tone.txt"));
    // The last frame must match the stored record field by field, so a client that followed the
    // stream needs no further query.
    EXPECT_EQ(boost::json::serialize(manager.get_job(created.id).to_json()), boost::json::serialize(done));
    EXPECT_EQ(manager.task_name(created.id), std::nullopt);

    const std::string id = created.id;
    for (const std::string& line : {
             "INFO:nembrel.jobs:Job created: job_id=" + id + " name='tone.wav' kind=audio size=" +
                 std::to_string(created.size) + " generate_mp3=True generate_txt=False\n",
             "INFO:nembrel.jobs:SSE stream opened: job_id=" + id + " subscribers=1\n",
             "INFO:nembrel.jobs:Job started: job_id=" + id + " source_path=" + source.string() + "\n",
             "INFO:nembrel.jobs:Job chunk completed: job_id=" + id +
                 " chunk_index=0 chunks_completed=1 chunks_count=1\n",
             "INFO:nembrel.jobs:Job completed: job_id=" + id +
                 " transcript_path=None audio_path=" + mp3.string() + " chunks=1/1\n",
             "INFO:nembrel.jobs:SSE stream closed: job_id=" + id + " subscribers=0\n",
         }) {
        EXPECT_THAT(logs, HasSubstr(line));
    }
    EXPECT_THAT(logs, Not(HasSubstr("job.created")));
}

TEST_F(JobManager, JobWithoutAnyKeyFailsAndFreesItsSlot) {
    // With a single slot the second job can start only when the first gives its slot back, here by
    // failing.
    settings_.transcription_concurrency = 1;
    const auto first = dir_ / "first.mp3";
    const auto second = dir_ / "second.mp3";
    write_file(first, "not really audio");
    write_file(second, "not really audio");
    auto& manager = jobs();

    ::testing::internal::CaptureStderr();
    // The default options ask for a transcript, which needs a key; the job fails before any chunk
    // is counted, so both counters stay 0.
    const auto a = manager.create_job(executor(), first);
    const auto b = manager.create_job(executor(), second);
    auto stream = manager.stream_events(a.id);
    const auto frames = run(collect(*stream));
    const std::string logs = ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(events_of(frames), (std::vector<std::string>{"job.snapshot", "job.status", "job.failed"}));
    const auto& failed = job_in(frames[2]);
    EXPECT_EQ(failed.at("status"), "failed");
    EXPECT_EQ(failed.at("error"), "OPENAI_API_KEY is not set");
    EXPECT_EQ(failed.at("chunks_completed"), 0);
    EXPECT_EQ(failed.at("chunks_count"), 0);
    EXPECT_TRUE(failed.at("transcript_path").is_null());
    EXPECT_TRUE(failed.at("audio_path").is_null());
    EXPECT_EQ(manager.get_job(b.id).status, JobStatus::failed);  // the freed slot went to the next job
    EXPECT_THAT(logs, HasSubstr("ERROR:nembrel.jobs:Job failed: job_id=" + a.id +
                                " error=OPENAI_API_KEY is not set\nError type: nembrel::MediaError\n"));
}

TEST_F(JobManager, TheKeyNeverLeavesTheManager) {
    const std::string key = "sk-test-never-shown-4711";
    const auto source = dir_ / "broken.m4a";
    write_file(source, "no media in here");
    auto& manager = jobs();

    ::testing::internal::CaptureStderr();
    const auto created = manager.create_job(executor(), source, {.openai_api_key = key});
    auto stream = manager.stream_events(created.id);
    // Gathers everything that leaves the manager, namely frames, log and job list, so that one
    // search at the end covers all of it.
    std::string everything;
    for (const auto& frame : run(collect(*stream))) everything += boost::json::serialize(frame.message);
    everything += ::testing::internal::GetCapturedStderr();
    for (const auto& job : manager.list_jobs()) everything += boost::json::serialize(job.to_json());

    // The record does hold the key, so its absence from the gathered text is not due to the key
    // having been lost on the way.
    EXPECT_EQ(manager.find(created.id)->openai_api_key, key);
    EXPECT_EQ(manager.get_job(created.id).status, JobStatus::failed);  // ffmpeg refused the source
    EXPECT_THAT(everything, Not(HasSubstr(key)));
}

// Unlike a stream that was open when its job ended, one opened afterwards gets the snapshot and
// then waits, with no closing event and no null pointer.
TEST_F(JobManager, StreamOfAFinishedJobSendsItsSnapshotAndStaysOpen) {
    const auto source = dir_ / "talk.mp3";
    write_file(source, "x");
    auto& manager = jobs();
    const auto created = manager.create_job(executor(), source);
    run_all();
    ASSERT_EQ(manager.get_job(created.id).status, JobStatus::failed);

    ::testing::internal::CaptureStderr();
    auto stream = manager.stream_events(created.id);
    const auto snapshot = run(stream->next());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(parse_frame(*snapshot).event, "job.snapshot");
    EXPECT_EQ(job_in(parse_frame(*snapshot)).at("status"), "failed");
    // An ended stream would give the same result here; the uncancelled wait further down, still
    // unfinished after a poll, is what shows that the stream is open.
    EXPECT_EQ(run(next_within(*stream, 150ms)), std::nullopt);

    // A cancelled wait ends with the cancellation, not with an empty answer.
    boost::asio::cancellation_signal cancel;
    std::exception_ptr outcome;
    bool finished = false;
    // Spawned by hand rather than through run(), because the test must hold the cancellation slot
    // and see the exception that the wait ends with.
    boost::asio::co_spawn(
        executor(), stream->next(),
        boost::asio::bind_cancellation_slot(
            cancel.slot(), [&](std::exception_ptr failure, std::shared_ptr<const std::string>) {
                outcome = failure;
                finished = true;
            }));
    // A context that has run out of work stays stopped until it is restarted. poll() then runs
    // what is ready without blocking, which brings next() to its wait.
    context_.restart();
    context_.poll();
    EXPECT_FALSE(finished);
    cancel.emit(boost::asio::cancellation_type::terminal);
    context_.run();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(outcome);
    try {
        std::rethrow_exception(outcome);
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), boost::asio::error::operation_aborted);
    }

    // Neither the time-out nor the cancellation ends the subscription; destroying the stream does.
    EXPECT_EQ(manager.find(created.id)->subscribers.size(), 1u);
    stream.reset();
    EXPECT_EQ(manager.find(created.id)->subscribers.size(), 0u);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("INFO:nembrel.jobs:SSE stream closed: job_id=" + created.id + " subscribers=0\n"));
}

TEST_F(JobManager, ClosingOneOfTwoStreamsLeavesTheOther) {
    const auto source = dir_ / "tone.wav";
    make_tone(source);
    auto& manager = jobs();
    const auto created = manager.create_job(executor(), source, kMp3Only);

    ::testing::internal::CaptureStderr();
    auto first = manager.stream_events(created.id);
    std::unique_ptr<EventStream> second = manager.stream_events(created.id);
    std::vector<std::string> second_frames;
    // The lambda's captures live in the closure, not in the coroutine. The closure is a temporary
    // that lasts until the end of this full expression, so run() must finish within it.
    const auto first_frames = run([&]() -> boost::asio::awaitable<std::vector<StreamFrame>> {
        second_frames.push_back(*co_await second->next());
        second_frames.push_back(*co_await second->next());
        // Closes this stream in the middle of the job, after the snapshot and the first status,
        // while the other is still to be read.
        second.reset();
        co_return co_await collect(*first);
    }());
    const std::string logs = ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(events_of(first_frames),
              (std::vector<std::string>{"job.snapshot", "job.status", "job.chunk_done", "job.completed"}));
    ASSERT_EQ(second_frames.size(), 2u);
    // Both streams must have received the same messages up to the point where one was closed.
    EXPECT_EQ(parse_frame(second_frames[0]).message, first_frames[0].message);
    EXPECT_EQ(parse_frame(second_frames[1]).message, first_frames[1].message);
    const std::string prefix = "INFO:nembrel.jobs:SSE stream ";
    const auto opened_two = logs.find(prefix + "opened: job_id=" + created.id + " subscribers=2\n");
    const auto closed_one = logs.find(prefix + "closed: job_id=" + created.id + " subscribers=1\n");
    const auto closed_all = logs.find(prefix + "closed: job_id=" + created.id + " subscribers=0\n");
    EXPECT_NE(opened_two, std::string::npos);
    EXPECT_NE(closed_one, std::string::npos);
    EXPECT_NE(closed_all, std::string::npos);
    // Offsets in the log stand for time: two subscribers first, then one after the early close,
    // then none.
    EXPECT_LT(opened_two, closed_one);
    EXPECT_LT(closed_one, closed_all);
}

// The limit is 100, and the snapshot does not count towards it. The 100 chunk reports fill the
// idle queue exactly; the job's own "processing" status is the 101st message and costs the stream
// its subscription.
TEST_F(JobManager, UnreadStreamLosesItsSubscriptionAtTheHundredAndFirstMessage) {
    settings_.transcription_concurrency = 1;
    const auto source = dir_ / "tone.wav";
    make_tone(source);
    auto& manager = jobs();
    std::string id;
    std::unique_ptr<EventStream> idle;
    const auto rest = run([&]() -> boost::asio::awaitable<std::vector<StreamFrame>> {
        id = manager.create_job(co_await boost::asio::this_coro::executor, source, kMp3Only).id;
        auto& job = *manager.find(id);
        idle = manager.stream_events(id);
        auto reader = manager.stream_events(id);
        // The reader takes each message as it comes, so its queue never fills and it shows that
        // the job goes on undisturbed.
        co_await reader->next();  // the snapshot
        // A long recording's chunk reports, all before the job's task takes its first step.
        for (int i = 0; i < static_cast<int>(SUBSCRIBER_QUEUE_LIMIT); ++i) {
            // Calls the manager's chunk handler directly, which makes the number of queued
            // messages exact and independent of any real recording.
            co_await manager.on_chunk_done(job, i, i + 1, 100);
            co_await reader->next();
        }
        EXPECT_EQ(job.subscribers.size(), 2u);  // a full queue is still subscribed
        co_return co_await collect(*reader);
    }());
    const auto& record = *manager.find(id);

    // The collected rest starts after the made-up reports, so the one chunk_done here comes from
    // the job itself.
    EXPECT_EQ(events_of(rest), (std::vector<std::string>{"job.status", "job.chunk_done", "job.completed"}));
    EXPECT_EQ(manager.get_job(id).status, JobStatus::completed);
    // Empty although the idle stream object still exists: its subscription was dropped, and the
    // reader's ended with the job.
    EXPECT_TRUE(record.subscribers.empty());

    // The dropped stream still hands out what it held, then waits without end.
    const auto held = run([&]() -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> texts;
        while (auto text = co_await next_within(*idle, 150ms)) texts.push_back(*text);
        co_return texts;
    }());
    // The snapshot and 100 reports make 101 texts, and the last report has index 99. The status
    // that overflowed the queue is not among them.
    ASSERT_EQ(held.size(), SUBSCRIBER_QUEUE_LIMIT + 1);
    EXPECT_EQ(parse_frame(held.front()).event, "job.snapshot");
    EXPECT_EQ(parse_frame(held.back()).message.at("chunk_index"), 99);
    ::testing::internal::CaptureStderr();
    // Closing a stream that has already lost its subscription must still log its line, with a
    // count of 0.
    idle.reset();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("subscribers=0\n"));
}

TEST_F(JobManager, ConcurrencyTwoServesWaitingJobsInCreationOrder) {
    settings_.transcription_concurrency = 2;
    std::vector<fs::path> sources;
    for (const char* name : {"one.wav", "two.wav", "three.wav"}) {
        sources.push_back(dir_ / name);
        // Two seconds of sound give each job some work, so that the first two can overlap.
        make_tone(sources.back(), 2.0);
    }
    auto& manager = jobs();

    ::testing::internal::CaptureStderr();
    std::vector<std::string> ids;
    for (const auto& source : sources) {
        ids.push_back(manager.create_job(executor(), source, kMp3Only).id);
    }
    run_all();
    const std::string logs = ::testing::internal::GetCapturedStderr();

    // The log lines are written the moment each job starts or ends, so their order is the order of events.
    auto where = [&](const std::string& what, const std::string& id) {
        const auto at = logs.find(what + ": job_id=" + id);
        EXPECT_NE(at, std::string::npos) << what << " " << id;
        return at;
    };
    // Either of the first two jobs may finish first, so the earlier completion is the moment at
    // which a slot becomes free.
    const auto first_done = std::min(where("Job completed", ids[0]), where("Job completed", ids[1]));
    EXPECT_LT(where("Job started", ids[0]), where("Job started", ids[1]));
    // The second job starts before any completion, which shows that two run at once; the third has
    // to wait for one.
    EXPECT_LT(where("Job started", ids[1]), first_done);
    EXPECT_LT(first_done, where("Job started", ids[2]));
    for (const auto& id : ids) EXPECT_EQ(manager.get_job(id).status, JobStatus::completed) << id;
}

TEST_F(JobManager, ListsNewestFirstKeepingCreationOrderForEqualTimes) {
    const Timestamp t0 = current_time();
    // One time for each of the five jobs, in creation order. Calling front() on an empty deque is
    // undefined, so a change that reads the clock more often needs more entries.
    std::deque<Timestamp> times = {t0 + 1s, t0 + 1s, t0 + 2s, t0, t0 + 1s};
    auto& manager = jobs([&times] {
        const Timestamp next = times.front();
        times.pop_front();
        return next;
    });
    std::vector<std::string> ids;
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"}) {
        write_file(dir_ / name, "x");
        ids.push_back(manager.create_job(executor(), dir_ / name).id);
    }
    // A missing source throws out of create_job, and the list below shows that no job was added
    // for it.
    EXPECT_THROW(manager.create_job(executor(), dir_ / "gone.mp3"), fs::filesystem_error);

    std::vector<std::string> listed;
    for (const auto& job : manager.list_jobs()) listed.push_back(job.id);
    // c has the latest time, t0 + 2s. a, b and e share t0 + 1s and keep the order in which they
    // were created, and d at t0 comes last.
    EXPECT_EQ(listed, (std::vector<std::string>{ids[2], ids[0], ids[1], ids[4], ids[3]}));
    try {
        manager.get_job("no-such-job");
        ADD_FAILURE() << "found a job that does not exist";
    } catch (const JobNotFoundError& e) {
        // The message is the bare id, without any words around it.
        EXPECT_STREQ(e.what(), "no-such-job");
    }
}

// Waits shortened a hundredfold; the start gap stays long enough to order the requests.
constexpr TranscriptionTiming kFastJobTiming{.start_delay_seconds = 0.3,
                                             .start_jitter_seconds = 0.0,
                                             .retry_base_delay = 0.05,
                                             .retry_max_delay = 1.0,
                                             .retry_jitter_seconds = 0.01};

// Jobs that want a transcript, against a fake transcription service on loopback, with 30 s chunks.
class TranscriptJob : public JobManager {
  protected:
    // The tests call this before jobs(), so that address, chunk length and timing are set when the
    // manager is handed out. A second call would destroy the first service and leave the reference
    // it returned dangling.
    testing::FakeService& serve(std::string script) {
        fake_.emplace(testing::FakeServiceOptions{.script = std::move(script)});
        settings_.openai_base_url = fake_->base_url();
        settings_.openai_audio_chunk_seconds = 30;
        timing_ = kFastJobTiming;
        return *fake_;
    }

    // Optional because the script is known only inside the test. As a member of the derived class
    // it is destroyed before the members of the base fixture.
    std::optional<testing::FakeService> fake_;
};

TEST_F(TranscriptJob, ReportsEveryChunkThenTheTranscriptBesideTheSource) {
    auto& fake = serve(R"({"rules": [{"answers": [{"json": {"text": "One."}}, {"json": {"text": "Two."}},
                                                   {"json": {"text": "Three."}}]}]})");
    const auto source = dir_ / "talk.wav";
    // 75 s in chunks of 30 s make three: 30, 30 and 15.
    make_tone(source, 75);
    auto& manager = jobs();
    const std::string key = "sk-job-own-key-0815";
    const auto created =
        manager.create_job(executor(), source, {.generate_mp3 = false, .openai_api_key = key});
    auto stream = manager.stream_events(created.id);
    const auto frames = run(collect(*stream));

    ASSERT_EQ(events_of(frames),
              (std::vector<std::string>{"job.snapshot", "job.status", "job.chunk_done", "job.chunk_done",
                                        "job.chunk_done", "job.completed"}));
    std::vector<std::int64_t> indexes;
    for (int i = 0; i < 3; ++i) {
        const auto& frame = frames[2 + i];
        // The completed count must rise by one with each frame, whichever chunk it reports. Chunks
        // may finish in any order, so their indexes are compared as a set further down.
        EXPECT_EQ(frame.message.at("chunks_completed"), i + 1);
        EXPECT_EQ(frame.message.at("chunks_count"), 3);
        EXPECT_EQ(job_in(frame).at("status"), "transcribing");
        indexes.push_back(frame.message.at("chunk_index").as_int64());
    }
    EXPECT_THAT(indexes, ::testing::UnorderedElementsAre(0, 1, 2));
    const auto& done = job_in(frames.back());
    EXPECT_EQ(done.at("status"), "completed");
    // The texts are joined in chunk order with a single space between them, even if the answers
    // came back in another order.
    EXPECT_EQ(done.at("transcript"), "One. Two. Three.");
    EXPECT_EQ(done.at("transcript_path"), (dir_ / "talk.txt").c_str());
    EXPECT_TRUE(done.at("audio_path").is_null());
    EXPECT_EQ(done.at("chunks_completed"), 3);
    EXPECT_EQ(done.at("chunks_count"), 3);
    EXPECT_FALSE(fs::exists(dir_ / "talk.mp3"));
    // Each request must carry the key given with this job.
    for (const auto& record : fake.records()) {
        EXPECT_EQ(testing::record_header(record, "Authorization"), "Bearer " + key);
    }
}

TEST_F(TranscriptJob, FailedJobKeepsTheChunksItFinished) {
    serve(R"({"rules": [{"answers": [{"json": {"text": "One."}}, {"json": {"text": "Two."}},
                                     {"status": 400, "body": "no"}, {"delay": 5}]}]})");
    const auto source = dir_ / "lecture.wav";
    // 105 s make four chunks: 30, 30, 30 and 15. The first two succeed, the third gets the 400,
    // and the fourth is held back for 5 s, so it cannot complete before the job fails.
    make_tone(source, 105);
    auto& manager = jobs();
    const auto created =
        manager.create_job(executor(), source, {.generate_mp3 = false, .openai_api_key = "sk-test"});
    auto stream = manager.stream_events(created.id);
    const auto frames = run(collect(*stream));

    ASSERT_EQ(events_of(frames), (std::vector<std::string>{"job.snapshot", "job.status", "job.chunk_done",
                                                           "job.chunk_done", "job.failed"}));
    EXPECT_EQ(frames[3].message.at("chunks_count"), 4);
    const auto& failed = job_in(frames.back());
    // The service's status and body are passed on in the job's error text.
    EXPECT_EQ(failed.at("error"), "OpenAI transcription failed: HTTP 400: no");
    // The counters keep the two finished chunks of four, but their text is not offered as a
    // transcript: the field stays empty and no file is written.
    EXPECT_EQ(failed.at("chunks_completed"), 2);
    EXPECT_EQ(failed.at("chunks_count"), 4);
    EXPECT_EQ(failed.at("transcript"), "");
    EXPECT_TRUE(failed.at("transcript_path").is_null());
    EXPECT_FALSE(fs::exists(dir_ / "lecture.txt"));
}

}  // namespace
}  // namespace nembrel
