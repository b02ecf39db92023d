/*
 * Keeps the process's transcription jobs in memory, runs each as a coroutine and reports its
 * changes to subscribed clients. create_job stores a record and spawns run_job, which waits for a
 * slot, hands the source to the media service and ends in finish_completed or finish_failed. These
 * steps change the record first and then call publish, which pushes one frame to the queue of each
 * subscriber; EventStream::next takes frames out at the other end. Nothing here locks, so calls
 * must stay on the event loop's thread. Jobs are never removed, so references to them hold as long
 * as the manager lives.
 */
#include "nembrel/jobs.hpp"

#include "nembrel/errors.hpp"
#include "util/ascii_json.hpp"
#include "util/logging.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cxxabi.h>

#include <algorithm>
#include <exception>
#include <typeinfo>
#include <utility>

namespace nembrel {

namespace {

constexpr log::Logger jobs_log("nembrel.jobs");

std::string new_job_id() {
    // One generator serves every call and has no synchronisation of its own, so ids may be made on
    // the loop's thread only.
    static boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

std::string path_or_absent(const std::optional<std::filesystem::path>& path) {
    return path ? path->string() : std::string(log::kAbsent);
}

std::string demangled(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. It sets
    // status to 0 on success, turning "St13runtime_error" into "std::runtime_error"; otherwise the
    // raw name is used.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// The error's text and, standing in for a trace, the name of its type.
std::pair<std::string, std::string> describe(const std::exception_ptr& failure) {
    // An exception_ptr cannot be inspected directly, so the error is thrown again to reach its
    // text and type.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        // typeid on a reference to a polymorphic class gives the type actually thrown: a
        // MediaError caught here is named as nembrel::MediaError, not std::exception.
        return {error.what(), demangled(typeid(error))};
    } catch (...) {
        return {"unknown error", "an exception of unknown type"};
    }
}

}  // namespace

TranscriptionJobOut job_out(const TranscriptionJob& job) {
    return job.record;
}

std::string sse_message(const JobEvent& message) {
    return http::sse::frame_text(message.event, json_text::ascii_json(message.to_json()));
}

EventStream::EventStream(TranscriptionJob& job, std::shared_ptr<http::sse::FrameQueue> queue,
                         http::sse::SharedFrame snapshot)
    : job_(job), queue_(std::move(queue)), snapshot_(std::move(snapshot)) {}

EventStream::~EventStream() {
    close();
}

// Runs from next() after the final message and again from the destructor; the flag makes the
// second call do nothing, so the closing is logged once.
void EventStream::close() {
    if (closed_) return;
    closed_ = true;
    auto& subscribers = job_.subscribers;
    // Finds this stream's own queue by pointer identity. When publish has already dropped it,
    // nothing matches and the list stays as it is.
    subscribers.erase(std::remove(subscribers.begin(), subscribers.end(), queue_), subscribers.end());
    jobs_log.info("SSE stream closed: job_id={} subscribers={}", job_.record.id, subscribers.size());
}

boost::asio::awaitable<std::shared_ptr<const std::string>> EventStream::next() {
    // Checked one call late on purpose: the final frame is returned first, and only the following
    // call unsubscribes and answers null.
    if (ended_) {
        close();
        co_return nullptr;
    }
    // A snapshot never ends the stream, whatever the job's status.
    if (snapshot_) co_return http::sse::shared_text(std::exchange(snapshot_, nullptr));
    // A subscriber's frames wait in its queue between calls, so a change published while the
    // previous frame is being sent is not lost.
    const auto frame = co_await queue_->pop();
    ended_ = frame->last;
    co_return http::sse::shared_text(frame);
}

// Settings and media service are kept as references and must outlive the manager. The semaphore's
// count is the number of jobs that may do media work at the same time.
TranscriptionJobManager::TranscriptionJobManager(const Settings& settings_in,
                                                 MediaSourceService& media_service_in, Clock clock)
    : settings(settings_in),
      media_service(media_service_in),
      clock_(std::move(clock)),
      semaphore_(settings_in.transcription_concurrency) {}

TranscriptionJobOut TranscriptionJobManager::create_job(const boost::asio::any_io_executor& executor,
                                                        const std::filesystem::path& source_path,
                                                        JobOptions options) {
    // Nothing in here suspends: no stream can subscribe before "job.created", and the task (see run_job)
    // does its first step only once the caller has yielded.
    const auto size = std::filesystem::file_size(source_path);
    auto made = std::make_unique<TranscriptionJob>();
    TranscriptionJobOut& record = made->record;
    record.id = new_job_id();
    record.name = source_path.filename().string();
    record.source_path = source_path;
    record.source_kind = MediaSourceService::source_kind(source_path);
    record.size = size;
    record.created_at = clock_();
    // Copied instead of reading the clock again, so a job that has not changed yet shows the same
    // moment in both fields.
    record.updated_at = record.created_at;
    record.generate_mp3 = options.generate_mp3;
    record.generate_txt = options.generate_txt;
    made->openai_api_key = std::move(options.openai_api_key);

    // Taken before `made` is moved away. The job itself stays at its heap address when jobs_
    // grows, which is what the index, the task and the streams rely on.
    TranscriptionJob& job = *made;
    jobs_.push_back(std::move(made));
    index_.emplace(record.id, &job);

    jobs_log.info("Job created: job_id={} name={} kind={} size={} generate_mp3={} generate_txt={}", record.id,
                  log::quoted(record.name), record.source_kind, record.size,
                  log::flag_text(record.generate_mp3), log::flag_text(record.generate_txt));

    // Entered before the spawn, so the completion handler has an entry to erase. An id starting
    // "3f2b8c1e-" gives the name "transcription-3f2b8c1e".
    tasks_.emplace(record.id, "transcription-" + record.id.substr(0, 8));
    // run_job ends normally also when the job fails; only a cancellation, which nothing here issues, could
    // end it with an error, and that is no failure of the job.
    boost::asio::co_spawn(executor, run_job(job),
                          [this, id = record.id](const std::exception_ptr&) { tasks_.erase(id); });

    publish(job, "job.created");
    return job_out(job);
}

std::vector<TranscriptionJobOut> TranscriptionJobManager::list_jobs() const {
    // Pointers are sorted instead of records, so each record, with its transcript, is copied just
    // once, into the result.
    std::vector<const TranscriptionJob*> ordered;
    ordered.reserve(jobs_.size());
    for (const auto& job : jobs_) ordered.push_back(job.get());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const TranscriptionJob* a, const TranscriptionJob* b) {
                         return a->record.created_at > b->record.created_at;
                     });
    std::vector<TranscriptionJobOut> out;
    out.reserve(ordered.size());
    for (const auto* job : ordered) out.push_back(job_out(*job));
    return out;
}

