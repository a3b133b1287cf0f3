/*
 * Starts real programs such as /bin/sh, /bin/cat and /bin/ls through Child::spawn and checks both
 * what the child sees and what the parent gets back. A typical test spawns a child, exchanges
 * bytes over its pipes and then waits for its status, which stays readable after the child has
 * been reaped. Two tests repeat their cases with and without dies_with_parent, because the fork
 * and posix_spawn routes must behave alike. The later tests look at process groups, processes a
 * child leaves behind, and facts about the test program itself.
 */
#include "qel_platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace process = qel_platform::process;
using process::Child;
using process::Stdio;

// ASSERT macros return void and cannot be used in a helper that returns a value, so a failed spawn
// is recorded with ADD_FAILURE instead.
Child spawn_ok(const process::SpawnOptions& options) {
  auto child = Child::spawn(options);
  if (!child) ADD_FAILURE() << "spawn failed: " << child.error().message();
  return std::move(child.value());
}

Child shell(const std::string& script) { return spawn_ok({.program = "/bin/sh", .args = {"-c", script}}); }

// Reads until the end of the output. The result has two layers: the outer one is empty on a read
// error, the inner one at the end of the stream. An empty line is still a value, so it is
// collected and does not stop the loop. After an error the lines read so far are returned and the
// failure is recorded.
std::vector<std::string> lines_of(Child& child) {
  std::vector<std::string> lines;
  for (;;) {
    auto line = child.read_stdout_line();
    EXPECT_TRUE(line.has_value());
    if (!line || !*line) return lines;
    lines.push_back(**line);
  }
}

TEST(Process, CatEchoesItsInputLineByLine) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"nothing", "", {}},
      {"one line", "hello\n", {"hello"}},
      {"last line without an end", "a\nb", {"a", "b"}},
      {"empty lines", "\n\n", {"", ""}},
      {"a line longer than one read", std::string(10000, 'x') + "\ny\n", {std::string(10000, 'x'), "y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cat = spawn_ok({.program = "/bin/cat"});
    // All input is written before any output is read. That works because the longest case is 10003
    // bytes, which the pipes can hold; with a much larger input cat could block on its full output
    // while this side blocks on its input.
    ASSERT_TRUE(cat.write_stdin(c.input));
    // cat ends only at the end of its input, so without this lines_of would wait forever.
    cat.close_stdin();
    EXPECT_EQ(lines_of(cat), c.lines);
    EXPECT_TRUE(cat.wait()->success());
  }
}

// Reading a line may take more from the pipe than the line itself. The bytes after the newline
// must then come from that buffer, or "rest" would be lost to a later read_stdout.
TEST(Process, ReadsAfterALineTakeTheBytesAlreadyBuffered) {
  auto child = shell("printf 'first\\nrest'");
  ASSERT_EQ(child.read_stdout_line().value(), "first");
  std::string rest;
  // Smaller than the four bytes left, so the remainder has to be handed out over several reads.
  char buffer[2];
  for (;;) {
    const auto n = child.read_stdout(buffer);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    rest.append(buffer, *n);
  }
  EXPECT_EQ(rest, "rest");
}

TEST(Process, ExitStatusTellsCodesFromSignals) {
  struct Case {
    const char* script;
    std::optional<int> code;
    std::optional<int> signal;
  };
  // In the last row the shell sends the signal to itself, so it has a signal and no exit code.
  const Case cases[] = {
      {"exit 0", 0, std::nullopt},
      {"exit 3", 3, std::nullopt},
      {"kill -TERM $$", std::nullopt, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = shell(c.script);
    const auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, c.code);
    EXPECT_EQ(status->signal, c.signal);
    // An empty code does not compare equal to 0, so a child ended by a signal must not count as a
    // success.
    EXPECT_EQ(status->success(), c.code == 0);
    EXPECT_EQ(child.wait()->code, c.code) << "a second wait repeats the status";
  }
}

