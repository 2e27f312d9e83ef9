// Running a program from outside: its group, its output on a pipe, a file or
// a terminal, its guardian, its end.
#include "observe/observe.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "observe/inner.hpp"

namespace observe {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- programs

namespace {

int remaining_ms(steady::time_point deadline) {
    // Rounded up, so that a wait never ends before its deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Waits for something to read until the deadline; false on timeout.
bool readable(int fd, steady::time_point deadline) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, remaining_ms(deadline));
        if (n > 0)
            return true;
        if (n == 0 || stop_requested())
            return false;
        if (errno != EINTR)
            return true;  // let the read report it
    }
}

// One read; false when the other side has gone (end of file, or EIO on a
// pseudo-terminal whose last slave has closed).
bool read_some(int fd, std::string& into) {
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            into.append(chunk, static_cast<size_t>(n));
            return true;
        }
        if (n == -1 && errno == EINTR)
            continue;
        if (n == -1 && errno == EAGAIN)
            return true;
        return false;
    }
}

void become_subreaper() {
    // Orphans of the programs (spawnloop's children, say) come back to us, so
    // that end() can reap them rather than leave them to whoever runs pid 1.
    static const bool done = [] {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        return true;
    }();
    (void)done;
}

void apply_env(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        auto eq = entry.find('=');
        if (eq == std::string::npos)
            unsetenv(entry.c_str());
        else
            setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
}

}  // namespace

namespace inner {

[[noreturn]] void child_fail(const char* what) {
    const char text[] = "observe: cannot start: ";
    (void)!::write(STDERR_FILENO, text, sizeof text - 1);
    (void)!::write(STDERR_FILENO, what, std::strlen(what));
    (void)!::write(STDERR_FILENO, "\n", 1);
    _exit(127);
}

}  // namespace inner

namespace {

constexpr const char* guardian_name = "observe-guard";

// A small process that ends the program's group, and removes its directory,
// should the caller die without cleaning up (a test binary killed on its
// timeout, say).  It is started before the program, so that no moment is
// left in which the program runs unguarded: the program tells it its pid,
// which is its group's, on the pipe `who` before it does anything else.  It
// then waits for end of file on the pipe `life`, whose only write end the
// caller holds.  Both pipes are made before anything starts, so that a want
// of descriptors fails the start before there is anything to end.
//
// It must outlive whatever ends the caller: it leaves the caller's process
// group, which may be a terminal's foreground group, and ignores the signals
// that a terminal sends (Ctrl-C, Ctrl-\, a hang-up), so that a Ctrl-\ that
// ends the caller leaves it there to clean up.
pid_t start_guardian(const fs::path& dir, const pipe_ends& life, const pipe_ends& who) {
    // Nothing may reach it before it ignores them.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
    pid_t guardian = fork();
    if (guardian == -1) {
        const int error = errno;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        throw std::system_error(error, std::generic_category(), "fork");
    }
    if (guardian == 0) {
        prctl(PR_SET_NAME, guardian_name);
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP)
                std::signal(sig, SIG_DFL);
        for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE})
            std::signal(sig, SIG_IGN);
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Hold nothing else: another program's pipe must not keep a reader
        // here, nor a write end of its own pipes keep it waiting.
        int lives = life.read.get();
        int told = who.read.get();
        if (lives <= STDERR_FILENO)
            lives = fcntl(lives, F_DUPFD, STDERR_FILENO + 1);
        if (told <= STDERR_FILENO)
            told = fcntl(told, F_DUPFD, STDERR_FILENO + 1);
        int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= STDERR_FILENO; ++fd)
            dup2(null, fd);
        const unsigned low = static_cast<unsigned>(std::min(lives, told));
        const unsigned high = static_cast<unsigned>(std::max(lives, told));
        close_range(STDERR_FILENO + 1, low - 1, 0);
        close_range(low + 1, high - 1, 0);
        close_range(high + 1, ~0U, 0);
        // The program's pid, or end of file: no program came (it could not
        // be forked, or died before it could say).
        pid_t group = -1;
        ssize_t got;
        while ((got = ::read(told, &group, sizeof group)) == -1 && errno == EINTR) {
        }
        if (got != static_cast<ssize_t>(sizeof group))
            group = -1;
        char byte;
        while (::read(lives, &byte, 1) == -1 && errno == EINTR) {
        }
        if (group > 0) {
            ::killpg(group, SIGKILL);
            // Not before the processes have gone, or one could still make a file.
            inner::poll_until(
                [group] {
                    ::killpg(group, SIGKILL);  // and any process forked since
                    auto members = group_members(group);
                    return std::all_of(members.begin(), members.end(),
                                       [](const proc_info& m) { return m.state == 'Z'; });
                },
                5s, 1ms, false);
        }
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        _exit(0);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return guardian;
}

}  // namespace

