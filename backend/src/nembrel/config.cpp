#include "nembrel/config.hpp"

#include "util/text.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

extern char** environ;

namespace nembrel {

namespace fs = std::filesystem;

namespace {

using text::trim;

std::string lower(std::string_view value) {
    return text::ascii_lower(value);
}

bool is_blank(std::string_view text) {
    return trim(text).empty();
}

// Value of a double- or single-quoted .env value, or the unquoted value with a trailing " #" comment cut.
std::string env_value(std::string_view raw) {
    raw = trim(raw);
    if (raw.size() >= 1 && (raw.front() == '"' || raw.front() == '\'')) {
        const char quote = raw.front();
        std::string out;
        for (std::size_t i = 1; i < raw.size(); ++i) {
            const char ch = raw[i];
            if (ch == quote) return out;
            if (quote == '"' && ch == '\\' && i + 1 < raw.size()) {
                const char next = raw[++i];
                switch (next) {
                    case 'n':
                        out.push_back('\n');
                        break;
                    case 't':
                        out.push_back('\t');
                        break;
                    case 'r':
                        out.push_back('\r');
                        break;
                    default:
                        out.push_back(next);
                }
                continue;
            }
            out.push_back(ch);
        }
        return out;  // an unterminated quote keeps what followed it
    }
    const auto comment = raw.find(" #");
    if (comment != std::string_view::npos) raw = trim(raw.substr(0, comment));
    return std::string(raw);
}

fs::path canonical_or_absolute(const fs::path& path) {
    std::error_code ec;
    auto resolved = fs::weakly_canonical(path, ec);
    return ec ? fs::absolute(path) : resolved;
}

struct Field {
    const char* name;
    const char* key;
};

class Problems {
  public:
    void add(std::string_view field, std::string_view reason) {
        text_ += fmt::format("\n  {}: {}", field, reason);
    }
    void raise_if_any() const {
        if (!text_.empty()) throw SettingsError("invalid settings:" + text_);
    }

  private:
    std::string text_;
};

void read_bounded(const std::map<std::string, std::string>& values, const char* field, long long low,
                  long long high, int& target, Problems& problems) {
    const auto found = values.find(field);
    if (found == values.end()) return;
    const auto number = text::parse_integer(found->second);
    if (!number) {
        problems.add(field, fmt::format("not an integer: {:?}", found->second));
    } else if (*number < low || *number > high) {
        problems.add(field, fmt::format("must be between {} and {}, got {}", low, high, *number));
    } else {
        target = static_cast<int>(*number);
    }
}

}  // namespace

std::map<std::string, std::string> parse_env_text(std::string_view text) {
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("export ")) line = trim(line.substr(7));
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const auto key = trim(line.substr(0, equals));
        if (key.empty()) continue;
        values[lower(key)] = env_value(line.substr(equals + 1));
        if (end == text.size()) break;
    }
    return values;
}

std::map<std::string, std::string> read_env_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return parse_env_text(text);
}

std::string Settings::normalize_artifacts_dir(const std::string& raw, const fs::path& root) {
    if (is_blank(raw)) return raw;
    const fs::path path(raw);
    return path.is_absolute() ? raw : (root / path).string();
}

std::optional<fs::path> Settings::normalize_optional_path(const std::optional<std::string>& raw,
                                                          const fs::path& root) {
    if (!raw) return std::nullopt;
    const auto trimmed = trim(*raw);
    if (trimmed.empty()) return std::nullopt;
    const fs::path path{std::string(trimmed)};
    return path.is_absolute() ? path : root / path;
}

void Settings::create_dirs() const {
    fs::create_directories(artifacts_dir);
}

Settings load_settings(const SettingsSources& sources) {
    std::map<std::string, std::string> values;
    for (const auto& file : sources.env_files) {
        for (auto& [key, value] : read_env_file(file)) values[key] = value;
    }
    for (const auto& [key, value] : sources.environment) values[key] = value;

    Settings settings;
    Problems problems;
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };

    if (auto v = text("host")) settings.host = *v;
    if (auto v = text("port")) {
        if (auto number = text::parse_integer(*v)) {
            settings.port = *number;
        } else {
            problems.add("port", fmt::format("not an integer: {:?}", *v));
        }
    }
    settings.artifacts_dir = Settings::normalize_artifacts_dir(
        text("artifacts_dir").value_or((sources.repo_root / "artifacts").string()), sources.repo_root);
    settings.ffmpeg_dir = Settings::normalize_optional_path(text("halvex_ffmpeg_dir"), sources.repo_root);
    settings.openai_api_key = text("openai_api_key");
    if (auto v = text("openai_transcription_model")) settings.openai_transcription_model = *v;
    read_bounded(values, "openai_audio_chunk_seconds", 30, 900, settings.openai_audio_chunk_seconds,
                 problems);
    read_bounded(values, "openai_request_timeout_s", 10, 1800, settings.openai_request_timeout_s, problems);
    read_bounded(values, "transcription_concurrency", 1, 8, settings.transcription_concurrency, problems);
    read_bounded(values, "transcription_upload_max_mb", 1, 100000, settings.transcription_upload_max_mb,
                 problems);
    problems.raise_if_any();
    return settings;
}

SettingsSources process_settings_sources() {
    SettingsSources sources;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view pair(*entry);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        sources.environment[lower(pair.substr(0, equals))] = std::string(pair.substr(equals + 1));
    }
    sources.repo_root = repo_root();
    sources.env_files = {sources.repo_root / ".env", backend_root() / ".env", fs::current_path() / ".env"};
    return sources;
}

const Settings& get_settings() {
    static const Settings settings = [] {
        Settings built = load_settings(process_settings_sources());
        built.create_dirs();
        return built;
    }();
    return settings;
}

fs::path executable_dir() {
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

bool runs_packaged() {
    const auto build_dir = canonical_or_absolute(NEMBREL_BUILD_DIR);
    const auto exe_dir = executable_dir();
    const auto [mismatch, rest] =
        std::mismatch(build_dir.begin(), build_dir.end(), exe_dir.begin(), exe_dir.end());
    (void)rest;
    return mismatch != build_dir.end();
}

std::optional<fs::path> packaged_files_dir() {
    if (!runs_packaged()) return std::nullopt;
    const auto dir = canonical_or_absolute(executable_dir() / ".." / "lib" / "halvex-nembrel");
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

fs::path backend_root() {
    if (!runs_packaged()) return canonical_or_absolute(NEMBREL_SOURCE_BACKEND_DIR);
    return canonical_or_absolute(executable_dir() / ".." / "lib" / "halvex-nembrel" / "backend");
}

fs::path repo_root() {
    return backend_root().parent_path();
}

}  // namespace nembrel
