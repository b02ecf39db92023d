#include "framework/line_cutter.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Hands out `reads` one per call, as a pipe would return them.
std::vector<std::string> cut(const std::vector<std::string>& reads, int fail_with = 0) {
    std::size_t next = 0;
    std::vector<std::string> lines;
    auto read = [&](char* buffer, std::size_t size) -> ssize_t {
        if (next == reads.size()) {
            if (fail_with == 0) return 0;
            errno = fail_with;
            return -1;
        }
        const std::string& chunk = reads[next++];
        EXPECT_LE(chunk.size(), size);
        std::memcpy(buffer, chunk.data(), chunk.size());
        return static_cast<ssize_t>(chunk.size());
    };
    auto result = framework::cut_lines(read, [&](std::string line) { lines.push_back(std::move(line)); });
    EXPECT_EQ(result.ok(), fail_with == 0);
    return lines;
}

TEST(CutLines, EndsLinesAtLfFirstThenCr) {
    const std::string long_run(framework::kLineBufferSize, 'x');
    const struct {
        std::vector<std::string> reads;
        std::vector<std::string> lines;
    } cases[] = {
        {{"INFO: started\n"}, {"INFO: started\n"}},
        {{"a\nb\n"}, {"a\n", "b\n"}},
        {{"50%\r"}, {"50%\r"}},
        {{"10%\r20%\r"}, {"10%\r", "20%\r"}},
        // Both in one buffer: the line feed wins, the carriage return stays inside the line.
        {{"a\rb\n"}, {"a\rb\n"}},
        {{"a\rb", "c\n"}, {"a\r", "bc\n"}},
        {{"\r\n"}, {"\r\n"}},
        {{"par", "tial\n"}, {"partial\n"}},
        {{"last line"}, {"last line"}},
        {{"one\nlast"}, {"one\n", "last"}},
        {{long_run, long_run, "\n"}, {long_run + long_run + "\n"}},
        {{long_run}, {long_run}},
        {{"\xff\xfe bad \xc3\n"}, {"\xff\xfe bad \xc3\n"}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(cut(c.reads), c.lines) << testing::PrintToString(c.reads);
}

TEST(CutLines, AFailedReadGivesTheLineBegunThenTheError) {
    EXPECT_EQ(cut({"begun"}, EIO), std::vector<std::string>{"begun"});
    std::string error;
    auto result = framework::cut_lines(
        [](char*, std::size_t) -> ssize_t {
            errno = EIO;
            return -1;
        },
        [](std::string) {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Input/output error (os error 5)");
}

}  // namespace
