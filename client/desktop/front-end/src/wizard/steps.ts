export type StepId = "welcome" | "minimal_input" | "autodetect" | "confirm" | "environment_details" | "done";

export const steps: Array<[StepId, string]> = [
  ["welcome", "Знакомство"],
  ["minimal_input", "Минимальный ввод"],
  ["autodetect", "Автоопределение"],
  ["confirm", "Подтверждение"],
  ["environment_details", "Детали среды"],
  ["done", "Готово"],
];
