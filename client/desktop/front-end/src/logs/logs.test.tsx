import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { LogScreen } from "./LogScreen";
import type { Digest, DigestGroup } from "./digest";

let shell: FakeShell;

const group = (level: string, lastAt: string, message: string): DigestGroup => ({
  level,
  source: "window",
  target: "qel::ws",
  message,
  count: 3,
  first_at: "2026-12-18T08:00:00Z",
  last_at: lastAt,
  recent_records: [{ timestamp: lastAt, level, source: "window", target: "qel::ws", message }],
});

const digest = (over: Partial<Digest> = {}): Digest => ({
  groups: [
    group("WARN", "2026-12-19T10:00:00Z", "новее"),
    group("ERROR", "2026-12-18T10:00:00Z", "ошибка"),
    group("WARN", "2026-12-18T09:00:00Z", "старее"),
  ],
  omitted_records: 0,
  support_text: "для поддержки",
  ...over,
});

async function open(d: Digest | Error) {
  shell.onCommand("qel_program_log_digest", () => {
    if (d instanceof Error) throw d;
    return d;
  });
  await act(async () => void render(<LogScreen />));
}

beforeEach(() => {
  shell = installFakeShell();
  shell.onCommand("qel_open_logs_folder", () => null);
});

describe("program log screen", () => {
  it("puts errors first, then the latest", async () => {
    await open(digest());
    const messages = document.querySelectorAll(".log-message");
    expect(Array.from(messages, (m) => m.textContent)).toEqual(["ошибка", "новее", "старее"]);
    expect(Array.from(document.querySelectorAll(".log-kind"), (k) => k.textContent)).toEqual([
      "Ошибка · Окно",
      "Предупреждение · Окно",
      "Предупреждение · Окно",
    ]);
    expect(document.querySelector(".log-records li div")?.textContent).toMatch(/^\d\d\.\d\d\.\d{4}, \d\d:\d\d:\d\d · Ошибка · Окно$/);
  });

  it.each([
    [1, "Ещё 1 запись не показано: журнал велик, оставлены самые свежие сбои."],
    [3, "Ещё 3 записи не показано: журнал велик, оставлены самые свежие сбои."],
    [11, "Ещё 11 записей не показано: журнал велик, оставлены самые свежие сбои."],
    [21, "Ещё 21 запись не показано: журнал велик, оставлены самые свежие сбои."],
    [25, "Ещё 25 записей не показано: журнал велик, оставлены самые свежие сбои."],
  ])("notes %i omitted records", async (n, text) => {
    await open(digest({ omitted_records: n }));
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("says so when the week had no failures", async () => {
    await open(digest({ groups: [] }));
    expect(screen.getByText("За неделю сбоев не было")).toBeTruthy();
    expect(screen.queryByText(/не показано/)).toBeNull();
  });

  it("a failed digest shows the command's text and offers no copy", async () => {
    await open(new Error("Не удалось определить папку журнала программы"));
    expect(screen.getByRole("alert").textContent).toBe("Не удалось определить папку журнала программы");
    expect(screen.queryByRole("button", { name: "Скопировать для поддержки" })).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Открыть папку журналов" })));
    expect(screen.getByRole("status").textContent).toBe("Папка журналов открыта");
  });

  it("shows the support text for manual copying when the clipboard refuses", async () => {
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: () => Promise.reject(new Error("denied")) },
    });
    await open(digest());
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Скопировать для поддержки" })));
    expect(screen.getByRole("alert").textContent).toBe(
      "Не удалось скопировать текст. Он показан ниже: выделите и скопируйте его вручную.",
    );
    expect((screen.getByRole("textbox", { name: "Текст для поддержки" }) as HTMLTextAreaElement).value).toBe("для поддержки");
    expect(screen.getByRole("button", { name: "Скопировать для поддержки" })).toHaveProperty("disabled", false);
  });

  it("lists a group's records under its summary", async () => {
    await open(digest());
    const first = document.querySelector(".log-group")!;
    expect(within(first as HTMLElement).getByText("Последние записи группы, от старых к новым:")).toBeTruthy();
    expect(first.querySelector("time")?.getAttribute("dateTime")).toBe("2026-12-18T08:00:00Z");
  });
});