void fill_output(char filler) {
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags == -1 || fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) == -1)
        return;
    char chunk[512];
    std::memset(chunk, filler, sizeof chunk);
    while (::write(STDOUT_FILENO, chunk, sizeof chunk) > 0) {
    }
    // A part-filled last page takes single bytes.
    while (::write(STDOUT_FILENO, chunk, 1) > 0) {
    }
    fcntl(STDOUT_FILENO, F_SETFL, flags);
}

void output_already_full() {
    fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 4096);
    fill_output('#');
}

program program::start(std::string_view name, options opts) {
    const std::string path = program_path(name).string();
    std::vector<std::string> words;
    words.push_back(std::string(name));
    words.insert(words.end(), opts.args.begin(), opts.args.end());
    return launch(
        [&] {
            std::vector<char*> argv;
            for (std::string& w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            inner::child_fail(path.c_str());
        },
        opts);
}

program program::run(std::function<void()> body, options opts) {
    return launch(
        [&] {
            body();
            std::fflush(nullptr);  // _exit would drop what the body printed
            _exit(0);
        },
        opts);
}

program program::launch(const std::function<void()>& exec_body, options& opts) {
    become_subreaper();
    program p;
    p.kind_ = opts.out;
    p.own_.emplace();
    if (opts.dir) {
        p.dir_ = *opts.dir;
    } else {
        p.dir_ = p.own_->path() / "run";
        fs::create_directory(p.dir_);
    }

    unique_fd out_child;
    switch (opts.out) {
    case output::pipe: {
        auto ends = make_pipe();
        p.out_ = std::move(ends.read);
        out_child = std::move(ends.write);
        break;
    }
    case output::terminal: {
        int master = -1;
        int slave = -1;
        termios mode{};
        winsize size{};
        size.ws_row = opts.window.rows;
        size.ws_col = opts.window.columns;
        if (openpty(&master, &slave, nullptr, nullptr, &size) == -1)
            throw std::system_error(errno, std::generic_category(), "openpty");
        p.out_.reset(master);
        out_child.reset(slave);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        // The bytes read are then the bytes written: no CR added, no echo.
        tcgetattr(slave, &mode);
        mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        tcsetattr(slave, TCSANOW, &mode);
        break;
    }
    case output::file: {
        p.out_file_ = p.own_->path() / "stdout";
        int fd = ::open(p.out_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd == -1)
            throw std::system_error(errno, std::generic_category(), "open output file");
        out_child.reset(fd);
        break;
    }
    }
    auto err = make_pipe();
    p.err_ = std::move(err.read);
    fcntl(p.err_.get(), F_SETFL, O_NONBLOCK);
    // The guardian's pipes too, before anything starts: a start that fails
    // for want of a descriptor then fails before anything runs.
    auto life = make_pipe();
    auto who = make_pipe();
    const std::string dir = p.dir_.string();

    std::fflush(nullptr);  // or the children would write our buffers again
    p.guardian_ = start_guardian(p.own_->path(), life, who);
    p.life_ = std::move(life.write);
    life.read.reset();
    who.read.reset();
    pid_t pid = fork();
    if (pid == -1)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        // No exception may leave the child: it would run the parent's code.
        try {
            setsid();
            // First of all, the guardian learns whom to end.
            const pid_t me = getpid();
            (void)!::write(who.write.get(), &me, sizeof me);
            who.write.reset();
            // The guardian's pipe is the caller's alone: a body run here must
            // not keep the guardian waiting.
            p.life_.reset();
            int null = ::open("/dev/null", O_RDONLY);
            int in = opts.out == output::terminal ? out_child.get() : null;
            if (in < 0 || dup2(in, STDIN_FILENO) == -1 ||
                dup2(out_child.get(), STDOUT_FILENO) == -1 ||
                dup2(err.write.get(), STDERR_FILENO) == -1)
                inner::child_fail("descriptors");
            if (null > STDERR_FILENO)
                ::close(null);
            if (opts.out == output::terminal && opts.controlling_terminal &&
                ioctl(STDIN_FILENO, TIOCSCTTY, 0) == -1)
                inner::child_fail("controlling terminal");
            if (chdir(dir.c_str()) == -1)
                inner::child_fail("chdir");
            // The program starts as a shell would start it: every signal at
            // its default action and none blocked.
            for (int sig = 1; sig < NSIG; ++sig)
                if (sig != SIGKILL && sig != SIGSTOP)
                    std::signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            apply_env(opts.env);
            if (opts.before_start)
                opts.before_start();
            exec_body();
        } catch (...) {
            inner::child_fail("exception");
        }
        _exit(127);
    }
    // The program's alone now: should it die before it writes, the guardian
    // sees end of file, and there is nothing to end.
    who.write.reset();
    p.pid_ = pid;
    p.started_ = steady::now();
    return p;
}

