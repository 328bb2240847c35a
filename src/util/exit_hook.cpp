// SPDX-License-Identifier: MIT
#include "util/exit_hook.h"

#include <stdlib.h>

#include <utility>

static ExitHook *innermost = nullptr;

void run_exit_hooks()
{
    // Each hook is taken off before it runs, so that one that ends the
    // process again does not run twice.
    while (ExitHook *h = innermost) {
        innermost = h->outer_;
        h->at_exit_();
    }
}

ExitHook::ExitHook(std::function<void()> at_exit) : at_exit_(std::move(at_exit)), outer_(innermost)
{
    static const bool registered = atexit(run_exit_hooks) == 0;
    (void)registered;
    innermost = this;
}

ExitHook::~ExitHook()
{
    innermost = outer_;
}
