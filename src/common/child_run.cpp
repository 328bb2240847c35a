// SPDX-License-Identifier: MIT
#include "child_run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "stdout_shield.h"

// Both lie far beyond any real reply: the largest, a --json run's driver
// reports, is a few tens of kilobytes in four parts.
const size_t child_reply_max_bytes = 4u << 20;
const size_t child_reply_max_parts = 16;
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

// Reads a descriptor to its end, or until more than limit bytes came
// (*over then says so, and the rest stays unread).
static std::string read_bounded(int fd, size_t limit, bool *over)
{
    std::string data;
    char buf[65536];
    *over = false;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buf, (size_t)n);
        if (data.size() > limit) {
            *over = true;
            break;
        }
    }
    return data;
}

ChildOutcome run_in_child(bool isolate, const std::function<void()> &in_child,
                          const std::function<void(ChildReply &)> &fn)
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
    bool over = false;
    const std::string data = read_bounded(wire[0], child_reply_max_bytes, &over);
    // A child still writing past the bound then fails and ends.
    close(wire[0]);
    int child = 0;
    while (waitpid(pid, &child, 0) < 0 && errno == EINTR) {
    }
    out.signal = WIFSIGNALED(child) ? WTERMSIG(child) : 0;
    out.status = out.signal ? 128 + out.signal : WEXITSTATUS(child);
    if (over) {
        out.refused = "reply longer than " + std::to_string(child_reply_max_bytes) +
                      " bytes refused";
        return out;
    }
    // A child that ended before its last line simply did not finish.
    std::string refused;
    if (data.size() >= sizeof end_line - 1 &&
        data.compare(data.size() - (sizeof end_line - 1), std::string::npos, end_line) == 0) {
        out.finished = child_reply_decode(data, &out.reply, &refused);
        if (!out.finished)
            out.refused = refused;
    }
    return out;
}
