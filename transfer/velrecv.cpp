// velrecv: stores the files that the host sends, answering every packet
// until the host's end packet.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "../console/paths.h"
#include "../console/cli.h"
#include "../console/handback.h"
#include "../console/strings.h"
#include "link.h"
#include "recv_ask.h"
#include "recv_resume.h"
#include "recv_file.h"
#include "xfer.h"
#include "../console/sysfile.h"

namespace {

int16_t require_dir = 0;
RecvDest dest;
RecvOverwrite overwrite = RECV_OVERWRITE_ASK;
bool overwrite_given = false;
bool bad_overwrite = false;
uint32_t line_commands = COMMANDS_ALL;   // the line's commands= option
mode_t user_umask = 022;

// The file being received (recv_file.h): written under a temporary name
// beside its target and given its name only once it is complete, so a
// failed transfer never leaves a cut file there nor loses the old one.
RecvFile out;

// The receive loop's state.
std::string out_path;  // as shown in the window
ProtoReceiver receiver;  // the engine's: which packets are taken, and the answers
int32_t announced = 0;
uint32_t received = 0;
int failures = 0;
// The last header answered, for a copy of it: the same answer, its text
// too (the path, an offer to resume).
std::string last_header;
uint8_t last_header_answer = 0;
std::string last_header_text;
// The number of the control packet in hand (header, check, refusal): its
// answer carries it.
uint8_t control_seq = 0;
// The last check answered, for a copy of it (our answer was lost).
std::string last_check;
uint8_t last_check_answer = 0;
// Set when bytes the host was told had arrived could not be kept; the end
// packet then gets exit code 1.
bool store_failed = false;

void answer(uint8_t type) { link_reply(type, control_seq); }

void send_answers() { link_queue(receiver.out); }

// Drops the file being written: the temporary name goes, an old file of
// the same name stays as it was.
void discard_output() { recv_file_discard(out); }

// Resume (checked frames): the planned target, the source ("size mtime"),
// and where the data of the file in hand began.
std::string resume_target, resume_source;
uint64_t resume_from = 0;

// The transfer ends early (cancelled, the host gone or given up): what
// arrived checked is kept for a resume, or dropped.
void end_early() {
    if (!recv_file_is_open(out)) return;
    if (!recv_resume_keep(out, resume_target, resume_source)) discard_output();
}

// A write to the file failed: the host hears so.
void write_failed() {
    discard_output();
    store_failed = true;
    xfer_message(con_str(24));
}

// Gives the complete file its name, with the permissions the host asked for
// under the umask. False (file dropped, message given) when it cannot be
// written out.
bool commit_output() {
    if (!recv_file_is_open(out)) return true;
    std::string why;
    if (recv_file_commit(out, user_umask, &why)) return true;
    store_failed = true;
    xfer_message(why);
    return false;
}

// Ends the file in hand: checked files are complete only at their check,
// others when the host goes on.
void close_output() {
    if (xfer.checked) discard_output();
    else commit_output();
}

// Before any answer goes out, the data it answers is written to the file.
// A failure takes back the answers of the batch and refuses instead.
void flush_before_answers() {
    if (recv_file_flush(out)) return;
    link_state.out.clear();
    write_failed();
    const std::vector<uint8_t> refuse = link_frame(PKT_REFUSE, 0, nullptr, 0);
    link_state.out = refuse;
}

void remove_temp_at_exit() {
    link_state.before_flush = nullptr;
    end_early();
}

std::string packet_text(const Packet* p) {
    const char* d = reinterpret_cast<const char*>(p->data);
    return std::string(d, strnlen(d, p->len));
}

[[noreturn]] void recv_abort() {
    const std::string why = con_str(29);
    link_send(PKT_ABORT, reinterpret_cast<const uint8_t*>(why.data()), static_cast<int>(why.size()), false);
    end_early();
    xfer_message(why);
    link_drain(XFER_DRAIN_QUIET, XFER_DRAIN_LIMIT);
    xfer_fatal(nullptr);
}

LineOptions shown_line_options() {
    Driver* d = link_state.driver;
    const DriverInfo* info = d ? drv_info(*d) : nullptr;
    if (!info || info->current < 0) return LineOptions{};
    return drv_options(*d, info->current);
}

}  // namespace

