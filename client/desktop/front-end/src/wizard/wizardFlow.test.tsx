import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { buildReview } from "./review";
import { ReviewTable } from "./ReviewTable";
import { Wizard } from "./Wizard";

let shell: FakeShell;
let order: string[];
let done: number;

beforeEach(() => {
  shell = installFakeShell();
  order = [];
  done = 0;
  shell.onCommand("profile_set", () => void order.push("profile_set"));
  shell.onIpc("qel/keychain.store", (e: any) => (order.push(`store ${e.payload.purpose}`), { alias: "x" }));
  shell.onIpc("qel/autodetect.run", () => (order.push("run"), { job_id: "j1" }));
  shell.onIpc("qel/autodetect.reset", () => ({}));
  shell.onIpc("qel/autodetect.status", () => ({ phases: [], done: false }));
});

async function toForm() {
  await act(async () => void render(<Wizard onDone={() => done++} />));
  fireEvent.click(screen.getByRole("button", { name: "Понятно, поехали" }));
  fireEvent.change(screen.getByLabelText("Логин администратора кластера"), { target: { value: "adm" } });
  fireEvent.change(screen.getByLabelText("Пароль администратора кластера"), { target: { value: "s3cret" } });
  fireEvent.change(screen.getByLabelText("Логин"), { target: { value: "reader" } });
}

const submit = () => act(async () => void fireEvent.click(screen.getByRole("button", { name: "Поехали, ищи" })));

describe("the wizard's start", () => {
  it("writes the aliases to the profile before it keeps any secret", async () => {
    await toForm();
    await submit();
    expect(order).toEqual(["profile_set", "store cluster-password", "store infobase-password", "run"]);
    const extra = shell.invoked.find((c) => c.command === "profile_set")!.args.patch.extra;
    expect(extra).toEqual({
      cluster_password_alias: "com.qel.default.cluster-password::adm",
      infobase_password_alias: "com.qel.default.infobase-password::adm",
    });
    expect(screen.getByRole("region", { name: "Автоопределение среды" })).toBeTruthy();
  });

  it("a refused profile write shows the executor's text, keeps the form and stores nothing", async () => {
    shell.onCommand("profile_set", () => {
      throw new Error("JSON-RPC server error: code=-32602, message=profile is committed");
    });
    await toForm();
    await submit();
    expect(screen.getByRole("alert").textContent).toContain("profile is committed");
    expect(screen.getByRole("form", { name: "Минимальный ввод" })).toBeTruthy();
    expect(shell.sent.filter((e) => e.type === "qel/keychain.store")).toHaveLength(0);
  });

  it("a run without a handler shows the start text", async () => {
    shell.onIpc("qel/autodetect.run", undefined as any);
    await toForm();
    await submit();
    expect(screen.getByRole("alert").textContent).toMatch(/^Не удалось запустить автоопределение\./);
  });

  it("refuses an invalid form without sending anything", async () => {
    await toForm();
    fireEvent.change(screen.getByLabelText("Адрес кластера"), { target: { value: "https://srv" } });
    fireEvent.change(screen.getByLabelText("Логин"), { target: { value: " " } });
    await submit();
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual([
      "Адрес без http(s):// — только host или host:port, например srv-1c:1545.",
      "Укажите логин учётной записи СУБД.",
    ]);
    expect(order).toEqual([]);
  });
});

describe("the review of what was found", () => {
  it("shows the address the person typed on a cluster row that found nothing", () => {
    const review = buildReview({ fields: {}, phases: [{ phase: "T1", status: { state: "failed", category: "network" } }] });
    render(<ReviewTable review={review} clusterLoginGiven typed={{ cluster_address: " srv-1c:1545 " }} onEdit={() => {}} onPick={() => {}} />);
    const row = screen.getByText("Адрес кластера").closest(".review-line")!;
    expect(row.textContent).toBe("✗Адрес кластераsrv-1c:1545не получилосьисправить");
  });
});
