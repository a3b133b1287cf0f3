// The knowledge base through the real program: the assistant writes a page
// and then a cut of it through 1d-evid, the user confirms each call, applies
// the held cut after the large-deletion question, undoes it and protects the
// page, and the assistant reads the restored body back.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { accessKey, endRun, erpProfile, launchBrowser, openConversation, openProgramPage, paths, shoot, startProgram, type Program } from "./road";
import { FakeService } from "./service";

const pageId = "locks-guide";
const hostile =
  'Опасное: <script>window.hacked=1</script> и <img src="x" onerror="window.hacked=2"> и [ссылка](javascript:window.hacked=3).';
const longBody = [
  "# Взаимные блокировки",
  "Когда две транзакции ждут друг друга, сервер СУБД снимает одну из них.",
  "Смотрите журнал событий за час до жалобы и ищите повторяющиеся пары объектов.",
  "Частая причина: разный порядок записи регистров в двух документах проведения.",
  hostile,
].join("\n\n");

const write = (action: string, body: string) => ({
  action,
  page_id: pageId,
  content: { title: "Блокировки при проведении", body_compiled: body, concept_id: "locks", layer: "pattern" },
  significance: "low",
  confidence: "high",
});

describe("the knowledge base through qel-desktop", () => {
  let service: FakeService;
  let program: Program;
  let browser: Browser;
  let page: Page;
  let session: string;
  let trace: string;

  const toolCall = (id: string, tool: string, args: object) =>
    service.send("tool_call", trace, session, { tool_call_id: id, mcp_id: "1d-evid", tool_name: tool, args });
  const answerTo = (id: string) => service.awaitEnvelope(`an answer to ${id}`, (e) => e.payload?.tool_call_id === id);
  // Whether a control of the knowledge-base screen has the focus, and its text.
  const onScreen = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      return { onScreen: el !== document.body && !!el?.closest('[aria-label="База знаний"]'), control: (el?.getAttribute("aria-label") ?? el?.textContent ?? "").trim() };
    });
  const confirmCall = async () => {
    const dialog = page.getByRole("alertdialog", { name: "Подтвердить разрушительную операцию" });
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Подтвердить" }).click();
    await dialog.waitFor({ state: "detached" });
  };

  beforeAll(async () => {
    service = await FakeService.start(paths().assistant);
    program = await startProgram(`${service.url}/session`, { server: "generic", tools: {} });
    browser = await launchBrowser();
    page = await openProgramPage(browser, program.url, 900);
  });

  afterAll(() => endRun(browser, program, service));

  it("signs in and opens a conversation", async () => {
    ({ session, trace } = await openConversation(page, service, accessKey, erpProfile, "Запиши в базу знаний про блокировки"));
  });

  it("writes a page once the user confirms, and holds a cut of it", async () => {
    await toolCall("w-1", "wiki.write", write("create", longBody));
    await confirmCall();
    const created = await answerTo("w-1");
    expect(created.type).toBe("tool_result");
    expect(created.payload.result).toMatchObject({ decision: "soft_commit", page_id: pageId });

    await toolCall("w-2", "wiki.write", write("update", "Коротко."));
    await confirmCall();
    const held = await answerTo("w-2");
    expect(held.type).toBe("tool_result");
    expect(held.payload.result).toMatchObject({ decision: "pending", guard: "destructive" });
  });

  it("applies the cut after the large-deletion question, undoes it and protects the page", async () => {
    await page.getByRole("button", { name: "База знаний" }).click();
    const proposal = page.getByTestId("wiki-proposal");
    await proposal.waitFor();
    await page.getByText("Предложения изменений базы знаний — 1 ожидает.").waitFor();
    await shoot(page, "wiki-1-held-proposal");

    await proposal.getByRole("button", { name: "Разобрать" }).click();
    const review = page.getByRole("dialog", { name: "Разбор правки — предложения к базе знаний" });
    const row = review.getByTestId("wiki-review-row");
    expect(await row.getByRole("button", { expanded: true }).textContent()).toContain("Крупное удаление");
    // The cut against the page's current body: its old lines go, one line comes.
    await row.locator(".diff-added").getByText("Коротко.").waitFor();
    expect(await row.locator(".diff-removed").count()).toBeGreaterThan(3);
    await shoot(page, "wiki-2-review-diff");

    await row.getByTestId("wiki-apply").focus();
    await page.keyboard.press("Enter");
    const question = page.getByTestId("wiki-large-deletion");
    await question.waitFor();
    await shoot(page, "wiki-3-large-deletion-question");
    await question.getByRole("button", { name: "Да, применить" }).focus();
    await page.keyboard.press("Enter");
    await review.getByText("Нет правок, которые ждут проверки.", { exact: false }).waitFor();
    // The decided row went away with its buttons: the panel keeps the focus.
    await shoot(page, "wiki-3b-proposal-applied");
    expect(await page.evaluate(() => document.activeElement?.closest('[role="dialog"]')?.getAttribute("aria-label") ?? "the page")).toBe(
      "Разбор правки — предложения к базе знаний",
    );
    await review.getByRole("button", { name: "Закрыть" }).click();
    await page.getByTestId("wiki-notice").getByText(`Применено: страница ${pageId}`).waitFor();
    await expect.poll(() => page.getByTestId("wiki-page-body").textContent()).toBe("Коротко.");

    // By keys: «Отменить» goes once the change is undone, and the focus stays on the screen.
    await page.getByTestId("wiki-undo").focus();
    await page.keyboard.press("Enter");
    await page.getByTestId("wiki-notice").getByText("Изменение отменено").waitFor();
    expect(await onScreen()).toEqual({ onScreen: true, control: expect.not.stringMatching(/^$/) });
    const body = page.getByTestId("wiki-page-body");
    await body.getByText("Взаимные блокировки", { exact: false }).waitFor();
    // The box follows the stored flag, so it turns once the executor answers.
    await page.getByRole("checkbox", { name: "Защищённая страница" }).click();
    await expect.poll(() => page.getByTestId("wiki-protect").isChecked()).toBe(true);
    await shoot(page, "wiki-4-restored-protected");

    // The assistant's markup stays text: nothing ran, nothing loaded.
    expect(await body.locator("script, img, iframe, a").count()).toBe(0);
    expect(await body.textContent()).toContain("<script>window.hacked=1</script>");
    expect(await page.evaluate(() => (window as any).hacked)).toBeUndefined();
  });

  it("gives the focus to a control of the screen when «Скрыть страницу» hides the page", async () => {
    const hide = page.getByRole("button", { name: "Скрыть страницу" });
    await hide.focus();
    await page.keyboard.press("Space");
    await page.getByRole("region", { name: "Страница правки" }).waitFor({ state: "detached" });
    await shoot(page, "wiki-5-page-hidden");
    expect(await onScreen()).toEqual({ onScreen: true, control: expect.not.stringMatching(/^$/) });
  });

  it("reads the restored body back through wiki.read", async () => {
    await toolCall("r-1", "wiki.read", { page_id: pageId });
    const read = await answerTo("r-1");
    expect(read.type).toBe("tool_result");
    expect(read.payload.result.compiled).toContain("Частая причина: разный порядок записи регистров");
    expect(read.payload.result.metadata.protected).toBe(true);
  });
});