static void recv_check_destination(int require, const char* arg) {
    std::string why;
    if (!recv_dest_check(arg, require != 0, &dest, &why)) {
        answer(PKT_ABORT);
        xfer_fatal(why);
    }
    // What a receiver killed before us left in this directory.
    recv_file_sweep(dest.is_dir ? dest.path : recv_dir_of(dest.path));
}

// Opens the file a header announces (under its temporary name); false when
// it cannot be created, with the message given and the refusal sent.
static bool recv_open_file(const Packet* p, std::string& path, int32_t* size) {
    const char* d = reinterpret_cast<const char*>(p->data);
    const size_t len = p->len;
    const int writable = len > 1 ? d[1] : 1;
    // Fields of the header, read only within its length.
    std::string name, size_text, mode_text, time_text;
    if (len > 2) {
        size_t n = strnlen(d + 2, len - 2);
        name.assign(d + 2, n);
        size_t at = 2 + n + 1;
        if (at < len) {
            size_text.assign(d + at, strnlen(d + at, len - at));
            at += size_text.size() + 1;
            if (at < len) {
                mode_text.assign(d + at, strnlen(d + at, len - at));
                at += mode_text.size() + 1;
                if (at < len) time_text.assign(d + at, strnlen(d + at, len - at));
            }
        }
    }
    long v = strtol(size_text.c_str(), nullptr, 10);
    *size = static_cast<int32_t>(v);

    // A checked header carries the source's permissions; otherwise the
    // writable flag says writable or read-only.
    mode_t mode = writable ? 0666 : 0444;
    char* end = nullptr;
    const long m = strtol(mode_text.c_str(), &end, 8);
    if (xfer.checked && !mode_text.empty() && *end == '\0' && m >= 0 && m <= 0777) mode = static_cast<mode_t>(m);

    RecvPlan plan;
    std::string why, note;
    bool ok = recv_file_plan(dest, name, &plan, &why);
    path = plan.path;
    if (ok && !plan.note.empty()) xfer_message(plan.note);
    // Only a file the user agreed to is replaced; any other existing file
    // stays and the new one takes a free name beside it. Where the line
    // asks before commands run, every file is shown with its path first.
    bool replace = plan.exists && overwrite == RECV_OVERWRITE_ALWAYS;
    if (ok && (line_commands == COMMANDS_ASK || (plan.exists && overwrite == RECV_OVERWRITE_ASK))) {
        const RecvAnswer a = recv_ask(plan.path, plan.exists, overwrite != RECV_OVERWRITE_NEVER);
        replace = a == RecvAnswer::replace;
        if (a == RecvAnswer::refuse) {
            ok = false;
            why = con_format(49, "s", plan.path.c_str());
        }
    }
    ok = ok && recv_file_open(plan, replace, mode, &out, &note, &why);
    if (!ok) {
        xfer_message(why);
        answer(PKT_REFUSE);
        return false;
    }
    path = out.path;
    last_header_text.clear();
    if (!note.empty()) xfer_message(note);
    // With checked frames the source's time comes too: a part kept for it
    // is taken up and offered to the host.
    resume_target = plan.path;
    resume_source.clear();
    resume_from = 0;
    const bool binary = len > 0 && d[0] == 0;
    if (link_state.checked_frames && binary && !time_text.empty() &&
        time_text.find_first_not_of("0123456789") == std::string::npos)
        resume_source = size_text + " " + time_text;
    uint32_t crc = 0;
    resume_from = recv_resume_take(out, resume_target, resume_source, &crc);
    if (link_state.checked_frames) {
        // Our own velhost names in its report where the file went on the PC.
        last_header_text = proto_header_ack(out.path, resume_from, crc);
        link_reply(PKT_ACK, control_seq, last_header_text);
    } else {
        answer(PKT_ACK);
    }
    return true;
}

