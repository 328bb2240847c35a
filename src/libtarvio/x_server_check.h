// SPDX-License-Identifier: MIT
// Whether an X server lets this process in, asked without a word on its
// standard error. libxcb, and so Xlib, writes a refusing server's reason
// text there, escape sequences and all, and waits for ever on a server that
// never answers; a library inside another program must do neither.
#ifndef TARVIO_X_SERVER_CHECK_H
#define TARVIO_X_SERVER_CHECK_H

// True when the server of display (in DISPLAY's form) accepts a connection
// setup from this process: the server on this machine's socket of that
// number, reached and offered the cookie as libxcb would. False for a
// display on another host, a refusal, or no answer within timeout_ms.
// Prints nothing; its descriptor is close-on-exec and closed on return.
bool x_server_lets_in(const char *display, int timeout_ms);

#endif