TEST(Process, EnvironmentIsInheritedWithChanges) {
  struct Case {
    const char* name;
    bool inherit;
    std::string expected;
  };
  // With inheritance the kept variable survives, the removed one is gone and the old value of the
  // added one is replaced. Without it only what set_environment names is left.
  const Case cases[] = {
      {"inherited", true, "QEL_TEST_ADDED=added\nQEL_TEST_KEPT=kept\n"},
      {"fresh", false, "QEL_TEST_ADDED=added\n"},
  };
  // Names of their own, so variables the test runner sets do not show.
  ASSERT_EQ(::setenv("QEL_TEST_KEPT", "kept", 1), 0);
  ASSERT_EQ(::setenv("QEL_TEST_REMOVED", "removed", 1), 0);
  ASSERT_EQ(::setenv("QEL_TEST_ADDED", "old", 1), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // PATH is given because the fresh case inherits none and the shell has to find env, grep and
    // sort. Sorting makes the expected text independent of the order of the environment.
    auto child = spawn_ok({.program = "/bin/sh",
                           .args = {"-c", "env | grep '^QEL_TEST_' | sort"},
                           .inherit_environment = c.inherit,
                           .set_environment = {{"QEL_TEST_ADDED", "added"}, {"PATH", "/usr/bin:/bin"}},
                           .remove_environment = {"QEL_TEST_REMOVED"}});
    const auto output = child.read_all_output();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->out, c.expected);
    EXPECT_TRUE(child.wait()->success());
  }
  ::unsetenv("QEL_TEST_KEPT");
  ::unsetenv("QEL_TEST_REMOVED");
  ::unsetenv("QEL_TEST_ADDED");
}

// The child fills the error pipe before it writes any output: reading one
// stream to its end first would wait forever.
TEST(Process, AllOutputIsReadFromBothStreamsTogether) {
  auto child = shell("head -c 300000 /dev/zero >&2; printf out; printf err >&2");
  const auto output = child.read_all_output();
  ASSERT_TRUE(output);
  EXPECT_EQ(output->out, "out");
  // The zero bytes must survive, so the output has to be kept by length and not as a C string.
  EXPECT_EQ(output->err, std::string(300000, '\0') + "err");
  EXPECT_TRUE(child.wait()->success());
}

TEST(Process, NullAndInheritedStreamsAreNotPiped) {
  // With a null input cat meets the end at once, so the script reaches its echo without anyone
  // closing a pipe.
  auto child = spawn_ok({.program = "/bin/sh",
                         .args = {"-c", "cat; echo done"},
                         .stdin_mode = Stdio::Null,
                         .stderr_mode = Stdio::Inherit});
  // There is no pipe to write to, and that is reported with the same error as a pipe whose reader
  // has gone.
  EXPECT_EQ(child.write_stdin("x").error(), std::errc::broken_pipe);
  const auto output = child.read_all_output();
  ASSERT_TRUE(output);
  EXPECT_EQ(output->out, "done\n");
  // The child's error stream goes to wherever this program's own goes, so there is nothing to
  // collect.
  EXPECT_EQ(output->err, "");
}

TEST(Process, WritingToAChildThatIsGoneIsAnErrorNotASignal) {
  auto child = spawn_ok({.program = "/bin/true"});
  // Waiting first makes sure the reading end is closed before the write.
  ASSERT_TRUE(child.wait()->success());
  EXPECT_EQ(child.write_stdin("lost").error(), std::errc::broken_pipe);
  // A SIGPIPE held back by a signal mask during the write would stay pending and strike once
  // unblocked, so surviving the write is not proof enough.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE is left pending";
}

// The iterator's own descriptor is listed too. It is in both snapshots taken by the test below,
// and since new descriptors get the lowest free number, the count of added ones still comes out
// right.
std::set<std::string> open_descriptors() {
  std::set<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) fds.insert(entry.path().filename());
  return fds;
}

