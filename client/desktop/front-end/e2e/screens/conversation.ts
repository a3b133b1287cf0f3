// A conversation with the faked assistant service, begun from the window.
import { randomUUID } from "node:crypto";
import type { Page } from "playwright-core";
import type { FakeService } from "../program/service";

type Conversation = { trace: string; session: string };

// Signs in with the key, sends the question and answers it with `answer`.
export async function startChat(page: Page, service: FakeService, key: string, question: string, answer: string): Promise<Conversation> {
  await page.getByRole("form", { name: "Форма входа" }).waitFor();
  await page.getByLabel("API-ключ").fill(key);
  await page.getByRole("button", { name: "Войти в 1С Кел" }).click();
  await page.getByRole("region", { name: "Главный чат" }).waitFor();
  const box = page.getByRole("textbox", { name: "Сообщение пользователя" });
  await box.fill(question);
  await box.press("Enter");
  const start = await service.awaitEnvelope("a session start", (e) => e.type === "session_start");
  const session = randomUUID();
  await service.send("session_started", start.trace_id, session, { skill_id: "free_chat", skill_version: "1" });
  const trace = (await service.awaitEnvelope("the user's message", (e) => e.type === "user_message")).trace_id;
  await service.send("assistant_message", trace, session, { text: answer, result: null, confirmation: null, ask_input: null });
  await page.locator(".md-table-box table").waitFor();
  return { trace, session };
}

// A knowledge-base page written through the assistant's tool call, then a
// proposal that cuts it to one line; each write is confirmed in the window.
export async function proposeCut(page: Page, service: FakeService, talk: Conversation, pageId: string, title: string, lines: number): Promise<void> {
  const body = ["# Длинный разбор", ...Array.from({ length: lines }, (_, i) => `Строка разбора ${i + 1}.`)].join("\n\n");
  for (const [action, text] of [["create", body], ["update", "Коротко."]]) {
    const id = `${pageId}-${action}`;
    await service.send("tool_call", talk.trace, talk.session, {
      tool_call_id: id,
      mcp_id: "1d-evid",
      tool_name: "wiki.write",
      args: { action, page_id: pageId, content: { title, body_compiled: text, concept_id: pageId, layer: "pattern" }, significance: "low", confidence: "high" },
    });
    const dialog = page.getByRole("alertdialog", { name: "Подтвердить разрушительную операцию" });
    await dialog.getByRole("button", { name: "Подтвердить" }).click();
    await dialog.waitFor({ state: "detached" });
    await service.awaitEnvelope(`an answer to ${id}`, (e) => e.payload?.tool_call_id === id);
  }
}
