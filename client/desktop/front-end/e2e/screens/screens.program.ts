// Every screen of the window over a store the collector wrote: a real
// collector run, then a month of five-minute points with two stretches
// missing and its moments, opened in qel-desktop --test-bridge, light and dark. The
// diagnostics charts show their gaps and the cores heat map, the day
// timeline its bars, a report is built, saved, opened pinned and printed,
// and knowledge-base proposals are accepted and refused; where the executor
// refuses, its own text is shown. The steps share one program run and go in
// order.
import { randomUUID } from "node:crypto";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { collectedMonth } from "../program/collected";
import { launchBrowser, openProgramPage, paths, shoot, startProgram, type Program } from "../program/road";
import { FakeService } from "../program/service";

const accessKey = "qelRoad01." + "Zy9Xw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0Fe";
const themes = ["light", "dark"] as const;

const longBody = (topic: string) =>
  [`# ${topic}`, "Первая строка разбора.", "Вторая строка разбора.", "Третья строка разбора.", "Четвёртая строка разбора."].join("\n\n");

const write = (action: string, pageId: string, body: string) => ({
  action,
  page_id: pageId,
  content: { title: `Страница ${pageId}`, body_compiled: body, concept_id: pageId, layer: "pattern" },
  significance: "low",
  confidence: "high",
});

const invoke = (page: Page, command: string, args: object) =>
  page.evaluate(([c, a]) => (window as any).qelShell.invoke(c, a), [command, args] as const) as Promise<any>;

const ipc = (page: Page, type: string, payload: object) =>
  invoke(page, "ipc_send", {
    request: { msg_id: randomUUID(), type, session_id: null, trace_id: randomUUID(), ts: new Date().toISOString().replace(/\.\d+Z$/, "Z"), payload },
  });

