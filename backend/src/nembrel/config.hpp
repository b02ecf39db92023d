// config.hpp — the backend's settings, read once from the environment and three optional .env files.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nembrel {

// Settings that failed their checks; the message names every offending field and why.
class SettingsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Settings {
    std::string host = "127.0.0.1";
    long long port = 3933;
    std::filesystem::path artifacts_dir;
    std::optional<std::filesystem::path> ffmpeg_dir;
    std::optional<std::string> openai_api_key;
    std::string openai_transcription_model = "gpt-4o-mini-transcribe";
    int openai_audio_chunk_seconds = 120;
    int openai_request_timeout_s = 120;
    int transcription_concurrency = 2;
    int transcription_upload_max_mb = 10000;
    // The transcription API root, "/v1" included and without a trailing "/". Read from the environment
    // alone, under OPENAI_BASE_URL (the name OpenAI's own client libraries use), never from a .env file.
    std::string openai_base_url = "https://api.openai.com/v1";

    // Creates artifacts_dir with every missing parent; an existing directory is no error.
    void create_dirs() const;

    // Raw text of artifacts_dir -> the text to turn into a path (relative ones joined onto the project root).
    static std::string normalize_artifacts_dir(const std::string& raw,
                                               const std::filesystem::path& repo_root);
    // Raw text of ffmpeg_dir -> absent when blank, else trimmed and joined onto the project root if relative.
    static std::optional<std::filesystem::path> normalize_optional_path(
        const std::optional<std::string>& raw, const std::filesystem::path& repo_root);
};

// Where the values come from. Keys of the map and the files are lower-cased; files are read in order and a
// later file overrides an earlier one, the environment overrides every file. A refusal of a value that
// came from a file names the file.
struct SettingsSources {
    std::map<std::string, std::string> environment;
    std::vector<std::filesystem::path> env_files;
    std::filesystem::path repo_root;
};

// Builds a record from the given sources without touching the disk beyond reading the .env files. Throws
// SettingsError naming every offending field.
Settings load_settings(const SettingsSources& sources);

// The listen port's own check, made by the entry before it serves: nothing for 0 to 65535, else the
// refusal in the same form as the settings' own.
void check_listen_port(const Settings& settings);

// The process environment and the three .env files (project root, backend root, working directory).
SettingsSources process_settings_sources();

// The process's one record: built and its directories created at the first call, the same object after.
const Settings& get_settings();

// The .env key/value pairs of one file (keys lower-cased); a missing file gives nothing.
std::map<std::string, std::string> read_env_file(const std::filesystem::path& path);
// The same for text already in memory.
std::map<std::string, std::string> parse_env_text(std::string_view text);

// The backend root and the project root above it, absolute with links resolved. A binary in the build tree
// uses the source tree's backend/; an installed one uses <prefix>/lib/halvex-nembrel/backend.
std::filesystem::path backend_root();
std::filesystem::path repo_root();

// True when the running program is the installed one rather than a build-tree binary.
bool runs_packaged();
// Directory of the running executable, links resolved.
std::filesystem::path executable_dir();
// <prefix>/lib/halvex-nembrel for the installed program, when it exists.
std::optional<std::filesystem::path> packaged_files_dir();

}  // namespace nembrel
