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
import { accessKey, endRun, launchBrowser, openProgramPage, paths, shoot, startProgram, type Program } from "../program/road";
import { FakeService } from "../program/service";
import { frameInPlace as frameOf, saveAndOpen, sectionButton, shownWhole, sqlite, themes, wheelTo as wheelOver, withTheme as themeOf } from "./walk";

const longBody = (topic: string) =>
  [`# ${topic}`, "Первая строка разбора.", "Вторая строка разбора.", "Третья строка разбора.", "Четвёртая строка разбора."].join("\n\n");

const longPage = ["# Длинный разбор", ...Array.from({ length: 120 }, (_, i) => `Строка разбора ${i + 1}.`)].join("\n\n");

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
  // What the window's policy refused and the page's uncaught errors, over the whole run.
  const refused: string[] = [];
  const pageErrors: string[] = [];

  const withTheme = (theme: (typeof themes)[number]) => themeOf(page, theme);

  beforeAll(async () => {
    service = await FakeService.start(paths().assistant);
    const collected = await collectedMonth();
    program = await startProgram(`${service.url}/session`, { server: "generic", tools: {} }, collected.root);
    browser = await launchBrowser();
    page = await openProgramPage(browser, program.url, 900, pageErrors);
    page.on("console", (m) => /Content Security Policy/.test(m.text()) && refused.push(m.text()));
    await page.getByRole("form", { name: "Форма входа" }).waitFor();
    await page.getByLabel("API-ключ").fill(accessKey);
    await page.getByRole("button", { name: "Войти в 1С Кел" }).click();
    await page.getByRole("region", { name: "Главный чат" }).waitFor();
  });

  afterAll(() => endRun(browser, program, service));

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

    // A long page with a change waiting, for the walk through the screens below.
    await writeConfirmed(write("create", "long-page", longPage));
    await writeConfirmed(write("update", "long-page", "Коротко."));
  });

  it("builds a report, saves it, opens it pinned and prints it", async () => {
    await withTheme("light");
    await page.getByRole("button", { name: "Отчёты" }).click();
    const screen = page.locator("section.reports");
    await screen.getByText(/^Готов/).first().waitFor({ timeout: 60_000 });
    await shoot(page, "screens-report-built-light");

    await saveAndOpen(screen, "Месяц на складе");
    const banner = screen.getByRole("status").filter({ hasText: "цифры закреплены" });
    await banner.waitFor();
    expect(await banner.textContent()).toContain("«Месяц на складе»");
    await shoot(page, "screens-report-pinned-light");

    // The web view's print dialog is the browser's PDF here. While the print
    // class is on, the bundled sheet's A4 page applies to the section, and
    // with print media every block title and the full version's charts and
    // coverage strips show; the window's policy refuses nothing.
    await page.evaluate(() => {
      (window as any).printedWith = null;
      window.print = () => void ((window as any).printedWith = { look: document.documentElement.className, page: getComputedStyle(document.body).getPropertyValue("page") });
    });
    const printed = async (version: string) => {
      await page.evaluate(() => ((window as any).printedWith = null));
      await screen.getByRole("combobox", { name: "Вид PDF" }).selectOption({ label: version });
      await screen.getByRole("button", { name: "PDF" }).click();
      await expect.poll(() => page.evaluate(() => (window as any).printedWith), { timeout: 30_000 }).toEqual({ look: expect.stringContaining("report-printing"), page: "report" });
      await page.emulateMedia({ media: "print" });
    };
    const done = async () => {
      await page.emulateMedia({ media: "screen" });
      await page.evaluate(() => window.dispatchEvent(new Event("afterprint")));
    };
    const titles = screen.locator(".report-block .block-title button");
    await printed("Одна страница");
    expect(await titles.count()).toBe(8);
    for (const t of await titles.all()) expect(await t.isVisible()).toBe(true);
    await shoot(page, "screens-report-print-page-light");
    const pdf = await page.pdf({ preferCSSPageSize: true });
    writeFileSync(join(paths().screenshots, "screens-report.pdf"), pdf);
    expect(pdf.subarray(0, 5).toString()).toBe("%PDF-");
    // A4 portrait in points.
    expect(pdf.toString("latin1")).toMatch(/\/MediaBox \[0 0 59[45](\.\d+)? 84[12](\.\d+)?\]/);
    await done();

    await printed("Полный");
    for (const t of await titles.all()) expect(await t.isVisible()).toBe(true);
    // Over this month only the resources block has a source; a block without
    // one claims no coverage and draws no strip.
    const strips = screen.getByRole("img", { name: /^Период покрыт (целиком|с разрывами)$/ });
    expect(await strips.count()).toBe(1);
    expect(await screen.getByRole("img", { name: "Период покрыт с разрывами" }).count()).toBeGreaterThan(0);
    const charts = screen.locator(".block-panel svg");
    expect(await charts.count()).toBeGreaterThan(0);
    for (const c of (await charts.all()).slice(0, 10)) expect(await c.isVisible()).toBe(true);
    // The printed document is longer than the window: shot whole, as it prints.
    await page.screenshot({ path: join(paths().screenshots, "screens-report-print-full-light.png"), fullPage: true });
    // Making the PDF fires the print events, which end the print.
    writeFileSync(join(paths().screenshots, "screens-report-full.pdf"), await page.pdf({ preferCSSPageSize: true }));
    await done();
    expect(refused).toEqual([]);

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

  // As a person moves: the wheel over a section and keys, never a scripted
  // scroll. The sections and panels scroll inside; the frame stays put.
  describe("walked with the wheel and the keys", () => {
    const sql = (statement: string) => sqlite(join(program.dataDir, "local", "com.qel.desktop", "qel.db"), statement);
    const frameInPlace = () => frameOf(page);
    const wheelTo = (area: ReturnType<Page["locator"]>, target: ReturnType<Page["locator"]>) => wheelOver(page, area, target);

    beforeAll(async () => {
      await page.setViewportSize({ width: 1280, height: 800 });
      const rows = Array.from({ length: 500 }, (_, i) => {
        const n = String(i).padStart(3, "0");
        const used = new Date(Date.UTC(2026, 11, 20) - i * 60_000).toISOString();
        return `('host_${n}', 'srv-${n}', 'h${n}', 'host', 'test', '2026-12-01T10:00:00Z', '${used}')`;
      });
      sql("DELETE FROM mapping_aliases;");
      sql(`INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, first_seen_at, last_used_at) VALUES ${rows.join(", ")};`);
    });

    it("reaches the last block of the month report and the end of a long page, in both looks", async () => {
      for (const theme of themes) {
        await withTheme(theme);
        await sectionButton(page, "Отчёты").click();
        const reports = page.locator("section.reports");
        await reports.getByRole("group", { name: "Период" }).getByRole("button", { name: "Месяц" }).click();
        await reports.getByText(/^Готов/).first().waitFor({ timeout: 60_000 });
        await expect.poll(() => reports.getByText("Собираю отчёт…").count(), { timeout: 60_000 }).toBe(0);
        const last = reports.locator(".report-block").last().locator(".block-title button");
        expect(await shownWhole(last, reports)).toBe(false);
        await wheelTo(reports, last);
        await frameInPlace();
        await shoot(page, `screens-walk-report-end-${theme}`);
        // Tab walks the focus back up through the controls; the frame stays.
        for (let i = 0; i < 6; i++) await page.keyboard.press("Shift+Tab");
        await frameInPlace();

        await sectionButton(page, "База знаний").click();
        const wiki = page.getByRole("region", { name: "База знаний" });
        await wiki.getByTestId("wiki-proposal").filter({ hasText: "Страница long-page" }).getByTestId("wiki-show-page").click();
        const body = wiki.getByTestId("wiki-page-body");
        await body.getByText("Строка разбора 120.").waitFor();
        await wiki.getByRole("heading", { name: "База знаний", level: 2 }).click();
        const end = body.getByText("Строка разбора 120.");
        const atEnd = () => wiki.evaluate((el) => el.scrollTop + el.clientHeight >= el.scrollHeight - 1);
        await expect.poll(async () => (await atEnd()) || (await page.keyboard.press("PageDown"), false), { timeout: 30_000, interval: 100 }).toBe(true);
        expect(await wiki.evaluate((el) => el.scrollTop + el.clientHeight >= el.scrollHeight - 1)).toBe(true);
        expect((await end.boundingBox())!.y).toBeLessThan(800);
        await frameInPlace();
        await shoot(page, `screens-walk-wiki-end-${theme}`);
      }
    });

    it("reaches the last of 500 pseudonyms; the three side panels hold the focus and give it back on Escape", async () => {
      const panels = [
        { opener: page.getByRole("button", { name: "Что видит сервер" }), name: "Что видит сервер" },
        { opener: page.getByRole("button", { name: "Настройки" }), name: "Настройки" },
        {
          opener: page.getByTestId("wiki-proposal").filter({ hasText: "Страница long-page" }).getByTestId("wiki-review"),
          name: "Разбор правки — предложения к базе знаний",
        },
      ];
      for (const theme of themes) {
        await withTheme(theme);
        const opener = panels[0].opener;
        await opener.click();
        const privacy = page.getByRole("dialog", { name: "Что видит сервер" });
        await privacy.getByRole("heading", { name: "Псевдонимы (500)" }).waitFor();
        const last = privacy.getByRole("cell", { name: "host_499", exact: true });
        expect(await shownWhole(last, privacy.locator(".privacy-body"))).toBe(false);
        await wheelTo(privacy.locator(".privacy-body"), last);
        await frameInPlace();
        await shoot(page, `screens-walk-pseudonyms-end-${theme}`);
        await page.keyboard.press("Escape");
        await privacy.waitFor({ state: "detached" });
      }

      await sectionButton(page, "База знаний").click();
      for (const { opener, name } of panels) {
        await opener.focus();
        await page.keyboard.press("Enter");
        const dialog = page.getByRole("dialog", { name });
        await dialog.waitFor();
        const focusInside = () => dialog.evaluate((el) => el.contains(document.activeElement));
        expect(await focusInside()).toBe(true);
        for (let i = 0; i < 40; i++) {
          await page.keyboard.press("Tab");
          expect(await focusInside(), `${name}, Tab ${i + 1}`).toBe(true);
        }
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        expect(await opener.evaluate((el) => el === document.activeElement)).toBe(true);
      }
    });

    it("opens each damaged saved report to a Russian message inside the frame, with no page error in the walk", async () => {
      const id = sql("SELECT max(id) FROM saved_reports WHERE name = 'Месяц на складе';");
      const copy = (name: string, report: string, marks = "change_marks") =>
        sql(
          "INSERT INTO saved_reports (name, infobase, period_from, period_to, compare_from, compare_to, report, report_format, summary, rules_versions, apdex_targets, chart_points, change_marks, saved_at) " +
            `SELECT '${name}', infobase, period_from, period_to, compare_from, compare_to, ${report}, report_format, summary, rules_versions, apdex_targets, chart_points, ${marks}, saved_at FROM saved_reports WHERE id = ${id};`,
        );
      copy("Без заголовка", "json_remove(report, '$.header')");
      copy("Блок без истории", "json_remove(report, '$.blocks[0].history')");
      copy("Пустая отметка", "report", "json_insert(coalesce(change_marks, '[]'), '$[#]', json('null'))");
      copy("Без готовности", "json_remove(report, '$.readiness')");
      copy("Нечитаемый", "'не json'");

      await sectionButton(page, "Отчёты").click();
      const screen = page.locator("section.reports");
      for (const name of ["Без заголовка", "Блок без истории", "Пустая отметка", "Без готовности", "Нечитаемый"]) {
        await screen.getByRole("button", { name: "Сохранённые ▾" }).click();
        await screen.getByRole("region", { name: "Сохранённые отчёты" }).getByRole("button", { name, exact: true }).click();
        const told = screen.getByText(/^Не удалось открыть сохранённый отчёт: /);
        await told.waitFor();
        const text = (await told.textContent())!;
        expect(text, name).not.toMatch(/serialization|expected|undefined/);
        await page.getByRole("navigation", { name: "Навигация" }).waitFor();
        await frameInPlace();
      }
      await shoot(page, "screens-walk-damaged-report-dark");
      // The browser's own request for the icon finds it.
      expect(await page.evaluate(async () => [(await fetch("/favicon.ico")).status, (await fetch("/favicon.ico")).headers.get("content-type")])).toEqual([200, "image/svg+xml"]);
      expect(pageErrors).toEqual([]);
      expect(refused).toEqual([]);
    });

    it("cuts long names to their place at 800×600: the top bar keeps one line, the infobase choice stays inside its head", async () => {
      const environment = "Склад, основной сервер центрального распределительного узла северо-западного региона";
      const base = "Бухгалтерия" + "предприятияКорпоративнаяРедакцияСеверЗапад".repeat(3);
      const word = "ОшибкаБезПробелов".repeat(18);
      sqlite(join(program.dataDir, "local", "com.qel.desktop", "metrics.sqlite"),
        `INSERT INTO moments (kind, level, source, ts, title, details) VALUES ('self_update', 'error', 'collector', strftime('%s', 'now') - 600, 'Обновление сборщика', '${word}');`);
      sql(`UPDATE profile SET extra_json = json_set(extra_json, '$.environment_name', '${environment}', '$.infobases[0].name', '${base}');`);
      await page.setViewportSize({ width: 800, height: 600 });
      await page.reload();
      const bar = page.locator(".top-bar");
      await bar.getByText(environment).waitFor();
      for (const theme of themes) {
        await withTheme(theme);
        // One line: the brand and every button keep the bar's own height.
        const barBox = (await bar.boundingBox())!;
        expect(barBox.height).toBeLessThanOrEqual(53);
        for (const item of [bar.locator(".brand"), ...(await bar.locator(".top-actions > *").all())])
          expect((await item.boundingBox())!.height).toBeLessThan(40);
        expect(await bar.locator(".environment").getAttribute("title")).toBe(environment);

        for (const [section, head] of [
          ["Диагностика", ".diagnostics-head"],
          ["Отчёты", ".report-controls"],
        ] as const) {
          await sectionButton(page, section).click();
          const box = page.locator(head).first();
          const select = box.getByRole("combobox", { name: /^База/ });
          await select.selectOption({ label: base });
          const [s, h] = [(await select.boundingBox())!, (await box.boundingBox())!];
          expect(s.x + s.width, section).toBeLessThanOrEqual(h.x + h.width + 0.5);
          expect(await select.getAttribute("title")).toBe(base);
          if (section === "Отчёты") {
            const line = (await page.locator(".report-header-line").boundingBox())!;
            const panel = (await page.locator("section.reports").boundingBox())!;
            expect(line.x + line.width).toBeLessThanOrEqual(panel.x + panel.width);
            expect(await page.locator(".report-header-line").evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
          }
          if (section === "Диагностика") {
            // The unbroken explanation wraps inside its cell; the source reads in Russian.
            const row = page.getByRole("region", { name: "Заметные моменты" }).getByRole("row").filter({ hasText: word.slice(0, 40) });
            await row.waitFor();
            expect(await row.getByText("сборщик", { exact: true }).filter({ visible: true }).count()).toBe(1);
            expect(
              await row.evaluate((el) => el.closest("table")!.getBoundingClientRect().right <= el.closest("section.diagnostics")!.getBoundingClientRect().right),
            ).toBe(true);
          }
          await shoot(page, `screens-walk-long-names-${section === "Отчёты" ? "reports" : "diagnostics"}-${theme}`);
        }
      }
      expect(pageErrors).toEqual([]);
    });

    it("draws the month's free memory, above its lower-is-worse norm, without excess", async () => {
      await page.setViewportSize({ width: 1280, height: 800 });
      await sectionButton(page, "Диагностика").click();
      const screen = page.getByRole("region", { name: "Диагностика" });
      await screen.getByRole("group", { name: "Период" }).getByRole("button", { name: "Неделя" }).click();
      const memory = screen.getByRole("region", { name: "Главное" }).locator(".main-chart").filter({ hasText: "Доступная память" });
      await memory.locator(".chart-threshold").waitFor();
      await memory.locator(".chart-line").first().waitFor();
      expect(await memory.locator(".chart-excess").count()).toBe(0);
      expect(await memory.locator(".chart-end-dot[class*='level-']").count()).toBe(0);
      await wheelTo(page.locator("section.diagnostics"), memory.locator("svg").first());
      await frameInPlace();
      await shoot(page, "screens-walk-free-memory-dark");
    });
  });
});
