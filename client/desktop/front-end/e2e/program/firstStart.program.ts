// A first start of the real program on a fresh machine, by keyboard: the
// sign-in form takes the key where the focus already is, the wizard's step
// list at 800 px in «Бланк», and the review of what the executor found on
// this Linux machine.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { accessKey, endRun, launchBrowser, openProgramPage, paths, shoot, startProgram, type Program } from "./road";
import { FakeService } from "./service";
import { wheelTo } from "../screens/walk";

describe("a first start of qel-desktop, by keyboard", () => {
  let service: FakeService;
  let program: Program;
  let browser: Browser;
  let page: Page;
  const pageErrors: string[] = [];

  beforeAll(async () => {
    service = await FakeService.start(paths().assistant);
    program = await startProgram(`${service.url}/session`, { server: "generic", tools: {} });
    browser = await launchBrowser();
    page = await openProgramPage(browser, program.url, 600, pageErrors);
    // The look a person chose before: «Бланк».
    await page.evaluate(() => localStorage.setItem("qel.skin", "blank"));
    await page.setViewportSize({ width: 800, height: 600 });
    await page.reload();
  });

  afterAll(() => endRun(browser, program, service));

  it("opens the sign-in form with the focus in «API-ключ»: the key is typed and sent by keyboard alone", async () => {
    await page.getByRole("form", { name: "Форма входа" }).waitFor();
    await shoot(page, "first-start-sign-in-800");
    expect(await page.getByLabel("API-ключ").evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.type(accessKey);
    await page.keyboard.press("Enter");
    await page.getByRole("complementary", { name: "Ход первой настройки" }).waitFor();
  });

  it("keeps each marker of the step list on the line of its label, inside the panel, at 800 px in «Бланк»", async () => {
    const steps = page.getByRole("complementary", { name: "Ход первой настройки" });
    const wrong = await steps.evaluate((panel) => {
      const edge = panel.getBoundingClientRect().right - parseFloat(getComputedStyle(panel).paddingRight);
      return [...panel.querySelectorAll("li")].flatMap((li) => {
        const mark = li.firstElementChild!;
        // The label's first letter, wherever the label's text stands.
        const walker = document.createTreeWalker(li, NodeFilter.SHOW_TEXT);
        let letter: Range | null = null;
        for (let node = walker.nextNode(); node && !letter; node = walker.nextNode()) {
          const at = mark.contains(node) ? -1 : (node.textContent ?? "").search(/\S/);
          if (at < 0) continue;
          letter = document.createRange();
          letter.setStart(node, at);
          letter.setEnd(node, at + 1);
        }
        const whole = document.createRange();
        whole.selectNodeContents(li);
        const out: string[] = [];
        if (Math.abs(letter!.getBoundingClientRect().top - mark.getBoundingClientRect().top) > 4) out.push(`${li.textContent}: marker alone`);
        if (Math.max(...Array.from(whole.getClientRects()).map((r) => r.right)) > edge + 0.5) out.push(`${li.textContent}: past the panel`);
        return out;
      });
    });
    await shoot(page, "first-start-wizard-steps-blank-800");
    expect(wrong).toEqual([]);
  });

  it("names the server's system «Linux» in the review of what was found", async () => {
    await page.getByRole("button", { name: "Понятно, поехали" }).click();
    const form = page.getByRole("form", { name: "Минимальный ввод" });
    await form.getByLabel("Адрес кластера").fill("127.0.0.1:1");
    await form.getByRole("radio", { name: "У меня Linux" }).check();
    await form.getByLabel("Логин", { exact: true }).fill("reader");
    await form.getByLabel("Пароль", { exact: true }).fill("Db-pass-3");
    await form.getByRole("button", { name: "Поехали, ищи" }).click();
    const review = page.getByRole("region", { name: "Подтверждение найденного" });
    await review.waitFor({ timeout: 120_000 });
    const system = review.locator(".review-row").filter({ hasText: "Операционная система сервера" });
    await wheelTo(page, page.locator(".wizard-main"), system);
    await shoot(page, "first-start-review-800");
    expect(await system.locator(".review-value").textContent()).toBe("Linux");
    expect(pageErrors).toEqual([]);
  });
});
