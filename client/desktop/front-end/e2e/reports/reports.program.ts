// Reports and metrics through the real program: qel-executor --collector
// writes a store in a generated environment (a committed profile of two
// infobases, its 1C cluster answered by the scripted rac), then the page
// served by qel-desktop --test-bridge sends the report and metrics commands
// through the program's ipc_send, as the page's IPC client does.
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { chromium, type Browser, type Page } from "playwright-core";
import { collectorEnvironment, commitProfile, runCollector, type Collected } from "../program/collected";
import { paths, reply, send, startDesktop, stopDesktop, type Program } from "./programRig";

describe("reports and metrics through qel-desktop", () => {
  let env: Collected;
  let program: Program;
  let browser: Browser;
  let page: Page;
  const to = Math.floor(Date.now() / 1000) + 3600;
  const from = to - 2 * 86400;

  beforeAll(async () => {
    env = collectorEnvironment();
    // A first short start migrates qel.db, so the profile can be put in.
    await runCollector(env, 3000);
    commitProfile(env);
    await runCollector(env, 15000);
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

  it("builds the report of both infobases and keeps it saved unchanged", async () => {
    const request = { infobase: "all", period: { from, to } };
    const built = await reply(page, "qel/report.build", request);
    expect(built.header.infobases).toEqual([
      { id: "ib-a", name: "buh" },
      { id: "ib-b", name: "zup" },
    ]);
    expect(built.header.server).toBe("srv-1c");
    expect(built.blocks.map((b: any) => b.id)).toEqual([
      "interface", "posting", "queries", "background", "users", "peaks", "resources", "capacity",
    ]);
    expect(built.readiness.total).toBe(8);
    expect(Object.keys(built)).toEqual(["blocks", "day_utc_offset_s", "header", "infobases_view", "passport", "readiness"]);

    const saved = await reply(page, "qel/report.save", { ...request, name: "Два дня" });
    expect(saved.refusal).toBeNull();
    expect(saved.saved.name).toBe("Два дня");
    const got = await reply(page, "qel/report.get", { id: saved.saved.id });
    expect(got.saved.info).toEqual(saved.saved);
    expect(got.saved.report).toEqual(built);
    expect(got.saved.apdex_targets.map((t: any) => t.kind)).toEqual(["form_open", "posting", "report"]);
  });

  it("reads a series the collector wrote and the overview of the period", async () => {
    const list = await reply(page, "qel/metrics.list", { from, to });
    const withData = list.series.filter((s: any) => s.first_ts !== null);
    expect(withData.length).toBeGreaterThan(0);
    const series = withData.find((s: any) => s.key === "cluster.sessions") ?? withData[0];
    const points = await reply(page, "qel/metrics.query", { series_id: series.id, from: series.first_ts, to: series.last_ts + 1, step_s: 10 });
    expect(points.id).toBe(series.id);
    expect(points.step_s).toBe(10);
    expect(points.points.length).toBeGreaterThan(0);
    expect(points.points[0]).toHaveLength(2);

    const overview = await reply(page, "qel/metrics.overview", { from, to });
    expect(overview.tiles.length).toBeGreaterThan(0);
    expect(Number.isInteger(overview.cores)).toBe(true);
    const refused = await send(page, "qel/metrics.overview", { from: to, to });
    expect(refused.kind).toBe("error");
    expect(refused.envelope.payload.error_code).toBe("QEL_E_INVALID_ARGS");
  });

  it("with a folder in the store's place the metrics types and the report build say why", async () => {
    const bare = collectorEnvironment();
    // A folder where the store file should be keeps the store from opening.
    mkdirSync(join(bare.data, "metrics.sqlite"), { recursive: true });
    const second = await startDesktop(bare);
    try {
      const other = await (await browser.newContext()).newPage();
      await other.goto(second.url);
      await other.waitForFunction(() => (window as any).qelShell !== undefined);
      for (const [type, payload] of [
        ["qel/metrics.query", { series_id: "1", from: 0, to: 10 }],
        ["qel/report.build", { infobase: "all", period: { from, to } }],
      ] as const) {
        const answer = await send(other, type, payload);
        expect(answer.kind, type).toBe("error");
        expect(answer.envelope.payload.error_code, type).toBe("QEL_E_PARSE");
        expect(answer.envelope.payload.human_message, type).toContain("папка");
      }
    } finally {
      await stopDesktop(second);
      rmSync(bare.root, { recursive: true, force: true });
    }
  });
});
