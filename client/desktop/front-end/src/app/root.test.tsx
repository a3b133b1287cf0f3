import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { rejectedText, storeFailedText } from "../signin/SignIn";
import { productVersion } from "../build";
import { Root } from "./Root";
import { WsStatusStore } from "./wsStatus";
import { tabAfterKey } from "./SettingsDrawer";
import { readSkin, readTheme } from "./appearance";

let shell: FakeShell;
let keyStored: boolean;
let commitState: string;
const key = "abcdefgh." + "k".repeat(32);

beforeEach(() => {
  localStorage.clear();
  shell = installFakeShell();
  keyStored = false;
  commitState = "committed";
  shell.onIpc("qel/api_key.get", () => ({ present: keyStored }));
  shell.onIpc("qel/api_key.set", () => ({ stored: true }));
  shell.onIpc("qel/disk_guard.status", () => ({ state: "none", can_enable: false, volume: null, moment: null }));
  shell.onIpc("qel/collector.status", () => ({ task: {} }));
  shell.onCommand("qel_ws_ensure_started", () => null);
  shell.onCommand("profile_get", () => ({ commit_state: commitState, profile: { tenant_id: "t", extra: {} } }));
});

async function renderRoot() {
  const ws = new WsStatusStore();
  ws.start();
  await act(async () => void render(<Root ws={ws} />));
  return ws;
}

const ensureCalls = () => shell.invoked.filter((c) => c.command === "qel_ws_ensure_started");

