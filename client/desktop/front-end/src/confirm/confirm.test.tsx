import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { ConfirmDialog } from "./ConfirmDialog";
import { useConfirmation } from "./useConfirmation";
import { expiredNotice } from "./queue";

let shell: FakeShell;

function Host() {
  return <ConfirmDialog queue={useConfirmation()} />;
}

const request = (over: object = {}) => ({
  request_id: "4b1c8a52-1d7e-4a3b-9f0e-2c6d5e4f3a21",
  mcp_id: "1c-rac",
  tool_name: "restart_rphost",
  human_summary: "Перезапустить рабочий процесс 1С.",
  side_effects: ["Сеансы пользователей прервутся"],
  ...over,
});

const answers = () => shell.sent.filter((e) => e.type === "confirmation_response").map((e) => e.payload as any);

async function show(payload: object) {
  await act(async () => shell.emit("qel://confirmation_request", payload));
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  shell = installFakeShell();
  shell.onIpc("confirmation_response", () => undefined);
  render(<Host />);
});

afterEach(() => vi.useRealTimers());

describe("confirmation dialog", () => {
  it("without a title shows the default title with the server and tool, focus on Отмена", async () => {
    await show(request());
    const dialog = screen.getByRole("alertdialog", { name: "Подтвердить разрушительную операцию" });
    expect(dialog.textContent).toContain("1c-rac");
    expect(dialog.textContent).toContain("restart_rphost");
    expect(screen.getByRole("group", { name: "Побочные эффекты" }).textContent).toContain("Сеансы пользователей прервутся");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Отмена" }));
  });

  it("shows every invisible or reordering character the service supplies as an escape, in the header too", async () => {
    await show(
      request({
        mcp_id: "1c\u200Brac",
        tool_name: "abc\u202Edef\uFEFF",
        human_summary: "Инструмент «x» отсутствует\u2028в каталоге.",
        arguments: { "key\u2066": "value\u0085\u2029" },
      }),
    );
    const text = screen.getByRole("alertdialog").textContent!;
    expect(text).toContain("1c\\u{200B}rac");
    expect(text).toContain("abc\\u{202E}def\\u{FEFF}");
    expect(text).toContain("отсутствует\\u{2028}в каталоге.");
    expect(text).toContain("key\\u{2066}");
    expect(text).toContain("value\\u{0085}\\u{2029}");
    expect(text).not.toMatch(/[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/u);
  });

  it("with a title shows no header, and no side-effect block when the list is empty", async () => {
    await show(request({ title: "Перезапуск процесса", side_effects: [] }));
    const dialog = screen.getByRole("alertdialog", { name: "Перезапуск процесса" });
    expect(dialog.textContent).not.toContain("restart_rphost");
    expect(dialog.textContent).not.toContain("Что произойдёт:");
  });

  it.each([
    ["Подтвердить", () => fireEvent.click(screen.getByRole("button", { name: "Подтвердить" })), true],
    ["Отмена", () => fireEvent.click(screen.getByRole("button", { name: "Отмена" })), false],
    ["Escape", (d: HTMLElement) => fireEvent.keyDown(d, { key: "Escape" }), false],
    ["the backdrop", () => fireEvent.click(screen.getByTestId("destructive-confirm-backdrop")), false],
  ])("%s answers confirmed=%s without a directory", async (_, act_, confirmed) => {
    await show(request());
    await act(async () => act_(screen.getByRole("alertdialog")));
    expect(answers()).toEqual([{ request_id: request().request_id, confirmed, timestamp: expect.stringMatching(/Z$/) }]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("chooses another directory: form disables Подтвердить and sends the trimmed path refused", async () => {
    await show(request({ techlog_dir: "/var/log/1c" }));
    expect(screen.getByRole("button", { name: "Подтвердить" })).toHaveProperty("disabled", false);
    fireEvent.click(screen.getByRole("button", { name: "Выбрать другой каталог" }));
    expect(screen.getByRole("button", { name: "Подтвердить" })).toHaveProperty("disabled", true);
    const input = screen.getByLabelText("Путь к технологическому журналу");
    fireEvent.change(input, { target: { value: "  /srv/techlog  " } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Выбрать" })));
    expect(answers()).toEqual([expect.objectContaining({ confirmed: false, techlog_dir: "/srv/techlog" })]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("opens on the form when the proposed directory has an error", async () => {
    await show(request({ techlog_dir: "/x", techlog_dir_error: "Каталога нет" }));
    expect(screen.getByText("Каталога нет")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Подтвердить" })).toHaveProperty("disabled", true);
  });

  it("Tab from the last button returns to the first", async () => {
    await show(request());
    const confirm = screen.getByRole("button", { name: "Подтвердить" });
    confirm.focus();
    fireEvent.keyDown(confirm, { key: "Tab" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Отмена" }));
  });

  it("shows the call's arguments, folding a long one", async () => {
    const text = "Склад: " + "проверка ".repeat(40);
    await show(request({ arguments: { cluster: "srv-1c-prod-07", text, limit: 5 } }));
    const list = screen.getByLabelText("Аргументы вызова");
    expect(list.textContent).toContain("srv-1c-prod-07");
    expect(list.textContent).toContain("5");
    const folded = list.querySelector("details")!;
    expect(folded.querySelector("summary")!.textContent).toContain(`(${text.length} знаков)`);
    expect(folded.querySelector("pre")!.textContent).toBe(text);
  });

  it("queues a second request behind the first", async () => {
    await show(request({ title: "Первый" }));
    await show(request({ title: "Второй", request_id: "5b1c8a52-1d7e-4a3b-9f0e-2c6d5e4f3a21" }));
    expect(screen.getByRole("alertdialog", { name: "Первый" })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Отмена" })));
    expect(screen.getByRole("alertdialog", { name: "Второй" })).toBeTruthy();
  });

  it("closes with a notice when the executor's 60 s have passed, and sends nothing", async () => {
    await show(request());
    await act(async () => vi.advanceTimersByTime(59_999));
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByRole("alert").textContent).toContain(expiredNotice);
    expect(answers()).toEqual([]);
  });

  it("shows the notice when a late confirmation is refused", async () => {
    shell.onIpc("confirmation_response", () => {
      throw { code: "QEL_E_INTERNAL", message: "no pending confirmation for request_id=x" };
    });
    await show(request());
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Подтвердить" })));
    expect(screen.getByRole("alert").textContent).toContain(expiredNotice);
  });

  it("hands the focus on through the page when «Закрыть» takes the notice away", async () => {
    render(<button type="button">Дальше по странице</button>);
    await show(request());
    await act(async () => vi.advanceTimersByTime(60_000));
    const close = screen.getByRole("button", { name: "Закрыть" });
    close.focus();
    await act(async () => fireEvent.click(close));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Дальше по странице" }));
  });
});
