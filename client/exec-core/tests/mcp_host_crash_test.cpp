// How a server's end is written, named and classified.
#include <gtest/gtest.h>

#include "mcp_host/host_parts.hpp"
#include "qel_exec_core/mcp_host/crash.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_core::mcp_host::crash {
namespace {

using qel_observability::Level;

// Codes from 0 up to the largest signed value are written in decimal. Negative ones are written as
// the same 32 bits in hex, the way Windows statuses are usually shown: -1 becomes 0xFFFFFFFF. A
// signal is written with its number, and a record with neither a code nor a signal is unknown.
TEST(McpCrash, ExitCodeTexts) {
  const std::pair<ExitRecord, const char*> cases[] = {
      {{0, std::nullopt}, "0"},
      {{1, std::nullopt}, "1"},
      {{2147483647, std::nullopt}, "2147483647"},
      {{static_cast<std::int32_t>(0xC0000005u), std::nullopt}, "0xC0000005"},
      {{-1, std::nullopt}, "0xFFFFFFFF"},
      {{std::nullopt, 9}, "signal 9"},
      {{std::nullopt, std::nullopt}, "unknown"},
  };
  for (const auto& [record, text] : cases) EXPECT_EQ(exit_code_text(record), text);
}

// The lookup works on the exact text that exit_code_text writes. Lower-case digits or a trailing
// space find nothing, and a text without a name gives an empty string, not an error.
TEST(McpCrash, WindowsExceptionStatusesHaveNames) {
  EXPECT_EQ(exit_status_name("0xC00000FD"), "stack overflow");
  EXPECT_EQ(exit_status_name("0xC0000409"), "stack buffer overrun / fail fast");
  EXPECT_EQ(exit_status_name("0xC000013A"), "terminated by Ctrl+C");
  EXPECT_EQ(exit_status_name("0xc00000fd"), "");
  EXPECT_EQ(exit_status_name("0xC00000FD "), "");
  EXPECT_EQ(exit_status_name("1"), "");
}

// Code 0 is not a crash on either side of the handshake. A small code such as 1 counts only after
// it, since before it a server may simply refuse to start. A negative status or a signal counts
// even before it. An unknown end is judged like code 1.
TEST(McpCrash, WhatCountsAsACrash) {
  struct Case {
    ExitRecord record;
    bool handshake_done;
    bool crash;
  };
  const Case cases[] = {
      {{0, std::nullopt}, true, false},
      {{0, std::nullopt}, false, false},
      {{1, std::nullopt}, false, false},
      {{1, std::nullopt}, true, true},
      {{static_cast<std::int32_t>(0xC00000FDu), std::nullopt}, false, true},
      {{std::nullopt, 11}, false, true},
      {{std::nullopt, std::nullopt}, false, false},
      {{std::nullopt, std::nullopt}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(exit_code_text(c.record) + (c.handshake_done ? " after" : " before") + " the handshake");
    EXPECT_EQ(is_crash(c.record, c.handshake_done), c.crash);
  }
}

TEST(McpCrash, TheAlertNamesTheServerTheCodeAndTheWaitingCalls) {
  qel_observability::testing::ScopedCapture capture;
  // The fingerprint is made from the server and the exit code alone, so the waiting calls do not
  // change it.
  report_crash("qel_mcp_1c_rac", "0xC00000FD", {"tools/call search_events", "tools/list"});
  report_crash("qel_mcp_1c_rac", "1", {});
  const auto alerts = capture->with_target("qel::alert");
  ASSERT_EQ(alerts.size(), 2u);
  const auto& first = alerts[0];
  EXPECT_EQ(first.level, Level::Error);
  EXPECT_EQ(first.message, "MCP adapter exited on its own");
  std::vector<std::string> names;
  // The names are compared as a list, so the order of the fields is checked as well as their
  // presence.
  for (const auto& field : first.fields) names.push_back(field.name);
  EXPECT_EQ(names, (std::vector<std::string>{"tags.fingerprint", "tags.adapter", "adapter", "exit_code", "exit_reason", "in_flight"}));
  EXPECT_EQ(first.field_text("tags.fingerprint"), "adapter crash: qel_mcp_1c_rac 0xC00000FD");
  EXPECT_EQ(first.field_text("exit_reason"), "stack overflow");
  EXPECT_EQ(first.field_text("in_flight"), "tools/call search_events, tools/list");
  EXPECT_EQ(alerts[1].field_text("tags.fingerprint"), "adapter crash: qel_mcp_1c_rac 1");
  // A code without a name and an empty list of calls give fields with empty text. A field that was
  // left out would fail here.
  EXPECT_EQ(alerts[1].field_text("exit_reason"), "");
  EXPECT_EQ(alerts[1].field_text("in_flight"), "");
}

// The value after the first -m wins, so the later -m other is ignored. A -m with nothing after it
// falls back to the program. From the program the directory goes, with either kind of slash, and
// then just the last extension: archive.tar.gz becomes archive.tar. An empty program is labelled
// unknown.
TEST(McpCrash, TheServerIsLabelledByItsModuleOrItsProgram) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* label;
  };
  const Case cases[] = {
      {"python", {"-m", "qel_mcp_1c_rac"}, "qel_mcp_1c_rac"},
      {"python", {"-u", "-m", "qel_mcp_1c_os", "-m", "other"}, "qel_mcp_1c_os"},
      {"/opt/qel/bin/qel-mcp-1c-techlog", {"-m"}, "qel-mcp-1c-techlog"},
      {"C:\\Program Files\\QEL\\python.exe", {}, "python"},
      {"archive.tar.gz", {}, "archive.tar"},
      {"", {}, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp_host::detail::adapter_label(c.program, c.args), c.label) << c.program;
}

}  // namespace
}  // namespace qel_exec_core::mcp_host::crash