// Whatever this test program itself inherited aside, the child gets only
// its three standard streams: neither the pipes of another child nor the
// pipe ends placed onto its own streams. ls adds the one it lists with.
TEST(Process, ChildInheritsNoOtherDescriptor) {
  const auto before = open_descriptors();
  auto other = spawn_ok({.program = "/bin/cat"});
  std::set<std::string> others_pipes;
  // set_difference needs both ranges sorted the same way, which the two sets of strings provide.
  std::ranges::set_difference(open_descriptors(), before, std::inserter(others_pipes, others_pipes.end()));
  // One parent end each for the input, output and error pipes; a different count would mean the
  // check below looks for the wrong descriptors.
  ASSERT_EQ(others_pipes.size(), 3u);

  auto child = spawn_ok({.program = "/bin/ls", .args = {"/proc/self/fd"}});
  auto output = child.read_all_output();
  ASSERT_TRUE(output);
  std::vector<std::string> unknown;
  std::istringstream listed(output->out);
  for (std::string fd; std::getline(listed, fd);) {
    EXPECT_FALSE(others_pipes.contains(fd)) << "descriptor " << fd << " leaked";
    // Numbers that were open before are let through, since the test program may have inherited
    // them and passed them on. What remains may be at most the one ls opens to read the folder.
    if (fd != "0" && fd != "1" && fd != "2" && !before.contains(fd)) unknown.push_back(fd);
  }
  EXPECT_LE(unknown.size(), 1u) << output->out;
}

// Descriptors of ours opened without close-on-exec (as Asio opens its
// sockets) stay behind too, whichever way the child is started.
TEST(Process, DescriptorsOpenedWithoutCloseOnExecStayBehind) {
  std::array<int, 2> plain_pipe{};
  ASSERT_EQ(::pipe(plain_pipe.data()), 0);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // dies_with_parent selects the way the child is started, as the trace labels say, so each
  // descriptor is probed once per way.
  for (const bool forked : {false, true}) {
    SCOPED_TRACE(forked ? "fork" : "posix_spawn");
    for (const int fd : {plain_pipe[0], plain_pipe[1], listener}) {
      SCOPED_TRACE(fd);
      // The bracket test is built into common shells, so /proc/self there means the child shell
      // itself and not a further process.
      const std::string probe = "if [ -e /proc/self/fd/" + std::to_string(fd) + " ]; then echo open; else echo closed; fi";
      auto child = Child::spawn({.program = "/bin/sh", .args = {"-c", probe}, .dies_with_parent = forked});
      ASSERT_TRUE(child);
      EXPECT_EQ(child->read_stdout_line().value(), "closed");
    }
  }
  for (const int fd : {plain_pipe[0], plain_pipe[1], listener}) ::close(fd);
}

TEST(Process, KillEndsTheChildAndDestructionReapsIt) {
  auto cat = spawn_ok({.program = "/bin/cat"});
  cat.kill();
  EXPECT_EQ(cat.wait()->signal, SIGKILL);

  // The script execs sleep, so the id noted below belongs to the sleep itself. It is copied out
  // because the child object is gone when the check runs.
  pid_t pid = 0;
  {
    // Ignores the end of its input: only a kill stops it.
    auto stubborn = spawn_ok({.program = "/bin/sh", .args = {"-c", "exec sleep 600"}});
    pid = static_cast<pid_t>(stubborn.id());
  }
  // Signal 0 only asks whether the process exists. A zombie would still answer, so ESRCH shows
  // that the destructor killed the child and also reaped it.
  EXPECT_EQ(::kill(pid, 0), -1) << "neither running nor a zombie";
  EXPECT_EQ(errno, ESRCH);
}

TEST(Process, MissingProgramIsReported) {
  const auto child = Child::spawn({.program = "/nonexistent/program"});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);
}

