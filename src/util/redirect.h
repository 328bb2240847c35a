// SPDX-License-Identifier: MIT
// A descriptor of the process (standard output, say) pointed somewhere else
// for a while, and back again.
#ifndef TARVIO_UTIL_REDIRECT_H
#define TARVIO_UTIL_REDIRECT_H

class Redirect {
public:
    // Keeps what fd refers to on a private close-on-exec descriptor and
    // points fd at target. False (nothing changed) when either cannot be
    // done. Buffered streams writing to fd are the caller's to flush first.
    bool begin(int fd, int target);
    // fd refers to what it did before begin() again.
    void end();
    bool active() const { return saved_ >= 0; }
    // The private descriptor of the original, -1 when none is kept.
    int saved() const { return saved_; }

private:
    int fd_ = -1;
    int saved_ = -1;
};

#endif
