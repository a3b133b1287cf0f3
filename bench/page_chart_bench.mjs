// The diagnostics screen drawing a month of five-minute points (8,640 a series,
// four series) and the cores heat map in Chromium, each from the click that
// opens it to the end of the first frame that paints it, next to the same
// browser painting one precomputed SVG path of the same points. The
// month charts are timed twice: from the click, and from the moment the
// last series is handed to the page (the chart model and its first paint).
// Beside them, the review of a proposal that changes a 5,000-line page.
//
// Usage, after the page is built (npm run build in client/desktop/front-end):
//   node bench/page_chart_bench.mjs
// QEL_FRONT_END_DIST names another build; QEL_CHROMIUM another browser.
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { existsSync, readFileSync } from "node:fs";
import { extname, join, normalize, resolve } from "node:path";

const root = resolve(new URL(".", import.meta.url).pathname, "..");
const frontEnd = join(root, "client/desktop/front-end");
const require = createRequire(join(frontEnd, "package.json"));
const { chromium } = require("playwright-core");
const dist = process.env.QEL_FRONT_END_DIST ?? join(frontEnd, "dist");
const browserPath = process.env.QEL_CHROMIUM ?? "/usr/bin/chromium";
const rounds = Number(process.env.QEL_BENCH_ROUNDS ?? 5);

const month = 30 * 86_400;
const step = 300;
const now = Math.floor(Date.now() / 1000);
const seriesCount = 4;
const points = (id) => {
  const out = [];
  for (let ts = now - month; ts < now; ts += step) out.push([ts, 40 + 30 * Math.sin(ts / 7200 + id) + (ts % 977) / 100]);
  return out;
};

function serve() {
  const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname));
    const file = join(dist, path === "/" ? "index.html" : path);
    if (!file.startsWith(dist) || !existsSync(file)) return void res.writeHead(404).end();
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" }).end(readFileSync(file));
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

// The scripted shell answers a store of four month-long series and 64 cores.
const store = (data) => `{
  const f = window.__qelFake;
  const data = ${JSON.stringify(data)};
  f.ipc["qel/api_key.get"] = { present: true };
  f.ipc["qel/disk_guard.status"] = { state: "none", can_enable: false, volume: null, moment: null };
  f.ipc["qel/collector.status"] = { task: {}, update_action: "none" };
  f.ipc["qel/advisory.latest"] = { record: null };
  f.commands["qel_ws_ensure_started"] = null;
  f.commands["profile_get"] = { commit_state: "committed", profile: { tenant_id: "default", extra: { infobases: [] } } };
  const keys = ["cpu.total", "mem.available", "cpu.queue", "db.wait.lock"];
  const list = keys.map((key, i) => ({ id: String(i + 1), key, name: key, unit: "", source: "qel_service", first_ts: data.from, last_ts: data.to, step_s: 300 }));
  for (let c = 0; c < 64; c++) list.push({ id: String(100 + c), key: "cpu.core." + c, name: "ядро " + c, unit: "%", source: "qel_service", first_ts: data.from, last_ts: data.to, step_s: 300 });
  f.ipc["qel/metrics.sources"] = { sources: [], measure_until: null };
  f.ipc["qel/metrics.list"] = { series: list, hidden_count: 0 };
  f.ipc["qel/metrics.overview"] = { tiles: [], groups: [], cores: 64, day_utc_offset_s: 0 };
  f.ipc["qel/metrics.thresholds.get"] = { thresholds: [] };
  f.ipc["qel/metrics.moments"] = { moments: [] };
  // The screen's day charts (exactly one day asked) get the whole month; the
  // day timeline above every section asks for its two halves and gets them.
  // Answers come once the asking screen has settled (a frame painted with no
  // change of the page since the one before), as over the program's bridge,
  // whose store takes longer than that to read a month: the charts' time
  // holds their own model and paint, not the rest of the screen's opening,
  // whose last changes would otherwise be laid out and painted first.
  const settled = () => new Promise((ok) => {
    let changed = true;
    const watch = new MutationObserver(() => (changed = true));
    watch.observe(document.body, { childList: true, subtree: true, attributes: true, characterData: true });
    const frame = () => requestAnimationFrame(() => setTimeout(() => {
      if (!changed) return void (watch.disconnect(), ok());
      changed = false;
      frame();
    }, 0));
    frame();
  });
  f.ipc["qel/metrics.query"] = async (p) => {
    const all = data.points[(Number(p.series_id) - 1) % data.points.length];
    const points = p.to - p.from === 86400 ? all : all.filter(([ts]) => ts >= p.from && ts < p.to);
    await settled();
    window.__pointsHanded = performance.now();
    return { id: p.series_id, name: "ряд " + p.series_id, unit: "", source: "qel_service", step_s: 300, day_utc_offset_s: 0, points, gaps: [] };
  };
  f.ipc["qel/wiki.list_proposals"] = { proposals: [{ id: "big", proposal_kind: "update", target_page_id: "big-page",
    diff: { content: { title: "Большая страница", body_compiled: data.pages.after } }, significance: "low", confidence: "high",
    status: "pending", important: false, guard_reason: null, page_protected: false, created_at: "2026-01-01T00:00:00Z" }] };
  f.ipc["qel/wiki.read"] = { page: { id: "big-page", title: "Большая страница", body_compiled: data.pages.before, body_timeline: "",
    layer: "pattern", status: "active", tags: [], protected: false, version: 1, updated_at: "2026-01-01T00:00:00Z", last_validated: null } };
  f.ipc["qel/metrics.family"] = (p) => {
    const cols = Math.min(p.max_cols ?? 96, 96), rows = Math.min(p.max_rows ?? 64, 64);
    const col_ts = Array.from({ length: cols }, (_, i) => data.from + i * Math.floor((data.to - data.from) / cols));
    return { name: "Ядра", unit: "%", day_utc_offset_s: 0, band: [], rows_truncated: false, rows_total: 64,
      matrix: { rows: Array.from({ length: rows }, (_, r) => ({ series_id: String(100 + r), key: "cpu.core." + r, name: "ядро " + r })), col_ts,
        values: Array.from({ length: rows }, (_, r) => col_ts.map((_, c) => (r * 7 + c * 13) % 100)), step_s: 3600 } };
  };
}`;

