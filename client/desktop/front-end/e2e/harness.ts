// Browser runs: Debian's chromium through playwright-core, against the page
// served by the desktop program's test bridge or, without the program, by a
// small static server with a scripted shell.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { createInterface } from "node:readline";
import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";

const here = resolve(import.meta.dirname ?? new URL(".", import.meta.url).pathname);
const chromiumPath = process.env.QEL_CHROMIUM ?? "/usr/bin/chromium";
export const screenshotDir = process.env.QEL_PAGE_SCREENSHOTS ?? resolve(here, "../../../../build/h-page/page-screenshots");
const distDir = process.env.QEL_FRONT_END_DIST ?? resolve(here, "../dist");

export async function launchBrowser(): Promise<Browser> {
  if (!existsSync(chromiumPath)) throw new Error(`chromium is missing at ${chromiumPath}; scripts/setup installs it`);
  return chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox", "--lang=ru-RU"] });
}

export async function shoot(page: Page, name: string): Promise<string> {
  mkdirSync(screenshotDir, { recursive: true });
  const path = join(screenshotDir, `${name}.png`);
  await page.screenshot({ path });
  return path;
}

const types: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
};

export type StaticPage = { url: string; close: () => Promise<void> };

export async function serveBuiltPage(): Promise<StaticPage> {
  if (!existsSync(join(distDir, "index.html"))) throw new Error(`no built page in ${distDir}`);
  const server: Server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname));
    const file = join(distDir, path === "/" ? "index.html" : path);
    if (!file.startsWith(distDir) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" }).end(readFileSync(file));
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const port = (server.address() as { port: number }).port;
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((ok) => server.close(() => ok())) };
}

// One browser and the built page for a file's tests, opened once and closed after.
export function staticPageSuite(): { browser: () => Browser; url: () => string } {
  let browser: Browser | undefined;
  let site: StaticPage | undefined;
  beforeAll(async () => {
    browser = await launchBrowser();
    site = await serveBuiltPage();
  });
  afterAll(async () => {
    await site?.close();
    await browser?.close();
  });
  return { browser: () => browser!, url: () => site!.url };
}

export const fakeShellScript = readFileSync(join(here, "fakeShell.js"), "utf8");

// With clock, the page's timers run only when the test advances them.
export async function openWithFakeShell(browser: Browser, url: string, setup: string, options: { clock?: boolean } = {}): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "ru-RU" });
  await context.addInitScript({ content: `${fakeShellScript}\n${setup}` });
  const page = await context.newPage();
  if (options.clock) await page.clock.install({ time: new Date("2026-12-19T10:00:00Z") });
  page.on("pageerror", (err) => console.error("page error:", err.message));
  await page.goto(url);
  return page;
}

export type Program = { url: string; dataDir: string; stop: () => Promise<void> };

export const desktopPath = process.env.QEL_DESKTOP;

// qel-desktop --test-bridge with its own data folders; resolves with the
// announced page address.
export async function startProgram(env: Record<string, string> = {}): Promise<Program> {
  const dataDir = mkdtempSync(join(tmpdir(), "qel-page-"));
  const child: ChildProcess = spawn(desktopPath!, ["--test-bridge"], {
    env: {
      ...process.env,
      LOCALAPPDATA: join(dataDir, "local"),
      PROGRAMDATA: join(dataDir, "programdata"),
      ...env,
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const url = await new Promise<string>((ok, fail) => {
    const lines = createInterface({ input: child.stdout! });
    lines.on("line", (line) => {
      const m = /^qel-test-bridge: (http:\/\/127\.0\.0\.1:\d+\/\?qel_token=\S+)$/.exec(line);
      if (m) ok(m[1]);
    });
    child.on("exit", (code) => fail(new Error(`qel-desktop ended with ${code} before announcing the page`)));
  });
  const stop = async () => {
    if (child.exitCode === null) {
      child.kill("SIGTERM");
      await new Promise((ok) => child.once("exit", ok));
    }
    rmSync(dataDir, { recursive: true, force: true });
  };
  return { url, dataDir, stop };
}
