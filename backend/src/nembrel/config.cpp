/*
 * Turns .env files and the process environment into one checked settings record.
 * process_settings_sources gathers the raw inputs, load_settings merges them into one map under
 * lower-cased keys, converts each value and collects refusals in Problems, and get_settings does
 * both once and then creates the artifacts directory. The files to read depend on the backend
 * root, which is chosen by whether the executable lies inside the build directory. The port's
 * range is left to check_listen_port, which has to run before listening.
 */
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
            // Escapes work in double quotes only. Taking the next character here keeps \" from
            // ending the value, and an escape without a meaning of its own, such as \$, leaves
            // just the character.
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
    // A # starts a comment only after a space, so a#b # note gives a#b.
    const auto comment = raw.find(" #");
    if (comment != std::string_view::npos) raw = trim(raw.substr(0, comment));
    return std::string(raw);
}

fs::path canonical_or_absolute(const fs::path& path) {
    std::error_code ec;
    // The weak form accepts a path whose last parts do not exist yet and resolves links in the
    // part that does. If resolving fails, the path is only made absolute.
    auto resolved = fs::weakly_canonical(path, ec);
    return ec ? fs::absolute(path) : resolved;
}

// A raw value and where it was found: a .env file's path, or empty for the environment.
struct Sourced {
    std::string value;
    fs::path file;
};

// Collects refusals instead of throwing at the first, so one SettingsError can list them all, each
// on its own indented line. Nothing is reported until raise_if_any is called.
class Problems {
  public:
    void add(std::string_view field, std::string_view reason) {
        text_ += fmt::format("\n  {}: {}", field, reason);
    }
    void add(std::string_view field, std::string_view reason, const Sourced& source) {
        if (source.file.empty()) return add(field, reason);
        add(field, fmt::format("{} (set in {})", reason, source.file.string()));
    }
    void raise_if_any() const {
        if (!text_.empty()) throw SettingsError("invalid settings:" + text_);
    }

  private:
    std::string text_;
};

// A run of decimal digits with an optional sign and white space around it: an integer, if a large one.
bool looks_like_integer(std::string_view raw) {
    raw = trim(raw);
    if (!raw.empty() && (raw.front() == '+' || raw.front() == '-')) raw.remove_prefix(1);
    return !raw.empty() &&
           std::all_of(raw.begin(), raw.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// The value as an integer, or the reason it is none.
std::optional<long long> read_integer(const char* field, const Sourced& source, Problems& problems,
                                      std::string_view range) {
    // Text that fails to parse although it is all digits is reported as out of range, the rest as
    // no integer. The range text is pasted straight after "out of range", so it brings its own
    // comma or is empty.
    if (auto number = text::parse_integer(source.value)) return number;
    if (looks_like_integer(source.value)) {
        problems.add(field, fmt::format("out of range{}: {:?}", range, source.value), source);
    } else {
        problems.add(field, fmt::format("not an integer: {:?}", source.value), source);
    }
    return std::nullopt;
}

// An absent key leaves the default that target already holds, and so does a refused value, which
// is noted in problems. Both bounds are inclusive and must fit an int, or the cast at the end
// would change the number.
void read_bounded(const std::map<std::string, Sourced>& values, const char* field, long long low,
                  long long high, int& target, Problems& problems) {
    const auto found = values.find(field);
    if (found == values.end()) return;
    const std::string range = fmt::format(", must be between {} and {}", low, high);
    const auto number = read_integer(field, found->second, problems, range);
    if (!number) return;
    if (*number < low || *number > high) {
        problems.add(field, fmt::format("must be between {} and {}, got {}", low, high, *number),
                     found->second);
    } else {
        target = static_cast<int>(*number);
    }
}

// Why `url` cannot be the transcription API root, or nothing when it can: an http or https scheme and a
// host. The value itself is not repeated, since an address may carry credentials.
std::optional<std::string> base_url_problem(std::string_view url) {
    const auto scheme_end = url.find("://");
    // Without "://" the scheme becomes empty and is refused below, before scheme_end + 3 could be
    // computed from npos.
    const std::string scheme =
        text::ascii_lower(url.substr(0, scheme_end == std::string_view::npos ? 0 : scheme_end));
    if (scheme != "http" && scheme != "https") return "must begin with http:// or https://";
    const std::string_view rest = url.substr(scheme_end + 3);
    // The authority stops at the first /, ? or #, so an @ further along in the path does not count
    // as user information.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return "must not carry user information";
    std::string_view host = authority;
    // A bracketed IPv6 host holds colons itself, so it runs through the closing bracket:
    // [::1]:8080 splits into [::1] and :8080. With no closing bracket, npos + 1 wraps to 0 and the
    // empty host is refused below.
    if (host.starts_with('[')) {
        host = host.substr(0, host.find(']') + 1);
    } else {
        host = host.substr(0, host.rfind(':'));
    }
    if (host.empty() || host == "[]") return "names no host";
    // Whatever follows the host must be a colon and a number from 1 to 65535. A bare colon is
    // refused, and so is other text after a closing bracket.
    if (authority.size() > host.size()) {
        const std::string_view port = authority.substr(host.size());
        const auto number = port.size() > 1 && port.front() == ':' && looks_like_integer(port.substr(1))
                                ? text::parse_integer(port.substr(1))
                                : std::nullopt;
        if (!number || *number < 1 || *number > 65535) return "has an invalid port";
    }
    return std::nullopt;
}

}  // namespace

// Blank lines, # lines, and lines without = or without a key are skipped. A key that appears twice
// keeps its last value.
std::map<std::string, std::string> parse_env_text(std::string_view text) {
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        // A last line without a newline ends at the text's end; start then moves one past it,
        // which stops the loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("export ")) line = trim(line.substr(7));
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const auto key = trim(line.substr(0, equals));
        if (key.empty()) continue;
        // Only the first = separates, so A=b=c stores b=c under a.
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
    // A UTF-8 byte order mark would otherwise become part of the first key, and that setting would
    // not be found.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return parse_env_text(text);
}

std::string Settings::normalize_artifacts_dir(const std::string& raw, const fs::path& root) {
    if (is_blank(raw)) return raw;
    const fs::path path(raw);
    return path.is_absolute() ? raw : (root / path).string();
}

// Blank counts as absent, so an empty value in a later source cancels a directory set by an
// earlier one.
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
    std::map<std::string, Sourced> values;
    for (const auto& file : sources.env_files) {
        // Overwriting lets the later file win, and the path stored beside the value lets a refusal
        // name the file that set it.
        for (auto& [key, value] : read_env_file(file)) values[key] = {value, file};
    }
    // Merged last so that the environment wins over the files. The empty path marks its origin for
    // Problems::add.
    for (const auto& [key, value] : sources.environment) values[key] = {value, {}};

    Settings settings;
    Problems problems;
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return found->second.value;
    };

    if (auto v = text("host")) settings.host = *v;
    // Only the conversion is checked here: 70000 is stored, and check_listen_port refuses it.
    if (const auto found = values.find("port"); found != values.end()) {
        if (auto number = read_integer("port", found->second, problems, "")) settings.port = *number;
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
    // Looks in the environment map rather than the merged values, so an entry in a .env file has
    // no effect. A blank value keeps the default.
    if (const auto found = sources.environment.find("openai_base_url");
        found != sources.environment.end() && !trim(found->second).empty()) {
        std::string url(trim(found->second));
        while (url.ends_with('/')) url.pop_back();
        if (auto problem = base_url_problem(url)) {
            problems.add("OPENAI_BASE_URL", *problem);
        } else {
            settings.openai_base_url = std::move(url);
        }
    }
    // Thrown only after all fields have been read, so the message covers every problem found.
    problems.raise_if_any();
    return settings;
}

