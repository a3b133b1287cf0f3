// The shared records of auto-detection: cancel signals, phase statuses and
// their forms, the phase table of prerequisites.
#include <gtest/gtest.h>

#include "qel_exec_launcher/autodetect/cancel_token.hpp"
#include "qel_exec_launcher/autodetect/phase.hpp"

namespace qel_exec_launcher::autodetect {
namespace {

// Cancelling goes down the tree and never up or sideways. The tokens are const and can still be
// cancelled, because a token refers to a shared signal and does not hold the state itself.
TEST(AutodetectCancelToken, CancellingReachesChildrenMadeBeforeAndAfter) {
  const CancelToken job;
  const CancelToken before = job.child();
  const CancelToken grandchild = before.child();
  const CancelToken sibling = job.child();
  // Done while the job is still live, so that the two checks below can tell a leak to the parent
  // or to another child from the later cancel of the job.
  sibling.cancel();
  EXPECT_FALSE(job.is_cancelled()) << "a child does not cancel its parent";
  EXPECT_FALSE(before.is_cancelled());
  // Reaches the grandchild as well, two levels down, through a child that was never cancelled
  // directly.
  job.cancel();
  EXPECT_TRUE(before.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_TRUE(job.child().is_cancelled()) << "a child of a cancelled signal starts cancelled";
}

// Each status has two texts: the JSON goes into the job's status, the debug form into logs and
// into the journal of the orchestrator's tests.
TEST(AutodetectPhaseStatus, JsonAndDebugForms) {
  struct Case {
    PhaseStatus status;
    Json json;
    std::string debug;
  };
  // The two forms treat a missing setting differently: JSON leaves the key out, while the debug
  // text prints None. A setting that is present is quoted inside Some.
  const Case cases[] = {
      {PhaseStatus::pending(), {{"state", "pending"}}, "Pending"},
      {PhaseStatus::running(), {{"state", "running"}}, "Running"},
      {PhaseStatus::ok(), {{"state", "ok"}}, "Ok"},
      {PhaseStatus::timeout(), {{"state", "timeout"}}, "Timeout"},
      {PhaseStatus::skipped(), {{"state", "skipped"}}, "Skipped"},
      {PhaseStatus::failed({FailureCategory::NetworkRefused, true, std::nullopt}),
       {{"state", "failed"}, {"category", "network_refused"}, {"unreachable", true}},
       "Failed { category: NetworkRefused, unreachable: true, setting: None }"},
      {PhaseStatus::failed({FailureCategory::SettingMissing, false, "путь к программе rac"}),
       {{"state", "failed"}, {"category", "setting_missing"}, {"unreachable", false}, {"setting", "путь к программе rac"}},
       "Failed { category: SettingMissing, unreachable: false, setting: Some(\"путь к программе rac\") }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(status_json(c.status), c.json);
    EXPECT_EQ(status_debug(c.status), c.debug);
  }
}

TEST(AutodetectPhaseStatus, AProbeFailureKeepsItsSettingOnlyWhenTheServerAnswered) {
  // The two errors differ in the third value alone, which says whether the failure lay below the
  // server.
  const ProbeError answered{"d", "адрес кластера 1С", false, FailureCategory::SettingMissing};
  const ProbeError below{"d", "адрес кластера 1С", true, FailureCategory::SettingMissing};
  EXPECT_EQ(*PhaseStatus::failed_from(answered).failure(),
            (PhaseFailure{FailureCategory::SettingMissing, false, "адрес кластера 1С"}));
  // Category and flag are kept, but the setting is dropped: a server that was not reached cannot
  // have named one.
  EXPECT_EQ(*PhaseStatus::failed_from(below).failure(), (PhaseFailure{FailureCategory::SettingMissing, true, std::nullopt}));
}

// The table forms two separate chains, T1 to T2 to T4 and T3 to T5 to T6, so trouble in one never
// blocks the other.
TEST(AutodetectPhaseTable, LabelsAndPrerequisites) {
  const std::pair<PhaseId, std::optional<PhaseId>> table[] = {
      {PhaseId::T1, std::nullopt}, {PhaseId::T2, PhaseId::T1}, {PhaseId::T3, std::nullopt},
      {PhaseId::T4, PhaseId::T2},  {PhaseId::T5, PhaseId::T3}, {PhaseId::T6, PhaseId::T5},
  };
  // The label is worked out from the row's position, so the rows must stay in order: row 0 is T1,
  // row 5 is T6.
  for (std::size_t i = 0; i < std::size(table); ++i) {
    EXPECT_EQ(label(table[i].first), "T" + std::to_string(i + 1));
    EXPECT_EQ(prerequisite(table[i].first), table[i].second) << label(table[i].first);
  }
}

// The first name is the one written as "category" in the status JSON, so readers of that JSON
// depend on it; the second appears in the debug text. The rows are a sample of the categories,
// including names of several words.
TEST(AutodetectFailureCategory, WireAndLogNames) {
  const std::tuple<FailureCategory, std::string_view, std::string_view> table[] = {
      {FailureCategory::DnsFailure, "dns_failure", "DnsFailure"},
      {FailureCategory::CertificateUntrusted, "certificate_untrusted", "CertificateUntrusted"},
      {FailureCategory::InsufficientPrivileges, "insufficient_privileges", "InsufficientPrivileges"},
      {FailureCategory::OdbcDriverMissing, "odbc_driver_missing", "OdbcDriverMissing"},
      {FailureCategory::Other, "other", "Other"},
  };
  for (const auto& [category, wire, debug] : table) {
    EXPECT_EQ(category_name(category), wire);
    EXPECT_EQ(category_debug_name(category), debug);
  }
}

}  // namespace
}  // namespace qel_exec_launcher::autodetect
