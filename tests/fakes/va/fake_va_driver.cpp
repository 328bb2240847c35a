// SPDX-License-Identifier: MIT
// A VA-API driver that answers from a description instead of hardware.
//
// The real libva loads it as fake_drv_video.so when LIBVA_DRIVER_NAME=fake
// and LIBVA_DRIVERS_PATH names the directory that holds it. The description
// is the file named by FAKE_VA_DESC (without that variable: a driver with
// no profiles). An unreadable file or a bad line makes initialisation fail
// with VA_STATUS_ERROR_OPERATION_FAILED and a message on standard error.
//
// Description format: one directive a line; blank lines and lines starting
// with '#' are ignored. Words are separated by blanks.
//
//   vendor TEXT          the vendor string (the rest of the line). "{drm}" in
//                        it becomes the path of the DRM node libva handed to
//                        the driver, or "none". Default "fake VA driver".
//   profile P [E ...]    one entry of the profile list, in list order, with the
//                        entrypoints the driver answers for it (none: count 0).
//                        P: a VAProfile name without "VAProfile" (None,
//                        H264Main, HEVCMain10, ...) or its number.
//                        E: a VAEntrypoint name without "VAEntrypoint" (VLD,
//                        EncSlice, VideoProc, ...) or its number.
//   surface P T=V ...    the surface attributes a configuration of profile P
//                        answers, in order. T: a VASurfaceAttribType name
//                        without "VASurfaceAttrib" (MinWidth, MaxWidth,
//                        MinHeight, MaxHeight, PixelFormat, ...) or its
//                        number; V: an integer (decimal or 0x hex). T=V*N
//                        repeats the attribute N times. A profile without a
//                        surface line has no attributes.
//   need P N             when the caller's attribute array is too short, the
//                        count the driver asks for (default: the real count).
//                        Less than the real count makes the retry fail again.
//   overcount P N        a successful attribute query for P writes its
//                        attributes but reports N more than it wrote, beyond
//                        the room the caller gave: a driver whose count
//                        cannot be trusted.
//   max_profiles N       what vaMaxNumProfiles says (default: the number of
//                        profile lines, at least 1). The driver never writes more entries
//                        than it said but reports the full count, like a
//                        driver that lists more profiles than it announced.
//   max_entrypoints N    the same for entrypoints (default: the longest
//                        entrypoint list, at least 1).
//   image_formats N      what vaMaxNumImageFormats says (default 4). libva
//                        refuses a driver that announces 0 while it
//                        initialises, so a count of 0 or less is announced
//                        as 1 then and takes effect from the first profile
//                        query on, like a driver that loses its formats.
//   fail CALL STATUS [P [E]]
//                        CALL answers the VAStatus number STATUS instead of
//                        its normal answer; with P only for that profile,
//                        with E too only for that entrypoint (CreateConfig:
//                        a driver that advertises an entrypoint it cannot
//                        configure).
//                        CALL: Initialize, QueryConfigProfiles,
//                        QueryConfigEntrypoints, CreateConfig,
//                        QuerySurfaceAttributes, PutSurface.
//   fail_nth N           the Nth call of those six (counted from 1 over all
//                        of them, since the driver was loaded) answers
//                        VA_STATUS_ERROR_OPERATION_FAILED; a loop over N
//                        fails each call in turn.
//   reenter F            the profile query first asks the decoder library
//                        loaded in the same process about codec family F
//                        (vdp_Iter_decoderInfo), like a driver that calls
//                        back into its caller, and logs "Reenter F -> N"
//                        (N: the answer, -1 when the library is not there).
//   rtformat P VALUE     what vaGetConfigAttributes answers for the
//                        VAConfigAttribRTFormat of P (a VA_RT_FORMAT_* mask;
//                        default: not supported).
//   attrib P E T=V ...   what vaGetConfigAttributes answers for the
//                        attributes of (P, E). T: a VAConfigAttribType name
//                        without "VAConfigAttrib" (RTFormat, RateControl,
//                        MaxPictureWidth, MaxPictureHeight) or its number; V
//                        an integer. An RTFormat here comes before the
//                        profile's rtformat line; attributes named nowhere
//                        are not supported.
//   node PATH            the directives up to the next "node" line apply only
//                        when libva handed the driver the DRM node PATH
//                        ("{drm}" below); "node *" ends such a section. So
//                        one description answers per render node.
//   reenter_devices [encoders]
//                        the profile query first asks the decoder library's
//                        per-device interface about every device
//                        (tarvio_decoders), and logs "ReenterDevices -> CODE
//                        COUNT" (CODE -1000 when the library is not there);
//                        with "encoders", its encoding question
//                        (tarvio_encoders), logged as "ReenterEncoders".
//   pipe_reply DEPTH LENGTH
//                        when initialised, write into every write-only pipe
//                        above descriptor 2 a whole reply whose part
//                        "facts" is [[...["xx..x"]...]] with DEPTH
//                        brackets around a text of LENGTH letters, and end
//                        the process with status 0: a driver
//                        answering in place of the tool's own reports
//                        through the pipe they come back by.
//   stop                 when initialised, stop the process (SIGSTOP): a
//                        driver that never answers and never ends.
//   grandchild [PATH]    when initialised, fork a grandchild that keeps every
//                        descriptor open and sleeps 60 seconds, then carry on
//                        normally: a driver whose helper holds the pipes of
//                        its caller. With PATH, the grandchild's process id
//                        is appended to it as a line, so a test can end it.
//   exit N               when initialised, end the process with status N
//                        (exit(), so atexit handlers run).
//   pipe_reply_file PATH the same, with the contents of the file PATH as
//                        the part "facts".
//   hold SAY WAIT        the profile query first writes a line to the FIFO
//                        SAY, whose reader must be open already, then waits
//                        until its writer writes to the FIFO WAIT or closes
//                        it (at most 30 seconds): a test knows that a call
//                        into the driver is under way and decides when it
//                        ends; logs "Held", or "Hold: WHY" when the
//                        handshake fails and the query goes on at once.
//   fds PATH             when initialised, append one line per descriptor the
//                        process holds open to PATH: "FD FLAGS TARGET", FLAGS
//                        the octal "flags:" of /proc/self/fdinfo/FD.
//   log PATH             append one line per driver call to PATH:
//                          Initialize
//                          QueryConfigProfiles -> STATUS COUNT
//                          QueryConfigEntrypoints P -> STATUS COUNT
//                          CreateConfig P E -> STATUS ID
//                          DestroyConfig ID
//                          GetConfigAttributes P E -> STATUS
//                          QuerySurfaceAttributes ID cap=N -> STATUS COUNT
//                          PutSurface S draw=0xD src=X,Y,W,H dst=X,Y,W,H -> STATUS
//                          Terminate
//                        (P and E as the names above, or numbers.)
//
// Configurations are known only to the driver instance that made them;
// CreateConfig refuses profiles that are not listed (12) and entrypoints
// that are not listed for the profile (13).

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <va/va.h>
#include <va/va_backend.h>
#include <va/va_drmcommon.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "fake.h"

