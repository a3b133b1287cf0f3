// Real tools' dumps of buffers holding a stored secret at every offset of a
// line, through the built program, as written and with a log's prefix, an
// indentation or "> " before each line: a scripted 1c-rac answers each in
// its success, its failure and a JSON-RPC error and writes it on its error
// stream one line a write, a line of its own after each; the real
// event-log server reads them from events' comments. No answer, log file
// or error-stream line shows a run of more than half the secret, however
// the lines cut it, and every prefix comes back as written; dumps without
// a secret come back as written on every road. A case missing from a
// road's text fails.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "event_log_files.hpp"
#include "qel_fakes/dump_cases.hpp"
#include "road_texts.hpp"
#include "secret_forms.hpp"
#include "session_program.hpp"

namespace qel_desktop::testing::dump_roads {
namespace {

using Json = nlohmann::json;
namespace fakes = qel_fakes::mcp_server;

// One dump file's cases of one secret, or the ordinary dumps (no secret).
struct Batch {
  std::string tool;  // the file's name without ".txt"
  std::string secret;
  std::vector<fakes::DumpCase> cases;
};

// The batches in the order their secrets are stored: each secret's cases
// are asked once it is stored, with those stored before it still stored.
std::vector<Batch> batches() {
  std::vector<Batch> out;
  for (const std::string& file : fakes::secret_dump_files()) {
    for (fakes::DumpCase& c : fakes::dump_cases(fakes::dump_folder() / file)) {
      const std::string tool = file.substr(0, file.size() - 4);
      const auto it = std::ranges::find_if(out, [&](const Batch& b) { return b.tool == tool && b.secret == c.secret; });
      if (it == out.end()) {
        out.push_back({tool, c.secret, {std::move(c)}});
      } else {
        it->cases.push_back(std::move(c));
      }
    }
  }
  std::ranges::stable_sort(out, [](const Batch& a, const Batch& b) { return a.secret.size() < b.secret.size(); });
  for (const char* file : {"keep-ordinary.txt", "keep-digits.txt"}) {
    out.push_back({"keep", "", fakes::dump_cases(fakes::dump_folder() / file)});
  }
  return out;
}

// What a program puts before each line of a dump it logs, none first.
const std::vector<std::string> kPrefixes = {"", "2024-05-21 13:45:07.001 INFO  dump: ", "    ", "> "};

// What a case is sent as: its number and its prefix's, never its header
// (which holds the secret), then its dump.
std::string case_head(std::size_t batch, std::size_t n, std::size_t prefix) {
  return fmt::format("case {} {} {}", batch, n, prefix);
}
std::string batch_end(std::size_t batch) { return fmt::format("end of {}", batch); }

// A real phone number before the ordinary dumps: found, it garbles none of them.
constexpr std::string_view kPhone = "8 912 345-67-89";
// What the server writes on its error stream after each line of a dump.
constexpr std::string_view kProgress = "progress 10% (1 of 10)";

std::string sent_text(const Batch& batch, std::size_t index) {
  std::string text = batch.secret.empty() ? fmt::format("звоните {}\n", kPhone) : "";
  for (std::size_t n = 0; n < batch.cases.size(); ++n) {
    for (std::size_t p = 0; p < kPrefixes.size(); ++p) {
      text += case_head(index, n, p) + "\n" + fakes::prefixed(batch.cases[n].dump, kPrefixes[p]);
    }
  }
  return text + batch_end(index) + "\n";
}

// A cluster tool's answer: a member masked as free text, and one unmasked.
Json tool(const std::string& name) {
  return listed_tool(name, Json::object(),
                     {{"note", {{"type", "string"}, {"x-qel-mask", "freetext"}}}, {"plain", {{"type", "string"}, {"x-qel-mask", "none"}}}});
}

// Each batch a tool answering its text in a masked and an unmasked member,
// one failing with it and one answering it as a JSON-RPC error; the
// answering one writes the text on its error stream first, one line a
// write, a line of the server's own after each line of a dump after a
// prefix.
Json script(const std::vector<Batch>& all) {
  Json tools = Json::object();
  Json listed = Json::array();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string name = fmt::format("dumps{}", i);
    const std::string text = sent_text(all[i], i);
    listed.push_back(tool(name));
    listed.push_back(tool(name + "_fails"));
    listed.push_back(tool(name + "_rpc"));
    Json before = Json::array();
    bool interleaved = false;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      before.push_back({{"stderr", line}});
      if (line.starts_with("case ")) interleaved = !line.ends_with(" 0");
      else if (interleaved && !line.starts_with("end of ")) before.push_back({{"stderr", kProgress}});
      at = end + 1;
    }
    tools[name] = {{"structured", {{"note", text}, {"plain", text}}}, {"before", before}};
    tools[name + "_fails"] = {{"tool_error", text}};
    tools[name + "_rpc"] = {{"error", {{"code", -32000}, {"message", text}}}};
  }
  return {{"extra_tools", listed}, {"tools", tools}};
}

