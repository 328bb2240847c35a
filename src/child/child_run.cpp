// SPDX-License-Identifier: MIT
#include "child/child_run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "util/io.h"

// Both lie far beyond any real reply: the largest, a --json run's driver
// reports, is a few tens of kilobytes in four parts.
const size_t child_reply_max_bytes = 4u << 20;
const size_t child_reply_max_parts = 16;
// Far beyond the few seconds the driver reports take on a slow machine.
const double child_run_default_limit = 20;
const double child_run_grace = 2;
static const size_t max_name = 32;
static const char end_line[] = ".\n";

// Each part is a line "NAME LENGTH\n" and LENGTH bytes; a line ".\n" ends
// the reply, so that a child cut short is told from one that finished.
std::string child_reply_encode(const ChildReply &reply)
{
    std::string wire;
    for (const auto &p : reply.parts) {
        wire += p.first + " " + std::to_string(p.second.size()) + "\n";
        wire += p.second;
    }
    return wire + end_line;
}

static bool name_ok(const std::string &name)
{
    if (name.empty() || name.size() > max_name)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || c == '_'))
            return false;
    return true;
}

bool child_reply_decode(const std::string &wire, ChildReply *reply, std::string *refused)
{
    size_t at = 0;
    reply->parts.clear();
    for (;;) {
        const size_t nl = wire.find('\n', at);
        if (nl == std::string::npos || nl - at > max_name + 21) {
            *refused = "reply ended before its last line";
            return false;
        }
        const std::string line = wire.substr(at, nl - at);
        at = nl + 1;
        if (line == ".") {
            if (at != wire.size()) {
                *refused = "reply with bytes after its last line refused";
                return false;
            }
            return true;
        }
        const size_t blank = line.find(' ');
        const std::string name = line.substr(0, blank);
        const std::string digits = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (!name_ok(name) || digits.empty() || digits.size() > 10 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            *refused = "reply with a malformed part line refused";
            return false;
        }
        const unsigned long long length = strtoull(digits.c_str(), nullptr, 10);
        if (length > wire.size() - at) {
            *refused = "reply ended inside a part";
            return false;
        }
        if (reply->parts.size() >= child_reply_max_parts) {
            *refused = "reply of more than " + std::to_string(child_reply_max_parts) +
                       " parts refused";
            return false;
        }
        reply->put(name, wire.substr(at, (size_t)length));
        at += (size_t)length;
    }
}

// Whether data ends with the line that ends a reply.
static bool ends_reply(const std::string &data)
{
    const size_t n = sizeof end_line - 1;
    return data.size() >= n && data.compare(data.size() - n, std::string::npos, end_line) == 0;
}

static double monotonic_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Milliseconds from now until the moment, rounded up, and 0 once it passed.
static int ms_until(double moment)
{
    const double left = moment - monotonic_s();
    return left <= 0 ? 0 : left >= 1e6 ? 1000000000 : (int)(left * 1000) + 1;
}

// Waits for pid to end until the moment: true with its status in *status,
// false when it still runs then. A stopped child counts as running.
static bool reap_until(pid_t pid, int *status, double moment)
{
    // A child that replied usually ends at once: short sleeps first.
    long step_us = 1000;
    for (;;) {
        const pid_t got = waitpid(pid, status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR))
            return true;
        const int left = ms_until(moment);
        if (left == 0)
            return false;
        const long sleep_us = std::min<long>(step_us, (long)left * 1000);
        usleep((useconds_t)sleep_us);
        step_us = std::min<long>(step_us * 2, 50000);
    }
}

ChildOutcome run_in_child(bool isolate, const std::function<void()> &in_child,
                          const std::function<void(ChildReply &)> &fn, double limit_s)
{
    ChildOutcome out;
    int wire[2] = {-1, -1};
    pid_t pid = -1;
    if (isolate) {
        fflush(stdout);
        fflush(stderr);
        // An ignored SIGCHLD, inherited from whoever started the tool, would
        // take the child's status away.
        signal(SIGCHLD, SIG_DFL);
        if (pipe2(wire, O_CLOEXEC) == 0) {
            pid = fork();
            if (pid < 0) {
                close(wire[0]);
                close(wire[1]);
            }
        }
    }
    if (pid < 0) {
        // With no child to be had, still without what the child would close.
        if (isolate)
            in_child();
        fn(out.reply);
        out.finished = true;
        return out;
    }
    if (pid == 0) {
        close(wire[0]);
        in_child();
        ChildReply mine;
        fn(mine);
        fflush(stdout);
        fflush(stderr);
        exit(write_all(wire[1], child_reply_encode(mine)) ? 0 : 1);
    }
    close(wire[1]);
    const double deadline = monotonic_s() + limit_s;
    std::string data, refused;
    bool over = false, whole = false;
    // Read until the reply is whole: a grandchild that inherited the pipe
    // may hold it open long after the child is gone.
    for (;;) {
        struct pollfd ready = {wire[0], POLLIN, 0};
        const int waiting = ms_until(deadline);
        const int rc = waiting > 0 ? poll(&ready, 1, waiting) : 0;
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0) {
            out.timed_out = rc == 0;
            break;
        }
        if (read_some(wire[0], &data, 65536) <= 0)
            break;
        if (data.size() > child_reply_max_bytes) {
            over = true;
            break;
        }
        if (ends_reply(data) && child_reply_decode(data, &out.reply, &refused)) {
            whole = true;
            break;
        }
    }
    // A child still writing past the bound then fails and ends.
    close(wire[0]);
    int child = 0;
    if (!reap_until(pid, &child, deadline + (whole ? child_run_grace : 0))) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &child, 0) < 0 && errno == EINTR) {
        }
        out.timed_out = !whole && !over;
    }
    out.signal = WIFSIGNALED(child) ? WTERMSIG(child) : 0;
    out.status = out.signal ? 128 + out.signal : WEXITSTATUS(child);
    if (over) {
        out.refused = "reply longer than " + std::to_string(child_reply_max_bytes) +
                      " bytes refused";
        return out;
    }
    out.finished = whole;
    // A child that ended before its last line simply did not finish; one
    // whose last line came with a reply that breaks the format is refused.
    if (!whole && !out.timed_out && ends_reply(data) &&
        !child_reply_decode(data, &out.reply, &out.refused))
        out.reply.parts.clear();
    return out;
}
