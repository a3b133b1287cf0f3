import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { WikiScreen } from "./WikiScreen";
import { readFindings } from "./ops";
import { waitingLine } from "./texts";

const hostile = 'See <script>window.hacked=1</script> <img src=x onerror="window.hacked=2"> [click](javascript:alert(1))';

let shell: FakeShell;
let calls: string[];
let proposals: any[];
let bodies: Record<string, string | null>;

const page = (id: string, body: string, isProtected = false) => ({
  id, concept_id: "c", layer: "pattern", title: `Заголовок ${id}`, body_compiled: body, body_timeline: "", body_natural: null,
  body_code: null, parent_id: null, tags: ["locks"], applies_to_skills: [], source: { type: "wiki.write" }, status: "active",
  protected: isProtected, version: 2, last_validated: null, created_at: "2026-01-01T00:00:00Z", updated_at: "2026-01-01T00:00:00Z",
});

const proposal = (id: string, guard: string | null, body: string, kind = "update") => ({
  id, proposal_kind: kind, target_page_id: "p1", diff: { content: { title: "<b>Title</b>", body_compiled: body } },
  significance: "low", confidence: "high", status: "pending", important: guard !== null, source_trace_id: null,
  created_at: "2026-01-01T00:00:00Z", resolved_at: null, guard_reason: guard, page_protected: false,
});

beforeEach(() => {
  shell = installFakeShell();
  calls = [];
  proposals = [proposal("cut", "destructive", hostile)];
  bodies = { p1: "один\nдва\nтри" };
  shell.onIpc("qel/wiki.list_proposals", (e: any) => (calls.push(`list ${e.payload.status}`), { proposals }));
  shell.onIpc("qel/wiki.read", (e: any) => {
    calls.push(`read ${e.payload.page_id}`);
    const body = bodies[e.payload.page_id];
    if (body === null || body === undefined) throw { code: "QEL_E_WIKI_NOT_FOUND", message: "нет страницы" };
    return { page: page(e.payload.page_id, body) };
  });
  shell.onIpc("qel/wiki.apply_proposal", (e: any) => {
    calls.push(`apply ${e.payload.proposal_id} ${e.payload.confirm_large_deletion ?? "-"}`);
    if (e.payload.confirm_large_deletion !== true) throw { code: "QEL_E_WIKI_LARGE_DELETION_UNCONFIRMED", message: "нужно подтверждение" };
    proposals = [];
    return { change_id: 7, page_id: "p1" };
  });
  shell.onIpc("qel/wiki.undo_change", (e: any) => (calls.push(`undo ${e.payload.change_id}`), { success: true, restored_page_id: "p1" }));
  shell.onIpc("qel/wiki.toggle_protected", (e: any) => (calls.push(`protect ${e.payload.protected}`), { success: true, page_id: "p1", protected: true }));
  shell.onIpc("qel/wiki.reject_proposal", (e: any) => (calls.push(`reject ${JSON.stringify(e.payload.reason ?? null)}`), { success: true, already_rejected: false }));
});

async function open(visible = true) {
  let view!: ReturnType<typeof render>;
  await act(async () => void (view = render(<WikiScreen visible={visible} />)));
  return view;
}

const click = (el: HTMLElement) => act(async () => void fireEvent.click(el));
const panel = () => screen.getByRole("dialog", { name: "Разбор правки — предложения к базе знаний" });
const diffLines = () => [...panel().querySelectorAll(".wiki-diff pre div")].map((d) => d.textContent);

async function review() {
  await click(screen.getAllByRole("button", { name: "Разобрать" })[0]);
  return panel();
}

describe("the waiting line", () => {
  it.each([
    [{ proposals: [], loading: true, known: false }, "Предложения — загружаю…"],
    [{ proposals: [1, 2], loading: true, known: true }, "Предложения — загружаю…"],
    [{ proposals: [], loading: false, known: false }, "Предложения — список не загрузился."],
    [{ proposals: [], loading: false, known: true }, "Предложения — 0 ожидают."],
    [{ proposals: [1], loading: false, known: true }, "Предложения — 1 ожидает."],
  ])("of %j reads %j", (list, text) => expect(waitingLine("Предложения", list)).toBe(text));
});

