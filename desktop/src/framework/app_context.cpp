/*
 * Looks up embedded assets by path and decompresses them on demand, and parses version and URL
 * text into structured values. The asset side reads one table, `data_`: a hash picks a slot, the
 * slot gives an entry index, and that entry holds Brotli-compressed bytes. The parsers keep no
 * state and turn malformed text into a failure that quotes the whole input.
 */
#include "framework/app_context.hpp"

#include "framework/asset_hash.hpp"

#include <brotli/decode.h>
#include <boost/url/parse.hpp>

#include <charconv>

namespace framework {

std::optional<std::string> AssetTable::get(std::string_view path) const {
    if (data_.slots.empty()) return std::nullopt;
    // The empty check above must come first, since the slot is computed from the table's size.
    const std::int32_t index = data_.slots[asset_slot(path, data_.seed, data_.slots.size())];
    // A negative index marks an unused slot. The path is compared as well because an unknown path
    // can still hash to an occupied slot.
    if (index < 0 || data_.entries[static_cast<std::size_t>(index)].path != path) return std::nullopt;
    const auto stored = data_.entries[static_cast<std::size_t>(index)].stored;

    std::string plain;
    plain.reserve(stored.size());
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!decoder) return std::nullopt;
    std::size_t available_in = stored.size();
    const std::uint8_t* next_in = stored.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // With no output buffer offered, the decoder keeps the output in its own memory and asks for
    // room; taking the pending chunks lets it go on. Truncated input ends the loop with a
    // needs-more-input result.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = 0;
        result =
            BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, nullptr, nullptr);
        std::size_t size = 0;
        while (const std::uint8_t* chunk = BrotliDecoderTakeOutput(decoder, &size)) {
            if (size == 0) break;
            plain.append(reinterpret_cast<const char*>(chunk), size);
        }
    }
    BrotliDecoderDestroyInstance(decoder);
    // Bytes left over after a complete stream count as corruption too, so a caller gets the whole
    // asset or nothing.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return plain;
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> AssetTable::entries() const {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> all;
    all.reserve(data_.entries.size());
    // The spans show the stored bytes, still compressed, unlike what get() returns.
    for (const auto& entry : data_.entries) all.emplace_back(entry.path, entry.stored);
    return all;
}

std::vector<std::string> AssetTable::csp_hashes(std::string_view html_path) const {
    // The shared script hashes go to every page; a path without inline scripts of its own gets
    // just these.
    std::vector<std::string> hashes(data_.script_hashes.begin(), data_.script_hashes.end());
    for (const auto& page : data_.inline_script_hashes)
        if (page.html_path == html_path) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
    return hashes;
}

namespace {

bool parse_number(std::string_view text, std::uint64_t& out) {
    // "0" passes but "01" does not.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Stopping early ("3x") or exceeding 64 bits fails.
    return error == std::errc() && end == text.data() + text.size();
}

bool valid_identifiers(std::string_view dotted) {
    if (dotted.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = dotted.find('.', start);
        const std::string_view part =
            dotted.substr(start, dot == std::string_view::npos ? dotted.npos : dot - start);
        // Catches leading, doubled and trailing dots: for "a." the last part starts at the end of
        // the text and is empty.
        if (part.empty()) return false;
        for (char c : part)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// "<what> \"<text>\"<after>", built by appending: g++ 12 at -O3 warns falsely about `"..." + string`.
Failure quoted_failure(std::string_view what, std::string_view text, std::string_view after = {}) {
    std::string message(what);
    message.append("\"").append(text).append("\"").append(after);
    return fail(std::move(message));
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    std::string_view core = text;
    // Build metadata is cut off before the dash is sought, because it may contain dashes itself:
    // "1.2.3+a-b" has metadata "a-b" and no pre-release.
    if (auto plus = core.find('+'); plus != core.npos) {
        version.build_metadata = std::string(core.substr(plus + 1));
        if (!valid_identifiers(version.build_metadata))
            return quoted_failure("invalid build metadata in ", text);
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != core.npos) {
        version.pre_release = std::string(core.substr(dash + 1));
        if (!valid_identifiers(version.pre_release)) return quoted_failure("invalid pre-release in ", text);
        core = core.substr(0, dash);
    }
    const auto first = core.find('.');
    const auto second = first == core.npos ? core.npos : core.find('.', first + 1);
    if (second == core.npos || !parse_number(core.substr(0, first), version.major) ||
        !parse_number(core.substr(first + 1, second - first - 1), version.minor) ||
        !parse_number(core.substr(second + 1), version.patch))
        return quoted_failure("", text, " is not a semantic version");
    return version;
}

Result<ParsedUrl> parse_url(std::string_view text) {
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) return quoted_failure("", text, " is not a URL: " + parsed.error().message());
    ParsedUrl url;
    url.text = std::string(text);
    url.scheme = std::string(parsed->scheme());
    // Host and path keep their percent-escapes; the port is 0 when the text names none.
    url.host = std::string(parsed->encoded_host());
    url.port = parsed->port_number();
    url.path = std::string(parsed->encoded_path());
    return url;
}

}  // namespace framework
