import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Markdown } from "../turn/Markdown";
import { runPieces } from "./LongRuns";

describe("long runs", () => {
  it.each([
    ["https://srv-1c.example.ru/hs/exchange?base=Бухгалтерия&mode=full", ["https:/", "/", "srv-", "1c.", "example.", "ru/", "hs/", "exchange?", "base=", "Бухгалтерия&", "mode=", "full"]],
    ["C:\\Program\\1cv8\\srvinfo\\reg_1541", ["C:\\", "Program\\", "1cv8\\", "srvinfo\\", "reg_", "1541"]],
    ["c3d4e5f6-0000-4000-8000-000000000002", ["c3d4e5f6-", "0000-", "4000-", "8000-", "000000000002"]],
    ["9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", ["9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"]],
    ["путь/", ["путь/"]],
    ["http://srv-1c-app.corp.local:8443/hs", ["http:/", "/", "srv-", "1c-", "app.", "corp.", "local:", "8443/", "hs"]],
  ])("%s breaks after its separators only", (run, pieces) => {
    expect(runPieces(run)).toEqual(pieces);
    expect(runPieces(run).join("")).toBe(run);
  });

  it("wraps long runs inside links, inline code, emphasis and header cells of a chat table", () => {
    const url = "https://srv-1c.example.ru/hs/exchange/v1/sessions?base=buh";
    const path = "/var/log/1c/techlog/rphost_12345/26122810.log";
    const guid = "c3d4e5f6-0000-4000-8000-000000000002";
    const text = [`| ${"ЗаголовокБезПробеловОченьДлинный".repeat(2)} | Файл |`, "|---|---|", `| ${url} | \`${path}\` |`, `| **${guid}** | x |`].join("\n");
    const { container } = render(<Markdown text={text} />);
    const runs = (selector: string) => [...container.querySelectorAll(`${selector} .long-run`)].map((el) => el.textContent);
    expect(runs("th")).toEqual(["ЗаголовокБезПробеловОченьДлинный".repeat(2)]);
    expect(runs("td a")).toEqual([url]);
    expect(runs("td code")).toEqual([path]);
    expect(runs("td strong")).toEqual([guid]);
    expect(container.querySelector("td a")!.getAttribute("href")).toBe(url);
    expect(container.querySelectorAll("td code .long-run wbr").length).toBe(runPieces(path).length - 1);
  });
});
