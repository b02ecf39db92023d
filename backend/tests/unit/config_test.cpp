#include "nembrel/config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>

namespace nembrel {
namespace {

namespace fs = std::filesystem;

SettingsSources sources_with(std::map<std::string, std::string> environment) {
    return SettingsSources{std::move(environment), {}, "/project"};
}

TEST(Settings, DefaultsWithNothingSet) {
    const Settings s = load_settings(sources_with({}));
    EXPECT_EQ(s.host, "127.0.0.1");
    EXPECT_EQ(s.port, 3933);
    EXPECT_EQ(s.artifacts_dir, fs::path("/project/artifacts"));
    EXPECT_FALSE(s.ffmpeg_dir.has_value());
    EXPECT_FALSE(s.openai_api_key.has_value());
    EXPECT_EQ(s.openai_transcription_model, "gpt-4o-mini-transcribe");
    EXPECT_EQ(s.openai_audio_chunk_seconds, 120);
    EXPECT_EQ(s.openai_request_timeout_s, 120);
    EXPECT_EQ(s.transcription_concurrency, 2);
    EXPECT_EQ(s.transcription_upload_max_mb, 10000);
}

TEST(Settings, BoundsAcceptBothEndsAndRefuseJustOutside) {
    const struct {
        const char* key;
        const char* value;
        bool accepted;
    } cases[] = {
        {"transcription_concurrency", "1", true},
        {"transcription_concurrency", "8", true},
        {"transcription_concurrency", "0", false},
        {"transcription_concurrency", "9", false},
        {"openai_audio_chunk_seconds", "30", true},
        {"openai_audio_chunk_seconds", "900", true},
        {"openai_audio_chunk_seconds", "29", false},
        {"openai_audio_chunk_seconds", "901", false},
        {"openai_request_timeout_s", "10", true},
        {"openai_request_timeout_s", "1800", true},
        {"openai_request_timeout_s", "9", false},
        {"openai_request_timeout_s", "1801", false},
        {"transcription_upload_max_mb", "1", true},
        {"transcription_upload_max_mb", "100000", true},
        {"transcription_upload_max_mb", "0", false},
        {"transcription_upload_max_mb", "100001", false},
        {"port", "0", true},
        {"port", "70000", true},
        {"port", "abc", false},
        {"transcription_concurrency", "two", false},
    };
    // The field that each key fills, so an accepted value is read back from the record.
    const auto field = [](const Settings& s, std::string_view key) -> long long {
        if (key == "transcription_concurrency") return s.transcription_concurrency;
        if (key == "openai_audio_chunk_seconds") return s.openai_audio_chunk_seconds;
        if (key == "openai_request_timeout_s") return s.openai_request_timeout_s;
        if (key == "transcription_upload_max_mb") return s.transcription_upload_max_mb;
        return s.port;
    };
    for (const auto& c : cases) {
        if (c.accepted) {
            try {
                const Settings s = load_settings(sources_with({{c.key, c.value}}));
                EXPECT_EQ(field(s, c.key), std::stoll(c.value)) << c.key << "=" << c.value;
            } catch (const SettingsError& e) {
                ADD_FAILURE() << c.key << "=" << c.value << " was refused: " << e.what();
            }
        } else {
            try {
                load_settings(sources_with({{c.key, c.value}}));
                ADD_FAILURE() << c.key << "=" << c.value << " was accepted";
            } catch (const SettingsError& e) {
                EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
            }
        }
    }
}

TEST(Settings, ErrorNamesEveryOffendingField) {
    try {
        load_settings(sources_with({{"port", "abc"}, {"transcription_concurrency", "0"}}));
        FAIL() << "accepted";
    } catch (const SettingsError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("port"), std::string::npos);
        EXPECT_NE(message.find("transcription_concurrency"), std::string::npos);
    }
}

// The refusal's text for one value, or "" when the value is accepted.
std::string refusal_of(std::map<std::string, std::string> environment) {
    try {
        load_settings(sources_with(std::move(environment)));
        return "";
    } catch (const SettingsError& e) {
        return e.what();
    }
}

TEST(Settings, RefusalsSayWhatIsWrong) {
    const struct {
        const char* key;
        const char* value;
        const char* reason;  // "" for an accepted value
    } cases[] = {
        {"transcription_concurrency", "99999999999999999999",
         R"(transcription_concurrency: out of range, must be between 1 and 8: "99999999999999999999")"},
        {"transcription_concurrency", "2x", R"(transcription_concurrency: not an integer: "2x")"},
        {"port", "-99999999999999999999", R"(port: out of range: "-99999999999999999999")"},
        {"openai_base_url", "ftp://files.example/v1", "OPENAI_BASE_URL: must begin with http:// or https://"},
        {"openai_base_url", "api.openai.com/v1", "OPENAI_BASE_URL: must begin with http:// or https://"},
        {"openai_base_url", "https:///v1", "OPENAI_BASE_URL: names no host"},
        {"openai_base_url", "http://user:sk-secret@gateway/v1",
         "OPENAI_BASE_URL: must not carry user information"},
        {"openai_base_url", "http://127.0.0.1:0/v1", "OPENAI_BASE_URL: has an invalid port"},
        {"openai_base_url", "http://127.0.0.1:8990/v1", ""},
        {"openai_base_url", "HTTPS://[::1]:8443/v1/", ""},
    };
    for (const auto& c : cases) {
        const std::string message = refusal_of({{c.key, c.value}});
        if (*c.reason == '\0') {
            EXPECT_EQ(message, "") << c.key << "=" << c.value;
        } else {
            EXPECT_EQ(message, std::string("invalid settings:\n  ") + c.reason) << c.key << "=" << c.value;
        }
        EXPECT_EQ(message.find("sk-secret"), std::string::npos) << message;
    }
}

TEST(Settings, BaseUrlComesFromTheEnvironmentWithoutTrailingSlashes) {
    EXPECT_EQ(load_settings(sources_with({})).openai_base_url, "https://api.openai.com/v1");
    EXPECT_EQ(
        load_settings(sources_with({{"openai_base_url", " http://127.0.0.1:8990/v1// "}})).openai_base_url,
        "http://127.0.0.1:8990/v1");
}

TEST(Settings, ListenPortOutsideTcpIsRefusedInTheSettingsForm) {
    for (const long long port : {0LL, 65535LL}) {
        Settings settings;
        settings.port = port;
        EXPECT_NO_THROW(check_listen_port(settings)) << port;
    }
    for (const long long port : {-1LL, 65536LL, 70000LL}) {
        Settings settings;
        settings.port = port;
        try {
            check_listen_port(settings);
            FAIL() << port << " accepted";
        } catch (const SettingsError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "invalid settings:\n  port: must be between 0 and 65535, got " + std::to_string(port));
        }
    }
}