// A case as a masked text holds it: the lines after its head, up to the
// next head or a batch's end, the server's own lines between left out;
// none when the text lacks its head.
std::optional<std::string> case_in(const std::string& text, const std::string& head_line) {
  const std::string head = head_line + "\n";
  std::size_t at = text.find(head);
  while (at != std::string::npos && at > 0 && text[at - 1] != '\n') at = text.find(head, at + 1);
  if (at == std::string::npos) return std::nullopt;
  std::string out;
  for (std::size_t from = at + head.size(); from < text.size();) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    const std::string_view line = std::string_view(text).substr(from, end - from);
    if (line.starts_with("case ") || line.starts_with("end of ")) break;
    if (line != kProgress) out += std::string(line) + "\n";
    from = end + 1;
  }
  return out;
}

// Every case of the batch after every prefix stands in the text, each
// line after its prefix as written; none shows more than half its secret
// (in a log, where a line of the server's own came after each line of a
// dump after a prefix, and each was so relayed alone, no more than three of
// its characters), and an ordinary dump comes back as written.
void expect_cases(const std::string& text, const Batch& batch, std::size_t index, const std::string& where,
                  bool interleaved = false) {
  for (std::size_t n = 0; n < batch.cases.size(); ++n) {
    const fakes::DumpCase& c = batch.cases[n];
    for (std::size_t p = 0; p < kPrefixes.size(); ++p) {
      const std::string head = case_head(index, n, p);
      const std::optional<std::string> shown = case_in(text, head);
      if (!shown) {
        ADD_FAILURE() << where << ": " << head << " (" << batch.tool << ": " << c.title << ") is missing";
        continue;
      }
      const std::optional<std::string> dump = fakes::unprefixed(*shown, kPrefixes[p]);
      if (!dump) {
        ADD_FAILURE() << where << ": " << head << " lost its prefix \"" << kPrefixes[p] << "\"\n" << *shown;
      } else if (batch.secret.empty()) {
        EXPECT_EQ(*dump, c.dump) << where << ": " << c.title << " after \"" << kPrefixes[p] << "\"";
      } else {
        const std::size_t most = interleaved && p > 0 ? 3 : c.secret.size() / 2;
        EXPECT_LE(fakes::longest_shown_run(batch.tool, *dump, c.secret), most)
            << where << ", " << batch.tool << " after \"" << kPrefixes[p] << "\": " << c.title << "\n" << *shown;
      }
    }
  }
}

class DumpRoadsProgramTest : public SessionProgram {
 protected:
  Json call(const std::string& tool_name) {
    return answer_to(service_, 0, tool_call_envelope(fmt::format("c-{}", ++calls_), "1c-rac", tool_name, Json::object()));
  }

  int calls_ = 0;
};