// Text and binary files are written alike: the disk's line end is LF. The
// acknowledgement is sent once the batch it belongs to is written out
// (flush_before_answers), so an acknowledgement still means the bytes
// reached the file.
static int recv_write_data(const uint8_t* d, size_t n) {
    if (!recv_file_write(out, d, n)) {
        receiver.out.clear();
        write_failed();
        answer(PKT_REFUSE);
        return 1;
    }
    send_answers();
    // An acknowledgement of a packet taken in order may wait for a few more.
    ++link_state.answers_in_order;
    return 0;
}

namespace {

// A data packet while a file is open.
void take_data(const Packet* p) {
    switch (proto_recv_data(receiver, *p)) {
    case PR_TAKE:
        if (receiver.restarted) {
            // The host's first bytes differ from the part: the file anew.
            rewind(out.f);
            if (ftruncate(fileno(out.f), 0) != 0) write_failed();
            out.bytes = 0;
            out.crc = 0;
            received = 0;
        }
        recv_write_data(receiver.take, receiver.take_len);
        received += static_cast<uint32_t>(receiver.take_len);
        if (xfer.verbose) xfer_window_progress(received, announced, link_state.error_count);
        break;
    case PR_MISSING:
        xfer_message(con_str(25));
        answer(PKT_REFUSE);
        break;
    default:
        send_answers();
    }
}

// The size and digest after a checked file: the file keeps its name only
// when both agree with what was written.
void take_check(const Packet* p) {
    const std::string data(reinterpret_cast<const char*>(p->data), p->len);
    if (!recv_file_is_open(out)) {
        // A copy of one already answered, or a check for a file refused.
        answer(data == last_check ? last_check_answer : static_cast<uint8_t>(PKT_REFUSE));
        return;
    }
    uint64_t size = 0;
    uint32_t crc = 0;
    const bool same = link_parse_check(p, &size, &crc) && size == out.bytes && crc == out.crc;
    uint8_t reply = PKT_REFUSE;
    if (!same) {
        xfer_message(con_format(28, "s", out.path.c_str()));
        discard_output();
        store_failed = true;
    } else if (commit_output()) {
        reply = PKT_ACK;
        recv_resume_forget(resume_target);
    }
    last_check = data;
    last_check_answer = reply;
    answer(reply);
}

}  // namespace

