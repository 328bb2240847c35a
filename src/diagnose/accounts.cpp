// SPDX-License-Identifier: MIT
#include "diagnose/accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

// Turns ids into names and tests group membership in two ways: by the credentials the process
// holds now, and by the databases, which can differ until the next login.
std::string user_name(uid_t uid)
{
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

std::string group_name(gid_t gid)
{
    struct group gr, *found = nullptr;
    char buf[4096];
    if (getgrgid_r(gid, &gr, buf, sizeof buf, &found) == 0 && found)
        return found->gr_name;
    return std::to_string(gid);
}

bool in_group_now(gid_t gid)
{
    // getgroups may leave out the effective group, so it is tested on its own.
    if (getegid() == gid)
        return true;
    int n = getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups((size_t)n);
    n = getgroups(n, groups.data());
    return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

bool in_group_at_login(uid_t uid, gid_t gid)
{
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || !found)
        return false;
    int n = 64;
    std::vector<gid_t> groups;
    for (int tries = 0; tries < 4; tries++) {
        groups.resize((size_t)n);
        int want = n;
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &want) >= 0) {
            groups.resize((size_t)want);
            return std::find(groups.begin(), groups.end(), gid) != groups.end();
        }
        // For a user in 100 groups the first try with 64 fails and sets want to 100, and the
        // second fits. Where want did not grow, n doubles.
        n = want > n ? want : n * 2;
    }
    return false;
}