program::program(program&& other) noexcept { *this = std::move(other); }

program& program::operator=(program&& other) noexcept {
    if (this == &other)
        return *this;
    end();
    pid_ = std::exchange(other.pid_, -1);
    guardian_ = std::exchange(other.guardian_, -1);
    life_ = std::move(other.life_);
    own_ = std::move(other.own_);
    other.own_.reset();
    dir_ = std::move(other.dir_);
    out_file_ = std::move(other.out_file_);
    started_ = other.started_;
    kind_ = other.kind_;
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    out_ended_ = other.out_ended_;
    err_ended_ = other.err_ended_;
    file_offset_ = other.file_offset_;
    buffer_ = std::move(other.buffer_);
    pending_ = std::move(other.pending_);
    lines_ = std::move(other.lines_);
    errors_ = std::move(other.errors_);
    status_ = other.status_;
    return *this;
}

program::~program() { end(); }

void program::take_lines() {
    const auto now = steady::now() - started_;
    for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
        pending_.push_back({buffer_.substr(0, nl), now});
        buffer_.erase(0, nl + 1);
    }
}

bool program::read_file_output() {
    unique_fd fd(::open(out_file_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || lseek(fd.get(), file_offset_, SEEK_SET) == -1)
        return false;
    std::string got;
    while (read_some(fd.get(), got)) {
    }
    file_offset_ += static_cast<off_t>(got.size());
    buffer_ += got;
    return !got.empty();
}

bool program::fill(steady::time_point deadline) {
    if (out_ended_)
        return true;
    if (kind_ == output::file) {
        for (;;) {
            // Look at the group first: a group that is gone has written it all.
            const bool gone = live_processes().empty();
            if (read_file_output())
                break;
            if (gone) {
                out_ended_ = true;
                break;
            }
            if (steady::now() >= deadline || stop_requested())
                return false;
            std::this_thread::sleep_for(5ms);
        }
    } else if (!out_) {
        out_ended_ = true;
    } else {
        if (!readable(out_.get(), deadline))
            return false;
        if (!read_some(out_.get(), buffer_))
            out_ended_ = true;
    }
    take_lines();
    return true;
}

std::optional<line> program::next_line(steady::duration timeout) {
    const auto deadline = steady::now() + timeout;
    while (pending_.empty())
        if (out_ended_ || !fill(deadline))
            return std::nullopt;
    lines_.push_back(std::move(pending_.front()));
    pending_.pop_front();
    return lines_.back();
}

std::optional<line> program::line_containing(std::string_view needle,
                                             steady::duration timeout) {
    const auto deadline = steady::now() + timeout;
    while (auto l = next_line(deadline - steady::now()))
        if (l->text.find(needle) != std::string::npos)
            return l;
    return std::nullopt;
}

bool program::read_to_end(steady::duration timeout) {
    const auto deadline = steady::now() + timeout;
    bool ended = true;
    while (!out_ended_)
        if (!fill(deadline)) {
            ended = false;
            break;
        }
    lines_.insert(lines_.end(), std::make_move_iterator(pending_.begin()),
                  std::make_move_iterator(pending_.end()));
    pending_.clear();
    return ended;
}

bool program::read_more(steady::duration timeout) {
    const bool read = !out_ended_ && fill(steady::now() + timeout);
    lines_.insert(lines_.end(), std::make_move_iterator(pending_.begin()),
                  std::make_move_iterator(pending_.end()));
    pending_.clear();
    return read && !out_ended_;
}

bool program::type(std::string_view text) const {
    if (kind_ != output::terminal || !out_)
        return false;
    while (!text.empty()) {
        const ssize_t n = ::write(out_.get(), text.data(), text.size());
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void program::close_output() {
    out_.reset();
    out_ended_ = true;
}

const std::string& program::errors() {
    if (err_ && !err_ended_)
        while (readable(err_.get(), steady::now())) {
            const size_t before = errors_.size();
            if (!read_some(err_.get(), errors_)) {
                err_ended_ = true;
                break;
            }
            if (errors_.size() == before)
                break;
        }
    return errors_;
}

const std::string& program::errors_to_end(steady::duration timeout) {
    const auto deadline = steady::now() + timeout;
    while (err_ && !err_ended_ && readable(err_.get(), deadline))
        if (!read_some(err_.get(), errors_))
            err_ended_ = true;
    return errors_;
}

void program::signal(int sig) const {
    if (pid_ > 0)
        ::kill(pid_, sig);
}

void program::signal_group(int sig) const {
    if (pid_ > 0)
        ::killpg(pid_, sig);
}

std::optional<int> program::wait_exit(steady::duration timeout) {
    if (status_ || pid_ <= 0)
        return status_;
    wait_until(
        [&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = status;
            return status_.has_value();
        },
        timeout, 2ms);
    return status_;
}

std::map<pid_t, int> program::wait_all(steady::duration timeout) {
    const auto deadline = steady::now() + timeout;
    std::map<pid_t, int> ended;
    if (!wait_until([&] { return live_processes().empty(); }, timeout))
        return ended;
    if (auto status = wait_exit(deadline - steady::now()))
        ended[pid_] = *status;
    for (const proc_info& member : processes()) {
        int status = 0;
        if (member.pid != pid_ &&
            wait_until([&] { return waitpid(member.pid, &status, WNOHANG) == member.pid; },
                       deadline - steady::now(), 1ms))
            ended[member.pid] = status;
    }
    return ended;
}

std::vector<proc_info> program::live_processes() const {
    auto all = processes();
    std::erase_if(all, [](const proc_info& p) { return p.state == 'Z' || p.state == 'X'; });
    return all;
}

void program::end() {
    if (pid_ > 0)
        end_group();
    life_.reset();  // the guardian's end of file: it exits at once
    if (guardian_ > 0)
        waitpid(guardian_, nullptr, 0);
    guardian_ = -1;
    out_.reset();
    err_.reset();
    own_.reset();
}

void program::end_group() {
    // The leader by its pid as well as by its group: a start that failed
    // right after the fork may have left a leader that has not yet made its
    // group.  It is our child, not yet collected, so the pid is still its own.
    if (!status_)
        ::kill(pid_, SIGKILL);
    ::killpg(pid_, SIGKILL);
    const pid_t me = getpid();
    auto gone = [&] {
        ::killpg(pid_, SIGKILL);  // and any process forked since
        bool leader_gone = status_.has_value();
        auto members = group_members(pid_);
        // The leader is our child; orphans of the group come to us too.
        for (const proc_info& m : members) {
            int status = 0;
            if (m.ppid == me && waitpid(m.pid, &status, WNOHANG) == m.pid && m.pid == pid_)
                status_ = status;
        }
        if (!leader_gone && !status_) {
            int status = 0;
            pid_t got = waitpid(pid_, &status, WNOHANG);
            if (got == pid_)
                status_ = status;
            leader_gone = got == pid_ || (got == -1 && errno == ECHILD);
        }
        return (leader_gone || status_) && members.empty();
    };
    // Not cut short by a stop request: the clean-up is what a stop waits for.
    // The looks at /proc grow sparser, so that a process that will not go
    // does not keep a CPU busy for the whole wait.
    const auto deadline = steady::now() + 10s;
    for (auto pause = 1ms; !gone() && steady::now() < deadline; pause = std::min(2 * pause, 50ms))
        std::this_thread::sleep_for(pause);
    pid_ = -1;
}

std::vector<proc_info> strays() {
    std::vector<proc_info> found;
    for (const auto& child : children_of(getpid()))
        if (child.comm != guardian_name)
            found.push_back(child);
    return found;
}

std::string describe_status(int status) {
    if (WIFEXITED(status))
        return "exited " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char* name = sigabbrev_np(WTERMSIG(status));
        return std::string("killed by SIG") + (name != nullptr ? name : "?");
    }
    return "status " + std::to_string(status);
}

}  // namespace observe
