// The activity blocks through the real program: qel-executor --collector
// writes its store, ten generated weeks of operations, jobs, sessions and
// query statistics are added to it, and qel/report.build of the last week
// against the week before answers every activity block from its data.
import { spawnSync } from "node:child_process";
import { rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { chromium, type Browser, type Page } from "playwright-core";
import { collectorEnvironment, commitProfile, runCollector, type Collected } from "../program/collected";
import { paths, reply, startDesktop, stopDesktop, type Program } from "./programRig";

const week = 7 * 86400;

function fillStore(env: Collected, to: number): void {
  const fill = join(dirname(paths().executor), "qel-report-store-fill");
  const done = spawnSync(fill, [join(env.data, "metrics.sqlite"), String(to), "buh", "zup"]);
  if (done.status !== 0) throw new Error(`store not filled: ${done.stderr}`);
}

describe("activity blocks through qel-desktop", () => {
  let env: Collected;
  let program: Program;
  let browser: Browser;
  let page: Page;
  const to = Math.floor(Date.now() / 1000 / 3600) * 3600;

  beforeAll(async () => {
    env = collectorEnvironment();
    await runCollector(env, 3000);
    commitProfile(env);
    await runCollector(env, 8000);
    fillStore(env, to);
    program = await startDesktop(env);
    browser = await chromium.launch({ executablePath: paths().chromium, args: ["--no-sandbox", "--lang=ru-RU"] });
    page = await (await browser.newContext({ locale: "ru-RU" })).newPage();
    await page.goto(program.url);
    await page.waitForFunction(() => (window as any).qelShell !== undefined);
  });

  afterAll(async () => {
    await browser?.close();
    await stopDesktop(program);
    if (env) rmSync(env.root, { recursive: true, force: true });
  });

  it("answers the five activity blocks with their changes against the week before", async () => {
    const period = { from: to - week, to };
    const built = await reply(page, "qel/report.build", { infobase: "all", period, compare: { from: to - 2 * week, to: to - week } });
    const blocks = new Map<string, any>(built.blocks.map((b: any) => [b.id, b]));
    const expected: [string, string, string][] = [
      ["posting", "worse", "techlog"],
      ["queries", "better", "dbms"],
      ["background", "worse", "eventlog"],
      ["users", "worse", "techlog"],
      ["peaks", "worse", "techlog"],
    ];
    for (const [id, verdict, source] of expected) {
      const block = blocks.get(id);
      expect(block.state, id).not.toBe("needs_enable");
      expect(block.headline, id).not.toBeNull();
      expect(block.details.length, id).toBeGreaterThan(0);
      expect(block.coverage_gaps, id).not.toEqual([[period.from, period.to]]);
      expect(block.sources, id).toContain(source);
      expect(block.headline.change?.verdict, `${id}: ${JSON.stringify(block.headline)}`).toBe(verdict);
    }
    expect(built.header.compare.users_note).toMatch(/^пользователей было на \d+ % больше — учтите при сравнении$/);
    expect(JSON.stringify(built)).not.toContain("secret_literal_4711");
  });
});
