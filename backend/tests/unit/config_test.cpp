#include "nembrel/config.hpp"

#include <gtest/gtest.h>

#include <fstream>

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
    for (const auto& c : cases) {
        if (c.accepted) {
            EXPECT_NO_THROW(load_settings(sources_with({{c.key, c.value}}))) << c.key << "=" << c.value;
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