describe("the screens over a collected month in qel-desktop", () => {
  let service: FakeService;
  let program: Program;
  let browser: Browser;
  let page: Page;

  // The top bar's button steps through the themes; the page stays open.
  const withTheme = async (theme: (typeof themes)[number]) => {
    const wanted = theme === "light" ? "Тема: светлая" : "Тема: тёмная";
    for (let i = 0; i < 3 && (await page.getByRole("button", { name: wanted }).count()) === 0; i++)
      await page.getByRole("button", { name: /^Тема: / }).click();
    await page.getByRole("button", { name: wanted }).waitFor();
  };

  beforeAll(async () => {
    service = await FakeService.start(paths().assistant);
    const collected = await collectedMonth();
    program = await startProgram(`${service.url}/session`, { server: "generic", tools: {} }, collected.root);
    browser = await launchBrowser();
    page = await openProgramPage(browser, program.url, 900);
    await page.getByRole("form", { name: "Форма входа" }).waitFor();
    await page.getByLabel("API-ключ").fill(accessKey);
    await page.getByRole("button", { name: "Войти в 1С Кел" }).click();
    await page.getByRole("region", { name: "Главный чат" }).waitFor();
  });

  afterAll(async () => {
    await browser?.close();
    await program?.stop();
    await service?.stop();
  });

  it("accepts one proposal, refuses another, and shows the executor's refusal of a stale one", async () => {
    const box = page.getByRole("textbox", { name: "Сообщение пользователя" });
    await box.fill("Запиши в базу знаний три разбора");
    await box.press("Enter");
    const start = await service.awaitEnvelope("a session start", (e) => e.type === "session_start");
    const session = randomUUID();
    await service.send("session_started", start.trace_id, session, { skill_id: "free_chat", skill_version: "1" });
    const trace = (await service.awaitEnvelope("the user's message", (e) => e.type === "user_message")).trace_id;

    // Each write is destructive and asked of the user; each cut is held back.
    let calls = 0;
    const writeConfirmed = async (args: object) => {
      const id = `w-${++calls}`;
      await service.send("tool_call", trace, session, { tool_call_id: id, mcp_id: "1d-evid", tool_name: "wiki.write", args });
      const dialog = page.getByRole("alertdialog", { name: "Подтвердить разрушительную операцию" });
      await dialog.waitFor();
      await dialog.getByRole("button", { name: "Подтвердить" }).click();
      await dialog.waitFor({ state: "detached" });
      const answer = await service.awaitEnvelope(`an answer to ${id}`, (e) => e.payload?.tool_call_id === id);
      expect(answer.type).toBe("tool_result");
      return answer.payload.result;
    };
    for (const id of ["accepted-page", "refused-page", "stale-page"]) await writeConfirmed(write("create", id, longBody(id)));
    for (const id of ["accepted-page", "refused-page", "stale-page"])
      expect(await writeConfirmed(write("update", id, "Коротко."))).toMatchObject({ decision: "pending", guard: "destructive" });

    await page.getByRole("button", { name: "База знаний" }).click();
    await page.getByText("Предложения изменений базы знаний — 3 ожидают.").waitFor();
    for (const theme of themes) {
      await withTheme(theme);
      await page.getByRole("button", { name: "База знаний" }).click();
      await page.getByTestId("wiki-proposal").first().waitFor();
      await shoot(page, `screens-wiki-${theme}`);
    }

    const rowOf = (id: string) =>
      page.getByRole("dialog", { name: "Разбор правки — предложения к базе знаний" }).getByTestId("wiki-review-row").filter({ hasText: `Страница ${id}` });
    const proposals = (await ipc(page, "qel/wiki.list_proposals", { status: "pending" })).envelope.payload.proposals;
    const idOf = (pageId: string) => proposals.find((p: any) => p.target_page_id === pageId).id;

    await page.getByTestId("wiki-proposal").filter({ hasText: "Страница accepted-page" }).getByTestId("wiki-review").click();
    await rowOf("accepted-page").locator(".diff-added").getByText("Коротко.").waitFor();
    await shoot(page, "screens-wiki-review-dark");
    await rowOf("accepted-page").getByTestId("wiki-apply").click();
    await page.getByTestId("wiki-large-deletion").getByRole("button", { name: "Да, применить" }).click();
    await rowOf("accepted-page").waitFor({ state: "detached" });

    await rowOf("refused-page").getByRole("button", { expanded: false }).click();
    await rowOf("refused-page").getByRole("textbox", { name: "Причина отказа" }).fill("Разбор ещё нужен целиком");
    await rowOf("refused-page").getByTestId("wiki-reject").click();
    await rowOf("refused-page").waitFor({ state: "detached" });

    // Another window refuses the last one first; this page's accept is then refused by the executor.
    const behind = await ipc(page, "qel/wiki.reject_proposal", { proposal_id: idOf("stale-page") });
    expect(behind.kind).toBe("reply");
    await rowOf("stale-page").getByRole("button", { expanded: false }).click();
    await rowOf("stale-page").getByTestId("wiki-apply").click();
    await page.getByTestId("wiki-large-deletion").getByRole("button", { name: "Да, применить" }).click();
    const refusal = rowOf("stale-page").getByTestId("wiki-row-error");
    await refusal.waitFor();
    const direct = await ipc(page, "qel/wiki.apply_proposal", { proposal_id: idOf("stale-page"), confirm_large_deletion: true });
    expect(direct.kind).toBe("error");
    expect(await refusal.textContent()).toContain(direct.envelope.payload.human_message);
    await shoot(page, "screens-wiki-refused-dark");
    const review = page.getByRole("dialog", { name: "Разбор правки — предложения к базе знаний" });
    await review.getByRole("button", { name: "Закрыть" }).click();
    await review.waitFor({ state: "detached" });

    const left = (await ipc(page, "qel/wiki.list_proposals", { status: "pending" })).envelope.payload.proposals;
    expect(left).toEqual([]);
    const pageRead = async (id: string) => (await ipc(page, "qel/wiki.read", { page_id: id })).envelope.payload.page.body_compiled;
    expect(await pageRead("accepted-page")).toBe("Коротко.");
    expect(await pageRead("refused-page")).toContain("Первая строка разбора.");
  });

  it("builds a report, saves it, opens it pinned and prints it", async () => {
    await withTheme("light");
    await page.getByRole("button", { name: "Отчёты" }).click();
    const screen = page.locator("section.reports");
    await screen.getByText(/^Готов/).first().waitFor({ timeout: 60_000 });
    await shoot(page, "screens-report-built-light");

    await screen.getByRole("button", { name: "Сохранить отчёт" }).click();
    const form = screen.getByRole("form", { name: "Сохранение отчёта" });
    await form.getByRole("textbox").fill("Месяц на складе");
    await form.getByRole("button", { name: "Сохранить" }).click();
    await screen.getByText("Отчёт сохранён: «Месяц на складе».").waitFor({ timeout: 60_000 });

    await screen.getByRole("button", { name: "Сохранённые ▾" }).click();
    await screen.getByRole("region", { name: "Сохранённые отчёты" }).getByRole("button", { name: "Месяц на складе", exact: true }).click();
    const banner = screen.getByRole("status").filter({ hasText: "цифры закреплены" });
    await banner.waitFor();
    expect(await banner.textContent()).toContain("«Месяц на складе»");
    await shoot(page, "screens-report-pinned-light");

    // The web view's print dialog is the browser's PDF here; the page must
    // have asked for A4 portrait and its print look when the dialog opens.
    await page.evaluate(() => {
      (window as any).printedWith = null;
      window.print = () =>
        void ((window as any).printedWith = {
          look: document.documentElement.className,
          a4: [...document.querySelectorAll("style")].some((s) => (s.textContent ?? "").includes("size: A4 portrait")),
        });
    });
    await screen.getByRole("button", { name: "PDF" }).click();
    await expect.poll(() => page.evaluate(() => (window as any).printedWith)).toEqual({ look: expect.stringContaining("report-printing"), a4: true });
    const pdf = await page.pdf({ format: "A4" });
    writeFileSync(join(paths().screenshots, "screens-report.pdf"), pdf);
    expect(pdf.subarray(0, 5).toString()).toBe("%PDF-");

    await withTheme("dark");
    await screen.getByRole("button", { name: "Вернуться к живому отчёту" }).click();
    await screen.getByText(/^Готов/).first().waitFor({ timeout: 60_000 });
    await shoot(page, "screens-report-built-dark");
  });

  it("draws the day timeline with its bars and the month's moments", async () => {
    const strip = page.getByRole("region", { name: "Лента времени за сутки" });
    await strip.locator(".day-bar").first().waitFor();
    expect(await strip.locator(".day-bar").count()).toBeGreaterThan(200);
    expect(await strip.getByRole("button", { name: /·/ }).count()).toBeGreaterThan(0);
    for (const theme of themes) {
      await withTheme(theme);
      await strip.locator(".day-bar").first().waitFor();
      await shoot(page, `screens-timeline-${theme}`);
    }
  });

  it("charts the week and the quarter with their gaps, and the cores as a heat map", async () => {
    for (const theme of themes) {
      await withTheme(theme);
      await page.getByRole("button", { name: "Диагностика" }).click();
      const screen = page.getByRole("region", { name: "Диагностика" });
      const main = screen.getByRole("region", { name: "Главное" });
      await screen.getByRole("group", { name: "Период" }).getByRole("button", { name: "Неделя" }).click();
      // Two hours were left out two days ago: the processor chart shows them hatched.
      const cpu = main.locator(".main-chart").first();
      await cpu.locator(".chart-line").first().waitFor();
      await cpu.locator(".chart-gap").first().waitFor();
      await shoot(page, `screens-diagnostics-week-${theme}`);

      // Over the quarter the six hours of ten days ago show as well. The week
      // has two bands of its own (the left-out hours and the time since the
      // last point), so the quarter's chart is told by its day-only ticks.
      await screen.getByRole("group", { name: "Период" }).getByRole("button", { name: "Квартал" }).click();
      await cpu.locator(".chart-time-axis tspan", { hasText: /^\d\d\.\d\d$/ }).first().waitFor({ timeout: 30_000 });
      await expect.poll(() => cpu.locator(".chart-gap").count(), { timeout: 30_000 }).toBeGreaterThanOrEqual(2);
      await shoot(page, `screens-diagnostics-quarter-${theme}`);

      const cores = screen.getByRole("region", { name: "Ядра" });
      await cores.getByRole("button", { name: /Ядра/ }).click();
      await cores.locator(".heat-map svg path.fill-accent").first().waitFor();
      // One row a core the writer filled.
      await cores.getByRole("img", { name: /рядов 4, интервалов \d+/ }).waitFor();
      await cores.scrollIntoViewIfNeeded();
      await shoot(page, `screens-diagnostics-cores-${theme}`);
      await cores.getByRole("button", { name: /Ядра/ }).click();
    }
  });
});