TEST(Settings, PathNormalisation) {
    const struct {
        const char* key;
        const char* value;
        const char* artifacts;
        const char* ffmpeg;  // nullptr: absent
    } cases[] = {
        {"artifacts_dir", "data/art", "/project/data/art", nullptr},
        {"artifacts_dir", "/var/tmp/art", "/var/tmp/art", nullptr},
        {"artifacts_dir", "~/art", "/project/~/art", nullptr},
        {"halvex_ffmpeg_dir", "", "/project/artifacts", nullptr},
        {"halvex_ffmpeg_dir", "   ", "/project/artifacts", nullptr},
        {"halvex_ffmpeg_dir", " tools/ffmpeg ", "/project/artifacts", "/project/tools/ffmpeg"},
        {"halvex_ffmpeg_dir", "/opt/ff", "/project/artifacts", "/opt/ff"},
        {"ffmpeg_dir", "/opt/ff", "/project/artifacts", nullptr},
    };
    for (const auto& c : cases) {
        const Settings s = load_settings(sources_with({{c.key, c.value}}));
        EXPECT_EQ(s.artifacts_dir, fs::path(c.artifacts)) << c.key << "=" << c.value;
        if (c.ffmpeg) {
            EXPECT_EQ(s.ffmpeg_dir, fs::path(c.ffmpeg)) << c.key << "=" << c.value;
        } else {
            EXPECT_FALSE(s.ffmpeg_dir.has_value()) << c.key << "=" << c.value;
        }
    }
}

class SettingsFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("nembrel-settings-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path write(const std::string& name, const std::string& content) {
        const auto path = dir_ / name;
        std::ofstream(path) << content;
        return path;
    }
    fs::path dir_;
};

TEST_F(SettingsFiles, EnvFilesAnyCaseEnvironmentWins) {
    const auto first =
        write("first.env", "# shared file\nport=4000\nOPENAI_API_KEY=sk-from-file\nOTHER_TOOL=1\n");
    const auto second = write("second.env", "export Transcription_Concurrency=\"3\"\nHOST = 0.0.0.0 # all\n");
    SettingsSources sources{{}, {first, second, dir_ / "missing.env"}, "/project"};
    Settings s = load_settings(sources);
    EXPECT_EQ(s.port, 4000);
    EXPECT_EQ(s.openai_api_key, std::optional<std::string>("sk-from-file"));
    EXPECT_EQ(s.transcription_concurrency, 3);
    EXPECT_EQ(s.host, "0.0.0.0");

    sources.environment = {{"port", "5000"}};
    s = load_settings(sources);
    EXPECT_EQ(s.port, 5000);
}

TEST_F(SettingsFiles, RefusalOfAFileValueNamesTheFileAndTheBaseUrlIsNeverReadFromOne) {
    const auto file = write("service.env", "transcription_concurrency=0\nOPENAI_BASE_URL=ftp://nowhere\n");
    SettingsSources sources{{{"openai_request_timeout_s", "5"}}, {file}, "/project"};
    try {
        load_settings(sources);
        FAIL() << "accepted";
    } catch (const SettingsError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "invalid settings:\n  openai_request_timeout_s: must be between 10 and 1800, got 5\n"
                  "  transcription_concurrency: must be between 1 and 8, got 0 (set in " +
                      file.string() + ")");
    }
    sources.environment.clear();
    fs::remove(file);
    write("service.env", "OPENAI_BASE_URL=http://127.0.0.1:8990/v1\n");
    EXPECT_EQ(load_settings(sources).openai_base_url, "https://api.openai.com/v1");
}

TEST_F(SettingsFiles, CreateDirsMakesParentsAndToleratesExisting) {
    Settings s;
    s.artifacts_dir = dir_ / "a" / "b" / "artifacts";
    s.create_dirs();
    s.create_dirs();
    EXPECT_TRUE(fs::is_directory(s.artifacts_dir));
}

TEST(Settings, RootsOfTheSourceTree) {
    EXPECT_FALSE(runs_packaged());
    EXPECT_EQ(backend_root().filename(), "backend");
    EXPECT_EQ(repo_root(), backend_root().parent_path());
    EXPECT_TRUE(fs::exists(backend_root() / "CMakeLists.txt"));
}

}  // namespace
}  // namespace nembrel
