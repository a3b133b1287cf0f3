import { beforeEach, describe, expect, it } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { Capabilities } from "./Capabilities";

const managerSilent =
  "служба управления заданиями (systemctl или планировщик заданий Windows) не ответила за 10 секунд — состояние службы записи неизвестно; повторите позже";

let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
});

describe("the capabilities panel", () => {
  it.each([
    [{ collector_detail: managerSilent }, `Непрерывная запись: ${managerSilent}`],
    [{}, null],
    [{ collector_detail: "" }, null],
  ])("with %j says why the collector's state is unknown", async (extra, shown) => {
    shell.onIpc("qel/capabilities.detect", () => ({ capabilities: { designer: "not_detected" }, ...extra }));
    await act(async () => void render(<Capabilities onClose={() => {}} />));
    expect(screen.getByRole("article", { name: "Конфигуратор (DESIGNER)" })).toBeTruthy();
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(shown);
  });
});
