// transcription_bench.cpp — the figures behind bench/transcription-stagger.
//
//   nembrel_bench_transcription stagger <chunks> <answer_delay_s>
//       transcribes <chunks> small chunks with the service's own start delays against a fake service that
//       answers each request after <answer_delay_s>; prints the wall time beside the floor that the drawn
//       start delays impose (the last chunk's delay plus one answer).
//   nembrel_bench_transcription rss <mebibytes>
//       sends one chunk file of that size; prints the peak resident size before and after the request.

#include "nembrel/transcription.hpp"
#include "support/fake_service.hpp"
#include "support/run_async.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using nembrel::AudioChunk;
using nembrel::OpenAITranscriber;
using nembrel::Settings;
using nembrel::testing::FakeService;
using nembrel::testing::run_async;

// Finds the kernel's high-water mark of this process's resident memory. For "VmHWM:    5120 kB",
// the text after the six-character label goes to stol, which skips the blanks and stops at the
// unit: 5120. Gives -1 when no such line exists.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// mkdtemp replaces the six X in place, so the pattern has to be a writable array and not a string
// literal. Each run gets a new directory, which the caller removes.
fs::path make_dir() {
    char pattern[] = "/tmp/nembrel-bench-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("cannot make a directory");
    return pattern;
}

// Both modes then set openai_base_url to their own fake service before they build a transcriber.
Settings bench_settings() {
    Settings settings;
    settings.openai_api_key = "sk-bench";
    return settings;
}

// Log lines go to a file while the run lasts, so the drawn delays can be read back from them.
class StderrToFile {
  public:
    // Keeps a duplicate of the present stderr, then makes descriptor 2 refer to the file. The
    // redirection holds for the whole process, not just for the transcriber's log lines.
    explicit StderrToFile(const fs::path& path) : saved_(::dup(STDERR_FILENO)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrToFile() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }

  private:
    int saved_;
};

// Compares the measured wall time with the least time the drawn delays allow. If the largest
// logged delay is 4.5 s and an answer takes 2 s, the floor is 6.5 s, and a wall time of 6.6 s
// gives a ratio of about 1.015.
int stagger(int chunk_count, double answer_delay) {
    const fs::path dir = make_dir();
    FakeService fake({.default_delay = answer_delay});
    std::vector<AudioChunk> chunks;
    for (int i = 0; i < chunk_count; ++i) {
        const fs::path path = dir / ("chunk-" + std::to_string(i) + ".mp3");
        std::ofstream(path) << "audio " << i;
        // Chunks cover consecutive spans of 120 seconds: chunk 0 is 0 to 120, chunk 1 is 120 to
        // 240. The files hold only a few bytes of text.
        chunks.push_back({i, path, i * 120.0, (i + 1) * 120.0, true});
    }
    Settings settings = bench_settings();
    settings.openai_base_url = fake.base_url();
    OpenAITranscriber transcriber(settings);
    const fs::path log_path = dir / "log.txt";
    const auto started = std::chrono::steady_clock::now();
    {
        // The block ends before the log is read and the results are printed, so stderr is restored
        // by then.
        StderrToFile capture(log_path);
        run_async(transcriber.transcribe_chunks(chunks));
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;

    std::ifstream log(log_path);
    const std::regex delay_pattern(R"(start_delay=([0-9.]+))");
    double last_delay = 0.0;
    for (std::string line; std::getline(log, line);) {
        std::smatch match;
        if (std::regex_search(line, match, delay_pattern)) {
            // Takes the maximum because the log lines need not come in order of delay. Without a
            // matching line it stays 0 and the floor is the answer delay alone.
            last_delay = std::max(last_delay, std::stod(match[1]));
        }
    }
    const double floor = last_delay + answer_delay;
    std::printf("chunks=%d answer_delay_s=%.2f requests=%zu\n", chunk_count, answer_delay,
                fake.records().size());
    // The first chunk has no gap before it, so n chunks count n - 1 start delays: 4 chunks give
    // three delays plus one answer.
    std::printf("nominal_floor_s=%.2f (%d x %.1f s + %.2f s)\n",
                (chunk_count - 1) * nembrel::CHUNK_START_DELAY_SECONDS + answer_delay, chunk_count - 1,
                nembrel::CHUNK_START_DELAY_SECONDS, answer_delay);
    std::printf("last_start_delay_s=%.2f floor_s=%.2f wall_s=%.3f ratio=%.4f (goal <= 1.02)\n", last_delay,
                floor, wall.count(), wall.count() / floor);
    fs::remove_all(dir);
    return 0;
}

// Shows how much the peak grows while one file is uploaded. The fake service is a separate
// process, so its memory does not count here.
int rss(int mebibytes) {
    const fs::path dir = make_dir();
    const fs::path path = dir / "chunk.mp3";
    {
        std::ofstream out(path, std::ios::binary);
        // The file is written through one reused 1 MiB block. The peak never falls again, so
        // building the whole file in memory would raise `before` and hide the growth caused by the
        // request.
        std::string block(1 << 20, '\0');
        for (int i = 0; i < mebibytes; ++i) {
            std::fill(block.begin(), block.end(), static_cast<char>(i));
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    FakeService fake;
    Settings settings = bench_settings();
    settings.openai_base_url = fake.base_url();
    OpenAITranscriber transcriber(settings);
    const long before = peak_rss_kib();
    std::string text;
    {
        StderrToFile capture(dir / "log.txt");
        text = run_async(transcriber.transcribe_openai_file(path));
    }
    const long after = peak_rss_kib();
    // The size comes from the service's record of the request, so it tells what arrived; at(0)
    // throws if nothing was recorded.
    const auto sent = fake.records().at(0).at("file_size").as_int64();
    std::printf("file_mib=%d sent_bytes=%lld peak_rss_before_kib=%ld peak_rss_after_kib=%ld growth_kib=%ld\n",
                mebibytes, static_cast<long long>(sent), before, after, after - before);
    fs::remove_all(dir);
    return text.empty() ? 1 : 0;
}

}  // namespace

// A number that cannot be parsed throws inside the try block and gives exit code 1; an unknown
// mode or a wrong argument count falls through to the usage text and 2.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "stagger" && argc == 4) return stagger(std::stoi(argv[2]), std::stod(argv[3]));
        if (mode == "rss" && argc == 3) return rss(std::stoi(argv[2]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nembrel_bench_transcription: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s stagger <chunks> <answer_delay_s> | rss <mebibytes>\n", argv[0]);
    return 2;
}
