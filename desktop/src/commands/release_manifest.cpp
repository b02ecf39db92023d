/*
 * Finds the version in a release manifest as its bytes arrive, without building the document in
 * memory. The bytes go to feed in pieces of any size; it drives a Boost.JSON parser whose events
 * reach ManifestHandler, which tracks the nesting depth and keeps just top-level member names and
 * the version's text. A refusal by the handler stops the parser with an error code, and its
 * wording is kept aside. An error or trailing text is final: feed then returns false at once.
 * finish comes last and yields the version or the reason there is none.
 */
#include "commands/release_manifest.hpp"

#include <fmt/format.h>
#include <boost/json/basic_parser_impl.hpp>

#include <optional>

namespace shell {
namespace {

namespace json = boost::json;

// Real versions and member names are a few dozen bytes; anything longer is refused as soon as it is,
// so a server that streams one without end is never kept.
constexpr std::size_t kMaxVersionBytes = 256;
constexpr std::size_t kMaxKeyBytes = 1024;

// Follows the parse events far enough to find the version: the member "version" of a top-level
// object, or the only element of a top-level array. Everything else is skipped without being kept.
class ManifestHandler {
  public:
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    // Other strings are skipped as they stream by, whatever their length.
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    // The parser applies this limit to names at every depth, so an overlong name in a nested
    // object ends the parse too, although on_key_part keeps nothing of it.
    static constexpr std::size_t max_key_size = kMaxKeyBytes;

    // Set when the document is well-formed JSON but not a manifest.
    std::optional<std::string> refusal;

    std::optional<std::string> result() {
        if (!version_) return std::nullopt;
        // Moves the text out, so the version can be taken once.
        return std::move(*version_);
    }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code& ec) {
        if (top_ == Top::Array && elements_ == 0)
            return refuse(ec, "the array is empty, expected one version");
        if (top_ == Top::Object && !version_) return refuse(ec, "missing field `version`");
        return true;
    }

    bool on_object_begin(json::error_code& ec) { return open_container(ec, Top::Object, "an object"); }
    bool on_object_end(std::size_t, json::error_code&) { return close_container(); }
    bool on_array_begin(json::error_code& ec) { return open_container(ec, Top::Array, "an array"); }
    bool on_array_end(std::size_t, json::error_code&) { return close_container(); }

    bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
        if (depth_ == 1) key_.append(part.data(), part.size());
        return true;
    }
    bool on_key(json::string_view part, std::size_t, json::error_code& ec) {
        if (depth_ != 1) return true;
        // A name cut by the end of a piece arrives in parts: "ver" through on_key_part, then
        // "sion" here, compared only once joined. Clearing key_ afterwards keeps the next name
        // from being added to this one.
        key_.append(part.data(), part.size());
        const bool is_version = key_ == "version";
        key_.clear();
        if (!is_version) return true;
        // Checking version_ is enough to catch a repeat, since a first "version" whose value is
        // not a string has already been refused.
        if (version_) return refuse(ec, "duplicate field `version`");
        awaiting_version_ = true;
        return true;
    }

    bool on_string_part(json::string_view part, std::size_t, json::error_code& ec) {
        if (!begin_value(ec, "a string")) return false;
        return !capturing_ || capture(ec, part);
    }
    bool on_string(json::string_view part, std::size_t, json::error_code& ec) {
        if (!begin_value(ec, "a string")) return false;
        if (capturing_) {
            if (!capture(ec, part)) return false;
            // This is the string's last event, so the version is complete. Until then it stays in
            // text_, and a document cut off inside the string leaves version_ unset.
            version_ = std::move(text_);
            text_.clear();
            capturing_ = false;
        }
        in_string_ = false;
        return true;
    }

    // A number may arrive as parts before its value; only its first event starts the value.
    bool on_number_part(json::string_view, json::error_code& ec) {
        if (in_number_) return true;
        in_number_ = true;
        return version_slot_value(ec, "a number");
    }
    bool on_int64(std::int64_t, json::string_view, json::error_code& ec) { return number_end(ec); }
    bool on_uint64(std::uint64_t, json::string_view, json::error_code& ec) { return number_end(ec); }
    bool on_double(double, json::string_view, json::error_code& ec) { return number_end(ec); }
    bool on_bool(bool, json::error_code& ec) { return version_slot_value(ec, "a boolean"); }
    bool on_null(json::error_code& ec) { return version_slot_value(ec, "null"); }
    // The parser requires these two handlers even though its default options do not accept
    // comments.
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

  private:
    enum class Top { None, Object, Array };

    bool refuse(json::error_code& ec, std::string message) {
        refusal = std::move(message);
        ec = json::error::syntax;  // stops the parser; `refusal` carries the description
        return false;
    }

