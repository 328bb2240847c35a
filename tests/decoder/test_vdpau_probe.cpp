// SPDX-License-Identifier: MIT
// The VDPAU question against an X server that lets the process in and then
// answers nothing more: the question returns within its limit, and while
// the connection it gave up on still waits, the next ones fail at once.
#include <gtest/gtest.h>

#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libtarvio/vdpau_probe.h"

namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// An X server inside the test on the abstract socket of a free display
// number (libxcb, and the library's own check, try that name first). It
// lets the first connection in (status Success and nothing more) and keeps
// every later one open without a word, until release(); from then on it
// closes each connection as it comes.
class StallingServer {
public:
    StallingServer()
    {
        for (int n = 700 + getpid() % 200 * 10, end = n + 10; n < end && listen_ < 0; n++) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a = {};
            a.sun_family = AF_UNIX;
            const int len = snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "/tmp/.X11-unix/X%d", n);
            const socklen_t size = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + len);
            if (bind(fd, reinterpret_cast<sockaddr *>(&a), size) == 0 && listen(fd, 8) == 0) {
                listen_ = fd;
                number_ = n;
            } else {
                close(fd);
            }
        }
        if (listen_ >= 0)
            thread_ = std::thread([this] { serve(); });
    }
    ~StallingServer()
    {
        release();
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listen_ >= 0)
            close(listen_);
    }
    bool ok() const { return listen_ >= 0; }
    std::string display() const { return ":" + std::to_string(number_); }
    int connections() const { return connections_; }
    // Closes the connections kept waiting.
    void release()
    {
        std::lock_guard<std::mutex> g(m_);
        released_ = true;
        for (int fd : held_)
            close(fd);
        held_.clear();
    }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p = {listen_, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            if (connections_++ == 0) {
                let_in(fd);
                close(fd);
                continue;
            }
            std::lock_guard<std::mutex> g(m_);
            if (released_)
                close(fd);
            else
                held_.push_back(fd);
        }
    }
    // Reads the connection setup and answers it with Success.
    static void let_in(int fd)
    {
        unsigned char head[12];
        if (recv(fd, head, sizeof head, MSG_WAITALL) != (ssize_t)sizeof head)
            return;
        const bool little = head[0] == 'l';
        auto field = [&](int at) {
            return little ? head[at] | head[at + 1] << 8 : head[at] << 8 | head[at + 1];
        };
        size_t rest = ((size_t)field(6) + 3) / 4 * 4 + ((size_t)field(8) + 3) / 4 * 4;
        std::vector<unsigned char> auth(rest + 1);
        if (rest && recv(fd, auth.data(), rest, MSG_WAITALL) != (ssize_t)rest)
            return;
        // Status, unused, protocol 11.0, no more data; in the client's order.
        const unsigned char ok[8] = {1, 0, (unsigned char)(little ? 11 : 0),
                                     (unsigned char)(little ? 0 : 11), 0, 0, 0, 0};
        send(fd, ok, sizeof ok, MSG_NOSIGNAL);
    }

    int listen_ = -1;
    int number_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex m_;
    bool released_ = false;
    std::vector<int> held_;
};

TEST(VdpauProbe, XServerThatStopsAnsweringCostsOnlyTheLimit)
{
    StallingServer x;
    ASSERT_TRUE(x.ok()) << "no free abstract X socket";

    auto start = steady_clock::now();
    VdpauProbe v = vdpau_probe(x.display().c_str(), true);
    EXPECT_LT(steady_clock::now() - start, seconds(15));
    EXPECT_TRUE(v.lets_in);
    EXPECT_TRUE(v.timed_out);
    EXPECT_FALSE(v.opened);
    EXPECT_NE(v.create, VDP_STATUS_OK);
    EXPECT_TRUE(v.decodes.empty());
    // The check's connection, then Xlib's, which waits still.
    EXPECT_EQ(x.connections(), 2);

    // While it waits, another question fails at once and leaves the server
    // alone.
    start = steady_clock::now();
    v = vdpau_probe(x.display().c_str(), false);
    EXPECT_LT(steady_clock::now() - start, seconds(1));
    EXPECT_TRUE(v.timed_out);
    EXPECT_FALSE(v.opened);
    EXPECT_EQ(x.connections(), 2);

    // Once the server lets that connection go, questions reach it again: it
    // now closes each at once, which is no answer but no wait either.
    x.release();
    const auto until = steady_clock::now() + seconds(10);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        v = vdpau_probe(x.display().c_str(), false);
    } while (v.timed_out && steady_clock::now() < until);
    EXPECT_FALSE(v.timed_out);
    EXPECT_FALSE(v.lets_in);
    EXPECT_GT(x.connections(), 2);
}

} // namespace
