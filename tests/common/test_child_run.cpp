// SPDX-License-Identifier: MIT
// The child runner: its reply format taken apart only within its bounds, and
// every way a child can end told apart.

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "child/child_run.h"

namespace {

TEST(ChildReply, WholeRepliesComeBackByteForByte)
{
    ChildReply sent;
    sent.put("decoders", "[1,2]\n.\n");
    sent.put("va_display_failed", "");
    sent.put("vaapi", std::string("\0\x01\xff", 3));
    ChildReply got;
    std::string refused;
    ASSERT_TRUE(child_reply_decode(child_reply_encode(sent), &got, &refused)) << refused;
    EXPECT_EQ(got.parts, sent.parts);
}

TEST(ChildReply, BrokenOrUnboundedRepliesAreRefused)
{
    std::string many;
    for (size_t i = 0; i <= child_reply_max_parts; i++)
        many += "a 0\n";
    const struct {
        const char *what;
        std::string wire;
    } cases[] = {
        {"empty", ""},
        {"no last line", "a 2\nxy"},
        {"length past the end", "a 9\nxy.\n"},
        {"bytes after the last line", "a 0\n.\nmore"},
        {"name with a digit", "a1 0\n.\n"},
        {"no length", "a\n.\n"},
        {"negative length", "a -1\n.\n"},
        {"length of eleven digits", "a 00000000001\nx.\n"},
        {"endless part line", std::string(1000, 'a') + " 0\n.\n"},
        {"too many parts", many + ".\n"},
    };
    for (const auto &c : cases) {
        ChildReply got;
        std::string refused;
        EXPECT_FALSE(child_reply_decode(c.wire, &got, &refused)) << c.what;
        EXPECT_FALSE(refused.empty()) << c.what;
    }
}

TEST(ChildRun, EachEndOfTheChildIsTold)
{
    const auto nothing = [] {};
    ChildOutcome done = run_in_child(true, nothing, [](ChildReply &r) { r.put("x", "y"); });
    EXPECT_TRUE(done.finished);
    EXPECT_EQ(done.reply.parts.size(), 1u);

    ChildOutcome left = run_in_child(true, nothing, [](ChildReply &) { _exit(3); });
    EXPECT_FALSE(left.finished);
    EXPECT_EQ(left.status, 3);
    EXPECT_TRUE(left.refused.empty());

    ChildOutcome killed = run_in_child(true, nothing, [](ChildReply &) { raise(SIGKILL); });
    EXPECT_FALSE(killed.finished);
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_EQ(killed.status, 128 + SIGKILL);

    ChildOutcome flooded = run_in_child(true, nothing, [](ChildReply &r) {
        r.put("x", std::string(child_reply_max_bytes + 1, 'x'));
    });
    EXPECT_FALSE(flooded.finished);
    EXPECT_EQ(flooded.refused, "reply longer than 4194304 bytes refused");
}

double seconds_since(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9;
}

// A grandchild that keeps the reply's pipe (and not the test's output) open
// for far longer than the limit.
void hold_pipe_in_grandchild()
{
    if (fork() != 0)
        return;
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    sleep(5);
    _exit(0);
}

// A child that never ends, stops itself or leaves the pipe to a grandchild
// holds the run no longer than the limit (and the grace of a child that
// replied); one that ends before replying has failed, even with status 0.
TEST(ChildRun, HostileChildrenHoldTheRunNoLongerThanTheLimit)
{
    const double limit = 0.5;
    const struct {
        const char *what;
        std::function<void(ChildReply &)> fn;
        bool finished, timed_out;
        int status;
    } cases[] = {
        {"a grandchild holds the pipe after the reply",
         [](ChildReply &r) {
             hold_pipe_in_grandchild();
             r.put("x", "y");
         },
         true, false, 0},
        {"the child stops itself",
         [](ChildReply &) { raise(SIGSTOP); }, false, true, 128 + SIGKILL},
        {"the child loops", [](ChildReply &) { for (;;) pause(); }, false, true, 128 + SIGKILL},
        {"the child exits 0 before replying", [](ChildReply &) { _exit(0); }, false, false, 0},
        {"a grandchild holds the pipe, the child ends without a reply",
         [](ChildReply &) {
             hold_pipe_in_grandchild();
             _exit(0);
         },
         false, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        struct timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        const ChildOutcome out = run_in_child(true, [] {}, c.fn, limit);
        const double took = seconds_since(start);
        EXPECT_EQ(out.finished, c.finished);
        EXPECT_EQ(out.timed_out, c.timed_out);
        EXPECT_EQ(out.status, c.status);
        EXPECT_TRUE(out.refused.empty()) << out.refused;
        if (c.finished) {
            EXPECT_EQ(out.reply.parts.size(), 1u);
        }
        EXPECT_LT(took, limit + 1.5);
    }
}

// Not isolated, the function runs in this process and in_child does not.
TEST(ChildRun, WithoutIsolationNothingForks)
{
    const pid_t self = getpid();
    pid_t ran_in = 0;
    bool closed = false;
    ChildOutcome out = run_in_child(false, [&] { closed = true; },
                                    [&](ChildReply &) { ran_in = getpid(); });
    EXPECT_TRUE(out.finished);
    EXPECT_EQ(ran_in, self);
    EXPECT_FALSE(closed);
}

} // namespace
