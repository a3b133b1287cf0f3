/*
 * Answers qel/db.odbc_drivers by asking the SQL Server adapter, through a one-shot probe, for its
 * driver list and reducing the answer to a record of drivers, listed, automatic and detail. The
 * handler refuses a payload that is not empty, then listing launches the probe and passes a
 * structured answer on to listed_answer. A missing adapter, a timeout or a failed probe still
 * gives a normal reply with listed false; the IPC failure is kept for a bad request. The log line
 * reads members back from the reply, so both builders must keep the same names and types.
 */
#include "commands/odbc_drivers.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "commands/infobase_db_checks.hpp"
#include "commands/probes.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/local_catalog.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launch_spec.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::odbc_drivers {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;

constexpr std::size_t kMaxDrivers = 32;
constexpr std::size_t kMaxName = 255;
// Used twice: as the call limit given to the probe and as the deadline listing puts around the
// whole wait.
constexpr std::chrono::seconds kLimit{20};
constexpr std::string_view kServer = "1c-db-mssql";

// Both {} and [] pass; null is neither and is refused.
bool empty_request(const Value& payload) { return (payload.is_object() || payload.is_array()) && payload.empty(); }

// The trim serves the blank test alone: an accepted name is passed on with its outer spaces, as
// the adapter wrote it.
bool acceptable(const Value& name) {
  if (!name.is_string()) return false;
  const auto& text = name.get_ref<const std::string&>();
  return !qel_base::unicode::trim(text).empty() && infobase_db::valid_connection_text(text, kMaxName);
}

// g++ 12 takes the frames that Asio's recycling allocator gives these
// coroutines for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct Body {
  probes::Probe probe;
  std::shared_ptr<qel_exec_proto::Timer> timer;
  Stamp stamp;

  asio::awaitable<Value> listing() const {
    // Looked up before the launch, so that a missing catalogue entry gets its own text instead of
    // the general probe failure.
    if (!qel_exec_core::local_catalog::find_catalog_entry(kServer)) co_return failure_answer("переходника к MS SQL Server нет в составе программы");
    Value config = qel_exec_launcher::local_mcp_launcher::launch_spec::db_check_spec(qel_exec_core::db::DbmsKind::Mssql, Value::object());
    probes::ProbeRequest request{qel_exec_launcher::autodetect::mcp::ProbeKind::Tool, "qel/odbc_drivers", std::string(kServer),
                                 std::move(config), Value::object(), std::nullopt};
    // The result has two layers: an empty optional means kLimit passed first, while a present one
    // holds either the answer or the probe's failure.
    const auto ended = co_await probes::within(*timer, kLimit, probe, std::move(request));
    if (!ended) {
      co_return failure_answer(fmt::format("переходник к MS SQL Server не ответил за {} секунд — список драйверов не получен", kLimit.count()));
    }
    if (!*ended) {
      const auto& failure = ended->error();
      log::warn(kIpcTarget, "db.odbc_drivers: переходник не ответил списком",
                {{"category", qel_exec_launcher::autodetect::category_debug_name(failure.category)}, {"unreachable", failure.unreachable}});
      co_return failure_answer("переходник к MS SQL Server не ответил — список драйверов не получен");
    }
    const Value& answer = **ended;
    // A bare string is no list; its text becomes the detail the caller sees.
    if (answer.is_string()) co_return failure_answer(answer.get<std::string>());
    co_return listed_answer(answer);
  }

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto started = stamp.clock->steady_now();
    if (!empty_request(request.payload)) {
      co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, "запрос списка драйверов — пустой объект {}"));
    }
    Value reply = co_await listing();
    // Has to come before the reply is moved into the result. The log gets the number of drivers,
    // not their names.
    log::info(kIpcTarget, "db.odbc_drivers",
              {{"trace_id", request.trace_id.to_string()},
               {"listed", reply["listed"].get<bool>()},
               {"drivers", static_cast<std::uint64_t>(reply["drivers"].size())},
               {"duration_ms", whole_ms(stamp.clock->steady_now() - started)}});
    co_return stamp.result(request, std::move(reply));
  }
};

#pragma GCC diagnostic pop

}  // namespace

Value failure_answer(std::string detail) {
  return Value{{"drivers", Value::array()}, {"listed", false}, {"automatic", nullptr}, {"detail", std::move(detail)}};
}

Value listed_answer(const Value& answer) {
  // The end iterator is a mere placeholder for a non-object answer; the type test below decides
  // before the iterator is used.
  const auto list = answer.is_object() ? answer.find("drivers") : answer.end();
  if (!answer.is_object() || list == answer.end() || !list->is_array()) return failure_answer("переходник ответил списком не того вида");
  Value drivers = Value::array();
  for (const Value& name : *list) {
    // Counts kept names, not entries seen: of 40 entries with the first 10 refused, the other 30
    // are still returned.
    if (drivers.size() == kMaxDrivers) break;
    if (acceptable(name)) drivers.push_back(name);
  }
  // A missing or non-boolean member counts as false. Names already collected stay in the reply
  // even then, next to the detail text.
  const auto listed_member = answer.find("listed");
  const bool listed = listed_member != answer.end() && listed_member->is_boolean() && listed_member->get<bool>();
  const auto automatic_member = answer.find("automatic");
  // The automatic choice must be among the kept names; one that was refused or cut off by the
  // limit becomes null. The search has to run before drivers is moved below.
  const bool known = automatic_member != answer.end() && automatic_member->is_string() &&
                     std::ranges::find(drivers, *automatic_member) != drivers.end();
  return Value{{"drivers", std::move(drivers)},
               {"listed", listed},
               {"automatic", known ? *automatic_member : Value()},
               {"detail", listed ? Value() : Value("список драйверов ODBC на этом компьютере прочитать не удалось")}};
}

// The probe is made once, together with the handler table, and Body holds it by shared pointer for
// the requests that follow.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp) {
  return {{"qel/db.odbc_drivers", make_handler(Body{probes::make(context, kLimit), context.launcher.timer, stamp})}};
}

}  // namespace qel_executor::commands::odbc_drivers
