import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { DiskBanner } from "./DiskBanner";
import { actionLine, ownStoreLine, shownMoment, title, volumeLine, type GuardStatus } from "./model";

const moment = (over: object = {}) => ({ id: 7, ts: 1_700_000_000, state: "switched_off", outcome: "", detail: null, usage: null, own_store: null, ...over });
const status = (over: Partial<GuardStatus> = {}): GuardStatus => ({ state: "low", can_enable: false, volume: null, moment: moment(), ...over });

describe("disk guard texts", () => {
  it.each([
    ["freed", "switched_off", "Место освободилось — техжурнал всё ещё выключен"],
    ["freed", "other", "Места на диске всё ещё мало"],
    ["low", "switched_off", "Место на диске кончается — техжурнал выключен"],
    ["low", "switch_off_failed", "Место на диске кончается — выключить техжурнал не удалось"],
    ["low", "not_ours", "Место на диске кончается"],
  ])("title of %s/%s", (state, momentState, text) => expect(title(state, momentState)).toBe(text));

  it.each([
    [{ state: "switched_off" }, "Программа сама выключила техжурнал, чтобы он не занял остаток диска."],
    [{ state: "switch_off_failed", outcome: "no_saved_state" }, "Выключить техжурнал не удалось: прежней настройки нет."],
    [{ state: "switch_off_failed", outcome: "permission_denied" }, "Выключить техжурнал не удалось: не хватило прав."],
    [{ state: "switch_off_failed", outcome: "io" }, "Выключить техжурнал не удалось."],
    [{ state: "left", outcome: "changed_since_apply" }, "Настройку техжурнала меняли после программы — программа её не тронула."],
    [{ state: "left", outcome: "x" }, "Техжурнал включала не программа — выключать его программа не стала."],
  ])("action line of %j", (m, text) => expect(actionLine(m).text).toBe(text));

  it.each([
    [{ free_mb: 10_496, total_mb: null, alarm_mb: null, mountpoint: "D:" }, "На томе D: свободно 10,3 ГБ."],
    [{ free_mb: 512, total_mb: 20_480, alarm_mb: 1536, path: "/srv" }, "На томе /srv свободно 512 МБ из 20 ГБ. Порог тревоги — 1,5 ГБ."],
    [{ free_mb: null, level: "ok" }, "Свежего замера тома нет — не видно, освободилось ли место."],
    [{ free_mb: 100, level: "no_data" }, "Свежего замера тома нет — не видно, освободилось ли место."],
  ])("volume line of %j", (volume, text) => expect(volumeLine(status({ volume }))).toBe(text));

  it.each([
    [{ freed_bytes: -2_097_152 }, "Своё хранилище программы урезано, но его файлы выросли на 2 МБ."],
    [{ freed_bytes: 0 }, "Своё хранилище программы урезано: освобождено 0 МБ."],
    [{ error: "locked" }, "Своё хранилище программы урезать не удалось."],
    [{ freed_bytes: null, same_volume: null }, "Не удалось определить, на том же ли томе своё хранилище программы, — его не урезали."],
    [{ freed_bytes: null, same_volume: false }, "Своё хранилище программы лежит на другом томе."],
  ])("own store line of %j", (own, text) => expect(ownStoreLine(own)?.text).toBe(text));

  it("no note when the store shares the volume", () => expect(ownStoreLine({ freed_bytes: null, same_volume: true })).toBeNull());

  it.each([
    ["none", "low", null, false],
    [null, "low", null, true],
    ["7:low", "low", null, false],
    ["7:low", "freed", null, true],
    ["7:freed", "freed", null, false],
    ["6:freed", "freed", null, true],
  ])("mark %s with state %s", (mark, state, _, shown) => {
    const s = mark === "none" ? status({ state: "none" }) : status({ state: state as GuardStatus["state"] });
    expect(shownMoment(s, mark === "none" ? null : mark) !== null).toBe(shown);
  });
});

describe("disk banner", () => {
  let shell: FakeShell;
  let reply: () => unknown;

  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    shell = installFakeShell();
    reply = () => status();
    shell.onIpc("qel/disk_guard.status", () => reply());
    shell.onIpc("qel/setup.needs", () => ({ items: [], steps: [{ id: "techlog", cost: "около 2 ГБ в сутки" }], changes: [] }));
  });
  afterEach(() => vi.useRealTimers());

  const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

  it("dismissed while low comes back when the same moment is freed", async () => {
    render(<DiskBanner placement="top" />);
    await tick(0);
    fireEvent.click(screen.getByRole("button", { name: "Закрыть" }));
    expect(screen.queryByRole("region", { name: "Место на диске" })).toBeNull();
    expect(localStorage.getItem("qel.diskGuard.dismissedMoment")).toBe("7:low");
    reply = () => status({ state: "freed", can_enable: true });
    await tick(60_000);
    expect(screen.getByRole("heading").textContent).toContain("Место освободилось — техжурнал всё ещё выключен");
    expect(screen.getByText("Техжурнал можно включить снова в главном окне программы.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Включить снова" })).toBeNull();
  });

  it("hands the focus on through the page when «Закрыть» takes the banner away", async () => {
    reply = () => status({ state: "freed", can_enable: true });
    render(
      <>
        <DiskBanner placement="floating" onEnable={() => {}} />
        <button type="button">Дальше по странице</button>
      </>,
    );
    await tick(0);
    const close = screen.getByRole("button", { name: "Закрыть" });
    close.focus();
    await act(async () => void fireEvent.click(close));
    expect(screen.queryByRole("region", { name: "Место на диске" })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Дальше по странице" }));
  });

  it("offers the enable action with its cost, and withdraws it once stale", async () => {
    const onEnable = vi.fn();
    reply = () => status({ state: "freed", can_enable: true });
    render(<DiskBanner placement="floating" onEnable={onEnable} />);
    await tick(0);
    expect(screen.getByText("Цена включения: около 2 ГБ в сутки")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Включить снова" }));
    expect(onEnable).toHaveBeenCalledOnce();
    reply = () => new Promise(() => {});
    await tick(4 * 60_000);
    expect(screen.getByRole("button", { name: "Включить снова" })).toBeTruthy();
    await tick(60_000);
    expect(screen.queryByRole("button", { name: "Включить снова" })).toBeNull();
    expect(screen.getByText("Можно ли включить журнал — проверить не удалось.")).toBeTruthy();
    expect(screen.getByText(/^Сведения не обновляются с /)).toBeTruthy();
  });

  it("starts a new read only after a read has hung for five minutes", async () => {
    reply = () => new Promise(() => {});
    render(<DiskBanner placement="top" />);
    await tick(4 * 60_000);
    const reads = () => shell.sent.filter((e) => e.type === "qel/disk_guard.status").length;
    expect(reads()).toBe(1);
    await tick(60_000);
    expect(reads()).toBe(2);
  });

  it("drops a hung read's late answer once a newer read has answered", async () => {
    let answerFirst!: (v: unknown) => void;
    reply = () => new Promise((done) => (answerFirst = done));
    render(<DiskBanner placement="top" />);
    await tick(4 * 60_000);
    reply = () => status({ state: "freed", can_enable: false });
    await tick(60_000);
    expect(screen.getByRole("heading").textContent).toContain("Место освободилось");
    await act(async () => answerFirst(status({ state: "low" })));
    expect(screen.getByRole("heading").textContent).toContain("Место освободилось");
  });

  it("shows nothing for the state none", async () => {
    reply = () => status({ state: "none" });
    render(<DiskBanner placement="top" />);
    await tick(0);
    expect(screen.queryByRole("region", { name: "Место на диске" })).toBeNull();
  });
});