describe("the knowledge base screen", () => {
  it("lists the pending proposals with their counts and labels", async () => {
    proposals = [proposal("cut", "destructive", "x"), proposal("new", null, "y", "create")];
    await open();
    expect(calls[0]).toBe("list pending");
    expect(screen.getByText("Предложения изменений базы знаний — 2 ожидают.")).toBeTruthy();
    const rows = screen.getAllByTestId("wiki-proposal");
    expect(rows[0].textContent).toContain("★ <b>Title</b>");
    expect(rows[0].textContent).toContain("обновление страницы · ");
    expect(within(rows[1]).queryByRole("button", { name: "Показать страницу" })).toBeNull();
    const summary = within(await review()).getAllByRole("button", { expanded: true })[0];
    expect(summary.textContent).toMatch(/Крупное удаление.*важность: низкая.*уверенность: высокая.*ожидает/);
  });

  it("shows an assistant's texts as inert text", async () => {
    bodies.p1 = hostile;
    await open();
    await review();
    await click(screen.getByRole("button", { name: "Показать страницу" }));
    for (const box of [panel().querySelector(".wiki-diff")!, screen.getByTestId("wiki-page-body")]) {
      expect(box.querySelector("script, img, a")).toBeNull();
      expect(box.textContent).toContain("<script>window.hacked=1</script>");
    }
    expect((window as any).hacked).toBeUndefined();
  });

  it.each([
    ["one line changed", "один\nдва\nтри", "один\nДВА\nтри", [" один", "-два", "+ДВА", " три"]],
    ["two lines by three", "а\nб\nв\nг", "а\n1\n2\n3\nг", [" а", "-б", "-в", "+1", "+2", "+3", " г"]],
    ["the page unreadable", null, "x\n\ny", ["+x", "+ ", "+y"]],
  ])("diffs %s", async (_, before, after, lines) => {
    bodies.p1 = before;
    proposals = [proposal("p", null, after)];
    await open();
    await review();
    expect(diffLines()).toEqual(lines);
  });

  it("asks before a large deletion: Отмена sends nothing, Да, применить applies and the notice undoes", async () => {
    await open();
    await review();
    await click(screen.getByTestId("wiki-apply"));
    await click(within(screen.getByTestId("wiki-large-deletion")).getByRole("button", { name: "Отмена" }));
    expect(calls.filter((c) => c.startsWith("apply"))).toEqual([]);
    await click(screen.getByTestId("wiki-apply"));
    const question = screen.getByTestId("wiki-large-deletion");
    expect(question.textContent).toContain("Правка удалит большую часть страницы. Применить?");
    await click(within(question).getByRole("button", { name: "Да, применить" }));
    expect(calls.filter((c) => c.startsWith("apply"))).toEqual(["apply cut true"]);
    // The list is read again and the panel stays open with nothing to review.
    expect(calls.filter((c) => c.startsWith("list"))).toHaveLength(2);
    expect(panel().textContent).toContain("Нет правок, которые ждут проверки.");
    await click(within(panel()).getByRole("button", { name: "Закрыть" }));
    await click(screen.getByTestId("wiki-undo"));
    expect(calls).toContain("undo 7");
    expect(screen.getByTestId("wiki-notice").textContent).toContain("Изменение отменено");
    expect(screen.getByTestId("wiki-page-id").textContent).toBe("p1");
  });

  it.each([
    ["QEL_E_WIKI_LARGE_DELETION_UNCONFIRMED", "Правка удаляет большую часть страницы. Нажмите «Принять» ещё раз и подтвердите удаление."],
    ["QEL_E_WIKI_PROPOSAL_CLOSED", "QEL_E_WIKI_PROPOSAL_CLOSED on qel/wiki.apply_proposal: уже решено"],
  ])("shows the refusal %s beside the proposal", async (code, text) => {
    proposals = [proposal("plain", null, "body")];
    shell.onIpc("qel/wiki.apply_proposal", () => {
      throw { code, message: "уже решено" };
    });
    await open();
    await review();
    await click(screen.getByTestId("wiki-apply"));
    expect(screen.getByTestId("wiki-row-error").textContent).toBe(text);
  });

  it.each([
    ["", "null"],
    ["  ", '"  "'],
    ["не то", '"не то"'],
  ])("rejects with the reason %j sent as %s", async (reason, sent) => {
    await open();
    await review();
    fireEvent.change(screen.getByLabelText("Причина отказа"), { target: { value: reason } });
    await click(screen.getByTestId("wiki-reject"));
    expect(calls).toContain(`reject ${sent}`);
  });

  it("shows the page and switches its protection", async () => {
    await open();
    await click(screen.getByRole("button", { name: "Показать страницу" }));
    const view = screen.getByTestId("wiki-page");
    expect(view.textContent).toMatch(/Код:p1Слой:patternВерсия:2Обновлено:\d\d\.\d\d\.2026 \d\d:\d\dМетки:locks/);
    await click(screen.getByRole("checkbox", { name: "Защищённая страница" }));
    expect(calls).toContain("protect true");
    expect(view.textContent).toContain("Версия:3");
    expect(calls.filter((c) => c.startsWith("list"))).toHaveLength(2);
    await click(screen.getByRole("button", { name: "▸ Показать историю" }));
    expect(view.textContent).toContain("(история пуста)");
    await click(screen.getByRole("button", { name: "Скрыть страницу" }));
    expect(screen.queryByTestId("wiki-page")).toBeNull();
  });

  it("reads the list again when the section is chosen again, not while it stays", async () => {
    const view = await open();
    view.rerender(<WikiScreen visible />);
    view.rerender(<WikiScreen visible={false} />);
    expect(calls.filter((c) => c.startsWith("list"))).toHaveLength(1);
    await act(async () => void view.rerender(<WikiScreen visible />));
    expect(calls.filter((c) => c.startsWith("list"))).toHaveLength(2);
  });

  it("keeps the list when a reload fails, and shows the failure", async () => {
    await open();
    shell.onIpc("qel/wiki.list_proposals", () => {
      throw { code: "QEL_E_INTERNAL", message: "база занята" };
    });
    await click(screen.getByRole("button", { name: "Обновить" }));
    expect(screen.getByTestId("wiki-error").textContent).toBe("QEL_E_INTERNAL on qel/wiki.list_proposals: база занята");
    expect(screen.getAllByTestId("wiki-proposal")).toHaveLength(1);
  });

  it("shows lint findings and drops findings of another shape", async () => {
    await open();
    await act(async () => shell.emit("qel://wiki_lint_findings", [{ check: "orphans", page_id: "lonely", detail: "page lonely not referenced" }]));
    expect(screen.getByTestId("wiki-findings").textContent).toContain("lonely");
    expect(readFindings([{ check: "stale", page_id: 1, detail: "x" }, "junk"])).toEqual([]);
    expect(readFindings({})).toEqual([]);
  });
});