TranscriptionJob* TranscriptionJobManager::find(std::string_view job_id) {
    // The map's transparent comparison (std::less<>) lets a string_view be looked up without
    // building a string first.
    const auto found = index_.find(job_id);
    return found == index_.end() ? nullptr : found->second;
}

const TranscriptionJob* TranscriptionJobManager::find(std::string_view job_id) const {
    const auto found = index_.find(job_id);
    return found == index_.end() ? nullptr : found->second;
}

TranscriptionJobOut TranscriptionJobManager::get_job(std::string_view job_id) const {
    const TranscriptionJob* job = find(job_id);
    if (!job) throw JobNotFoundError(std::string(job_id));
    return job_out(*job);
}

// An unknown id and a finished job give the same empty answer; get_job tells them apart.
std::optional<std::string> TranscriptionJobManager::task_name(std::string_view job_id) const {
    const auto found = tasks_.find(job_id);
    if (found == tasks_.end()) return std::nullopt;
    return found->second;
}

boost::asio::awaitable<void> TranscriptionJobManager::run_job(TranscriptionJob& job) {
    // co_spawn starts a coroutine at once when called on the loop's own thread. Yielding first keeps
    // create_job free of interleaving and lets its caller answer with the queued record.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    // Until a slot is free the job keeps its queued status, since set_status comes after this
    // wait.
    co_await semaphore_.acquire();
    // Held by scope, so the slot is given back on every way out, including a rethrown
    // cancellation. With a concurrency of 2, a third job starts only when one of the first two
    // ends.
    const SemaphorePermit permit(semaphore_);

    const TranscriptionJobOut& record = job.record;
    jobs_log.info("Job started: job_id={} source_path={}", record.id, record.source_path.string());
    set_status(job, JobStatus::processing);

    // Named, not a temporary inside the co_await below: g++ 12 destroys such a temporary twice.
    ProgressCallback progress = [this, &job](int chunk_index, int chunks_completed, int chunks_count) {
        return on_chunk_done(job, chunk_index, chunks_completed, chunks_count);
    };
    std::optional<MediaResult> result;
    // The error is carried out of the handler because co_await is not allowed inside a catch
    // block, and the cancellation check below needs one.
    std::exception_ptr failure;
    try {
        result = co_await media_service.transcribe_media_file(record.source_path, record.generate_mp3,
                                                              record.generate_txt, job.openai_api_key,
                                                              std::move(progress));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A cancelled task is being stopped, not failing: let the cancellation end it.
        const auto state = co_await boost::asio::this_coro::cancellation_state;
        if (state.cancelled() != boost::asio::cancellation_type::none) std::rethrow_exception(failure);
        finish_failed(job, failure);
    } else {
        finish_completed(job, std::move(*result));
    }
}

