import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { ChatScreen } from "./ChatScreen";

let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
  shell.onIpc("qel/session.start", () => ({}));
  shell.onIpc("qel/user_message", () => ({}));
  shell.onCommand("profile_get", () => ({
    commit_state: "committed",
    profile: { extra: { infobases: [{ id: "erp", name: "ERP" }, { id: "zup", name: "ЗУП", purpose: "тест" }] } },
  }));
});

async function renderChat(onAskOutside = vi.fn()) {
  await act(async () => void render(<ChatScreen initialText="" initialBase={null} visible onAskOutside={onAskOutside} />));
  return onAskOutside;
}

const composer = () => screen.getByRole("textbox", { name: "Сообщение пользователя" }) as HTMLTextAreaElement;

describe("conversation screen", () => {
  it("greets with three scenarios and the base chooser", async () => {
    await renderChat();
    expect(screen.getByRole("heading", { name: "С чего начнём?" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Тормозит сейчас: Найти текущие тяжёлые операции" })).toBeTruthy();
    expect(screen.getByRole("group", { name: "База для разговора" }).textContent).toContain("ЗУП (тест)");
  });

  it("a scenario fills the prefill and locks the composer until the session starts", async () => {
    await renderChat();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /^Документ не проводится/ })));
    expect(composer().value).toBe("/document ");
    expect([composer().readOnly, composer().getAttribute("aria-disabled")]).toEqual([true, "true"]);
    expect(screen.getByRole("status").textContent).toBe("Подключаемся к серверу…");
    const start = shell.sent.find((e) => e.type === "qel/session.start")!;
    await act(async () =>
      shell.emit("qel://session/session-started", { trace_id: start.trace_id, session_id: "s", skill_id: "investigate_document_not_posting" }),
    );
    expect([composer().readOnly, composer().getAttribute("aria-disabled")]).toEqual([false, null]);
    expect(screen.getByText("Сценарий «Документ не проводится» — доступны только его инструменты.")).toBeTruthy();
  });

  it("Спросить вне сценария hands over the words after the prefix", async () => {
    const onAsk = await renderChat();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /^Тормозит сейчас/ })));
    fireEvent.change(composer(), { target: { value: "/slow   всё висит " } });
    fireEvent.click(screen.getByRole("button", { name: "Спросить вне сценария" }));
    expect(onAsk).toHaveBeenCalledWith("всё висит", null);
  });

  it("an example goes into the composer without sending", async () => {
    await renderChat();
    fireEvent.click(screen.getByRole("button", { name: /^Кто и когда менял цену/ }));
    expect(composer().value).toBe("Кто и когда менял цену в номенклатуре за последнюю неделю?");
    expect(shell.sent.some((e) => e.type === "qel/session.start")).toBe(false);
  });

  it("Enter sends, the thinking bubble shows, the base line replaces the chooser", async () => {
    await renderChat();
    fireEvent.change(composer(), { target: { value: "Почему медленно?" } });
    await act(async () => fireEvent.keyDown(composer(), { key: "Enter" }));
    expect(composer().value).toBe("");
    expect(screen.getByLabelText("Ассистент думает").textContent).toBe("Ассистент думает…");
    expect(screen.queryByRole("group", { name: "База для разговора" })).toBeNull();
    expect(screen.getByRole("list", { name: "История разговора" }).textContent).toContain("Почему медленно?");
  });
});