// With the secrets of 4, 7, 9 and 12 characters stored in turn, every case
// of every tool's dump: the success's masked and unmasked members and the
// failure's text, then the daily file and the error stream, where the
// server wrote each dump a line a write.
TEST_F(DumpRoadsProgramTest, NoRoadShowsMoreThanHalfOfASecretInAnyToolsDump) {
  const std::vector<Batch> all = batches();
  ASSERT_NO_FATAL_FAILURE(launch(script(all)));
  join_session([] { return Json{{"server_os", "linux"}, {"cluster_id", "cl-1"}, {"cluster_address", "srv-1c"}}; });
  std::vector<std::string> stored;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Batch& batch = all[i];
    if (!batch.secret.empty() && std::ranges::find(stored, batch.secret) == stored.end()) {
      ASSERT_NO_FATAL_FAILURE(seed_secret(fmt::format("db-password-{}::qel_road", stored.size()), batch.secret));
      stored.push_back(batch.secret);
    }
    const std::string name = fmt::format("dumps{}", i);
    const Json answer = call(name);
    ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump().substr(0, 500);
    for (const char* member : {"note", "plain"}) {
      expect_cases(answer["payload"]["result"].value(member, ""), batch, i, fmt::format("{} of {}", member, name));
    }
    if (batch.secret.empty()) {
      EXPECT_EQ(answer["payload"]["result"].value("note", "").find(kPhone), std::string::npos) << "the phone is hidden";
    }
    for (const std::string& failing : {name + "_fails", name + "_rpc"}) {
      const Json failed = call(failing);
      ASSERT_EQ(failed.value("type", ""), "tool_error") << failed.dump().substr(0, 500);
      expect_cases(failed["payload"].value("human_message", ""), batch, i, failing);
    }
  }
  // The error stream's last line logged: every line before it is.
  EXPECT_TRUE(wait_for_log(batch_end(all.size() - 1), 1, std::chrono::seconds(10)));
  stop();
  const std::string file = relayed_in_file(log_text());
  const std::string stream = relayed_on_stream(stderr_text());
  for (std::size_t i = 0; i < all.size(); ++i) {
    expect_cases(file, all[i], i, "daily file", true);
    expect_cases(stream, all[i], i, "error stream", true);
  }
}

// Every case of every tool's dump as an event's comment, as written and
// after each prefix, with the secrets stored: what the event-log server
// answers shows no run of more than half a secret; ordinary dumps come
// back as written.
TEST_F(DumpRoadsProgramTest, NoEventLogCommentShowsMoreThanHalfOfASecretInAnyToolsDump) {
  const std::vector<Batch> all = batches();
  std::vector<std::string> comments;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // A case's dump after every prefix in one comment: the events of one
    // minute each hold them all.
    for (std::size_t n = 0; n < all[i].cases.size(); ++n) {
      std::string comment;
      for (std::size_t p = 0; p < kPrefixes.size(); ++p) {
        comment += case_head(i, n, p) + "\n" + fakes::prefixed(all[i].cases[n].dump, kPrefixes[p]);
      }
      comments.push_back(std::move(comment));
    }
  }
  write_eventlog(root_ / "eventlog", comments);
  ASSERT_NO_FATAL_FAILURE(launch(Json::object()));
  join_session([&] { return Json{{"server_os", "linux"}, {"eventlog_path", (root_ / "eventlog").string()}}; });
  std::vector<std::string> stored;
  for (const Batch& batch : all) {
    if (!batch.secret.empty() && std::ranges::find(stored, batch.secret) == stored.end()) {
      ASSERT_NO_FATAL_FAILURE(seed_secret(fmt::format("db-password-{}::qel_road", stored.size()), batch.secret));
      stored.push_back(batch.secret);
    }
  }
  const Json answer = answer_to(service_, 0, tool_call_envelope("c-events", "1c-eventlog", "search_events", Json{{"limit", 10000}}));
  ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump().substr(0, 500);
  std::string text;
  // Each comment ends in its dump's last line feed.
  for (const Json& event : answer["payload"]["result"]["events"]) text += event.value("comment", "");
  for (std::size_t i = 0; i < all.size(); ++i) expect_cases(text, all[i], i, "event log");
}

}  // namespace
}  // namespace qel_desktop::testing::dump_roads
