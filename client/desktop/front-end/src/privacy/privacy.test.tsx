import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import type { Contribution } from "./ops";
import { PrivacyPanel } from "./PrivacyPanel";
import { contributionTitle, deadlineText, mayRetract, resetQuestion, summaryText, typeLabel, categoryLabel } from "./texts";

const now = Date.UTC(2026, 11, 27, 12);
const contribution = (over: Partial<Contribution> = {}): Contribution => ({
  contribution_id: "c1",
  status: "pending",
  related_skill_id: "diagnose_slow_now",
  received_at: "2026-12-20T10:00:00Z",
  retraction_until_at: null,
  bonus_granted: false,
  ...over,
});
const ahead = (hours: number) => new Date(now + hours * 3_600_000).toISOString();

describe("panel texts", () => {
  it.each([
    [21, "псевдоним"],
    [22, "псевдонима"],
    [25, "псевдонимов"],
    [12, "псевдонимов"],
  ])("a reset of %i names its word", (n, word) => expect(resetQuestion(n)).toContain(`${n} ${word}.`));

  it.each([
    [36, "отозвать можно ещё 2 дня"],
    [20, "отозвать можно ещё 1 день"],
    [120, "отозвать можно ещё 5 дней"],
    [-1, "отозвать уже нельзя"],
  ])("a deadline %i hours ahead reads %s", (h, text) => expect(deadlineText(contribution({ retraction_until_at: ahead(h) }), now)).toBe(text));

  it("withdraws only within the deadline and in a withdrawable status", () => {
    expect(mayRetract(contribution({ retraction_until_at: ahead(5) }), now)).toBe(true);
    expect(mayRetract(contribution({ status: "merged", retraction_until_at: ahead(5) }), now)).toBe(false);
    expect(deadlineText(contribution({ status: "retracted" }), now)).toBe("отзыв уже выполнен");
    expect(contributionTitle(contribution({ related_skill_id: "" }))).toBe("Дополнение к статье базы знаний");
  });

  it("sums the statuses with their plurals", () => {
    const list = [
      contribution({ status: "pending" }),
      ...Array.from({ length: 2 }, () => contribution({ status: "accepted" })),
      ...Array.from({ length: 5 }, () => contribution({ status: "rejected" })),
    ];
    expect(summaryText(list)).toBe("Всего: 8 (1 ждёт проверки, 2 приняты, 5 отклонено, 0 отозвано)");
    expect(typeLabel("other_type")).toBe("other_type");
    expect(categoryLabel("nothing")).toBe("");
  });
});

