#include "nembrel/transcription.hpp"

#include "util/text.hpp"

#include <cstdlib>

namespace nembrel {

namespace {

// Same variable name and meaning as the official OpenAI client libraries: the API root including "/v1".
std::string transcription_base_url() {
    const char* configured = std::getenv("OPENAI_BASE_URL");
    std::string url = configured && *configured ? configured : "https://api.openai.com/v1";
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

std::string_view audio_mime_type(const std::filesystem::path& file_path) {
    const std::string suffix = text::ascii_lower(file_path.extension().string());
    if (suffix == ".flac") return "audio/flac";
    if (suffix == ".mp4" || suffix == ".m4a") return "audio/mp4";
    if (suffix == ".ogg") return "audio/ogg";
    if (suffix == ".wav") return "audio/wav";
    if (suffix == ".webm") return "audio/webm";
    return "audio/mpeg";  // .mp3, .mpeg, .mpga and anything else
}

OpenAITranscriber::OpenAITranscriber(const Settings& settings_in, TranscriptionTiming timing)
    : settings(settings_in), timing_(timing), base_url_(transcription_base_url()) {}

}  // namespace nembrel
