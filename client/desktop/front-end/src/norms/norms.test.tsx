import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import type { Norm } from "../metrics/ops";
import { checkLevels } from "./levels";
import { NormsTab } from "./NormsTab";

const norm = (over: Partial<Norm> = {}): Norm => ({
  key_pattern: "cpu.total",
  name: "Загрузка процессора",
  unit: "%",
  per_core: false,
  warn: 80,
  alarm: 95,
  warn_default: 80,
  alarm_default: 95,
  higher_is_worse: true,
  ...over,
});

describe("norm levels", () => {
  it.each([
    ["1,5", "2", { ok: true, warn: 1.5, alarm: 2 }],
    ["", "2", { ok: false, field: "warn", text: "Уровень внимания у нормы «Загрузка процессора» не заполнен: введите число не меньше нуля." }],
    ["1.5.5", "2", { ok: false, field: "warn", text: "Уровень внимания у нормы «Загрузка процессора» должен быть числом: сейчас там «1.5.5»." }],
    ["1", "1e3", { ok: false, field: "alarm", text: "Уровень тревоги у нормы «Загрузка процессора» должен быть числом: сейчас там «1e3»." }],
    ["-1", "2", { ok: false, field: "warn", text: "Уровень внимания у нормы «Загрузка процессора» не может быть отрицательным: введите ноль или больше." }],
    ["1", "2000000000", { ok: false, field: "alarm", text: "Уровень тревоги у нормы «Загрузка процессора» слишком велик: введите число не больше 1000000000." }],
  ])("%s / %s", (w, a, result) => expect(checkLevels(norm(), w, a)).toEqual(result));

  it("orders the levels by which way is worse", () => {
    expect(checkLevels(norm(), "90", "80")).toEqual({
      ok: false,
      field: "alarm",
      text: "У нормы «Загрузка процессора» уровень тревоги должен быть не ниже уровня внимания: введено внимание 90, тревога 80. Поднимите тревогу до 90 или выше.",
    });
    expect(checkLevels(norm({ higher_is_worse: false }), "20", "10")).toEqual({ ok: true, warn: 20, alarm: 10 });
  });
});

describe("norms tab", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
    shell.onIpc("qel/metrics.thresholds.get", () => ({ thresholds: [norm({ per_core: true, unit: "" })] }));
  });

  it("saves edited levels and returns a norm to its factory values", async () => {
    const sent: unknown[] = [];
    shell.onIpc("qel/metrics.thresholds.set", (e) => {
      sent.push(e.payload);
      const p = e.payload as { warn: number | null; alarm: number | null };
      return { threshold: norm({ per_core: true, unit: "", warn: p.warn ?? 80, alarm: p.alarm ?? 95 }) };
    });
    await act(async () => void render(<NormsTab />));
    expect(screen.getByText(/Уровень задан на одно ядро/)).toBeTruthy();
    // Nothing edited: marked unavailable, a press sends nothing.
    expect(screen.getByRole("button", { name: "Сохранить" }).getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Сохранить" }));
    expect(sent).toEqual([]);
    fireEvent.change(screen.getByLabelText("Внимание"), { target: { value: "70,5" } });
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Сохранить" })));
    expect(sent[0]).toEqual({ key_pattern: "cpu.total", warn: 70.5, alarm: 95 });
    expect(screen.getByText("Сохранено.")).toBeTruthy();
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Вернуть как было" })));
    expect(sent[1]).toEqual({ key_pattern: "cpu.total", warn: null, alarm: null });
  });

  it("marks the field a check refuses", async () => {
    await act(async () => void render(<NormsTab />));
    fireEvent.change(screen.getByLabelText("Тревога"), { target: { value: "50" } });
    fireEvent.click(screen.getByRole("button", { name: "Сохранить" }));
    expect(screen.getByRole("alert").textContent).toContain("Поднимите тревогу до 80 или выше.");
    expect(screen.getByLabelText("Тревога").getAttribute("aria-invalid")).toBe("true");
  });
});
