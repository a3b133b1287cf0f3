import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { checklistItem, statusView } from "./view";

const managerSilent =
  "служба управления заданиями (systemctl или планировщик заданий Windows) не ответила за 10 секунд — состояние службы записи неизвестно; повторите позже";
const ts = Date.UTC(2026, 11, 19, 9, 5) / 1000;
const status = (task: Record<string, unknown>, over: Record<string, unknown> = {}) => ({ task, executable_found: true, ...over });

const byHand = /^пишет сборщик, запущенный вручную, а не фоновым заданием; последний признак жизни в \d\d\.12\.2026 \d\d:05$/;

describe("status line", () => {
  it.each([
    [null, null, "состояние ещё не получено", [false, false, false, false]],
    [status({}, { platform: "unsupported" }), null, "на этой системе фоновое задание не поддерживается", [false, false, false, false]],
    [status({ installed: false }), null, "не установлена — данные пишутся, только пока программа открыта", [true, false, true, false]],
    [status({ installed: false }, { executable_found: false }), null, "не установлена; файл qel-executor не найден рядом с программой, установка невозможна", [false, false, false, false]],
    [status({ installed: false }), "declined", "выключена по вашему решению", [true, false, false, true]],
    [status({ installed: false }, { executable_found: false }), "declined", "выключена по вашему решению; файл qel-executor не найден рядом с программой, установка невозможна", [false, false, false, true]],
    [status({ installed: true }, { heartbeat_fresh: false, heartbeat_ts: null }), null, "установлена, признака жизни ещё не было", [true, true, false, false]],
    [status({ installed: true, state: "Ready" }, { heartbeat_fresh: false, heartbeat_ts: ts }), null, /^установлена, но признаков жизни нет с \d\d\.12\.2026 \d\d:05 \(задание: Ready\)$/, [true, true, false, false]],
    [status({ installed: true }, { heartbeat_fresh: true, heartbeat_ts: ts }), "declined", /^установлена и работает, последний признак жизни в /, [false, true, false, false]],
    // A collector started by hand writes with the window closed too.
    [status({ installed: false }, { heartbeat_fresh: true, heartbeat_ts: ts }), null, byHand, [true, false, false, false]],
    [status({ installed: false }, { heartbeat_fresh: true, heartbeat_ts: ts }), "declined", byHand, [true, false, false, false]],
    [status({ installed: false }, { heartbeat_fresh: false, heartbeat_ts: ts }), null, "не установлена — данные пишутся, только пока программа открыта", [true, false, true, false]],
  ])("%j / %s", (s, decision, line, [install, remove, offer, declined]) => {
    const v = statusView(s, decision);
    if (typeof line === "string") expect(v.line).toBe(line);
    else expect(v.line).toMatch(line);
    expect([v.install, v.remove, v.offer, v.declined]).toEqual([install, remove, offer, declined]);
  });

  it("the checklist item follows the view", () => {
    expect(checklistItem(statusView(status({ installed: false }), "declined"), null)).toEqual({
      id: "continuous_collection",
      title: "Непрерывная запись",
      state: "declined",
      summary: "Выключена по вашему решению",
      step_ids: ["continuous_collection"],
      bases: [],
    });
    expect(checklistItem(statusView(status({ installed: true }, { heartbeat_fresh: true, heartbeat_ts: ts }), null), "Запись").state).toBe("enabled");
    expect(checklistItem(statusView(status({ installed: false }, { heartbeat_fresh: true, heartbeat_ts: ts }), "declined"), null).state).toBe("enabled");
  });
});

describe("shared state between the offer and the settings", () => {
  let shell: FakeShell;
  let installs: number;
  let RecordingControl: typeof import("./RecordingControl").RecordingControl;
  let RecordingOffer: typeof import("./RecordingOffer").RecordingOffer;
  // The state lives once per page: each test gets a page of its own.
  beforeEach(async () => {
    vi.resetModules();
    ({ RecordingControl } = await import("./RecordingControl"));
    ({ RecordingOffer } = await import("./RecordingOffer"));
    shell = installFakeShell();
    installs = 0;
    shell.onIpc("qel/collector.status", () => status({ installed: false }));
    shell.onIpc("qel/advisory.latest", () => ({ record: null }));
    shell.onIpc("qel/advisory.record", () => ({}));
  });

  it("declining in the offer shows the declined text in the settings", async () => {
    await act(async () => void render(<><RecordingOffer /><RecordingControl /></>));
    const offers = screen.getAllByRole("group", { name: "Включить непрерывную запись?" });
    await act(async () => void fireEvent.click(within(offers[0]).getByRole("button", { name: "Не нужно" })));
    expect(screen.getByText("Хорошо, убираю предложение. Включить запись можно в настройках.")).toBeTruthy();
    expect(screen.queryByRole("group", { name: "Включить непрерывную запись?" })).toBeNull();
    expect(screen.getByText(/Включить можно в любой момент — здесь же\.$/)).toBeTruthy();
    expect(shell.sent.find((e) => e.type === "qel/advisory.record")?.payload).toEqual({ capability: "continuous_collection", decision: "declined" });
  });

  it("a status the service manager did not answer shows the executor's words, and the next answer clears them", async () => {
    let hung = true;
    shell.onIpc("qel/collector.status", () => {
      if (hung) throw { code: "QEL_E_INTERNAL", message: `handler \`qel/collector.status\` failed: ${managerSilent}` };
      return status({ installed: false });
    });
    const { recording } = await import("./store");
    await act(async () => void render(<RecordingControl />));
    expect(screen.getByRole("alert").textContent).toBe(`Непрерывная запись: ${managerSilent}`);
    hung = false;
    await act(() => recording.refresh());
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a failed install from the offer can be retried", async () => {
    shell.onIpc("qel/collector.install", () => {
      installs++;
      if (installs === 1) throw { code: "QEL_E_INTERNAL", message: "пользователь отказал в правах" };
      return { status: status({ installed: true }, { heartbeat_fresh: true, heartbeat_ts: ts }) };
    });
    await act(async () => void render(<RecordingOffer />));
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Включить" })));
    expect(screen.getByText("Непрерывная запись: пользователь отказал в правах")).toBeTruthy();
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Попробовать ещё раз" })));
    expect(screen.getByText("Непрерывная запись включена. Её состояние видно на вкладке «Диагностика».")).toBeTruthy();
  });
});
