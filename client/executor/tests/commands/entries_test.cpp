// The entry writers of command answers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qel_executor/commands/entries.hpp"

namespace qel_executor::commands::entries {
namespace {

using namespace std::chrono;

TEST(Entries, CreatedAtFractionAsShortAsHoldsIt) {
  const sys_time<seconds> base{seconds{1715595630}};  // 2024-05-13T10:20:30Z
  // The fraction grows in groups of three digits and stops once nothing is lost: 0 gives no
  // fraction, 123'000'000 gives .123 and 123'456'000 gives .123456.
  for (const auto& [nanos, text] : std::vector<std::pair<std::int64_t, std::string>>{
           {0, "2024-05-13T10:20:30Z"},
           {123'000'000, "2024-05-13T10:20:30.123Z"},
           {123'456'000, "2024-05-13T10:20:30.123456Z"},
           {123'456'789, "2024-05-13T10:20:30.123456789Z"}}) {
    Value object = Value::object();
    put_created_at(object, time_point_cast<system_clock::duration>(base + nanoseconds{nanos}));
    EXPECT_EQ(object["created_at"], text);
  }
}

TEST(Entries, ValueForms) {
  Value object = Value::object();
  // JSON has no NaN or infinity, so both become null even though the optional holds a value.
  put_entry(object, "nan", std::optional<double>(std::nan("")));
  put_entry(object, "inf", std::optional<double>(std::numeric_limits<double>::infinity()));
  put_entry(object, "signed", std::int64_t{-5});
  // The largest 64-bit value must keep all its digits, which a detour through a signed integer or
  // a double would change.
  put_entry(object, "unsigned", std::numeric_limits<std::uint64_t>::max());
  put_entry(object, "list", std::vector<std::string>{});
  put_entry(object, "text", "first");
  put_entry(object, "text", "second");
  put_size_bytes(object, std::nullopt);
  // Members come out sorted by key, not in the order written, and the second "text" has replaced
  // the first.
  EXPECT_EQ(qel_base::json::write_compact(object),
            R"({"inf":null,"list":[],"nan":null,"signed":-5,"size_bytes":null,"text":"second","unsigned":18446744073709551615})");
}

}  // namespace
}  // namespace qel_executor::commands::entries