// In the page: resolves in the microtask after the change of the document
// that makes `ready` true, so that paint is counted from the change itself,
// as for the reference, and not from the next animation frame that sees it.
// Then __painted resolves once the next frame has painted: the browser runs
// style, layout and paint in the task of the frame's animation callbacks, so
// a message posted from one arrives after them (a second animation frame
// would add a whole frame's wait to every figure, the reference's too).
const appearing = `window.__painted = () => new Promise((ok) => requestAnimationFrame(() => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => ok();
  channel.port2.postMessage(null);
}));
window.__appear = (ready) => new Promise((ok) => {
  if (ready()) return ok();
  const watch = new MutationObserver(() => {
    if (!ready()) return;
    watch.disconnect();
    ok();
  });
  watch.observe(document.body, { childList: true, subtree: true });
});`;

async function timeDiagnostics(page) {
  return page.evaluate(async (n) => {
    const t0 = performance.now();
    document.querySelector('button[title="Диагностика"]').click();
    await window.__appear(() => document.querySelectorAll(".diagnostics-main .chart-line").length >= n);
    const inPage = performance.now();
    await window.__painted();
    const t1 = performance.now();
    return { open: t1 - t0, charts: t1 - window.__pointsHanded, script: inPage - window.__pointsHanded };
  }, seriesCount - 1);
}

async function timeDiff(page, lines) {
  return page.evaluate(async (n) => {
    document.querySelector('button[title="База знаний"]').click();
    await window.__appear(() => document.querySelector('[data-testid="wiki-review"]') !== null);
    // The target page's body is read in the background; give it its frame.
    await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    const t0 = performance.now();
    document.querySelector('[data-testid="wiki-review"]').click();
    await window.__appear(() => document.querySelectorAll(".wiki-diff pre div").length >= n);
    await window.__painted();
    return performance.now() - t0;
  }, lines);
}

async function timeHeatMap(page) {
  return page.evaluate(async () => {
    const t0 = performance.now();
    [...document.querySelectorAll(".group-head")].find((b) => b.textContent.includes("Ядра")).click();
    await window.__appear(() => document.querySelector(".heat-map svg path.fill-accent") !== null);
    await window.__painted();
    return performance.now() - t0;
  });
}

