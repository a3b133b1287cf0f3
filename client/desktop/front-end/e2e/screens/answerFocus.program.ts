// The real program, by keyboard: a control of an answer that goes away on
// its own press (the recording offer replaced by plain text, a yes-or-no
// question or a form of questions once answered) hands the focus on to the
// next control of the chat, here its message box, never to the page. Each
// answer comes in the same conversation; the steps go in order.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Locator, Page } from "playwright-core";
import { accessKey, endRun, erpProfile, launchBrowser, openConversation, openProgramPage, paths, shoot, startProgram, type Program } from "../program/road";
import { FakeService } from "../program/service";

describe("the focus after a control of an answer that goes away, in qel-desktop", () => {
  let service: FakeService;
  let program: Program;
  let browser: Browser;
  let page: Page;
  let session: string;
  let trace: string;
  const pageErrors: string[] = [];
  const box = () => page.getByRole("textbox", { name: "Сообщение пользователя" });
  const history = () => page.getByRole("list", { name: "История разговора" });
  const focused = (target: Locator) => target.evaluate((el) => el === document.activeElement);
  // What has the focus: the page itself, or a control and whether the chat holds it.
  const active = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return "the page";
      return `${el.closest('[aria-label="Главный чат"]') ? "chat" : "elsewhere"}: ${el.getAttribute("aria-label") ?? el.textContent?.trim()}`;
    });
  const answer = (payload: object) => service.send("assistant_message", trace, session, { text: "", result: null, confirmation: null, ask_input: null, ...payload });
  const ask = async (question: string) => {
    await box().focus();
    await page.keyboard.type(question);
    await page.keyboard.press("Enter");
    trace = (await service.awaitEnvelope(`«${question}»`, (e) => e.type === "user_message" && e.payload.text === question)).trace_id;
  };
  // The answer sent by the press, and the assistant's reply to it, shown.
  const answered = async (text: string) => {
    trace = (await service.awaitEnvelope(`«${text}» sent`, (e) => e.type === "user_message" && e.payload.text === text)).trace_id;
    await answer({ text: `Принято: ${text}.` });
    await history().getByText(`Принято: ${text}.`).waitFor();
  };

  beforeAll(async () => {
    service = await FakeService.start(paths().assistant);
    program = await startProgram(`${service.url}/session`, { server: "generic", tools: {} });
    browser = await launchBrowser();
    page = await openProgramPage(browser, program.url, 720, pageErrors);
  });

  afterAll(() => endRun(browser, program, service));

  it("gives the focus to the message box after «Не нужно» of the recording offer in an answer", async () => {
    const question = "Что было на прошлой неделе?";
    ({ session, trace } = await openConversation(page, service, accessKey, erpProfile, question, { sections: [{ id: "events", title: "События" }] }));
    await answer({ text: "За прошлую неделю записей нет.", result: { history_gap: true, events: [] } });
    const offer = history().getByRole("group", { name: "Включить непрерывную запись?" });
    await offer.waitFor();
    await box().focus();
    await page.keyboard.press("Shift+Tab");
    expect(await focused(offer.getByRole("button", { name: "Не нужно" }))).toBe(true);
    await shoot(page, "answer-focus-offer");
    await page.keyboard.press("Enter");
    await history().getByText("Хорошо, убираю предложение. Включить запись можно в настройках.").waitFor();
    await shoot(page, "answer-focus-offer-declined");
    expect(await active()).toBe("chat: Сообщение пользователя");
  });

  it.each([
    ["Space", "«Нет» of a yes-or-no question", "Нет"],
    ["Enter", "«Да» of a yes-or-no question", "Да"],
  ])("gives the focus to the message box after %s on %s", async (key, _what, word) => {
    await ask(`Завершить сеансы? (${word})`);
    await answer({ text: "Завершить два сеанса базы ERP?", confirmation: { question: "Завершить два сеанса базы ERP?" } });
    const row = history().getByRole("group", { name: "Подтверждение действия" });
    await row.waitFor();
    await box().focus();
    // «Нет» stands last in the row, «Да» before it.
    await page.keyboard.press("Shift+Tab");
    if (word === "Да") await page.keyboard.press("Shift+Tab");
    expect(await focused(row.getByRole("button", { name: word, exact: true }))).toBe(true);
    await page.keyboard.press(key);
    await row.waitFor({ state: "detached" });
    await shoot(page, `answer-focus-after-${key.toLowerCase()}`);
    const after = await active();
    await answered(word);
    expect(after).toBe("chat: Сообщение пользователя");
  });

  it("gives the focus to the message box after Enter in a form of questions, and the form goes away", async () => {
    await ask("Почему тормозит?");
    await answer({ text: "Уточните, пожалуйста.", ask_input: { prompt_id: "p1", questions: [{ id: "when", label: "Когда началось?" }] } });
    const form = history().getByRole("form", { name: "Уточняющие вопросы" });
    await form.waitFor();
    await box().focus();
    // Back over the form's disabled «Отправить» to its field.
    await page.keyboard.press("Shift+Tab");
    expect(await focused(form.getByLabel("Когда началось?"))).toBe(true);
    await page.keyboard.type("с утра");
    await page.keyboard.press("Enter");
    await form.waitFor({ state: "detached" });
    await shoot(page, "answer-focus-after-questions");
    const after = await active();
    await answered("Когда началось?: с утра");
    expect(after).toBe("chat: Сообщение пользователя");
    expect(pageErrors).toEqual([]);
  });
});
