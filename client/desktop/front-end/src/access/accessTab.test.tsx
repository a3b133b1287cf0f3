import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { AccessTab } from "./AccessTab";

let shell: FakeShell;
let calls: string[];
let extra: Record<string, unknown>;

beforeEach(() => {
  shell = installFakeShell();
  calls = [];
  extra = {
    cluster_admin_user: "adm",
    cluster_password_alias: "com.qel.default.cluster-password::old",
    winrm_user: "mon",
    winrm_host: "srv-1c",
    ssh_user: "root",
    ssh_key_alias: "com.qel.default.ssh-key::root",
  };
  shell.onCommand("profile_get", () => ({ commit_state: "committed", profile: { tenant_id: "default", extra } }));
  shell.onCommand("profile_set_secret_alias", (a) => void calls.push(`alias ${a.key}=${a.alias}`));
  shell.onIpc("qel/keychain.has", (e: any) => ({ present: e.payload.purpose !== "winrm-password" }));
  shell.onIpc("qel/keychain.store", (e: any) => (calls.push(`store ${e.payload.purpose}::${e.payload.account}`), { stored: true, alias: "x" }));
  shell.onIpc("qel/keychain.delete", (e: any) => (calls.push(`delete ${e.payload.account}`), { deleted: true }));
  shell.onIpc("qel/collector.restart", () => (calls.push("restart"), { outcome: "restarted" }));
  shell.onIpc("qel/access.check", () => ({ verdict: "ok", detail: "" }));
});

afterEach(() => vi.useRealTimers());

async function open() {
  await act(async () => void render(<AccessTab onOpenBases={() => {}} />));
}

async function saveRow(name: string, value: string) {
  const row = screen.getByRole("region", { name });
  fireEvent.change(within(row).getByLabelText(/Новый/), { target: { value } });
  await act(async () => void fireEvent.click(within(row).getByRole("button", { name: "Сохранить" })));
  return row;
}

describe("the access tab", () => {
  it("shows each row's status from the store and the profile", async () => {
    await open();
    const status = (name: string) => within(screen.getByRole("region", { name })).getAllByText(/задан|проверю/)[0].textContent;
    expect(status("Пароль для удалённого управления Windows")).toBe("не задан");
    expect(status("Ключ SSH к серверу 1С")).toBe("задан");
    expect(status("Ключ доступа к серверу")).toBe("задан");
  });

  it("a record present without its alias is unlinked and says so", async () => {
    shell.onIpc("qel/keychain.has", () => ({ present: true }));
    await open();
    expect(within(screen.getByRole("region", { name: "Пароль для удалённого управления Windows" })).getByText("задан, но программа о нём не знает")).toBeTruthy();
    expect(screen.getByText(/Часть доступов есть в хранилище, но программа за ними не ходит/)).toBeTruthy();
  });

  it("the profile takes a new alias before the secret is stored", async () => {
    await open();
    const row = await saveRow("Пароль для удалённого управления Windows", "Wr-1");
    expect(calls).toEqual(["alias winrm_password_alias=com.qel.default.winrm-password::mon", "store winrm-password::mon", "restart"]);
    expect(within(row).getByText("Готово. Сбор данных перезапущен и работает с новым доступом.")).toBeTruthy();
  });

  it.each([["Пароль для удалённого управления Windows"], ["Пароль администратора кластера 1С"]])(
    "a refused alias write keeps the stored secret as it was: %s",
    async (name) => {
      extra.cluster_admin_user = "new";
      shell.onCommand("profile_set_secret_alias", () => {
        throw new Error("profile is locked for Wr-1");
      });
      await open();
      const r = await saveRow(name, "Wr-1");
      expect(within(r).getByRole("alert").textContent).toBe("Сохранить не удалось: profile is locked for скрыто");
      expect(calls.filter((c) => c.startsWith("store") || c.startsWith("delete"))).toEqual([]);
    },
  );

  it("a rejected cluster password is not stored", async () => {
    shell.onIpc("qel/access.check", () => ({ verdict: "rejected", detail: "неверный пароль" }));
    await open();
    const row = await saveRow("Пароль администратора кластера 1С", "bad");
    expect(within(row).getByRole("alert").textContent).toBe(
      "Кластер 1С не принял эту учётную запись: неверный пароль. Ничего не сохранено — исправьте логин или пароль и попробуйте ещё раз.",
    );
    expect(calls).toEqual([]);
  });

  it("a check past 30 seconds goes on unverified and replaces the old cluster record", async () => {
    extra.cluster_admin_user = "new";
    shell.onIpc("qel/access.check", () => new Promise(() => {}));
    vi.useFakeTimers();
    await open();
    const row = screen.getByRole("region", { name: "Пароль администратора кластера 1С" });
    fireEvent.change(within(row).getByLabelText("Новый пароль"), { target: { value: "p" } });
    fireEvent.click(within(row).getByRole("button", { name: "Сохранить" }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(30_000)));
    expect(calls).toEqual([
      "alias cluster_password_alias=com.qel.default.cluster-password::new",
      "store cluster-password::new",
      "delete old",
      "restart",
    ]);
    expect(within(row).getByText(/программа не дождалась ответа проверки\. Если данные кластера не пойдут — дело может быть в ней\.$/)).toBeTruthy();
  });

  it("lists the SSH key under «Ещё» for a Windows server", async () => {
    extra.server_os = "windows";
    await open();
    const more = screen.getByText("Ещё").closest("details")!;
    expect(within(more).getByRole("region", { name: "Ключ SSH к серверу 1С" })).toBeTruthy();
  });
});
