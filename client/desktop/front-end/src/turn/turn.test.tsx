import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { Markdown } from "./Markdown";
import { AssistantTurn } from "./Turn";
import { askAnswerText } from "./TurnParts";

describe("assistant markdown", () => {
  it.each([
    ["[сайт](https://example.org/a)", "https://example.org/a"],
    ["[почта](mailto:ops@example.org)", "mailto:ops@example.org"],
    ["[чат](irc://irc.example.org/1c)", null],
    ["[скрипт](javascript:alert(1))", null],
    ["[файл](file:///etc/passwd)", null],
    ["[здесь](/settings)", null],
  ])("%s keeps the address %s", (text, href) => {
    const { container } = render(<Markdown text={text} />);
    const link = container.querySelector("a");
    expect(link?.getAttribute("href") ?? null).toBe(href);
    if (link) {
      expect(link.getAttribute("target")).toBe("_blank");
      expect(link.getAttribute("rel")).toBe("noopener noreferrer");
    }
  });

  it("never loads an image: a remote image becomes a link", () => {
    const { container } = render(<Markdown text="![график](https://evil.example/x.png?v=secret)" />);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("a")?.getAttribute("href")).toBe("https://evil.example/x.png?v=secret");
    expect(container.textContent).toBe("график");
  });

  it("shows raw HTML as text", () => {
    const { container } = render(<Markdown text={'До <img src="https://x/y"> и <b>жирно</b>'} />);
    expect(container.querySelector("img, b")).toBeNull();
    expect(container.textContent).toContain('<img src="https://x/y">');
  });

  it("renders tables in a scrollable box and task lists", () => {
    const { container } = render(<Markdown text={"| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] сделано"} />);
    expect(container.querySelector(".md-table-box > table")).not.toBeNull();
    expect(container.querySelector("input[type=checkbox]")).not.toBeNull();
  });
});

describe("turn parts", () => {
  const entry = { role: "assistant" as const, text: "Перезапустить?", timestamp: 1, confirmation: { action: "restart" }, askInput: null, result: null, hints: null };

  it("the yes/no row sends the word and disappears", () => {
    const onSend = vi.fn();
    render(<AssistantTurn entry={entry} busy={false} onSend={onSend} />);
    fireEvent.click(screen.getByRole("button", { name: "Да" }));
    expect(onSend).toHaveBeenCalledWith("Да");
    expect(screen.queryByRole("group", { name: "Подтверждение действия" })).toBeNull();
  });

  it("the questions form sends the answered questions only", () => {
    const prompt = { prompt_id: "p", questions: [{ id: "a", label: "База" }, { id: "b", label: "Время" }, { id: "c", label: "Кто" }] };
    expect(askAnswerText(prompt, { b: "  вчера в 18:00 " , c: " " })).toBe("Время: вчера в 18:00");
    const onSend = vi.fn();
    render(<AssistantTurn entry={{ ...entry, confirmation: null, askInput: prompt }} busy={false} onSend={onSend} />);
    const send = screen.getByRole("button", { name: "Отправить" });
    expect(send).toHaveProperty("disabled", true);
    fireEvent.change(document.getElementById("ask-p-b")!, { target: { value: "вчера" } });
    fireEvent.click(send);
    expect(onSend).toHaveBeenCalledWith("Время: вчера");
  });
});