TEST(Process, ChildSeesUsAsItsParent) {
  // The shell takes PPID from its real parent, so a helper process between the two would show up
  // here.
  auto child = shell("echo $PPID");
  EXPECT_EQ(child.read_stdout_line().value(), std::to_string(process::current_process_id()));
}

// An id given again to a later process has another start time.
TEST(Process, IdentityRunsOnlyWithItsOwnStartTime) {
  const std::string self = process::current_process_identity();
  EXPECT_TRUE(process::process_identity_running(self)) << self;
  const std::string pid = std::to_string(process::current_process_id());
  // An identity is the process id, a dash and the start time in ticks; the number after the dash
  // is what the next step changes.
  ASSERT_TRUE(self.starts_with(pid + "-")) << self;
  const std::uint64_t ticks = std::stoull(self.substr(pid.size() + 1));
  // The first entry is our own id with a start time one tick later, which must count as another
  // process. An id without a start time, text in place of the id and an empty string must give
  // false as well.
  for (const std::string& other : {pid + "-" + std::to_string(ticks + 1), std::string("4194305-1"), pid, std::string("x-1"),
                                  std::string()}) {
    EXPECT_FALSE(process::process_identity_running(other)) << other;
  }
}

TEST(Process, CurrentExecutableIsThisTestProgram) {
  const auto self = process::current_executable();
  ASSERT_TRUE(self);
  // Tied to the name of the test binary: renaming the build target means changing this too.
  EXPECT_EQ(self->filename(), "qel_platform_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(*self));
}

}  // namespace