    bool type_error(json::error_code& ec, std::string_view found) {
        if (top_ == Top::None)
            return refuse(
                ec, std::string("invalid type: ").append(found).append(", expected a release manifest"));
        return refuse(ec, std::string("invalid type: ").append(found).append(", expected a version string"));
    }

    // The start of a value at the level where the version stands: either the version itself or, in
    // the array form, a second element.
    bool version_slot_value(json::error_code& ec, std::string_view kind) {
        // No container is open yet, so the document is a bare string, number, boolean or null.
        if (top_ == Top::None) return type_error(ec, kind);
        if (depth_ != 1) return true;
        if (top_ == Top::Array) {
            if (++elements_ > 1)
                return refuse(ec, "the array holds more than one element, expected one version");
            if (kind != "a string") return type_error(ec, kind);
            capturing_ = true;
            return true;
        }
        if (!awaiting_version_) return true;
        // Cleared by the first value after the name, so later members are skipped. For
        // {"version":"1.2.3","notes":"x"}, "1.2.3" is captured and "x" finds the flag down.
        awaiting_version_ = false;
        if (kind != "a string") return type_error(ec, kind);
        capturing_ = true;
        return true;
    }

    bool capture(json::error_code& ec, json::string_view part) {
        // text_ never exceeds the limit, so the subtraction cannot wrap. With 250 bytes held, a
        // part of 6 still fits and one of 7 is refused.
        if (part.size() > kMaxVersionBytes - text_.size())
            return refuse(ec, fmt::format("the version is longer than {} bytes", kMaxVersionBytes));
        text_.append(part.data(), part.size());
        return true;
    }

    bool begin_value(json::error_code& ec, std::string_view kind) {
        // Just the first event of a string counts as a value. Without the flag, ["1.2.3"] arriving
        // as two parts would count as two elements and be refused.
        if (in_string_) return true;
        in_string_ = true;
        return version_slot_value(ec, kind);
    }

    bool number_end(json::error_code& ec) {
        // A number that came in parts was already checked at its first part; one that came whole
        // is checked here.
        const bool started = in_number_;
        in_number_ = false;
        return started || version_slot_value(ec, "a number");
    }

    bool open_container(json::error_code& ec, Top kind, std::string_view name) {
        if (top_ == Top::None) {
            top_ = kind;
        } else if (!version_slot_value(ec, name)) {
            return false;
        }
        ++depth_;
        return true;
    }

    bool close_container() {
        --depth_;
        return true;
    }

    Top top_ = Top::None;
    int depth_ = 0;
    std::size_t elements_ = 0;
    bool awaiting_version_ = false;
    bool capturing_ = false;
    bool in_string_ = false;
    bool in_number_ = false;
    std::string key_;
    std::string text_;
    std::optional<std::string> version_;
};

// The four characters JSON allows around a value; std::isspace would accept others, such as a form
// feed.
bool is_json_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

struct ReleaseManifestReader::Parser {
    Parser() : json(json::parse_options{}) {}

    json::basic_parser<ManifestHandler> json;
    json::error_code error;
    std::optional<std::string> trailing;  // what follows the document, when it is not white space
};

ReleaseManifestReader::ReleaseManifestReader() : parser_(std::make_unique<Parser>()) {}
// Defined here because destroying the parser needs the complete Parser type.
ReleaseManifestReader::~ReleaseManifestReader() = default;

bool ReleaseManifestReader::feed(std::string_view bytes) {
    Parser& p = *parser_;
    if (p.error || p.trailing) return false;
    if (!p.json.done()) {
        // The first argument says that more input may follow, so a document that stops midway is
        // no error yet. When the document ends inside this piece, the count returned is short and
        // the rest is checked below.
        const std::size_t used = p.json.write_some(true, bytes.data(), bytes.size(), p.error);
        if (p.error) return false;
        bytes.remove_prefix(used);
    }
    for (const char c : bytes) {
        if (!is_json_white_space(c)) {
            p.trailing = "trailing characters after the JSON value";
            return false;
        }
    }
    return true;
}

framework::Result<std::string> ReleaseManifestReader::finish() {
    Parser& p = *parser_;
    // Tells the parser that the input is over, which turns an empty or cut-off document into an
    // error.
    if (!p.error && !p.trailing && !p.json.done()) p.json.write_some(false, nullptr, 0, p.error);
    if (p.trailing) return framework::fail(*p.trailing);
    if (p.error) {
        // The handler's own wording goes first, because the error code it set is a general syntax
        // error that would hide the reason.
        if (const auto& refusal = p.json.handler().refusal) return framework::fail(*refusal);
        if (p.error == json::error::key_too_large)
            return framework::fail(fmt::format("a member name is longer than {} bytes", kMaxKeyBytes));
        return framework::fail(p.error.message());
    }
    auto version = p.json.handler().result();
    if (!version) return framework::fail("missing field `version`");
    return std::move(*version);
}

}  // namespace shell
