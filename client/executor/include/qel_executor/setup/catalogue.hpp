// The eight setup steps of the wizard and the contract of their hooks.
// Hooks do no input or output: they read the step context and answer a
// value or a Russian refusal text that says what is missing or wrong.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_base/json.hpp"

namespace qel_executor::setup {

using qel_base::json::Value;

// A hook's answer: the value, or the refusal shown to the user.
template <class T>
using Hooked = std::expected<T, std::string>;

struct SetupStep;

// What every hook reads; hooks never change it.
struct StepContext {
  const SetupStep* step = nullptr;
  std::string target;                   // infobase id, empty when none
  Value params = Value::object();       // the request's `params`
  Value settings = Value::object();     // the committed profile's `extra`
  Value prep_answers = Value::object(); // tool name -> answer of each call that ran
};

using ArgsHook = Hooked<Value> (*)(const StepContext&);
using AnswerHook = Hooked<Value> (*)(const StepContext&, const Value&);
using TextHook = Hooked<std::string> (*)(const StepContext&, const Value&);
using FolderHook = Hooked<std::string> (*)(const StepContext&);
using CheckHook = bool (*)(const StepContext&, const Value&);

struct StepSecretSpec {
  std::string_view purpose;
  std::string_view account;
  std::string_view profile_key;
};

struct PrepCall {
  std::string_view server;
  std::string_view tool;
  ArgsHook args = nullptr;  // JSON null: skip the call
  // A refusal for want of access becomes the answer {denied, denied_code}.
  bool keep_refusal = false;
};

struct StepActions {
  std::string_view server;
  std::string_view apply_tool;
  std::string_view undo_tool;
  std::vector<PrepCall> prep_calls;
  ArgsHook apply_args = nullptr;
  TextHook consent_details = nullptr;
  FolderHook output_folder = nullptr;  // optional
  std::optional<std::string_view> no_output_text;
  ArgsHook profile_patch = nullptr;  // optional
  std::string_view verify_tool;
  ArgsHook verify_args = nullptr;
  CheckHook verify_check = nullptr;
  std::optional<std::string_view> not_set_text;
  AnswerHook undo_args = nullptr;
  // The verify call carries the request's administrator.
  bool verify_with_admin = false;
};

struct StepCommands {
  std::vector<std::string_view> apply;
  std::vector<std::string_view> undo;
  std::vector<std::string_view> check;
};

struct SetupStep {
  std::string_view id;
  std::string_view card;
  std::string_view title;
  std::vector<std::string_view> what_changes;
  std::string_view why;
  std::string_view cost;
  std::string_view how_to_undo;
  std::string_view how_to_verify;
  std::string_view rights;
  bool needs_admin_password = false;
  StepCommands commands;
  std::optional<StepSecretSpec> secret;
  std::optional<StepActions> actions;
  // 1 only for `bsp_export`.
  std::uint8_t export_code = 0;
  // 1 for the steps the program carries out, 2 for instructions.
  std::uint8_t kind_code = 2;
};

// All steps in the fixed order the checklist and the window show them.
const std::vector<SetupStep>& setup_steps();

// The step whose id equals `id` byte for byte.
std::optional<SetupStep> find_setup_step(std::string_view id);

// The step as the window receives it in the checklist's `steps` list.
Value step_window_form(const SetupStep& step);

// The answer of a preparatory call, or null when it did not run.
const Value& prep_answer(const StepContext& ctx, std::string_view tool);

// A member of an answer; null when the answer is not an object or lacks it.
const Value& member(const Value& answer, std::string_view key);

}  // namespace qel_executor::setup
