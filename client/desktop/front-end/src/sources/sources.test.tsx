import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { buildContext } from "../bases/context";
import { reEnableWarning } from "./diskWarning";
import { applicable, mergeQuick, offersAccessLink, partsOf, readNeeds, substitute } from "./needs";
import { quickMs } from "./useSetup";

const step = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  item: "query_store",
  title: `Шаг ${id}`,
  why: "Зачем",
  cost: "Дёшево",
  action: { mcp_id: "1c-db-mssql", apply_tool: "a", undo_tool: "u", verify_tool: "v" },
  rights: { description: "Нужен владелец базы.", asks_password: true },
  what_changes: ["ALTER DATABASE [<имя базы>] SET QUERY_STORE = ON"],
  how_to_undo: "ALTER DATABASE [<имя базы>] SET QUERY_STORE = OFF",
  how_to_verify: "Запрос к sys.database_query_store_options",
  commands: { apply: [], undo: [], verify: [] },
  ...over,
});
const base = (id: string, db_name: string) => ({ id, name: id.toUpperCase(), db_name, db_server: "sql-01", state: "needs_enable", summary: "", step_id: "qs", chat_only: false });
const needsOf = (over: Record<string, unknown> = {}) => ({
  items: [
    { id: "query_store", title: "Хранилище запросов", state: "needs_enable", summary: "Выключено у двух баз", step_ids: ["qs"], bases: [base("erp", "erp]main"), base("hr", "hr")], can_collect_bases: false },
    { id: "techlog", title: "Технологический журнал", state: "needs_enable", summary: "Каталог не задан", step_ids: [], bases: [], techlog: { checking: false, directory: null } },
  ],
  steps: [step("qs")],
  changes: [{ id: 7, step_id: "qs", target: "hr", state: "applied", applied_at: "2026-12-18T08:00:00Z" }],
  ...over,
});

describe("setup needs", () => {
  it("puts the database name into the instruction with ']' doubled", () => {
    const n = readNeeds(needsOf());
    const [erp] = partsOf(n.items[0], n.steps);
    expect(substitute(erp.step.what_changes[0], erp.base)).toBe("ALTER DATABASE [erp]]main] SET QUERY_STORE = ON");
  });

  it("reads a change's id as the journal's integer", () => {
    const n = readNeeds(needsOf({ changes: [...needsOf().changes, { id: "c2", step_id: "qs", target: "erp" }] }));
    expect(n.changes.map((c) => c.id)).toEqual([7]);
  });

  it("offers the change only for the infobases it was not made for", () => {
    const n = readNeeds(needsOf());
    expect(applicable(partsOf(n.items[0], n.steps), n.changes).map((p) => p.base?.id)).toEqual(["erp"]);
  });

  it("a quick re-read replaces only the items it names", () => {
    const old = readNeeds(needsOf());
    const quick = readNeeds({ items: [{ id: "techlog", title: "ТЖ", state: "enabled", step_ids: [], bases: [] }], steps: [], changes: [] });
    const merged = mergeQuick(old, quick);
    expect(merged.items.map((i) => [i.id, i.state])).toEqual([
      ["query_store", "needs_enable"],
      ["techlog", "enabled"],
    ]);
  });
});

describe("disk warning beside the log item", () => {
  it.each([
    [null, null],
    [{ state: "low", volume: { level: "ok" } }, "Места на диске мало — программа выключит журнал снова, пока место не освободится."],
    [{ state: "none", volume: { level: "alarm" } }, "Места на диске мало — программа выключит журнал снова, пока место не освободится."],
    [{ state: "none", volume: { level: "no_data" } }, "Сколько места на диске, сейчас неизвестно — если его мало, программа выключит журнал снова."],
    [{ state: "freed", volume: { level: "ok" } }, null],
  ])("%j", (status, text) => expect(reEnableWarning(status)).toBe(text));
});

describe("the link to an infobase's access", () => {
  const ctx = buildContext("t", { db_host: "SQL-01", infobases: [{ id: "own", db_user_alias: "r" }, { id: "plain" }] }, () => false);
  const b = (id: string, over: Record<string, unknown> = {}) => ({ ...base(id, id), own_credentials_missing: false, db_name_missing: false, ...over });
  it.each([
    ["bsp_export", b("plain"), true],
    ["query_store", b("plain"), false],
    ["query_store", b("own"), true],
    ["query_store", b("plain", { chat_only: true }), true],
    ["query_store", b("plain", { own_credentials_missing: true }), true],
    ["query_store", b("plain", { db_server: "sql-02" }), true],
    ["techlog", b("own"), false],
  ])("%s %j", (item, entry, shown) => expect(offersAccessLink(item, entry, ctx)).toBe(shown));
});