describe("server-view panel", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
    shell.onIpc("qel/wiki.sync.get", () => ({ enabled: false }));
  });

  const open = () =>
    act(async () => void render(<PrivacyPanel open onClose={() => {}} tab="pseudonyms" onTab={() => {}} />));

  it("shows how many of the dictionary it lists", async () => {
    const items = Array.from({ length: 500 }, (_, i) => ({
      pseudonym: `host_${i}`,
      category: "host",
      first_seen_at: "2026-12-01T10:00:00Z",
      last_used_at: new Date(now - i * 1000).toISOString(),
    }));
    shell.onIpc("qel/mapping.list", () => ({ items, total: 800 }));
    shell.onIpc("qel/mapping.events_recent", () => ({ events: [] }));
    await open();
    expect(screen.getByRole("heading", { name: "Псевдонимы (500 из 800)" })).toBeTruthy();
  });

  it("keeps the events when the dictionary fails, and a failed switch keeps its value", async () => {
    shell.onIpc("qel/mapping.list", () => {
      throw { code: "QEL_E_INTERNAL", message: "нет" };
    });
    shell.onIpc("qel/mapping.events_recent", () => ({
      events: [
        { timestamp: "2026-12-27T10:00:00Z", direction: "outbound", envelope_type: "user_message", session_id: null, trace_id: "t", masked_text: "привет host_1", pseudonyms_used: ["host_1"] },
      ],
    }));
    shell.onIpc("qel/wiki.sync.set", () => {
      throw { code: "QEL_E_INTERNAL", message: "нет" };
    });
    await open();
    expect(screen.getByRole("alert").textContent).toBe("Не удалось получить псевдонимы у программы. Нажмите «Обновить».");
    // A dictionary that could not be read has no count.
    expect(screen.getByRole("heading", { level: 3 }).textContent).toBe("Псевдонимы");
    const box = screen.getByRole("checkbox", { name: "Синхронизировать вики с сервером" }) as HTMLInputElement;
    await act(async () => void fireEvent.click(box));
    expect(screen.getByText("Не удалось сохранить настройку. Попробуйте ещё раз.")).toBeTruthy();
    expect(box.checked).toBe(false);
  });

  it("an event without a session shows a dash with the tooltip «нет сессии»", async () => {
    shell.onIpc("qel/mapping.list", () => ({ items: [], total: 0 }));
    shell.onIpc("qel/mapping.events_recent", () => ({
      events: [{ timestamp: "x", direction: "inbound", envelope_type: "tool_call", session_id: null, trace_id: "t", masked_text: "", pseudonyms_used: [] }],
    }));
    await act(async () => void render(<PrivacyPanel open onClose={() => {}} tab="events" onTab={() => {}} />));
    expect(screen.getByTitle("нет сессии").textContent).toBe("сессия: —");
    expect(screen.getByText("вызов инструмента")).toBeTruthy();
  });

  it("Escape in the reset confirmation closes the confirmation and leaves the panel open", async () => {
    shell.onIpc("qel/mapping.list", () => ({ items: [{ pseudonym: "host_1", category: "host", first_seen_at: "2026-12-01T10:00:00Z", last_used_at: "2026-12-01T10:00:00Z" }], total: 1 }));
    shell.onIpc("qel/mapping.events_recent", () => ({ events: [] }));
    let closed = 0;
    await act(async () => void render(<SidePanelHost onClose={() => closed++} />));
    const reset = screen.getByRole("button", { name: "Сбросить псевдонимы" });
    fireEvent.click(reset);
    const confirmation = screen.getByRole("alertdialog", { name: "Подтверждение сброса псевдонимов" });
    fireEvent.keyDown(screen.getByRole("button", { name: "Отмена сброса" }), { key: "Escape" });
    expect(confirmation.isConnected).toBe(false);
    expect(closed).toBe(0);
    expect(document.activeElement).toBe(reset);
    fireEvent.keyDown(reset, { key: "Escape" });
    expect(closed).toBe(1);
  });

  it.each([
    ["a failed handler", { code: "QEL_E_INTERNAL", message: "handler `qel/wiki.list_my_contributions` failed: wiki contributions not configured (no active server connection)" }, "Ошибка загрузки: Не удалось загрузить историю"],
    ["a missing handler", { code: "QEL_E_INVALID_MESSAGE", message: "no handler for qel/wiki.list_my_contributions" }, "Ошибка загрузки: Не удалось загрузить историю"],
    ["a refusal with its own text", { code: "QEL_E_CONTRIBUTIONS_UNAVAILABLE", message: "Сервис отправок недоступен" }, "Ошибка загрузки: Сервис отправок недоступен"],
  ])("«Отправленное» after %s reads in Russian", async (_, failure, text) => {
    shell.onIpc("qel/mapping.list", () => ({ items: [], total: 0 }));
    shell.onIpc("qel/mapping.events_recent", () => ({ events: [] }));
    shell.onIpc("qel/wiki.list_my_contributions", () => {
      throw failure;
    });
    await act(async () => void render(<PrivacyPanel open onClose={() => {}} tab="sent" onTab={() => {}} />));
    expect(screen.getByRole("alert").textContent).toBe(text);
  });
});

// The panel as the window holds it: its tab kept outside.
function SidePanelHost({ onClose }: { onClose: () => void }) {
  const [tab, setTab] = useState<"pseudonyms" | "events" | "sent">("pseudonyms");
  return <PrivacyPanel open onClose={onClose} tab={tab} onTab={setTab} />;
}