void check_listen_port(const Settings& settings) {
    if (settings.port >= 0 && settings.port <= 65535) return;
    Problems problems;
    problems.add("port", fmt::format("must be between 0 and 65535, got {}", settings.port));
    problems.raise_if_any();
}

SettingsSources process_settings_sources() {
    SettingsSources sources;
    // Names are lower-cased to match the file keys; two that differ only in case share one entry,
    // and the later one wins.
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view pair(*entry);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        sources.environment[lower(pair.substr(0, equals))] = std::string(pair.substr(equals + 1));
    }
    sources.repo_root = repo_root();
    // The order matters: load_settings lets later files override earlier ones, so the working
    // directory's file beats the other two.
    sources.env_files = {sources.repo_root / ".env", backend_root() / ".env", fs::current_path() / ".env"};
    return sources;
}

const Settings& get_settings() {
    // Initialisation of a local static runs once even with several threads calling. If loading or
    // creating the directories throws, nothing is kept and the next call tries again.
    static const Settings settings = [] {
        Settings built = load_settings(process_settings_sources());
        built.create_dirs();
        return built;
    }();
    return settings;
}

fs::path executable_dir() {
    std::error_code ec;
    // On Linux this link points to the running binary. If it cannot be read, the working directory
    // stands in.
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

bool runs_packaged() {
    const auto build_dir = canonical_or_absolute(NEMBREL_BUILD_DIR);
    const auto exe_dir = executable_dir();
    // Compares whole path components, so /a/build2 does not pass for /a/build. Reaching the end of
    // build_dir means the executable sits in that directory or below it.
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
    // Unlike packaged_files_dir, this returns the path without checking that the directory exists.
    return canonical_or_absolute(executable_dir() / ".." / "lib" / "halvex-nembrel" / "backend");
}

// For a program in /usr/bin that runs packaged, this is /usr/lib/halvex-nembrel, and relative
// paths in the settings are joined onto it.
fs::path repo_root() {
    return backend_root().parent_path();
}

}  // namespace nembrel
