// The disk guard's incident details and the status answer's members.
#include <gtest/gtest.h>

#include "qel_executor/commands/disk_records.hpp"

namespace qel_executor::commands::disk_records {
namespace {

using qel_base::json::Value;

// A complete record that read_details accepts. The refusal test damages one part of a fresh copy
// at a time, so a required member lost here would let every refusal pass for the wrong reason.
Value details() {
  return Value{{"state", "switched_off"}, {"outcome", "reverted"}, {"key", "D:"}, {"free_mb", 12}, {"path", "D:\\x"},
               {"own_store", {{"same_volume", true}, {"shrink", {{"db_freed_bytes", 1}, {"disk_freed_bytes", -4096}, {"checkpoint_complete", true}}}}},
               {"usage", {{"mountpoint", "D:"}, {"paths", Value::array({Value{{"what", "techlog"}, {"path", "D:\\idx"}, {"size_bytes", 10}}})}}},
               {"message", "Диск почти заполнен"}};
}

TEST(DiskRecords, DetailsReadBackIntoTheAnswerMembers) {
  const auto read = read_details(details().dump());
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->free_mb, 12.0);
  // The record holds two byte counts, and freed_bytes takes disk_freed_bytes (-4096), not
  // db_freed_bytes (1). The sign is kept, so a negative count reaches the answer.
  EXPECT_EQ(own_store_json(read->own_store), (Value{{"same_volume", true}, {"freed_bytes", -4096}, {"error", nullptr}}));
  EXPECT_EQ(usage_json(read->usage),
            (Value{{"mountpoint", "D:"}, {"paths", Value::array({Value{{"path", "D:\\idx"}, {"what", "techlog"}, {"size_bytes", 10}}})},
                   {"error", nullptr}}));
  // With nothing stored, each member is still present as null, which keeps "not known" apart from
  // false or 0.
  EXPECT_EQ(own_store_json(StoredOwnStore{}), (Value{{"same_volume", nullptr}, {"freed_bytes", nullptr}, {"error", nullptr}}));
  EXPECT_EQ(level_name(Level::NoData), "no_data");
}

TEST(DiskRecords, Refusals) {
  const auto without = [](const std::string& path) {
    Value value = details();
    value.erase(path);
    return value;
  };
  Value bad_what = details();
  bad_what["usage"]["paths"][0]["what"] = "index";
  Value fractional = details();
  fractional["usage"]["paths"][0]["size_bytes"] = 1.5;
  Value no_paths = details();
  no_paths["usage"].erase("paths");
  // Each value has exactly one defect: a missing member, an unaccepted what, a fractional size or
  // a usage without paths.
  for (const Value& value : {without("message"), bad_what, fractional, no_paths}) {
    EXPECT_FALSE(read_details(value.dump()).has_value()) << value.dump();
  }
  EXPECT_NE(read_details("[]").error().message.find("StoredDetails"), std::string::npos);
}

}  // namespace
}  // namespace qel_executor::commands::disk_records