namespace process_more {

namespace process = qel_platform::process;
using process::Child;

// Waits for a process to end, ours or not, without reaping it: a pidfd turns
// readable when it has ended. The limit only guards against a hang.
bool ends_within_a_minute(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // ESRCH means the process has ended and been reaped already; any other failure to open the pidfd
  // counts as not ended.
  if (fd < 0) return errno == ESRCH;  // gone already
  pollfd wait{fd, POLLIN, 0};
  const int rc = ::poll(&wait, 1, 60'000);
  ::close(fd);
  // poll returns 0 when the minute runs out and -1 on an error, so only 1 means the process ended.
  return rc == 1;
}

TEST(Process, TryWaitNeverWaitsAndThenKeepsTheStatus) {
  auto cat = Child::spawn({.program = "/bin/cat"});
  ASSERT_TRUE(cat);
  // cat still has its input open and cannot have ended. The outer result says the query worked,
  // the empty inner one that the child is running.
  const auto running = cat->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());

  cat->close_stdin();
  siginfo_t info{};
  // Waits until cat has ended but, through WNOWAIT, leaves it unreaped. Without this step try_wait
  // could run before the exit; with a normal wait there would be nothing left for it to reap.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(cat->id()), &info, WEXITED | WNOWAIT), 0);
  const auto ended = cat->try_wait();
  ASSERT_TRUE(ended);
  ASSERT_TRUE(ended->has_value());
  EXPECT_EQ((*ended)->code, 0);
  EXPECT_EQ(cat->wait()->code, 0) << "wait repeats what try_wait reaped";
}

TEST(Process, ExitStatusIsWrittenAsCodeOrSignal) {
  EXPECT_EQ(process::to_string({.code = 3, .signal = std::nullopt}), "exit status: 3");
  EXPECT_EQ(process::to_string({.code = std::nullopt, .signal = 9}), "signal: 9");
}

TEST(Process, ProgramFilesHaveNoSuffixOnLinux) { EXPECT_EQ(process::executable_suffix(), ""); }

// Only absolute folders of the search path count: neither a relative entry
// nor an empty one (the current directory to a shell) is searched.
TEST(Process, TheSearchPathHasOnlyAbsoluteFolders) {
  const auto root = std::filesystem::temp_directory_path() / ("qel-search-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "abs");
  std::filesystem::create_directories(root / "rel");
  // The same program is put in both folders, so the path returned tells which entry was searched.
  for (const auto* folder : {"abs", "rel"}) {
    const auto program = root / folder / "qel-tool";
    std::ofstream(program) << "#!/bin/sh\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }
  const auto cwd = std::filesystem::current_path();
  // From inside rel the entries ".", "../rel" and the empty one would each find the program if
  // they were followed.
  std::filesystem::current_path(root / "rel");
  const std::string sep(1, process::search_path_separator());
  // The search path starts with three entries that lead to rel, and the absolute folder comes
  // last. Getting the copy in abs shows that the others were skipped and did not stop the search.
  EXPECT_EQ(process::find_on_search_path("qel-tool", "" + sep + "." + sep + "../rel" + sep + (root / "abs").string()),
            root / "abs" / "qel-tool");
  EXPECT_EQ(process::find_on_search_path("qel-tool", sep + "."), std::nullopt);
  EXPECT_EQ(process::find_on_search_path("qel-tool", ""), std::nullopt);
  EXPECT_EQ(process::find_on_search_path("qel-tool", (root / "none").string()), std::nullopt);
  // The working folder belongs to the whole process, so it is put back before the folder it points
  // into is deleted.
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(root);
}

TEST(Process, LinuxProgramsAndTheirFolders) {
  EXPECT_EQ(process::search_path_separator(), ':');
  EXPECT_EQ(process::python_program(), "python3");
  EXPECT_EQ(process::install_roots("1cv8"),
            (std::vector<std::filesystem::path>{"/opt/1cv8", "/usr/bin", "/usr/local/bin"}));
}

TEST(Process, BareNamesAreLookedForAlongThePathWhenAsked) {
  for (const bool forked : {false, true}) {
    SCOPED_TRACE(forked ? "fork" : "posix_spawn");
    auto found = Child::spawn({.program = "sh", .args = {"-c", "echo found"}, .search_path = true, .dies_with_parent = forked});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->read_stdout_line().value(), "found");
    // Without search_path a bare name is not looked up, so even sh is not found.
    EXPECT_EQ(Child::spawn({.program = "sh", .dies_with_parent = forked}).error(), std::errc::no_such_file_or_directory);
    // The failure must come back from spawn itself, also when forking, and not as a child that
    // starts and then exits.
    EXPECT_EQ(Child::spawn({.program = "qel-no-such-program", .search_path = true, .dies_with_parent = forked}).error(),
              std::errc::no_such_file_or_directory);
  }
}

// The shell leads its own group; its background sleep is in that group and
// dies with it when the child is killed.
TEST(Process, KillingAGroupLeaderEndsWhatItStarted) {
  // The script prints the id of the background sleep and then waits, which keeps the shell alive
  // as group leader until the kill.
  auto shell = Child::spawn({.program = "/bin/sh", .args = {"-c", "sleep 600 & echo $!; wait"}, .own_process_group = true});
  ASSERT_TRUE(shell);
  EXPECT_EQ(::getpgid(static_cast<pid_t>(shell->id())), static_cast<pid_t>(shell->id()));
  // The group must differ from ours, or killing it would take this test program along.
  EXPECT_NE(::getpgid(static_cast<pid_t>(shell->id())), ::getpgrp());
  const pid_t sleeper = std::stoi(shell->read_stdout_line().value().value());
  EXPECT_EQ(::getpgid(sleeper), static_cast<pid_t>(shell->id()));
  shell->kill();
  EXPECT_EQ(shell->wait()->signal, SIGKILL);
  // The sleeper is not our child, so it cannot be waited for; the helper watches it through a
  // pidfd.
  EXPECT_TRUE(ends_within_a_minute(sleeper));
}

TEST(Process, WhatAChildLeavesRunningIsFoundAndEnded) {
  struct Case {
    const char* name;
    const char* script;
  };
  // Both shells exit right after the echo while the sleep still holds their output. In the second
  // row setsid moves it out of the shell's group, so a kill by group alone would miss it. A
  // background job of such a shell is not a group leader, so setsid need not fork and the printed
  // id is the sleep's own.
  const Case cases[] = {
      {"in its group", "sleep 600 & echo $!"},
      {"in another session, holding the output", "setsid sleep 600 & echo $!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shell = Child::spawn({.program = "/bin/sh", .args = {"-c", c.script}, .own_process_group = true});
    ASSERT_TRUE(shell);
    const auto line = shell->read_stdout_line();
    ASSERT_TRUE(line && *line);
    const auto left = static_cast<std::uint32_t>(std::stoul(**line));
    process::Output output;
    // Asks for the end of the child between short reads. Reading to the end of the output would
    // hang, because the sleeper keeps the pipe open after the shell has gone.
    for (;;) {
      const auto ended = shell->has_ended();
      ASSERT_TRUE(ended);
      if (*ended) break;
      ASSERT_TRUE(shell->read_output_for(output, std::chrono::milliseconds(20)));
    }
    EXPECT_TRUE(shell->output_open());  // the sleeper holds it
    EXPECT_EQ(shell->left_running(), std::vector<std::uint32_t>{left});
    shell->kill_left_running();
    EXPECT_TRUE(ends_within_a_minute(static_cast<pid_t>(left)));
    EXPECT_EQ(shell->wait()->code, 0);  // the child itself had ended on its own
  }
}

TEST(Process, AChildThatDiesWithItsParentEndsWithTheStartingThread) {
  std::optional<Child> child;
  std::thread starter([&] {
    auto started = Child::spawn({.program = "/bin/sh", .args = {"-c", "exec sleep 600"}, .dies_with_parent = true});
    // Moved out of the thread so that the Child object outlives it; otherwise its destructor would
    // do the killing and the test would prove nothing.
    if (started) child = std::move(*started);
  });
  // The process lives on and only the starting thread ends, yet the child must be killed. Code
  // that sets dies_with_parent therefore has to keep the thread that spawned the child alive.
  starter.join();
  ASSERT_TRUE(child);
  EXPECT_TRUE(ends_within_a_minute(static_cast<pid_t>(child->id())));
  EXPECT_EQ(child->wait()->signal, SIGKILL);
}

TEST(Process, ForkedChildrenGetTheirStreamsAndEnvironment) {
  // Combines both options that change how the child is set up. Its input is left open: read
  // returns at the newline, so no end of input is needed.
  auto child = Child::spawn({.program = "/bin/sh",
                             .args = {"-c", "read line; echo \"$line $QEL_TEST_FORKED\"; echo err >&2"},
                             .set_environment = {{"QEL_TEST_FORKED", "yes"}},
                             .own_process_group = true,
                             .dies_with_parent = true});
  ASSERT_TRUE(child);
  EXPECT_EQ(::getpgid(static_cast<pid_t>(child->id())), static_cast<pid_t>(child->id()));
  ASSERT_TRUE(child->write_stdin("hello\n"));
  const auto output = child->read_all_output();
  ASSERT_TRUE(output);
  EXPECT_EQ(output->out, "hello yes\n");
  EXPECT_EQ(output->err, "err\n");
  EXPECT_TRUE(child->wait()->success());
}

}  // namespace process_more

namespace {

TEST(ProcessSelf, BytesWrittenCountWhatThisProcessWrites) {
  const auto before = process::bytes_written();
  ASSERT_TRUE(before.has_value());
  const int fd = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  // One mebibyte to /dev/null: the count is of bytes handed to write, whether or not they reach a
  // disk.
  const std::string block(1 << 20, 'x');
  ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
  ::close(fd);
  const auto after = process::bytes_written();
  ASSERT_TRUE(after.has_value());
  // At least, not exactly, because other writes of this process between the two readings count as
  // well.
  EXPECT_GE(*after - *before, block.size());
}

}  // namespace