namespace {

struct Named {
    const char *name;
    int value;
};

#define PROFILE(n) {#n, VAProfile##n}
const Named profile_names[] = {
    PROFILE(None), PROFILE(MPEG2Simple), PROFILE(MPEG2Main), PROFILE(MPEG4Simple),
    PROFILE(MPEG4AdvancedSimple), PROFILE(MPEG4Main), PROFILE(H264Main), PROFILE(H264High),
    PROFILE(VC1Simple), PROFILE(VC1Main), PROFILE(VC1Advanced), PROFILE(H263Baseline),
    PROFILE(JPEGBaseline), PROFILE(H264ConstrainedBaseline), PROFILE(VP8Version0_3),
    PROFILE(H264MultiviewHigh), PROFILE(H264StereoHigh), PROFILE(HEVCMain), PROFILE(HEVCMain10),
    PROFILE(VP9Profile0), PROFILE(VP9Profile1), PROFILE(VP9Profile2), PROFILE(VP9Profile3),
    PROFILE(HEVCMain12), PROFILE(HEVCMain422_10), PROFILE(HEVCMain422_12), PROFILE(HEVCMain444),
    PROFILE(HEVCMain444_10), PROFILE(HEVCMain444_12), PROFILE(HEVCSccMain),
    PROFILE(HEVCSccMain10), PROFILE(HEVCSccMain444), PROFILE(AV1Profile0), PROFILE(AV1Profile1),
    PROFILE(HEVCSccMain444_10), PROFILE(Protected),
};
#undef PROFILE

#define ENTRYPOINT(n) {#n, VAEntrypoint##n}
const Named entrypoint_names[] = {
    ENTRYPOINT(VLD),       ENTRYPOINT(IZZ),      ENTRYPOINT(IDCT),
    ENTRYPOINT(MoComp),    ENTRYPOINT(Deblocking), ENTRYPOINT(EncSlice),
    ENTRYPOINT(EncPicture), ENTRYPOINT(EncSliceLP), ENTRYPOINT(VideoProc),
    ENTRYPOINT(FEI),       ENTRYPOINT(Stats),    ENTRYPOINT(ProtectedTEEComm),
    ENTRYPOINT(ProtectedContent),
};
#undef ENTRYPOINT

#define CONFIG_ATTRIB(n) {#n, VAConfigAttrib##n}
const Named config_attrib_names[] = {
    CONFIG_ATTRIB(RTFormat), CONFIG_ATTRIB(RateControl), CONFIG_ATTRIB(MaxPictureWidth),
    CONFIG_ATTRIB(MaxPictureHeight),
};
#undef CONFIG_ATTRIB

#define ATTRIB(n) {#n, VASurfaceAttrib##n}
const Named attrib_names[] = {
    ATTRIB(None),      ATTRIB(PixelFormat), ATTRIB(MinWidth),
    ATTRIB(MaxWidth),  ATTRIB(MinHeight),   ATTRIB(MaxHeight),
    ATTRIB(MemoryType), ATTRIB(ExternalBufferDescriptor), ATTRIB(UsageHint),
    ATTRIB(DRMFormatModifiers),
};
#undef ATTRIB

bool to_int(const std::string &word, int *value)
{
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(word.c_str(), &end, 0);
    if (word.empty() || *end || errno || v < INT_MIN || v > UINT_MAX)
        return false;
    *value = (int)(unsigned)v; // 0xFFFFFFFF reads as the unsigned value it means
    return true;
}

template <size_t N> bool lookup(const Named (&table)[N], const std::string &word, int *value)
{
    for (const Named &n : table)
        if (word == n.name) {
            *value = n.value;
            return true;
        }
    return to_int(word, value);
}

template <size_t N> std::string name_of(const Named (&table)[N], int value)
{
    for (const Named &n : table)
        if (n.value == value)
            return n.name;
    return std::to_string(value);
}

struct Profile {
    int profile;
    std::vector<int> entrypoints;
};

struct Desc {
    std::string vendor = "fake VA driver";
    std::vector<Profile> profiles;
    std::map<int, std::vector<VASurfaceAttrib>> surface;
    std::map<int, unsigned> need;
    std::map<int, unsigned> overcount;
    std::map<int, unsigned> rtformat;
    // (profile, entrypoint) -> attribute type -> value
    std::map<std::pair<int, int>, std::map<int, unsigned>> attribs;
    int max_profiles = -1;
    int max_entrypoints = -1;
    int image_formats = 4;
    int reenter = -1; // codec family; -1: none
    bool reenter_devices = false;
    bool reenter_encoders = false;
    // call -> (profile, entrypoint; INT_MIN for all) -> status
    std::map<std::string, std::map<std::pair<int, int>, VAStatus>> fail;
    std::string log;
    std::string fds;
    int reply_depth = -1; // -1: no pipe_reply
    int reply_length = 0;
    std::string reply_file; // pipe_reply_file
    std::string hold_say, hold_wait;
    bool stop = false;
    bool grandchild = false;
    std::string grandchild_pids;
    int exit_status = -1; // -1: no "exit"
};

struct Driver {
    Desc desc;
    std::string vendor; // with {drm} filled in; str_vendor points here
    std::map<VAConfigID, int> configs; // config -> profile
    VAConfigID next_config = 1;
};

const char *const fail_calls[] = {"Initialize", "QueryConfigProfiles", "QueryConfigEntrypoints",
                                  "CreateConfig", "QuerySurfaceAttributes", "PutSurface"};

// Calls that can be made to fail, made since the driver was loaded.
fake_calls calls;

// node: the DRM node the driver runs on, for "node" sections.
bool parse(fake_desc *in, Desc *mine, std::string *err, const std::string &node)
{
    Desc others; // what sections for other nodes say, read only to check it
    Desc *d = mine;
    while (fake_desc_next(in)) {
        std::istringstream ws(in->rest);
        std::string key = in->key;
        auto bad = [&](const std::string &why) {
            *err = "line " + std::to_string(in->lineno) + ": " + why;
            return false;
        };
        auto number = [&](int *v) {
            std::string w;
            return (ws >> w) && to_int(w, v);
        };
        auto profile = [&](int *p) {
            std::string w;
            return (ws >> w) && lookup(profile_names, w, p);
        };
        if (key == "node") {
            std::string path;
            if (!(ws >> path))
                return bad("expected: node PATH");
            d = path == "*" || path == node ? mine : &others;
        } else if (key == "rtformat") {
            int p, v;
            if (!profile(&p) || !number(&v))
                return bad("expected: rtformat PROFILE VALUE");
            d->rtformat[p] = (unsigned)v;
        } else if (key == "attrib") {
            int p, e;
            std::string w;
            if (!profile(&p) || !(ws >> w) || !lookup(entrypoint_names, w, &e))
                return bad("expected: attrib PROFILE ENTRYPOINT TYPE=VALUE...");
            std::map<int, unsigned> &list = d->attribs[{p, e}];
            while (ws >> w) {
                size_t eq = w.find('=');
                int type, v;
                if (eq == std::string::npos || !lookup(config_attrib_names, w.substr(0, eq), &type) ||
                    !to_int(w.substr(eq + 1), &v))
                    return bad("expected TYPE=VALUE: " + w);
                list[type] = (unsigned)v;
            }
        } else if (key == "vendor") {
            std::string rest;
            std::getline(ws >> std::ws, rest);
            d->vendor = rest;
        } else if (key == "profile") {
            Profile p;
            if (!profile(&p.profile))
                return bad("unknown profile");
            std::string w;
            while (ws >> w) {
                int e;
                if (!lookup(entrypoint_names, w, &e))
                    return bad("unknown entrypoint " + w);
                p.entrypoints.push_back(e);
            }
            d->profiles.push_back(p);
        } else if (key == "surface") {
            int p;
            if (!profile(&p))
                return bad("unknown profile");
            std::vector<VASurfaceAttrib> &list = d->surface[p];
            std::string w;
            while (ws >> w) {
                size_t eq = w.find('='), star = w.find('*');
                if (eq == std::string::npos)
                    return bad("expected TYPE=VALUE: " + w);
                int type;
                if (!lookup(attrib_names, w.substr(0, eq), &type))
                    return bad("unknown attribute type " + w);
                std::string value = w.substr(eq + 1, star == std::string::npos ? std::string::npos
                                                                                : star - eq - 1);
                int v, times = 1;
                if (!to_int(value, &v))
                    return bad("bad value " + w);
                if (star != std::string::npos && (!to_int(w.substr(star + 1), &times) || times < 0))
                    return bad("bad repeat count " + w);
                VASurfaceAttrib a;
                memset(&a, 0, sizeof a);
                a.type = (VASurfaceAttribType)type;
                a.flags = VA_SURFACE_ATTRIB_GETTABLE;
                a.value.type = VAGenericValueTypeInteger;
                a.value.value.i = v;
                for (int i = 0; i < times; i++)
                    list.push_back(a);
            }
        } else if (key == "need") {
            int p, n;
            if (!profile(&p) || !number(&n))
                return bad("expected: need PROFILE COUNT");
            d->need[p] = (unsigned)n;
        } else if (key == "overcount") {
            int p, n;
            if (!profile(&p) || !number(&n))
                return bad("expected: overcount PROFILE COUNT");
            d->overcount[p] = (unsigned)n;
        } else if (key == "max_profiles") {
            if (!number(&d->max_profiles))
                return bad("expected a number");
        } else if (key == "max_entrypoints") {
            if (!number(&d->max_entrypoints))
                return bad("expected a number");
        } else if (key == "image_formats") {
            if (!number(&d->image_formats))
                return bad("expected a number");
        } else if (key == "fail") {
            std::string call;
            int status, p = INT_MIN, e = INT_MIN;
            if (!(ws >> call) || !number(&status))
                return bad("expected: fail CALL STATUS [PROFILE [ENTRYPOINT]]");
            bool known = false;
            for (const char *c : fail_calls)
                known = known || call == c;
            if (!known)
                return bad("unknown call " + call);
            std::string w;
            if ((ws >> w) && !lookup(profile_names, w, &p))
                return bad("unknown profile " + w);
            if ((ws >> w) && !lookup(entrypoint_names, w, &e))
                return bad("unknown entrypoint " + w);
            d->fail[call][{p, e}] = status;
        } else if (key == "fail_nth") {
            fake_calls unused = {0, 0};
            if (fake_calls_directive(d == mine ? &calls : &unused, in) < 0)
                return bad("expected: fail_nth N");
        } else if (key == "reenter_devices") {
            std::string w;
            if ((ws >> w) && w != "encoders")
                return bad("expected: reenter_devices [encoders]");
            (w == "encoders" ? d->reenter_encoders : d->reenter_devices) = true;
        } else if (key == "reenter") {
            if (!number(&d->reenter) || d->reenter < 0)
                return bad("expected: reenter FAMILY");
        } else if (key == "log") {
            ws >> d->log;
        } else if (key == "fds") {
            ws >> d->fds;
        } else if (key == "pipe_reply") {
            if (!number(&d->reply_depth) || !number(&d->reply_length) || d->reply_depth < 0 ||
                d->reply_length < 0)
                return bad("expected: pipe_reply DEPTH LENGTH");
        } else if (key == "pipe_reply_file") {
            if (!(ws >> d->reply_file))
                return bad("expected: pipe_reply_file PATH");
        } else if (key == "stop") {
            d->stop = true;
        } else if (key == "grandchild") {
            d->grandchild = true;
            ws >> d->grandchild_pids;
        } else if (key == "exit") {
            if (!number(&d->exit_status) || d->exit_status < 0 || d->exit_status > 255)
                return bad("expected: exit N");
        } else if (key == "hold") {
            if (!(ws >> d->hold_say >> d->hold_wait))
                return bad("expected: hold SAY WAIT");
        } else {
            return bad("unknown directive " + key);
        }
    }
    return true;
}

Driver *drv(VADriverContextP ctx) { return static_cast<Driver *>(ctx->pDriverData); }

void logf(const Desc &d, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void logf(const Desc &d, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fake_vlog(d.log.c_str(), fmt, ap);
    va_end(ap);
}

struct OpenFd {
    int fd;
    std::string flags; // octal, as /proc/self/fdinfo gives them; "?" unknown
    std::string target;
};

// The descriptors the process holds.
std::vector<OpenFd> open_fds()
{
    std::vector<int> fds;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.' && atoi(e->d_name) != dirfd(d))
                fds.push_back(atoi(e->d_name));
        closedir(d);
    }
    std::vector<OpenFd> out;
    for (int fd : fds) {
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
        std::string line, flags = "?";
        while (std::getline(info, line))
            if (line.rfind("flags:", 0) == 0)
                flags = line.substr(line.find_first_not_of("\t ", 6));
        char target[4096];
        ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        out.push_back({fd, flags, std::string(target, n > 0 ? (size_t)n : 0)});
    }
    return out;
}

// The descriptors with their flags, for the "fds" directive.
void list_fds(const std::string &path)
{
    std::string text;
    for (const OpenFd &f : open_fds())
        text += std::to_string(f.fd) + " " + f.flags + " " + f.target + "\n";
    std::ofstream(path, std::ios::app) << text;
}

// The "pipe_reply" and "pipe_reply_file" directives; does not return.
[[noreturn]] void pipe_reply(const Desc &d)
{
    std::string member;
    if (!d.reply_file.empty()) {
        std::ifstream in(d.reply_file);
        member.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        member = std::string((size_t)d.reply_depth, '[') + "\"" +
                 std::string((size_t)d.reply_length, 'x') + "\"" +
                 std::string((size_t)d.reply_depth, ']');
    }
    const std::string reply = "facts " + std::to_string(member.size()) + "\n" + member + ".\n";
    for (const OpenFd &f : open_fds()) {
        if (f.fd <= 2 || f.target.rfind("pipe:", 0) != 0 || f.flags == "?" ||
            (std::stoul(f.flags, nullptr, 8) & O_ACCMODE) != O_WRONLY)
            continue;
        for (size_t done = 0; done < reply.size();) {
            ssize_t n = write(f.fd, reply.data() + done, reply.size() - done);
            if (n <= 0)
                break;
            done += (size_t)n;
        }
    }
    _exit(0);
}

// The "grandchild" directive: a process that holds every descriptor.
void fork_grandchild(const std::string &pids)
{
    const pid_t pid = fork();
    if (pid == 0) {
        sleep(60);
        _exit(0);
    }
    if (pid > 0 && !pids.empty())
        std::ofstream(pids, std::ios::app) << pid << "\n";
}

// The injected status of call for profile p, or success.
VAStatus injected(const Desc &d, const char *call, int p = INT_MIN, int e = INT_MIN)
{
    if (fake_calls_count(&calls))
        return VA_STATUS_ERROR_OPERATION_FAILED;
    auto c = d.fail.find(call);
    if (c == d.fail.end())
        return VA_STATUS_SUCCESS;
    // The most particular line first.
    for (const std::pair<int, int> &key :
         {std::make_pair(p, e), std::make_pair(p, INT_MIN), std::make_pair(INT_MIN, INT_MIN)}) {
        auto it = c->second.find(key);
        if (it != c->second.end())
            return it->second;
    }
    return VA_STATUS_SUCCESS;
}

const Profile *find_profile(const Desc &d, int p)
{
    for (const Profile &x : d.profiles)
        if (x.profile == p)
            return &x;
    return nullptr;
}

std::string pname(int p) { return name_of(profile_names, p); }
std::string ename(int e) { return name_of(entrypoint_names, e); }

VAStatus fake_Terminate(VADriverContextP ctx)
{
    Driver *d = drv(ctx);
    logf(d->desc, "Terminate");
    delete d;
    ctx->pDriverData = nullptr;
    return VA_STATUS_SUCCESS;
}

// The decoder library's answer about a codec family, asked from inside the
// driver; -1 when no library in the process offers the query.
int ask_library(int family)
{
    struct Record {
        uint32_t fields[6];
        char ret_info[512];
    } rec;
    using Query = unsigned int (*)(int, Record *);
    Query query = reinterpret_cast<Query>(dlsym(RTLD_DEFAULT, "vdp_Iter_decoderInfo"));
    return query ? (int)query(family, &rec) : -1;
}

// The "hold" handshake: WAIT is opened for reading before SAY is written
// to, so the test's writer finds a reader once it hears; a FIFO without any
// writer yet never wakes poll, so the wait is bounded.
void hold(const Desc &d)
{
    const int wait = open(d.hold_wait.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int say = open(d.hold_say.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (wait < 0 || say < 0) {
        logf(d, "Hold: %s cannot be opened: %s", wait < 0 ? d.hold_wait.c_str() : d.hold_say.c_str(),
             strerror(errno));
    } else if (write(say, "held\n", 5) != 5) {
        logf(d, "Hold: %s cannot be written: %s", d.hold_say.c_str(), strerror(errno));
    } else {
        struct pollfd p = {wait, POLLIN, 0};
        while (poll(&p, 1, 30000) < 0 && errno == EINTR) {
        }
        logf(d, "Held");
    }
    if (say >= 0)
        close(say);
    if (wait >= 0)
        close(wait);
}

VAStatus fake_QueryConfigProfiles(VADriverContextP ctx, VAProfile *list, int *num)
{
    const Desc &d = drv(ctx)->desc;
    for (int encoders = 0; encoders < 2; encoders++) {
        if (!(encoders ? d.reenter_encoders : d.reenter_devices))
            continue;
        using Ask = int (*)(const char *, void **, size_t *);
        using Free = void (*)(void *);
        Ask ask = reinterpret_cast<Ask>(
            dlsym(RTLD_DEFAULT, encoders ? "tarvio_encoders" : "tarvio_decoders"));
        Free release = reinterpret_cast<Free>(
            dlsym(RTLD_DEFAULT, encoders ? "tarvio_encoders_free" : "tarvio_decoders_free"));
        void *list = nullptr;
        size_t count = 0;
        int code = ask && release ? ask(nullptr, &list, &count) : -1000;
        if (code == 0)
            release(list);
        logf(d, "Reenter%s -> %d %zu", encoders ? "Encoders" : "Devices", code, count);
    }
    if (d.reenter >= 0) {
        int n = ask_library(d.reenter);
        logf(d, "Reenter %d -> %d", d.reenter, n);
    }
    if (!d.hold_say.empty())
        hold(d);
    ctx->max_image_formats = d.image_formats;
    VAStatus st = injected(d, "QueryConfigProfiles");
    int count = 0;
    if (st == VA_STATUS_SUCCESS) {
        count = (int)d.profiles.size();
        for (int i = 0; i < count && i < ctx->max_profiles; i++)
            list[i] = (VAProfile)d.profiles[i].profile;
        *num = count;
    }
    logf(d, "QueryConfigProfiles -> %d %d", st, count);
    return st;
}

VAStatus fake_QueryConfigEntrypoints(VADriverContextP ctx, VAProfile profile, VAEntrypoint *list,
                                     int *num)
{
    const Desc &d = drv(ctx)->desc;
    VAStatus st = injected(d, "QueryConfigEntrypoints", profile);
    const Profile *p = find_profile(d, profile);
    if (st == VA_STATUS_SUCCESS && !p)
        st = VA_STATUS_ERROR_UNSUPPORTED_PROFILE;
    int count = 0;
    if (st == VA_STATUS_SUCCESS) {
        count = (int)p->entrypoints.size();
        for (int i = 0; i < count && i < ctx->max_entrypoints; i++)
            list[i] = (VAEntrypoint)p->entrypoints[i];
        *num = count;
    }
    logf(d, "QueryConfigEntrypoints %s -> %d %d", pname(profile).c_str(), st, count);
    return st;
}

VAStatus fake_CreateConfig(VADriverContextP ctx, VAProfile profile, VAEntrypoint entrypoint,
                           VAConfigAttrib *, int, VAConfigID *config_id)
{
    Driver *drvr = drv(ctx);
    const Desc &d = drvr->desc;
    VAStatus st = injected(d, "CreateConfig", profile, entrypoint);
    const Profile *p = find_profile(d, profile);
    if (st == VA_STATUS_SUCCESS && !p)
        st = VA_STATUS_ERROR_UNSUPPORTED_PROFILE;
    if (st == VA_STATUS_SUCCESS) {
        bool listed = false;
        for (int e : p->entrypoints)
            listed = listed || e == entrypoint;
        if (!listed)
            st = VA_STATUS_ERROR_UNSUPPORTED_ENTRYPOINT;
    }
    VAConfigID id = VA_INVALID_ID;
    if (st == VA_STATUS_SUCCESS) {
        id = drvr->next_config++;
        drvr->configs[id] = profile;
        *config_id = id;
    }
    logf(d, "CreateConfig %s %s -> %d %d", pname(profile).c_str(), ename(entrypoint).c_str(), st,
         (int)id);
    return st;
}

VAStatus fake_DestroyConfig(VADriverContextP ctx, VAConfigID id)
{
    Driver *drvr = drv(ctx);
    logf(drvr->desc, "DestroyConfig %u", id);
    return drvr->configs.erase(id) ? VA_STATUS_SUCCESS : VA_STATUS_ERROR_INVALID_CONFIG;
}

VAStatus fake_GetConfigAttributes(VADriverContextP ctx, VAProfile profile,
                                  VAEntrypoint entrypoint, VAConfigAttrib *list, int num)
{
    const Desc &d = drv(ctx)->desc;
    VAStatus st = find_profile(d, profile) ? VA_STATUS_SUCCESS : VA_STATUS_ERROR_UNSUPPORTED_PROFILE;
    auto own = d.attribs.find({profile, entrypoint});
    for (int i = 0; st == VA_STATUS_SUCCESS && i < num; i++) {
        auto rt = d.rtformat.find(profile);
        list[i].value = list[i].type == VAConfigAttribRTFormat && rt != d.rtformat.end()
                            ? rt->second
                            : VA_ATTRIB_NOT_SUPPORTED;
        if (own == d.attribs.end())
            continue;
        auto a = own->second.find(list[i].type);
        if (a != own->second.end())
            list[i].value = a->second;
    }
    logf(d, "GetConfigAttributes %s %s -> %d", pname(profile).c_str(), ename(entrypoint).c_str(),
         st);
    return st;
}

VAStatus fake_QuerySurfaceAttributes(VADriverContextP ctx, VAConfigID id, VASurfaceAttrib *list,
                                     unsigned int *num)
{
    Driver *drvr = drv(ctx);
    const Desc &d = drvr->desc;
    unsigned cap = *num;
    auto cfg = drvr->configs.find(id);
    VAStatus st = cfg == drvr->configs.end()
                      ? VA_STATUS_ERROR_INVALID_CONFIG
                      : injected(d, "QuerySurfaceAttributes", cfg->second);
    unsigned count = 0;
    if (st == VA_STATUS_SUCCESS) {
        auto s = d.surface.find(cfg->second);
        static const std::vector<VASurfaceAttrib> none;
        const std::vector<VASurfaceAttrib> &attribs = s == d.surface.end() ? none : s->second;
        count = (unsigned)attribs.size();
        if (list && cap < count) {
            auto n = d.need.find(cfg->second);
            count = n == d.need.end() ? count : n->second;
            st = VA_STATUS_ERROR_MAX_NUM_EXCEEDED;
        } else if (list) {
            for (unsigned i = 0; i < count; i++)
                list[i] = attribs[i];
            auto over = d.overcount.find(cfg->second);
            if (over != d.overcount.end())
                count += over->second;
        }
        *num = count;
    }
    logf(d, "QuerySurfaceAttributes %u cap=%u -> %d %u", id, cap, st, count);
    return st;
}

VAStatus fake_PutSurface(VADriverContextP ctx, VASurfaceID surface, void *draw, short sx, short sy,
                         unsigned short sw, unsigned short sh, short dx, short dy,
                         unsigned short dw, unsigned short dh, VARectangle *, unsigned int,
                         unsigned int)
{
    const Desc &d = drv(ctx)->desc;
    VAStatus st = injected(d, "PutSurface");
    logf(d, "PutSurface %u draw=0x%lx src=%d,%d,%u,%u dst=%d,%d,%u,%u -> %d", surface,
         (unsigned long)(uintptr_t)draw, sx, sy, sw, sh, dx, dy, dw, dh, st);
    return st;
}

// Every other entry answers "unimplemented"; libva insists the table is full.
template <typename... A> void stub(VAStatus (*&slot)(VADriverContextP, A...))
{
    slot = [](VADriverContextP, A...) -> VAStatus { return VA_STATUS_ERROR_UNIMPLEMENTED; };
}

std::string drm_node(VADriverContextP ctx)
{
    if ((ctx->display_type & VA_DISPLAY_MAJOR_MASK) != VA_DISPLAY_DRM || !ctx->drm_state)
        return "none";
    int fd = static_cast<struct drm_state *>(ctx->drm_state)->fd;
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0)
        return "none";
    return std::string(target, (size_t)n);
}

} // namespace

#define FAKE_INIT_NAME2(major, minor) __vaDriverInit_##major##_##minor
#define FAKE_INIT_NAME(major, minor) FAKE_INIT_NAME2(major, minor)

extern "C" __attribute__((visibility("default"))) VAStatus
FAKE_INIT_NAME(VA_MAJOR_VERSION, VA_MINOR_VERSION)(VADriverContextP ctx)
{
    Driver *d = new Driver;
    fake_desc in;
    std::string err;
    if (fake_desc_open(&in, "FAKE_VA_DESC", "fake VA driver") < 0 ||
        !parse(&in, &d->desc, &err, drm_node(ctx))) {
        if (!err.empty())
            fprintf(stderr, "fake VA driver: %s: %s\n", getenv("FAKE_VA_DESC"), err.c_str());
        fake_desc_close(&in);
        delete d;
        return VA_STATUS_ERROR_OPERATION_FAILED;
    }
    Desc &desc = d->desc;
    logf(desc, "Initialize");
    if (!desc.fds.empty())
        list_fds(desc.fds);
    if (desc.reply_depth >= 0 || !desc.reply_file.empty())
        pipe_reply(desc);
    if (desc.grandchild)
        fork_grandchild(desc.grandchild_pids);
    if (desc.stop)
        raise(SIGSTOP);
    if (desc.exit_status >= 0)
        exit(desc.exit_status);
    VAStatus st = injected(desc, "Initialize");
    if (st != VA_STATUS_SUCCESS) {
        delete d;
        return st;
    }

    int longest = 1;
    for (const Profile &p : desc.profiles)
        longest = std::max(longest, (int)p.entrypoints.size());
    ctx->pDriverData = d;
    ctx->version_major = VA_MAJOR_VERSION;
    ctx->version_minor = VA_MINOR_VERSION;
    ctx->max_profiles =
        desc.max_profiles >= 0 ? desc.max_profiles : std::max(1, (int)desc.profiles.size());
    ctx->max_entrypoints = desc.max_entrypoints >= 0 ? desc.max_entrypoints : longest;
    ctx->max_attributes = 1;
    ctx->max_image_formats = desc.image_formats > 0 ? desc.image_formats : 1;
    ctx->max_subpic_formats = 1;
    ctx->max_display_attributes = 1;
    d->vendor = desc.vendor;
    size_t at = d->vendor.find("{drm}");
    if (at != std::string::npos)
        d->vendor.replace(at, 5, drm_node(ctx));
    ctx->str_vendor = d->vendor.c_str();

    VADriverVTable *vt = ctx->vtable;
    vt->vaTerminate = fake_Terminate;
    vt->vaQueryConfigProfiles = fake_QueryConfigProfiles;
    vt->vaQueryConfigEntrypoints = fake_QueryConfigEntrypoints;
    vt->vaCreateConfig = fake_CreateConfig;
    vt->vaDestroyConfig = fake_DestroyConfig;
    vt->vaQuerySurfaceAttributes = fake_QuerySurfaceAttributes;
    vt->vaPutSurface = fake_PutSurface;
    vt->vaGetConfigAttributes = fake_GetConfigAttributes;
    stub(vt->vaQueryConfigAttributes);
    stub(vt->vaCreateSurfaces);
    stub(vt->vaDestroySurfaces);
    stub(vt->vaCreateContext);
    stub(vt->vaDestroyContext);
    stub(vt->vaCreateBuffer);
    stub(vt->vaBufferSetNumElements);
    stub(vt->vaMapBuffer);
    stub(vt->vaUnmapBuffer);
    stub(vt->vaDestroyBuffer);
    stub(vt->vaBeginPicture);
    stub(vt->vaRenderPicture);
    stub(vt->vaEndPicture);
    stub(vt->vaSyncSurface);
    stub(vt->vaQuerySurfaceStatus);
    stub(vt->vaQueryImageFormats);
    stub(vt->vaCreateImage);
    stub(vt->vaDeriveImage);
    stub(vt->vaDestroyImage);
    stub(vt->vaSetImagePalette);
    stub(vt->vaGetImage);
    stub(vt->vaPutImage);
    stub(vt->vaQuerySubpictureFormats);
    stub(vt->vaCreateSubpicture);
    stub(vt->vaDestroySubpicture);
    stub(vt->vaSetSubpictureImage);
    stub(vt->vaSetSubpictureChromakey);
    stub(vt->vaSetSubpictureGlobalAlpha);
    stub(vt->vaAssociateSubpicture);
    stub(vt->vaDeassociateSubpicture);
    stub(vt->vaQueryDisplayAttributes);
    stub(vt->vaGetDisplayAttributes);
    stub(vt->vaSetDisplayAttributes);
    stub(vt->vaBufferInfo);
    stub(vt->vaLockSurface);
    stub(vt->vaUnlockSurface);
    return VA_STATUS_SUCCESS;
}
