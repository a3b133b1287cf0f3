#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel_exec_core/anonymizer/contour3.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using contour3::mask_structural;

struct StagingCase {
  std::string text;
  std::string staged;
};

void PrintTo(const StagingCase& c, std::ostream* os) { *os << c.text; }

class Placeholders : public ::testing::TestWithParam<StagingCase> {};

TEST_P(Placeholders, NameOnlyTheKind) { EXPECT_EQ(mask_structural(GetParam().text).staged_text, GetParam().staged); }

INSTANTIATE_TEST_SUITE_P(
    EveryCategory, Placeholders,
    ::testing::Values(StagingCase{"user_0a1b2c3d", "пользователь"},
                      StagingCase{"counterparty_0a1b2c3d", "контрагент"}, StagingCase{"email_0a1b2c3d", "[email]"},
                      StagingCase{"phone_0a1b2c3d", "[телефон]"}, StagingCase{"inn_0a1b2c3d", "[ИНН]"},
                      StagingCase{"snils_0a1b2c3d", "[СНИЛС]"}, StagingCase{"passport_0a1b2c3d", "[паспорт]"},
                      StagingCase{"ws_0a1b2c3d", "рабочая станция"},
                      StagingCase{"os_user_0a1b2c3d", "OS-пользователь"}, StagingCase{"host_0a1b2c3d", "сервер"},
                      StagingCase{"ip_0a1b2c3d", "[IP-адрес]"}, StagingCase{"path_0a1b2c3d", "[путь]"},
                      StagingCase{"sess_0a1b2c3d", "[сессия 1С]"}, StagingCase{"job_0a1b2c3d", "[задание кластера]"},
                      StagingCase{"args_0a1b2c3d", "[аргументы запуска]"}));

INSTANTIATE_TEST_SUITE_P(
    Shapes, Placeholders,
    ::testing::Values(StagingCase{"user_0A1B2C3D", "user_0A1B2C3D"}, StagingCase{"host_0123456789", "сервер89"},
                      StagingCase{"user_0a1b2c3", "user_0a1b2c3"}, StagingCase{"secret_0a1b2c3d", "secret_0a1b2c3d"},
                      StagingCase{"srv.host_0a1b2c3dX", "srv.серверX"},
                      StagingCase{"Вошёл user_00000001, затем user_00000002.",
                                  "Вошёл пользователь, затем пользователь."}));

INSTANTIATE_TEST_SUITE_P(
    Durations, Placeholders,
    ::testing::Values(StagingCase{"[длительность] 45 секунд", "[длительность] быстрый (<60 сек)"},
                      StagingCase{"[длительность] 59 сек", "[длительность] быстрый (<60 сек)"},
                      StagingCase{"[длительность] 60 сек", "[длительность] средний"},
                      StagingCase{"[длительность] 30 минут", "[длительность] средний"},
                      StagingCase{"[длительность] 31 мин", "[длительность] продолжительный (>30 мин)"},
                      StagingCase{"[длительность] 100 минуты", "[длительность] продолжительный (>30 мин)"},
                      StagingCase{"[длительность] 5", "[длительность] средний"},
                      StagingCase{"[длительность] 5 запросов", "[длительность] средний запросов"},
                      StagingCase{"[длительность] 99999999999999999999 сек", "[длительность] быстрый (<60 сек)"},
                      StagingCase{"[длительность]5 сек", "[длительность]5 сек"}));

