// SPDX-License-Identifier: MIT
// Who this process is and which groups it holds, by the account and group
// databases, for the render node's permissions.
#ifndef TARVIO_DIAGNOSE_ACCOUNTS_H
#define TARVIO_DIAGNOSE_ACCOUNTS_H

#include <sys/types.h>

#include <string>

// The names of a user and a group; the number where the database has none.
std::string user_name(uid_t uid);
std::string group_name(gid_t gid);

// Whether this process holds gid now.
bool in_group_now(gid_t gid);

// Whether the group database gives the user gid at the next login; false
// when the user is not in the password database.
bool in_group_at_login(uid_t uid, gid_t gid);

#endif