// The reference: one path per series, computed beforehand, put into the page.
async function timeReference(page, paths) {
  return page.evaluate(async (ds) => {
    const t0 = performance.now();
    const host = document.createElement("div");
    host.innerHTML = ds.map((d) => `<svg viewBox="0 0 640 220" width="640" height="220"><path d="${d}" fill="none" stroke="blue"/></svg>`).join("");
    document.body.appendChild(host);
    await window.__painted();
    const t = performance.now() - t0;
    host.remove();
    return t;
  }, paths);
}

// Two 5,000-line pages: every tenth line of the second is rewritten and every
// fiftieth removed, so the diff has to find some 4,900 common lines.
const pageLines = 5000;
function pages() {
  const before = Array.from({ length: pageLines }, (_, i) => `Строка ${i}: сервер ${i % 17} ждал блокировку ${i % 5} секунд`);
  const after = before.flatMap((line, i) => (i % 50 === 7 ? [] : i % 10 === 3 ? [`${line} (исправлено)`] : [line]));
  return { before: before.join("\n"), after: after.join("\n") };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  if (!existsSync(join(dist, "index.html"))) throw new Error(`no built page in ${dist}: run npm run build in ${frontEnd}`);
  const server = await serve();
  const url = `http://127.0.0.1:${server.address().port}/`;
  const browser = await chromium.launch({ executablePath: browserPath, args: ["--no-sandbox"] });
  const data = { from: now - month, to: now, points: Array.from({ length: seriesCount }, (_, i) => points(i)), pages: pages() };
  const paths = data.points.map((ps) => {
    const [t0, t1] = [ps[0][0], ps[ps.length - 1][0]];
    return ps.map(([t, v], i) => `${i ? "L" : "M"}${(52 + ((t - t0) / (t1 - t0)) * 576).toFixed(2)} ${(192 - v * 1.8).toFixed(2)}`).join(" ");
  });
  const shell = readFileSync(join(frontEnd, "e2e/fakeShell.js"), "utf8");
  const opens = [];
  const charts = [];
  const scripts = [];
  const heat = [];
  const diffs = [];
  const refs = [];
  for (let r = 0; r < rounds; r++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript({ content: `${shell}\n${store(data)}\n${appearing}` });
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector('button[title="Диагностика"]');
    refs.push(await timeReference(page, paths));
    if (process.env.QEL_BENCH_PROFILE) {
      const cdp = await page.context().newCDPSession(page);
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.start");
      const t = await timeDiagnostics(page);
      opens.push(t.open);
      charts.push(t.charts);
      scripts.push(t.script);
      const { profile } = await cdp.send("Profiler.stop");
      const self = new Map();
      const byId = new Map(profile.nodes.map((n) => [n.id, n]));
      const dt = profile.timeDeltas;
      profile.samples.forEach((id, i) => {
        const n = byId.get(id);
        const key = `${n.callFrame.functionName || "(anon)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber}`;
        self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
      });
      console.log([...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([k, v]) => `${v.toFixed(1)}ms ${k}`).join("\n"));
    } else {
      const t = await timeDiagnostics(page);
      opens.push(t.open);
      charts.push(t.charts);
      scripts.push(t.script);
    }
    heat.push(await timeHeatMap(page));
    diffs.push(await timeDiff(page, pageLines));
    await context.close();
  }
  await browser.close();
  server.close();
  // Each round's ratio is taken against the reference of its own page, so
  // that the spread shows how much a shared machine moved the figures.
  const ref = median(refs);
  const line = (name, xs) => {
    const ratios = xs.map((x, r) => x / refs[r]);
    const range = `${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)}`;
    console.log(`${name}: ${median(xs).toFixed(1)} ms, reference path ${ref.toFixed(1)} ms, ratio ${(median(xs) / ref).toFixed(2)} (rounds ${range})`);
  };
  console.log(`${seriesCount} series × ${data.points[0].length} points, ${rounds} rounds (medians)`);
  line("month charts, model and first paint", charts);
  line("  of which the script until they are in the page", scripts);
  line("diagnostics screen opened with them", opens);
  line("cores heat map", heat);
  line(`review of a ${pageLines}-line page change`, diffs);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
