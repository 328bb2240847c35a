// SPDX-License-Identifier: MIT
// Runs a function in a child process and brings back what it hands over,
// as named byte strings, and how it ended. The parent may hold descriptors
// opened with the owner's rights while the child runs drivers the user
// chooses, so the reply is read in a flat, bounded format: nothing a child
// sends can make the parent read, keep or parse without limit.
#ifndef TARVIO_CHILD_RUN_H
#define TARVIO_CHILD_RUN_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ChildReply {
    std::vector<std::pair<std::string, std::string>> parts;
    void put(const std::string &name, std::string bytes)
    {
        parts.emplace_back(name, std::move(bytes));
    }
};

struct ChildOutcome {
    // The function returned and its reply came back whole and within bounds.
    bool finished = false;
    // No whole reply had come when the limit passed: the child was killed.
    bool timed_out = false;
    // Otherwise: the status the child ended with (128 + the signal when a
    // signal ended it), the signal or 0, and why a reply was refused ("" when
    // none was).
    int status = 0;
    int signal = 0;
    std::string refused;
    ChildReply reply;
};

// The bounds of a reply: bytes in all, parts, and characters of a name.
extern const size_t child_reply_max_bytes;
extern const size_t child_reply_max_parts;

// The tool's limit for a whole child run, in seconds, and the time a child
// that has replied gets beyond it to end.
extern const double child_run_default_limit;
extern const double child_run_grace;

// With isolate, fn runs in a child process that first calls in_child (to
// close what it must not keep); when no child can be had, both run in this
// process; without isolate, fn alone runs here. Standard output and error
// are flushed before the fork, and the child's own before it replies.
//
// The child run takes at most limit_s seconds: the reply is read until it
// is whole (a grandchild may keep the pipe open after that), and the child
// is awaited until the limit (with child_run_grace more once it replied);
// then it is killed and reaped. The child stays in this process group, so
// that an interrupt from the terminal reaches it too.
ChildOutcome run_in_child(bool isolate, const std::function<void()> &in_child,
                          const std::function<void(ChildReply &)> &fn,
                          double limit_s = child_run_default_limit);

// The reply's wire format, for tests: encode, and decode a whole reply
// (false, with the reason, for one that breaks the format or the bounds).
std::string child_reply_encode(const ChildReply &reply);
bool child_reply_decode(const std::string &wire, ChildReply *reply, std::string *refused);

#endif