INSTANTIATE_TEST_SUITE_P(
    CountsSizesSpeeds, Placeholders,
    ::testing::Values(StagingCase{"[количество] 100", "[количество] небольшой"},
                      StagingCase{"[количество] 101", "[количество] средний"},
                      StagingCase{"[количество] 1000", "[количество] средний"},
                      StagingCase{"[количество] 1001", "[количество] значительный объём (>1000)"},
                      StagingCase{"[размер] 10 ГБ", "[размер] средняя база"},
                      StagingCase{"[размер] 11 GB", "[размер] крупная база (>10 ГБ)"},
                      StagingCase{"[размер] 11гб", "[размер] крупная база (>10 ГБ)"},
                      StagingCase{"[размер] 50000 МБ", "[размер] средняя база"},
                      StagingCase{"[размер] 50000 MB", "[размер] средняя база"},
                      StagingCase{"[размер] 11 Гб", "[размер] 11 Гб"}, StagingCase{"[размер] 11", "[размер] 11"},
                      StagingCase{"[скорость] 100", "[скорость] обычная"},
                      StagingCase{"[скорость] 101", "[скорость] высокая"}));

INSTANTIATE_TEST_SUITE_P(
    Versions, Placeholders,
    ::testing::Values(StagingCase{"[версия] 8.3.22.1923", "[платформа] 8.3.22+"},
                      StagingCase{"[версия] 8.3.22", "[платформа] 8.3.22+"},
                      StagingCase{"[версия] 08.03.022 (тест)", "[платформа] 08.03.022+ (тест)"},
                      StagingCase{"[версия] 8.3", "[версия] 8.3"}));

TEST(Staging, CountsWhatItReplaced) {
  const auto staged = mask_structural(
      "host_0a1b2c3d: [длительность] 45 сек, затем [длительность] 40 мин у user_0a1b2c3d и user_99999999, "
      "[версия] 8.3.24.1");
  EXPECT_EQ(staged.staged_text,
            "сервер: [длительность] быстрый (<60 сек), затем [длительность] продолжительный (>30 мин) у пользователь и "
            "пользователь, [платформа] 8.3.24+");
  EXPECT_EQ(staged.stats.numbers_generalized, 3u);
  EXPECT_EQ(staged.stats.metadata_fields_touched,
            (std::vector<std::string>{"длительность", "длительность", "версия"}));
  EXPECT_EQ(staged.stats.pseudonyms_replaced, (std::map<std::string, std::uint64_t>{{"host", 1}, {"user", 2}}));
  EXPECT_TRUE(staged.residual_findings.empty());
}

TEST(Staging, LeavesPlainTextAlone) {
  const std::string text = "Обычный текст про блокировки, 12 запросов и ts 1234567890.";
  const auto staged = mask_structural(text);
  EXPECT_EQ(staged.staged_text, text);
  EXPECT_EQ(staged.stats, contour3::StagingStats{});
  EXPECT_TRUE(staged.residual_findings.empty());
}

TEST(Staging, ReportsPersonalDataLeftWithoutChangingIt) {
  const std::string text = "Пишите ivan@example.ru, ИНН 7707083893, тел. 8 912 345-67-89, СНИЛС 123-456-789 01, "
                           "паспорт 4510 123456";
  const auto staged = mask_structural(text);
  EXPECT_EQ(staged.staged_text, text);
  auto span_of = [&](std::string_view found) {
    const auto at = static_cast<std::uint64_t>(text.find(found));
    return std::array<std::uint64_t, 2>{at, at + found.size()};
  };
  const std::vector<contour3::ResidualFinding> expected = {
      {"email", span_of("ivan@example.ru"), "iva..."},
      {"phone", span_of("8 912 345-67-89"), "8 9..."},
      {"inn", span_of("7707083893"), "770..."},
      {"snils", span_of("123-456-789 01"), "123..."},
      {"passport", span_of("4510 123456"), "451..."},
  };
  EXPECT_EQ(staged.residual_findings, expected);
}

TEST(Staging, ListsOverlappingFindsOfDifferentCategories) {
  // The ten digits after "+7 " read as an INN as well.
  const std::string text = "тел +7 9123456784";
  const auto staged = mask_structural(text);
  const std::vector<contour3::ResidualFinding> expected = {
      {"phone", {7, 20}, "+7 ..."},
      {"inn", {10, 20}, "912..."},
  };
  EXPECT_EQ(staged.residual_findings, expected);
}

}  // namespace
