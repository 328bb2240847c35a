// SPDX-License-Identifier: MIT
// The small shared helpers: reads kept within their bound, reads and writes
// whole across interruptions and short transfers, decimal options refused
// unless plain, a redirected descriptor given back, the exit hooks, and text
// made safe for a terminal.

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "util/decimal.h"
#include "util/exit_hook.h"
#include "util/io.h"
#include "util/redirect.h"
#include "util/text.h"

namespace {

// A memory file holding text, read from its start.
int file_of(const std::string &text)
{
    const int fd = memfd_create("util-test", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(write_all(fd, text));
    lseek(fd, 0, SEEK_SET);
    return fd;
}

TEST(ReadAll, KeepsNoMoreThanItsBound)
{
    const struct {
        size_t size, limit;
        ReadEnd end;
    } cases[] = {
        {0, 10, ReadEnd::whole},       {10, 10, ReadEnd::whole},
        {11, 10, ReadEnd::over},       {200000, 1u << 20, ReadEnd::whole},
        {200000, 100000, ReadEnd::over}, {5, 0, ReadEnd::over},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, bound " + std::to_string(c.limit));
        std::string text(c.size, 'x');
        for (size_t i = 0; i < text.size(); i++)
            text[i] = char('a' + i % 26);
        const int fd = file_of(text);
        std::string got = "left from before";
        EXPECT_EQ(read_all(fd, &got, c.limit), c.end);
        EXPECT_EQ(got, text.substr(0, c.limit));
        close(fd);
    }
    std::string got;
    EXPECT_EQ(read_all(-1, &got, 10), ReadEnd::error);
}

void on_alarm(int) {}

// A timer that interrupts the calls of this process every millisecond
// while it lives; without SA_RESTART, so that they fail with EINTR.
struct Interrupts {
    struct sigaction old;
    Interrupts()
    {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_alarm;
        sigaction(SIGALRM, &sa, &old);
        const struct itimerval every = {{0, 1000}, {0, 1000}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~Interrupts()
    {
        const struct itimerval off = {};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old, nullptr);
    }
};

// Through a pipe whose other end a slow child serves a little at a time,
// with signals arriving all along, everything arrives once and in order.
TEST(ReadAll, WholeAcrossInterruptionsAndShortTransfers)
{
    std::string text;
    for (int i = 0; i < 3000; i++)
        text += std::to_string(i) + ",";
    for (const bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "read_all" : "write_all");
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        const pid_t child = fork();
        if (child == 0) {
            // The slow side: small pieces with pauses.
            if (reading) {
                close(p[0]);
                for (size_t at = 0; at < text.size(); at += 1000) {
                    usleep(1000);
                    write_all(p[1], std::string_view(text).substr(at, 1000));
                }
                _exit(0);
            }
            close(p[1]);
            std::string got;
            char buf[700];
            for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) {
                got.append(buf, (size_t)n);
                usleep(500);
            }
            _exit(got == text ? 0 : 1);
        }
        std::string got;
        {
            Interrupts interrupts;
            if (reading) {
                close(p[1]);
                EXPECT_EQ(read_all(p[0], &got, 1u << 20), ReadEnd::whole);
            } else {
                close(p[0]);
                EXPECT_TRUE(write_all(p[1], text));
            }
        }
        close(reading ? p[0] : p[1]);
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(status, 0);
        if (reading) {
            EXPECT_EQ(got, text);
        }
    }
}

TEST(DecimalSeconds, OnlyPlainDecimalsWithinTheRange)
{
    const struct {
        const char *text;
        double seconds; // 0: refused
    } cases[] = {
        {"20", 20},    {"0.5", 0.5},  {"3600", 3600}, {"2.", 2},      {".75", 0.75},
        {"007", 7},    {"", 0},       {"0.4", 0},     {"3600.01", 0}, {"-1", 0},
        {"+1", 0},     {"1e2", 0},    {"0x10", 0},    {" 1", 0},      {"1 ", 0},
        {"1,5", 0},    {"1.2.3", 0},  {".", 0},       {"inf", 0},     {"nan", 0},
    };
    for (const auto &c : cases) {
        double got = -1;
        EXPECT_EQ(decimal_seconds(c.text, 0.5, 3600, &got), c.seconds != 0) << c.text;
        EXPECT_EQ(got, c.seconds != 0 ? c.seconds : -1) << c.text;
    }
    double got = -1;
    EXPECT_FALSE(decimal_seconds(nullptr, 0.5, 3600, &got));
}

TEST(ParseDecimal, DigitsThatFit)
{
    size_t used = 0;
    EXPECT_EQ(parse_decimal("18446744073709551615\n", &used), UINT64_MAX);
    EXPECT_EQ(used, 20u);
    EXPECT_EQ(parse_decimal("18446744073709551616", &used), std::nullopt);
    EXPECT_EQ(parse_decimal("-1", &used), std::nullopt);
    EXPECT_EQ(parse_decimal("", &used), std::nullopt);
}

// Each byte that is no UTF-8 and each code point a terminal acts on becomes
// one '?'; valid, printable text stays byte for byte.
TEST(TerminalText, ControlsAndInvalidBytesBecomeQuestionMarks)
{
    using namespace std::string_literals;
    const struct {
        const char *what;
        std::string in, out;
    } cases[] = {
        {"plain ASCII", "radeonsi ~!", "radeonsi ~!"},
        {"C0 controls", "a\x1b[2Jb\r\n\t\x07"s + '\0' + "c", "a?[2Jb?????c"},
        {"DEL", "x\x7fy", "x?y"},
        {"C1 raw (CSI), first and last", "\x9b" "31m\x80\x9f", "?31m??"},
        {"C1 encoded", "\xc2\x9b" "31m\xc2\x80\xc2\x9f", "?31m??"},
        {"bidi overrides and isolates", "\xe2\x80\xaetxt\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9",
         "?txt???"},
        {"marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "???"},
        {"lone continuation byte", "a\xbfz", "a?z"},
        {"truncated sequences", "\xe2\x82z\xf0\x9f\x8e", "??z???"},
        {"overlong forms", "\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf", "?????????"},
        {"surrogates", "\xed\xa0\x80\xed\xbf\xbf", "??????"},
        {"past U+10FFFF", "\xf4\x90\x80\x80\xf8\x88\x80\x80\x80", "?????????"},
        {"multi-byte text stays", "Radeon\xc2\xae caf\xc3\xa9 \xe6\x98\xbe\xe5\x8d\xa1 "
                                  "\xf0\x9f\x8e\xa5 \xc2\xa0\xc2\xa1 \xe2\x80\x8d\xef\xbf\xbd "
                                  "\xf4\x8f\xbf\xbf",
         "Radeon\xc2\xae caf\xc3\xa9 \xe6\x98\xbe\xe5\x8d\xa1 \xf0\x9f\x8e\xa5 \xc2\xa0\xc2\xa1 "
         "\xe2\x80\x8d\xef\xbf\xbd \xf4\x8f\xbf\xbf"},
        {"next to the bidi range", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"empty", "", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(terminal_text(c.in), c.out) << c.what;
    // Text of several lines keeps its line feeds and tabs, nothing else.
    EXPECT_EQ(terminal_text("a\tb\nc\r\x1b\xc2\x9b", "\n\t"), "a\tb\nc???");
    // Another replacement, for the metrics.
    EXPECT_EQ(terminal_text("a\x1b\xff" "b\n", "\n", "\xef\xbf\xbd"),
              "a\xef\xbf\xbd\xef\xbf\xbd" "b\n");
}

// What is written to the descriptor goes to the target until end(), then
// where it went before; the original is kept close-on-exec, above 2.
TEST(Redirect, TheDescriptorComesBack)
{
    const int before = memfd_create("before", MFD_CLOEXEC);
    const int target = memfd_create("target", MFD_CLOEXEC);
    const int fd = fcntl(before, F_DUPFD_CLOEXEC, 3);
    Redirect r;
    ASSERT_TRUE(r.begin(fd, target));
    EXPECT_FALSE(r.begin(fd, target));
    EXPECT_GT(r.saved(), 2);
    EXPECT_EQ(fcntl(r.saved(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ASSERT_TRUE(write_all(fd, "during"));
    r.end();
    EXPECT_FALSE(r.active());
    ASSERT_TRUE(write_all(fd, "after"));
    std::string got;
    for (const auto &f : {std::make_pair(target, "during"), std::make_pair(before, "after")}) {
        lseek(f.first, 0, SEEK_SET);
        read_all(f.first, &got, 100);
        EXPECT_EQ(got, f.second);
    }
    close(fd);
    close(before);
    close(target);
}

// A process that exits runs the hooks alive then, innermost first, and
// none that has ended; it ends as it was going to.
TEST(ExitHook, LiveHooksRunInnermostFirst)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(p[0]);
        const int out = p[1];
        {
            const ExitHook gone([&] { write_all(out, "gone "); });
        }
        const ExitHook outer([&] { write_all(out, "outer "); });
        const ExitHook inner([&] { write_all(out, "inner "); });
        exit(3);
    }
    close(p[1]);
    std::string got;
    EXPECT_EQ(read_all(p[0], &got, 100), ReadEnd::whole);
    close(p[0]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(got, "inner outer ");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
}

} // namespace
