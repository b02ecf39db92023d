// jobs.hpp — the transcription jobs of the running backend: their records, run slots, progress and the
// event streams that clients follow them by.
#pragma once

#include "http/sse.hpp"
#include "nembrel/config.hpp"
#include "nembrel/media.hpp"
#include "nembrel/schemas.hpp"
#include "util/async_semaphore.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nembrel {

// Messages one stream may hold unread; the next one costs the stream its subscription.
inline constexpr std::size_t SUBSCRIBER_QUEUE_LIMIT = 100;

// The manager's own record of a job: what clients see of it, and what only the manager holds. Only the
// event loop reads or changes it.
struct TranscriptionJob {
    TranscriptionJobOut record;
    // For this job's transcription requests alone: never logged, never sent, absent from job_out().
    std::optional<std::string> openai_api_key;
    std::vector<std::shared_ptr<http::sse::FrameQueue>> subscribers;
};

// What a new job should make, and the request's own key (absent: the settings' key is used).
struct JobOptions {
    bool generate_mp3 = true;
    bool generate_txt = true;
    std::optional<std::string> openai_api_key = {};
};

// The record as clients see it.
TranscriptionJobOut job_out(const TranscriptionJob& job);

// "event: NAME\ndata: JSON\n\n" with the message as one line of printable ASCII.
std::string sse_message(const JobEvent& message);

// One client's view of a job's changes: the snapshot first, then every later change in order, ending
// after a completed or failed message (a final snapshot does not end it). Destroying it, however far it
// got, ends its subscription.
class EventStream {
  public:
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // The next frame, shared with every other stream that sends it, or null once the stream has sent its
    // final message. Waits as long as it takes; a cancelled wait throws boost::system::system_error
    // (operation_aborted).
    boost::asio::awaitable<std::shared_ptr<const std::string>> next();

  private:
    friend class TranscriptionJobManager;
    EventStream(TranscriptionJob& job, std::shared_ptr<http::sse::FrameQueue> queue,
                http::sse::SharedFrame snapshot);
    void close();

    TranscriptionJob& job_;
    std::shared_ptr<http::sse::FrameQueue> queue_;
    http::sse::SharedFrame snapshot_;
    bool ended_ = false;
    bool closed_ = false;
};

// Owns every job of the process. Everything runs on the one event loop; job tasks are started on the
// executor given to create_job, so the manager must outlive that executor's io_context (or the context
// must have run out of work) — the tasks and streams refer to it until they are destroyed.
class TranscriptionJobManager {
  public:
    using Clock = std::function<Timestamp()>;

    TranscriptionJobManager(const Settings& settings, MediaSourceService& media_service,
                            Clock clock = current_time);
    TranscriptionJobManager(const TranscriptionJobManager&) = delete;
    TranscriptionJobManager& operator=(const TranscriptionJobManager&) = delete;

    const Settings& settings;
    MediaSourceService& media_service;

    // Stores a queued job for `source_path` and starts its task on `executor`; the task first runs after
    // the caller has suspended. A source whose size cannot be read throws std::filesystem::filesystem_error
    // and nothing is stored.
    TranscriptionJobOut create_job(const boost::asio::any_io_executor& executor,
                                   const std::filesystem::path& source_path, JobOptions options = {});

    // Every job, the newest first; jobs created at the same moment keep their creation order.
    std::vector<TranscriptionJobOut> list_jobs() const;
    // The job of that id, or null when none was ever stored.
    TranscriptionJob* find(std::string_view job_id);
    const TranscriptionJob* find(std::string_view job_id) const;
    // The record of that id; throws JobNotFoundError (its text is the id) when none was ever stored.
    TranscriptionJobOut get_job(std::string_view job_id) const;

    // A new stream of `job`, subscribed at once; the id form throws JobNotFoundError.
    std::unique_ptr<EventStream> stream_events(TranscriptionJob& job);
    std::unique_ptr<EventStream> stream_events(std::string_view job_id);

    // The progress callback of `job`: records the chunk numbers and announces them as "job.chunk_done".
    boost::asio::awaitable<void> on_chunk_done(TranscriptionJob& job, int chunk_index, int chunks_completed,
                                               int chunks_count);

    // The name of the job's running task, or nothing once the task has ended.
    std::optional<std::string> task_name(std::string_view job_id) const;

  private:
    // A job's task: waits for a run slot, does the media work and ends normally also when the job fails.
    boost::asio::awaitable<void> run_job(TranscriptionJob& job);
    // Sets the status, stamps the record and announces it as "job.status".
    void set_status(TranscriptionJob& job, JobStatus status);
    // Hands one message about `job` to every stream of it without waiting; a stream whose queue is full
    // loses its subscription.
    void publish(TranscriptionJob& job, std::string_view event,
                 std::optional<ChunkProgress> chunk = std::nullopt);
    void finish_completed(TranscriptionJob& job, MediaResult result);
    void finish_failed(TranscriptionJob& job, const std::exception_ptr& failure);

    Clock clock_;
    // Records in creation order (never removed) and the index by id; together they are the job map.
    std::vector<std::unique_ptr<TranscriptionJob>> jobs_;
    std::map<std::string, TranscriptionJob*, std::less<>> index_;
    // Job id -> name of its running task; an entry lives exactly as long as its task.
    std::map<std::string, std::string, std::less<>> tasks_;
    AsyncSemaphore semaphore_;
};

}  // namespace nembrel
