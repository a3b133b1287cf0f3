import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { productVersion } from "../build";
import { checkCollector, checkForUpdate, type Offer } from "./checks";

let shell: FakeShell;
const logged = () => shell.sent.filter((e) => e.type === "qel.log.write").map((e) => (e.payload as any).message);

beforeEach(() => {
  shell = installFakeShell();
});

describe("update check", () => {
  const updater = (manifest: object | null) => ({ check: async () => manifest as any, downloadAndInstall: vi.fn(async () => {}) });

  it("offers nothing for the running version and says why", async () => {
    expect(await checkForUpdate(updater({ version: productVersion }))).toBeNull();
    expect(logged()).toContain("updater: версия в описании не новее текущей — плашку не показываем");
  });

  it.each([
    [{ version: "999.0.0-rc1", notes: "  Исправления  " }, "999.0.0-rc1"],
    [{ version: "latest" }, null],
    [null, null],
  ])("manifest %j offers %s", async (manifest, version) => {
    const offer = await checkForUpdate(updater(manifest));
    expect(offer?.version ?? null).toBe(version);
    if (offer) expect(offer.notes).toBe("Исправления");
  });

  it("asks the shell's updater and logs a refusal as a failed check", async () => {
    shell.onCommand("shell.updater_check", () => {
      throw new Error("the updater is not configured in this build");
    });
    expect(await checkForUpdate()).toBeNull();
    expect(logged()).toContain("updater: проверка обновления не удалась");
  });

  it("installs even when the collector cannot be warned", async () => {
    const u = updater({ version: "999.0.0" });
    shell.onIpc("qel/collector.pause", () => {
      throw { code: "QEL_E_INTERNAL", message: "нет службы" };
    });
    await (await checkForUpdate(u))!.install();
    expect(u.downloadAndInstall).toHaveBeenCalledOnce();
    expect(logged()).toContain("updater: предупредить службу не удалось — ставим как есть");
  });
});

describe("collector check", () => {
  it.each([
    ["service_newer", "service-newer"],
    ["needs_reinstall", "ok"],
    ["none", "ok"],
  ])("%s gives %s", async (action, result) => {
    shell.onIpc("qel/collector.status", () => ({ task: {}, update_action: action }));
    expect(await checkCollector()).toBe(result);
  });

  it("updates the service behind the program", async () => {
    shell.onIpc("qel/collector.status", () => ({ task: {}, update_action: "replace", client_version: "1" }));
    shell.onIpc("qel/collector.update", () => ({ status: { task: {} }, report: { from: "0" } }));
    expect(await checkCollector()).toBe("ok");
    expect(shell.sent.some((e) => e.type === "qel/collector.update")).toBe(true);
  });

  it("counts a reply without a task as ok", async () => {
    shell.onIpc("qel/collector.status", () => ({ update_action: "service_newer" }));
    expect(await checkCollector()).toBe("ok");
    expect(logged()).toContain("collector: сверка версий службы не удалась");
  });
});

describe("update banner", () => {
  async function renderWith(offer: Offer) {
    vi.resetModules();
    const checks = await import("./checks");
    vi.spyOn(checks, "pageUpdate").mockResolvedValue(offer);
    vi.spyOn(checks, "pageCollector").mockResolvedValue("ok");
    const { UpdatePrompt } = await import("./UpdatePrompt");
    await act(async () => void render(<UpdatePrompt />));
  }

  it("asks first once a conversation has started, and Не сейчас goes back", async () => {
    const install = vi.fn(async () => {});
    await renderWith({ version: "9.9.9", currentVersion: "1", notes: "", install });
    await act(async () => shell.emit("qel://session/activity", { trace_id: "t" }));
    fireEvent.click(screen.getByRole("button", { name: "Обновить" }));
    expect(screen.getByText(/Идёт разговор с ассистентом/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Не сейчас" }));
    expect(install).not.toHaveBeenCalled();
    expect(screen.getByRole("region", { name: "Доступно обновление" }).textContent).toContain("Вышла версия 9.9.9");
  });

  // Each press takes its button away: what takes its place has the focus.
  it.each([
    ["in a conversation", true, ["Обновить", "Не сейчас", "Обновить"]],
    ["without one, when the installation fails a while later", false, ["Обновить", "Попробовать снова"]],
  ])("hands the focus from button to button %s, never to the page", async (_when, talking, names) => {
    // The installation fails only when told: the banner shows its line meanwhile.
    let fail: (err: Error) => void = () => {};
    const install = vi.fn(() => new Promise<void>((_, reject) => (fail = reject)));
    await renderWith({ version: "9.9.9", currentVersion: "1", notes: "", install });
    if (talking) await act(async () => shell.emit("qel://session/activity", { trace_id: "t" }));
    let control = screen.getByRole("button", { name: names[0] });
    control.focus();
    for (const name of names.slice(1)) {
      await act(async () => void fireEvent.click(control));
      await act(async () => fail(new Error("подпись не сошлась")));
      control = screen.getByRole("button", { name });
      expect(document.activeElement).toBe(control);
    }
  });

  it("hands the focus on through the page when «Закрыть» takes the banner away", async () => {
    await renderWith({ version: "9.9.9", currentVersion: "1", notes: "", install: vi.fn(async () => {}) });
    render(<button type="button">Дальше по странице</button>);
    const close = screen.getByRole("button", { name: "Закрыть" });
    close.focus();
    await act(async () => void fireEvent.click(close));
    expect(screen.queryByRole("region", { name: "Доступно обновление" })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Дальше по странице" }));
  });

  it("installs at once without a conversation and shows a failure", async () => {
    const install = vi.fn(async () => {
      throw new Error("подпись не сошлась");
    });
    await renderWith({ version: "9.9.9", currentVersion: "1", notes: "", install });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Обновить" })));
    expect(screen.getByText("Обновиться не удалось: подпись не сошлась.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Попробовать снова" })).toBeTruthy();
  });
});
