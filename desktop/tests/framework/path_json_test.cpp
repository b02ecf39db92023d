#include "path_json.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

namespace {

TEST(PathJson, KeepsUtf8AndEscapesEveryOtherByteAsALoneSurrogate) {
    const struct {
        std::string path;
        std::string json;
    } cases[] = {
        {"/m/plain.wav", R"("/m/plain.wav")"},
        {"/m/caf\xC3\xA9 \"1\"\\.wav", R"("/m/café \"1\"\\.wav")"},
        {"/m/caf\xE9.wav", R"("/m/caf\udce9.wav")"},
        // A surrogate written as UTF-8 is not UTF-8 either, so the escapes stay one to one with bytes.
        {"/m/\xED\xB3\xA9", R"("/m/\udced\udcb3\udca9")"},
        {"/m/\xC3", R"("/m/\udcc3")"},
    };
    for (const auto& c : cases) EXPECT_EQ(framework::detail::path_json(c.path), c.json) << c.path;
    EXPECT_EQ(framework::detail::paths_json({"/a", "/b\xFF"}), R"(["/a","/b\udcff"])");
}

TEST(PathJson, NoStrictParserTakesAnEscapedNameBack) {
    boost::system::error_code error;
    boost::json::parse(framework::detail::paths_json({"/m/caf\xE9.wav"}), error);
    EXPECT_TRUE(error);
    EXPECT_FALSE(
        boost::json::parse(framework::detail::paths_json({"/m/caf\xC3\xA9.wav"})).as_array().empty());
}

}  // namespace