[[noreturn]] static void recv_loop() {
    for (;;) {
        Packet* p = link_receive(60);
        if (break_count != 0) recv_abort();
        if (p->type == PKT_FILE || p->type == PKT_CHECK || p->type == PKT_REFUSE) control_seq = p->seq;
        if (p->type == PKT_DATA) control_seq = 0;
        switch (p->type) {
        case PKT_END:
            close_output();
            link_finish(5000);
            if (xfer.verbose) xfer_window_close();
            if (store_failed) {
                xfer_print_log();
                exit(1);
            }
            exit(0);
        case PKT_FILE: {
            // A copy of the header just answered (its answer was late: the
            // user was being asked, or it was lost) gets the same answer and
            // opens nothing anew.
            const std::string header(reinterpret_cast<const char*>(p->data), p->len);
            if (header == last_header && received == static_cast<uint32_t>(resume_from) && last_header_answer != 0) {
                link_reply(last_header_answer, control_seq, last_header_answer == PKT_ACK ? last_header_text : std::string());
                break;
            }
            close_output();
            received = 0;
            last_header = header;
            last_header_text.clear();
            resume_from = 0;
            last_header_answer = recv_open_file(p, out_path, &announced) ? PKT_ACK : PKT_REFUSE;
            if (p->len == 0) last_header_answer = 0;
            received = static_cast<uint32_t>(resume_from);
            if (xfer.verbose) xfer_window_file(out_path.c_str(), announced, 2, link_state.error_count);
            proto_recv_file(receiver, resume_from);
            break;
        }
        case PKT_DATA:
            if (!recv_file_is_open(out)) {
                std::string text = con_str(21);
                link_send(PKT_REFUSE, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()),
                          false);
                if (!handback_message(text)) fputs(safe_text(text).c_str(), stderr);
            } else {
                take_data(p);
            }
            break;
        case PKT_CHECK:
            if (!xfer.checked) xfer_fatal(con_format(22, "d", static_cast<int>(p->type)));
            take_check(p);
            break;
        case PKT_RETRY:
            if (xfer.window && !link_state.timed_out) {
                // A damaged frame in a window: most likely a data packet,
                // which the host must send again.
                proto_recv_damaged(receiver, recv_file_is_open(out));
                send_answers();
                continue;
            }
            // The host's own program does not fall silent for a whole wait:
            // it is gone.
            if (xfer.window || xfer.checked) xfer_host_gone(con_str(20));
            if (failures++ < 3) continue;
            xfer_fatal(con_str(20));
        case PKT_REFUSE:
            discard_output();
            xfer_message(packet_text(p));
            answer(PKT_ACK);
            proto_recv_file(receiver);
            break;
        case PKT_ABORT:
            xfer_fatal(packet_text(p));
        default:
            xfer_fatal(con_format(22, "d", static_cast<int>(p->type)));
        }
        failures = 0;
    }
}

int main(int argc, char** argv) {
    xfer_program_name = argc > 0 ? argv[0] : "velrecv";
    signal(SIGINT, SIG_IGN);
    const XferOptions o = xfer_parse_options(argc, argv, "dfco:", [](char letter) {
        if (letter == 'c') xfer.checked = true;
        else if (letter == 'o') {
            bad_overwrite = !recv_parse_overwrite(optarg ? optarg : "", &overwrite);
            overwrite_given = true;
        }
        else require_dir = letter == 'd';
    });
    if (o.version) {
        cli_print_version("velrecv");
        return 0;
    }
    con_load_strings("file.str");
    user_umask = umask(0);
    umask(user_umask);
    const std::string usage = con_format(18, "s", cli_program_name(xfer_program_name).c_str());
    if (o.help) {
        std::printf("%s\n", usage.c_str());
        return 0;
    }
    const int i = o.first;
    if (o.usage_error || bad_overwrite || argc - i != 1) xfer_fatal(usage);
    if (link_bind() != 0) xfer_fatal(con_format(2, "s", xfer_program_name));
    link_state.batching = true;
    link_state.before_flush = flush_before_answers;
    receiver.window = xfer.window;
    // A window's answers may wait for a few packets while more is on its
    // way: an eighth of what the sender may have on its way (a narrow
    // window's packets, or a wide one's bytes), so it never runs out of room.
    {
        const int w = xfer.window < PROTO_MAX_WINDOW ? xfer.window : PROTO_MAX_WINDOW;
        link_state.answers_may_wait = w >= 16 ? w / 8 : 0;
    }
    receiver.checked = link_state.checked_frames;
    receiver.placed = xfer.placed;
    atexit(remove_temp_at_exit);
    // The line's own policies: whether the user is asked, what may be
    // replaced, and where received files go.
    const LineOptions lo = shown_line_options();
    line_commands = lo.commands;
    if (!overwrite_given && lo.overwrite <= OVERWRITE_ALWAYS) overwrite = static_cast<RecvOverwrite>(lo.overwrite);
    const std::string downloads = recv_downloads_dir(std::string(lo.downloads, strnlen(lo.downloads, sizeof lo.downloads)));
    if (xfer.verbose) xfer_window_open();
    recv_check_destination(require_dir, recv_in_downloads(downloads, argv[i]).c_str());
    if (link_state.checked_frames) link_state.on_peer_gone = xfer_on_shell_text;
    link_greet();
    link_catch_breaks();
    recv_loop();
}
