#include <gtest/gtest.h>

#include "qel_exec_history/history_status.hpp"

namespace qel_exec_history::history_status {
namespace {

TEST(BspExportText, RowsOfTheTable) {
  struct Case {
    BspExportFacts facts;
    std::string_view starts;
    CardState state;
    bool step;
  };
  const std::int64_t now = 1'000'000;
  for (const Case& c : std::vector<Case>{
           {{0, 2, false, {}, now}, "Выгрузка работает: файлы замеров приходят.", CardState::Enabled, false},
           {{1, 2, false, {}, now}, "Выгрузка не настроена.", CardState::NeedsEnable, true},
           {{1, 2, true, {}, now}, "Выгрузка остановилась:", CardState::Unavailable, false},
           {{2, 1, false, {}, now}, "Неизвестно, настроена ли выгрузка, — нажмите «Проверить».", CardState::Unavailable, false},
           {{2, 0, false, now - 7200, now}, "Настроено, ждём первую выгрузку.", CardState::Enabled, false},
           {{2, 0, false, now - 7201, now}, "Выгрузка не началась", CardState::Unavailable, false},
       }) {
    const auto s = bsp_export_text(c.facts);
    EXPECT_TRUE(s.text.starts_with(c.starts)) << s.text;
    EXPECT_EQ(s.state, c.state) << s.text;
    EXPECT_EQ(s.step.has_value(), c.step) << s.text;
  }
}

TEST(ServiceUserText, FirstMatchingRow) {
  struct Case {
    ServiceUserFacts facts;
    std::string_view starts;
    CardState state;
  };
  for (const Case& c : std::vector<Case>{
           {kInstalled | change_state(2), "Доступ к базе есть", CardState::Enabled},
           {change_state(0), "Служебный пользователь на этой базе есть", CardState::Enabled},
           {change_state(2) | kProfileUsesIt, "Служебный пользователь на этой базе не создан", CardState::NeedsEnable},
           {change_state(3), "Служебного пользователя на этой базе нет.", CardState::NeedsEnable},
           {kVerifyFailed | kInstalled | change_state(0), "Проверка не подтвердила", CardState::NeedsEnable},
           {change_state(1), "Неизвестно, создан ли", CardState::Unavailable},
           {kVerifyFailed | change_state(1), "Неизвестно, создан ли", CardState::Unavailable},
       }) {
    const auto s = service_user_text(c.facts);
    EXPECT_TRUE(s.text.starts_with(c.starts)) << s.text;
    EXPECT_EQ(s.state, c.state) << s.text;
  }
}

}  // namespace
}  // namespace qel_exec_history::history_status