// Every field is set before publish, which copies the record into its message; a later change
// would be missing from what clients receive.
void TranscriptionJobManager::finish_completed(TranscriptionJob& job, MediaResult result) {
    TranscriptionJobOut& record = job.record;
    record.status = JobStatus::completed;
    record.transcript = std::move(result.transcript);
    // Without generate_txt the result still carries a ".txt" path, but no file was written there,
    // so the record leaves it out.
    record.transcript_path = record.generate_txt ? std::optional(result.transcript_path) : std::nullopt;
    // Without generate_mp3 the result's path is the source itself or a temporary MP3, neither of
    // which is an output of the job.
    record.audio_path = record.generate_mp3 ? std::optional(result.audio_path) : std::nullopt;
    // A finished job shows at least one chunk, and never more completed than counted: 0/0 becomes
    // 1/1, while 3/3 stays.
    record.chunks_completed = std::max(record.chunks_completed, 1);
    record.chunks_count = std::max(record.chunks_count, record.chunks_completed);
    record.updated_at = clock_();
    publish(job, "job.completed");
    jobs_log.info("Job completed: job_id={} transcript_path={} audio_path={} chunks={}/{}", record.id,
                  path_or_absent(record.transcript_path), path_or_absent(record.audio_path),
                  record.chunks_completed, record.chunks_count);
}

void TranscriptionJobManager::finish_failed(TranscriptionJob& job, const std::exception_ptr& failure) {
    // The message goes to the record and so to clients; the type name goes to the log alone.
    auto [message, type] = describe(failure);
    TranscriptionJobOut& record = job.record;
    record.status = JobStatus::failed;
    record.error = message;
    record.updated_at = clock_();
    publish(job, "job.failed");
    jobs_log.error("Job failed: job_id={} error={}\nError type: {}", record.id, message, type);
}

void TranscriptionJobManager::set_status(TranscriptionJob& job, JobStatus status) {
    job.record.status = status;
    job.record.updated_at = clock_();
    publish(job, "job.status");
}

boost::asio::awaitable<void> TranscriptionJobManager::on_chunk_done(TranscriptionJob& job, int chunk_index,
                                                                    int chunks_completed, int chunks_count) {
    TranscriptionJobOut& record = job.record;
    // The first finished chunk moves the job from processing to transcribing; later ones set the
    // same status again.
    record.status = JobStatus::transcribing;
    record.chunks_completed = chunks_completed;
    record.chunks_count = chunks_count;
    record.updated_at = clock_();
    publish(job, "job.chunk_done", ChunkProgress{chunk_index, chunks_completed, chunks_count});
    jobs_log.info("Job chunk completed: job_id={} chunk_index={} chunks_completed={} chunks_count={}",
                  record.id, chunk_index, chunks_completed, chunks_count);
    // Nothing here waits. The co_return makes this a coroutine, as the awaitable that the progress
    // callback must return requires.
    co_return;
}

void TranscriptionJobManager::publish(TranscriptionJob& job, std::string_view event,
                                      std::optional<ChunkProgress> chunk) {
    // Skips copying the record and building its JSON when nobody listens. Otherwise the text is
    // built once and shared by all receivers.
    if (job.subscribers.empty()) return;
    const JobEvent message{std::string(event), job_out(job), chunk};
    const auto frame =
        std::make_shared<const http::sse::Frame>(http::sse::Frame{sse_message(message), message.is_final()});
    // The loop walks a copy because it may erase from job.subscribers, which would invalidate the
    // iterators of a loop over the list itself.
    const auto receivers = job.subscribers;
    for (const auto& receiver : receivers) {
        if (receiver->try_push(frame)) continue;
        // A reader this far behind loses its subscription; it is not told and keeps what it holds.
        auto& subscribers = job.subscribers;
        subscribers.erase(std::remove(subscribers.begin(), subscribers.end(), receiver), subscribers.end());
    }
}

std::unique_ptr<EventStream> TranscriptionJobManager::stream_events(TranscriptionJob& job) {
    auto queue = std::make_shared<http::sse::FrameQueue>(SUBSCRIBER_QUEUE_LIMIT);
    job.subscribers.push_back(queue);
    jobs_log.info("SSE stream opened: job_id={} subscribers={}", job.record.id, job.subscribers.size());
    // Subscribed and snapshotted in one go: every later change reaches the queue, no earlier one does.
    auto snapshot = std::make_shared<const http::sse::Frame>(
        http::sse::Frame{sse_message(JobEvent{"job.snapshot", job_out(job), std::nullopt})});
    // The constructor is private and open to the manager as a friend; std::make_unique could not
    // call it.
    return std::unique_ptr<EventStream>(new EventStream(job, std::move(queue), std::move(snapshot)));
}

std::unique_ptr<EventStream> TranscriptionJobManager::stream_events(std::string_view job_id) {
    TranscriptionJob* job = find(job_id);
    if (!job) throw JobNotFoundError(std::string(job_id));
    return stream_events(*job);
}

}  // namespace nembrel
