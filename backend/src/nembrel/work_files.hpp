// work_files.hpp — the files the service makes only while a job runs (hidden partial outputs beside the
// source, temporary MP3s, chunk files), and how a start removes the ones that a killed run left behind.
#pragma once

#include "nembrel/config.hpp"
#include "util/run_record.hpp"

#include <filesystem>
#include <memory>
#include <string_view>

namespace nembrel {

// The hidden partial outputs beside their targets; each name also ends in the target's own suffix, which
// is what selects ffmpeg's writer.
inline constexpr std::string_view kPartialMp3Suffix = ".part.mp3";
inline constexpr std::string_view kPartialTextSuffix = ".part.txt";
// The temporary MP3s and chunk files in the system's temporary directory: a prefix, a tag, the suffix.
inline constexpr std::string_view kTemporaryMp3Prefix = "nembrel-";
inline constexpr std::string_view kChunkPrefix = "nembrel-chunk-";
inline constexpr std::string_view kMp3Suffix = ".mp3";

// Whether a record may name `path` for removal: a hidden partial output anywhere (it lies beside a source
// the user chose), or a temporary MP3 or chunk file directly in `temp_dir`. Nothing else, whatever the
// record says.
bool is_work_file_name(const std::filesystem::path& path, const std::filesystem::path& temp_dir);

// Removes what the ended runs of the service left in the record folder of `settings.artifacts_dir`,
// logging each file removed, and starts this run's record there, which names those files again for the
// next start. Without a record (the folder cannot be written) the service works on and says so once.
std::unique_ptr<RunRecord> start_run_record(const Settings& settings);

}  // namespace nembrel