describe("start-up and sign-in", () => {
  it("without a key shows the sign-in page with the build's version", async () => {
    await renderRoot();
    expect(screen.getByRole("form", { name: "Форма входа" })).toBeTruthy();
    expect(screen.getByText(`v${productVersion}`)).toBeTruthy();
    expect(ensureCalls()).toHaveLength(0);
  });

  it("shows sign-in when the key check fails", async () => {
    shell.onIpc("qel/api_key.get", () => {
      throw { code: "QEL_E_INTERNAL", message: "x" };
    });
    await renderRoot();
    expect(screen.getByRole("form", { name: "Форма входа" })).toBeTruthy();
  });

  it("enables the button only for a well-formed key and signs in", async () => {
    await renderRoot();
    const input = screen.getByLabelText("API-ключ");
    const button = screen.getByRole("button", { name: "Войти в 1С Кел" });
    fireEvent.change(input, { target: { value: ` ${key}` } });
    expect(button).toHaveProperty("disabled", true);
    fireEvent.change(input, { target: { value: key } });
    expect(button).toHaveProperty("disabled", false);
    await act(async () => fireEvent.click(button));
    expect(shell.sent.find((e) => e.type === "qel/api_key.set")?.payload).toEqual({ api_key: key });
    expect(ensureCalls()[0].args.wsUrl).toMatch(/^wss:\/\/.+\/ws\/session$/);
    expect(screen.getByRole("region", { name: "Главный чат" })).toBeTruthy();
  });

  it("a second submit while the key is being stored does nothing", async () => {
    let release!: () => void;
    shell.onIpc("qel/api_key.set", () => new Promise((done) => (release = () => done({ stored: true }))));
    await renderRoot();
    fireEvent.change(screen.getByLabelText("API-ключ"), { target: { value: key } });
    const form = screen.getByRole("form", { name: "Форма входа" });
    fireEvent.submit(form);
    fireEvent.submit(form);
    expect(screen.getByRole("button", { name: "Проверяю ключ…" }).getAttribute("aria-disabled")).toBe("true");
    expect(document.activeElement).toBe(screen.getByLabelText("API-ключ"));
    await act(async () => release());
    expect(shell.sent.filter((e) => e.type === "qel/api_key.set")).toHaveLength(1);
  });

  it.each([
    ["QEL_E_INTERNAL", storeFailedText],
    ["QEL_E_INVALID_ARGS", rejectedText],
  ])("a refused key with %s shows its text until the next edit", async (code, text) => {
    shell.onIpc("qel/api_key.set", () => {
      throw { code, message: "refused" };
    });
    await renderRoot();
    const input = screen.getByLabelText("API-ключ");
    fireEvent.change(input, { target: { value: key } });
    await act(async () => fireEvent.submit(screen.getByRole("form", { name: "Форма входа" })));
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(input.getAttribute("aria-invalid")).toBe("true");
    fireEvent.change(input, { target: { value: key + "x" } });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("Сменить ключ returns to sign-in; a new key restarts the session and skips the wizard", async () => {
    keyStored = true;
    await renderRoot();
    expect(ensureCalls()).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Сменить ключ" }));
    fireEvent.change(screen.getByLabelText("API-ключ"), { target: { value: key } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Войти в 1С Кел" })));
    expect(ensureCalls()).toHaveLength(2);
    expect(shell.invoked.filter((c) => c.command === "profile_get").length).toBeGreaterThanOrEqual(2);
    expect(screen.getByRole("region", { name: "Главный чат" })).toBeTruthy();
  });

  it("an uncommitted profile opens the set-up place instead of the frame", async () => {
    keyStored = true;
    commitState = "draft";
    await renderRoot();
    expect(screen.getByRole("region", { name: "Настройка окружения" })).toBeTruthy();
  });
});

describe("frame", () => {
  beforeEach(() => {
    keyStored = true;
  });

  it.each([
    ["connected", "На связи"],
    ["reconnecting", "Нет связи"],
    ["auth_rejected", "Ошибка связи"],
    ["something", "Нет связи"],
  ])("the connection indicator follows ws-status %s", async (status, text) => {
    await renderRoot();
    expect(screen.getByRole("contentinfo", { name: "Статус" }).textContent).toContain("Подключаюсь");
    await act(async () => shell.emit("qel://ws-status", status));
    expect(screen.getByRole("contentinfo", { name: "Статус" }).textContent).toContain(text);
  });

  it("Спросить вне сценария opens a fresh conversation with the question, Новый разговор an empty one", async () => {
    shell.onIpc("qel/session.start", () => ({}));
    await renderRoot();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /^Тормозит сейчас/ })));
    const box = () => screen.getByRole("textbox", { name: "Сообщение пользователя" }) as HTMLTextAreaElement;
    fireEvent.change(box(), { target: { value: "/slow висит проведение" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Спросить вне сценария" })));
    expect(box().value).toBe("висит проведение");
    expect(screen.queryByText(/^Сценарий «/)).toBeNull();
    expect(screen.getByRole("heading", { name: "С чего начнём?" })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Новый разговор" })));
    expect(box().value).toBe("");
  });

  it("the theme button steps through three brightness levels and stores them", async () => {
    await renderRoot();
    const labels: string[] = [];
    for (let i = 0; i < 3; i++) {
      const button = screen.getByRole("button", { name: /^Тема: / });
      labels.push(button.getAttribute("aria-label")!);
      fireEvent.click(button);
    }
    expect(labels).toEqual(["Тема: как в системе", "Тема: светлая", "Тема: тёмная"]);
    expect(localStorage.getItem("qel.theme")).toBe("system");
    expect(document.documentElement.dataset.theme).toBe("system");
  });

  it("the log section opens with its heading and keeps the conversation alive", async () => {
    shell.onCommand("qel_program_log_digest", () => ({ groups: [], omitted_records: 0, support_text: "" }));
    await renderRoot();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Журнал" })));
    expect(screen.getByRole("heading", { name: "Журнал программы" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Журнал" }).getAttribute("aria-current")).toBe("page");
    expect(document.querySelector(".chat")).not.toBeNull();
  });

  it("the limit dialog opens on the limit error and stays closed once dismissed", async () => {
    await renderRoot();
    const limit = { trace_id: "t", error_code: "QEL_E_BILLING_LIMIT_REACHED", technical_details: { retry_after_seconds: 3000 } };
    await act(async () => shell.emit("qel://session/error", limit));
    const dialog = screen.getByRole("alertdialog", { name: "Лимит на текущий период исчерпан" });
    expect(dialog.textContent).toContain("Доступ восстановится примерно через ~50 мин.");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Понятно, подожду" }));
    fireEvent.click(screen.getByRole("button", { name: "Понятно, подожду" }));
    await act(async () => shell.emit("qel://session/error", limit));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await act(async () => shell.emit("qel://session/assistant-turn", { trace_id: "x" }));
    await act(async () => shell.emit("qel://session/error", limit));
    expect(screen.getByRole("alertdialog")).toBeTruthy();
  });
});

describe("appearance", () => {
  it("reads unknown stored values as the defaults", () => {
    localStorage.setItem("qel.theme", "blue");
    localStorage.setItem("qel.skin", "blank");
    expect([readTheme(), readSkin()]).toEqual(["system", "blank"]);
  });

  it.each([
    ["access", "ArrowDown", "appearance"],
    ["appearance", "ArrowUp", "access"],
    ["reports", "Home", "appearance"],
    ["sources", "End", "access"],
    ["sources", "ArrowDown", "thresholds"],
    ["sources", "x", null],
  ] as const)("from %s, %s selects %s", (tab, keyName, next) => expect(tabAfterKey(tab, keyName)).toBe(next));
});
