// Tests of the test support's own machinery where a mistake would hide
// failures elsewhere: the capture of standard output and error, the
// streams built for the unit tests, and which command runs the tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support.h"

namespace {

// The identity of the file behind descriptor |fd|.
std::pair<dev_t, ino_t> file_of(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return {0, 0};
    return {st.st_dev, st.st_ino};
}

TEST(Capture, TakesStdioAndDescriptorWritesToEachStream)
{
    const support::Output o = support::capture([] {
        std::printf("out %d", 1);
        std::fputs("err 1\n", stderr);
        (void)(write(STDOUT_FILENO, "\nout 2\n", 7) == 7);
        (void)(write(STDERR_FILENO, "err 2\n", 6) == 6);
        std::printf("out 3, unflushed");
    });
    // Text that stdio still holds (no newline ends it) reaches the file
    // when the capture flushes at its end, after the direct write.
    EXPECT_EQ(o.out, "\nout 2\nout 1out 3, unflushed");
    EXPECT_EQ(o.err, "err 1\nerr 2\n");
}

TEST(Capture, ReturnsTheBodysValue)
{
    const auto r = support::capture([] {
        std::puts("printed");
        return 42;
    });
    EXPECT_EQ(r.value, 42);
    EXPECT_EQ(r.out, "printed\n");
    EXPECT_EQ(r.err, "");
}

// More than a pipe holds, which a capture through a pipe read only at the
// end would block on.
TEST(Capture, HoldsLargeOutput)
{
    const std::string line(999, 'x');
    const support::Output o = support::capture([&] {
        for (int i = 0; i < 2000; ++i)
            std::printf("%s\n", line.c_str());
    });
    EXPECT_EQ(o.out.size(), 2000u * 1000u);
    EXPECT_EQ(o.out.substr(0, 1000), line + "\n");
}

// Both descriptors are the same files again afterwards, also when the body
// throws, and a second capture sees nothing of the first.
TEST(Capture, RestoresTheDescriptors)
{
    const auto out_before = file_of(STDOUT_FILENO);
    const auto err_before = file_of(STDERR_FILENO);
    EXPECT_THROW(support::capture([] {
                     std::printf("lost");
                     throw std::runtime_error("thrown inside");
                 }),
                 std::runtime_error);
    EXPECT_EQ(file_of(STDOUT_FILENO), out_before);
    EXPECT_EQ(file_of(STDERR_FILENO), err_before);

    const support::Output first = support::capture([] { std::printf("first"); });
    const support::Output second = support::capture([] { std::printf("second"); });
    EXPECT_EQ(first.out, "first");
    EXPECT_EQ(second.out, "second");
    EXPECT_EQ(file_of(STDOUT_FILENO), out_before);
    EXPECT_EQ(file_of(STDERR_FILENO), err_before);
}

TEST(StreamOf, HoldsExactlyTheBytes)
{
    const support::Bytes bytes = {1, 2, 3, 250};
    const StreamPtr s = support::stream_of(bytes);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->uncompressed_size, 4);
    EXPECT_EQ(s->compressed_size, 0);
    EXPECT_EQ(s->compressed_data, nullptr);
    const auto span = s->bytes();
    EXPECT_EQ(support::Bytes(span.begin(), span.end()), bytes);
    EXPECT_TRUE(support::stream_of({})->bytes().empty());
}

// Sets TOLVAN_TEST_COMMAND to |value|, or removes it for a null.
void set_test_command(const char* value)
{
#ifdef _WIN32
    _putenv_s("TOLVAN_TEST_COMMAND", value == nullptr ? "" : value);
#else
    if (value == nullptr)
        unsetenv("TOLVAN_TEST_COMMAND");
    else
        setenv("TOLVAN_TEST_COMMAND", value, 1);
#endif
}

// TOLVAN_TEST_COMMAND: its last word is the tool under test, the words
// before it what runs it; unset or blank, the native tool runs alone. The
// words are split at spaces outside double quotes (support.h).
TEST(ToolCommand, FollowsTheEnvironment)
{
    struct Case {
        const char* command; // null: unset
        std::vector<std::string> words;
        bool other;
    };
    set_test_command(nullptr);
    const std::string native = support::tool_path();
    const Case cases[] = {
        {nullptr, {native}, false},
        {"", {native}, false},
        {"  ", {native}, false},
        {"/usr/bin/node /abs/tolvan2png.js", {"/usr/bin/node", "/abs/tolvan2png.js"}, true},
        {" /opt/tool  ", {"/opt/tool"}, true},
        // A checkout whose path holds a space, quoted as scripts/web does.
        {R"("/usr/bin/node" "/work/space test/build-web/tolvan2png.js")",
         {"/usr/bin/node", "/work/space test/build-web/tolvan2png.js"},
         true},
        // Any byte of a path survives: quotes and backslashes escaped
        // inside the quotes, a backslash outside them kept as it is.
        {R"("/a \"b\" \\c" C:\d\e)", {R"(/a "b" \c)", R"(C:\d\e)"}, true},
        // Quoted parts join the unquoted ones of the same word; an empty
        // pair of quotes is an empty word.
        {R"(x"y z"w "" /t)", {"xy zw", "", "/t"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command == nullptr ? "unset" : c.command);
        set_test_command(c.command);
        EXPECT_EQ(support::tool_command(), c.words);
        EXPECT_EQ(support::tool_path(), c.words.back());
        EXPECT_EQ(support::other_command(), c.other);
        EXPECT_EQ(support::wrapped(), c.other || std::getenv("TOLVAN_TEST_WRAPPER") != nullptr);
    }
    set_test_command(nullptr);
}

} // namespace
