// SPDX-License-Identifier: MIT
// The tool's messages, looked up in the message catalogue of the default
// domain.
#ifndef TARVIO_MESSAGES_H
#define TARVIO_MESSAGES_H

#include <libintl.h>
#include <locale.h>

__attribute__((format_arg(1))) inline const char *tr(const char *msg)
{
    return dcgettext(NULL, msg, LC_MESSAGES);
}

#endif
