// Readers of tool arguments with the Russian texts the assistant is shown
// after "Невалидные аргументы: ".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_wiki/wiki/page_write.hpp"

namespace qel_exec_wiki::wiki::args {

template <class T>
using ArgResult = std::expected<T, WikiMcpError>;

// "аргументы должны быть JSON-объектом" for anything but an object.
ArgResult<void> require_object(const Json& arguments);
ArgResult<std::string> arg_string(const Json& object, std::string_view key);
ArgResult<std::optional<std::string>> arg_opt_string(const Json& object, std::string_view key);
ArgResult<std::vector<std::string>> arg_string_list(const Json& object, std::string_view key);
ArgResult<std::int64_t> arg_positive_int(const Json& object, std::string_view key);
ArgResult<bool> arg_bool(const Json& object, std::string_view key);

// A proposal's or a write's "content"; list items holding "," are refused,
// since lists are stored comma-joined.
ArgResult<page_write::PageContent> parse_page_content(const Json& content);
ArgResult<page_write::WriteArgs> parse_write_args(const Json& arguments);

}  // namespace qel_exec_wiki::wiki::args
