// SPDX-License-Identifier: MIT
#include "common/privilege.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

bool Privilege::begin()
{
    uid_t euid;
    gid_t egid;
    if (getresuid(&ruid_, &euid, &suid_) != 0 || getresgid(&rgid_, &egid, &sgid_) != 0) {
        perror("getresuid");
        return false;
    }
    gained_ = ruid_ != euid || ruid_ != suid_ || rgid_ != egid || rgid_ != sgid_;
    if (gained_ && (setegid(rgid_) != 0 || seteuid(ruid_) != 0)) {
        perror("seteuid");
        return false;
    }
    return true;
}

void Privilege::acquire_then_drop(const std::function<bool()> &wanted,
                                  const std::function<void()> &acquire)
{
    if (!gained_)
        return;
    // Without the owner's rights the monitors try as the user and say what
    // they cannot reach.
    if (wanted() && seteuid(suid_) == 0 && setegid(sgid_) == 0)
        acquire();
    uid_t r, e, s;
    gid_t rg, eg, sg;
    if (setresgid(rgid_, rgid_, rgid_) != 0 || setresuid(ruid_, ruid_, ruid_) != 0 ||
        getresuid(&r, &e, &s) != 0 || getresgid(&rg, &eg, &sg) != 0 || r != ruid_ ||
        e != ruid_ || s != ruid_ || rg != rgid_ || eg != rgid_ || sg != rgid_) {
        fputs("Cannot give up root privileges\n", stderr);
        exit(1);
    }
    // What the owner opened stays out of the user's reach whatever
    // fs.suid_dumpable allows.
    prctl(PR_SET_DUMPABLE, 0);
}
