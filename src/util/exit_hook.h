// SPDX-License-Identifier: MIT
// What a report has gathered, written out when a library it calls ends the
// process in the middle (a driver that exits, Xlib on a lost X connection):
// the text then shows what was found by then, as printing along the way
// would have, and the process ends as it was going to.
#ifndef TARVIO_UTIL_EXIT_HOOK_H
#define TARVIO_UTIL_EXIT_HOOK_H

#include <functional>

// While an ExitHook lives, exit() first runs its function; hooks alive at
// once run innermost first. The function may use the caller's locals, as
// exit() leaves the stack where it is. The tool's reports only: the hooks
// are kept in one list, without a lock.
class ExitHook {
public:
    explicit ExitHook(std::function<void()> at_exit);
    ~ExitHook();
    ExitHook(const ExitHook &) = delete;
    ExitHook &operator=(const ExitHook &) = delete;

private:
    std::function<void()> at_exit_;
    ExitHook *outer_;
    friend void run_exit_hooks();
};

#endif
