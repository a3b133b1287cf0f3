// A migrated qel.db, a masking-event ring and the identifiers of one message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db_store_fixture.hpp"
#include "qel_exec_core/anonymizer/contour1.hpp"

namespace qel_exec_core::anonymizer::testing {

class UserMessageTest : public db::testing::StoreTest {
 protected:
  std::expected<contour1::UserMessageMasking, AnonymizerError> mask(std::string_view message) {
    return contour1::mask_user_message(message, {db(), clock_}, ring_, trace_, session_);
  }

  // The masked text; a failure fails the test.
  std::string masked(std::string_view message) {
    auto result = mask(message);
    EXPECT_TRUE(result.has_value()) << (result ? "" : to_string(result.error()));
    return result ? result->masked_text : std::string();
  }

  mapping_events::MaskingEventRing ring_{mapping_events::MaskingEventRing::kDesktopCapacity};
  qel_base::Uuid trace_ = qel_base::Uuid::parse("6f1c2d3e-4a5b-4c6d-8e7f-001122334455").value();
  std::optional<qel_base::Uuid> session_ = qel_base::Uuid::parse("0a0b0c0d-1111-4222-8333-444455556666").value();
};

}  // namespace qel_exec_core::anonymizer::testing