describe("the data-sources tab", () => {
  let shell: FakeShell;
  let reads: Array<Record<string, unknown>>;
  beforeEach(() => {
    shell = installFakeShell();
    reads = [];
    shell.onIpc("qel/collector.status", () => ({ task: { installed: false }, executable_found: true }));
    shell.onIpc("qel/advisory.latest", () => ({ record: null }));
    shell.onIpc("qel/profile.techlog_index_status", () => {
      throw { code: "QEL_E_INVALID_MESSAGE", message: "no handler" };
    });
  });
  afterEach(() => vi.useRealTimers());

  async function open() {
    const { SourcesTab } = await import("./SourcesTab");
    await act(async () => void render(<SourcesTab onOpenBases={() => {}} />));
  }

  it("an undo of a password step waits for the administrator, and cancelling sends nothing", async () => {
    shell.onIpc("qel/setup.needs", (e: any) => (reads.push(e.payload), needsOf()));
    await open();
    const changes = screen.getByRole("list", { name: "Настроено программой" });
    fireEvent.click(within(changes).getByRole("button", { name: "Выключить" }));
    const form = screen.getByRole("group", { name: "Вход администратора" });
    expect(within(form).getByRole("button", { name: "Выключить" })).toHaveProperty("disabled", true);
    fireEvent.click(within(form).getByRole("button", { name: "Отмена" }));
    expect(shell.sent.filter((e) => e.type.startsWith("qel/setup.undo"))).toHaveLength(0);
    expect(screen.getByRole("button", { name: "Настроить: ERP" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Настроить: HR" })).toBeNull();
  });

  // Each press takes its control away; the focus stays on a control of the card.
  it.each([
    [
      "«Отмена» of the administrator's form",
      async () => {
        fireEvent.click(within(screen.getByRole("list", { name: "Настроено программой" })).getByRole("button", { name: "Выключить" }));
        return within(screen.getByRole("group", { name: "Вход администратора" })).getByRole("button", { name: "Отмена" });
      },
    ],
    [
      "«Не сейчас» of an offer",
      async () => within(screen.getByRole("heading", { name: "Хранилище запросов" }).closest("article")!).getByRole("button", { name: "Не сейчас" }),
    ],
  ])("%s hands the focus on to a control of its card, never to the page", async (_what, pressable) => {
    let declined = false;
    shell.onIpc("qel/advisory.record", () => ((declined = true), {}));
    shell.onIpc("qel/setup.needs", () => {
      const n = needsOf();
      if (declined) n.items[0].state = "declined";
      return n;
    });
    await open();
    const control = await pressable();
    control.focus();
    await act(async () => void fireEvent.click(control));
    expect(control.isConnected).toBe(false);
    expect(document.activeElement).not.toBe(document.body);
    expect(document.activeElement!.closest("article")?.getAttribute("aria-labelledby")).toBe("item-query_store");
  });

  it("«Изменить имя базы данных» gives the focus to the name form that takes its place", async () => {
    const n = needsOf();
    n.items[0].bases[0].state = "unavailable";
    shell.onIpc("qel/setup.needs", () => n);
    await open();
    const rename = screen.getByRole("button", { name: "Изменить имя базы данных" });
    rename.focus();
    await act(async () => void fireEvent.click(rename));
    expect(rename.isConnected).toBe(false);
    expect(document.activeElement).toBe(screen.getByLabelText("Имя базы данных"));
  });

  it("opened on the log item, focuses its card and highlights it for 2 seconds", async () => {
    vi.useFakeTimers();
    shell.onIpc("qel/setup.needs", () => needsOf());
    const { SourcesTab } = await import("./SourcesTab");
    await act(async () => void render(<SourcesTab focusItem="techlog" onOpenBases={() => {}} />));
    const title = screen.getByRole("heading", { name: "Технологический журнал" });
    expect(document.activeElement).toBe(title);
    expect(title.closest("article")!.className).toContain("source-card-focused");
    await act(async () => void (await vi.advanceTimersByTimeAsync(2_000)));
    expect(title.closest("article")!.className).not.toContain("source-card-focused");
  });

  it("an infobase without its database name gets the name form", async () => {
    const n = needsOf();
    (n.items[0].bases[0] as any).db_name_missing = true;
    shell.onIpc("qel/setup.needs", () => n);
    shell.onIpc("qel/profile.set_infobase_db", (e: any) => (reads.push(e.payload), { updated: false, detail: "имя занято" }));
    await open();
    fireEvent.change(screen.getByLabelText("Имя базы данных"), { target: { value: " erp2 " } });
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Записать" })));
    expect(reads).toEqual([{ infobase_id: "erp", db_name: "erp2" }]);
    expect(screen.getByText("имя занято").getAttribute("role")).toBe("alert");
  });

  it("re-reads only the log every 2 seconds while it is being checked", async () => {
    vi.useFakeTimers();
    let checking = true;
    shell.onIpc("qel/setup.needs", (e: any) => {
      reads.push(e.payload);
      const n = needsOf();
      (n.items[1] as any).techlog = { checking, directory: "D:\\tj" };
      if (e.payload.techlog_only) n.items = [n.items[1]];
      return n;
    });
    await open();
    expect(screen.getByText("Проверяю каталог и повторно строю индекс…")).toBeTruthy();
    await act(async () => void (await vi.advanceTimersByTimeAsync(quickMs)));
    checking = false;
    await act(async () => void (await vi.advanceTimersByTimeAsync(quickMs)));
    expect(reads).toEqual([{}, { techlog_only: true }, { techlog_only: true }]);
    expect(screen.queryByText("Проверяю каталог и повторно строю индекс…")).toBeNull();
    expect(screen.getByText("Выключено у двух баз")).toBeTruthy();
    await act(async () => void (await vi.advanceTimersByTimeAsync(quickMs * 3)));
    expect(reads).toHaveLength(3);
  });
});
