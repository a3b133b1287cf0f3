import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { WikiScreen } from "./WikiScreen";
import { readFindings } from "./ops";

const hostile = 'See <script>window.hacked=1</script> <img src=x onerror="window.hacked=2"> [click](javascript:alert(1)) [[other-page]]';

let shell: FakeShell;
let calls: string[];
let proposals: any[];

const page = (id: string, body: string, isProtected = false) => ({
  id, concept_id: "c", layer: "pattern", title: `Заголовок ${id}`, body_compiled: body, body_timeline: "", body_natural: null,
  body_code: null, parent_id: null, tags: [], applies_to_skills: [], source: { type: "wiki.write" }, status: "active",
  protected: isProtected, version: 2, last_validated: null, created_at: "2026-01-01T00:00:00Z", updated_at: "2026-01-01T00:00:00Z",
});

const proposal = (id: string, guard: string | null, body: string) => ({
  id, proposal_kind: "update", target_page_id: "p1", diff: { content: { title: "<b>Title</b>", body_compiled: body } },
  significance: "low", confidence: "high", status: "pending", important: guard !== null, source_trace_id: null,
  created_at: "2026-01-01T00:00:00Z", resolved_at: null, guard_reason: guard, page_protected: false,
});

beforeEach(() => {
  shell = installFakeShell();
  calls = [];
  proposals = [proposal("cut", "destructive", hostile)];
  shell.onIpc("qel/wiki.list_proposals", (e: any) => (calls.push(`list ${e.payload.status}`), { proposals }));
  shell.onIpc("qel/wiki.read", (e: any) => (calls.push(`read ${e.payload.page_id}`), { page: page(e.payload.page_id, "Тело [[p2]]") }));
  shell.onIpc("qel/wiki.apply_proposal", (e: any) => {
    calls.push(`apply ${e.payload.proposal_id} ${e.payload.confirm_large_deletion ?? "-"}`);
    if (e.payload.confirm_large_deletion !== true) throw { code: "QEL_E_WIKI_LARGE_DELETION_UNCONFIRMED", message: "нужно подтверждение" };
    proposals = [];
    return { change_id: 7, page_id: "p1" };
  });
  shell.onIpc("qel/wiki.undo_change", (e: any) => (calls.push(`undo ${e.payload.change_id}`), { success: true, restored_page_id: "p1" }));
  shell.onIpc("qel/wiki.toggle_protected", (e: any) => (calls.push(`protect ${e.payload.protected}`), { success: true, page_id: "p1", protected: true }));
  shell.onIpc("qel/wiki.reject_proposal", (e: any) => (calls.push(`reject ${e.payload.reason ?? "-"}`), { success: true, already_rejected: false }));
});

async function open() {
  await act(async () => void render(<WikiScreen />));
}

describe("the knowledge base view", () => {
  it("shows an assistant's body as inert text", async () => {
    await open();
    const body = screen.getByTestId("wiki-proposal-body");
    expect(body.querySelector("script")).toBeNull();
    expect(body.querySelector("img")).toBeNull();
    expect([...body.querySelectorAll("a")].some((a) => a.getAttribute("href")?.startsWith("javascript"))).toBe(false);
    expect(body.textContent).toContain("<script>window.hacked=1</script>");
    expect(body.textContent).toContain("onerror");
    expect((window as any).hacked).toBeUndefined();
    expect(screen.getByText("<b>Title</b>")).toBeTruthy();
  });

  it("asks before a large deletion, then undoes it from the notice", async () => {
    await open();
    await act(async () => void fireEvent.click(screen.getByTestId("wiki-apply")));
    const dialog = screen.getByTestId("wiki-large-deletion");
    await act(async () => void fireEvent.click(within(dialog).getByRole("button", { name: "Применить" })));
    expect(calls).toContain("apply cut true");
    expect(calls).not.toContain("apply cut -");
    expect(screen.getByTestId("wiki-page-id").textContent).toBe("p1");
    await act(async () => void fireEvent.click(screen.getByTestId("wiki-undo")));
    expect(calls).toContain("undo 7");
    expect(screen.getByTestId("wiki-notice").textContent).toContain("Изменение отменено");
  });

  it("asks when the executor refuses an unconfirmed deletion", async () => {
    proposals = [proposal("plain", null, "body")];
    await open();
    await act(async () => void fireEvent.click(screen.getByTestId("wiki-apply")));
    expect(calls).toContain("apply plain -");
    expect(screen.getByTestId("wiki-large-deletion")).toBeTruthy();
  });

  it("opens a [[page]] inside the view and protects it", async () => {
    await open();
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "other-page" })));
    expect(calls).toContain("read other-page");
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "p2" })));
    expect(calls).toContain("read p2");
    await act(async () => void fireEvent.click(screen.getByTestId("wiki-protect")));
    expect(calls).toContain("protect true");
  });

  it("rejects with the typed reason and shows lint findings", async () => {
    await open();
    fireEvent.change(screen.getByLabelText("Причина отказа"), { target: { value: "не то" } });
    await act(async () => void fireEvent.click(screen.getByTestId("wiki-reject")));
    expect(calls).toContain("reject не то");
    await act(async () => shell.emit("qel://wiki_lint_findings", [{ check: "orphans", page_id: "lonely", detail: "page lonely not referenced" }]));
    expect(screen.getByTestId("wiki-findings").textContent).toContain("lonely");
  });

  it("lists again on request and by the chosen status", async () => {
    proposals = [];
    await open();
    expect(screen.getByText("Предложений нет.")).toBeTruthy();
    proposals = [proposal("late", null, "later body")];
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Обновить" })));
    expect(screen.getAllByTestId("wiki-proposal")).toHaveLength(1);
    await act(async () => void fireEvent.change(screen.getByLabelText("Какие предложения показать"), { target: { value: "rejected" } }));
    expect(calls).toContain("list rejected");
  });

  it("drops findings of another shape", () => {
    expect(readFindings([{ check: "stale", page_id: 1, detail: "x" }, "junk"])).toEqual([]);
    expect(readFindings({})).toEqual([]);
  });
});
