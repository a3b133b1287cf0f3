// Small pieces the three flows share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/setup_change/engine.hpp"

namespace qel_executor::commands::setup_change::flow {

inline constexpr std::string_view kWindowsNote = "Доступ есть через учётную запись Windows.";
inline constexpr std::string_view kWindowsOnly =
    "Пароль служебного пользователя не подтверждён. Доступ есть через учётную запись Windows.";
// The member of `find_1c_paths` with the current text of logcfg.xml (null:
// no file), so that a change cut off midway can be told ours or not.
inline constexpr std::string_view kLogcfgContent = "logcfg_content";

// The trimmed text of a member that is a non-blank text.
std::optional<std::string> human_message(const Value& answer);

// One blank and the trimmed detail, when there is one.
void append(std::string& summary, std::optional<std::string_view> detail);

ChangeAnswer failed(std::string summary, std::optional<std::int64_t> change_id = std::nullopt);

// Whether the file the answer reports is the one the change wrote; none
// when the answer does not tell.
std::optional<bool> file_is_ours(const Value& undo_args, const Value& answer);

}  // namespace qel_executor::commands::setup_change::flow
