// The real program with its peers faked: qel-desktop --test-bridge pointed at
// the fake assistant service, its local tool servers started as the fake
// MCP server, and Debian's chromium on the served page.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join } from "node:path";
import { createInterface } from "node:readline";
import { chromium, type Browser, type Page } from "playwright-core";

// Each peer must be there: a missing one fails the run, never skips it.
function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run these tests through ctest (label qel_page)`);
  if (!existsSync(value)) throw new Error(`${name} names a missing file: ${value}`);
  return value;
}

export const paths = () => ({
  desktop: required("QEL_DESKTOP"),
  assistant: required("QEL_FAKE_ASSISTANT"),
  mcpServer: required("QEL_FAKE_MCP_SERVER"),
  chromium: required("QEL_CHROMIUM"),
  screenshots: process.env.QEL_ROAD_SCREENSHOTS ?? join(tmpdir(), "qel-road-screenshots"),
});

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: paths().chromium, args: ["--no-sandbox", "--lang=ru-RU"] });
}

export async function shoot(page: Page, name: string): Promise<string> {
  const dir = paths().screenshots;
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `${name}.png`);
  await page.screenshot({ path });
  return path;
}

export type Program = { url: string; stop: () => Promise<void> };

// The servers the program starts as "python3 -m <module>" find the fake
// MCP server first on PATH; it plays the server the script names.
function toolFolder(dataDir: string): string {
  const folder = join(dataDir, "tools");
  mkdirSync(folder);
  symlinkSync(paths().mcpServer, join(folder, "python3"));
  return folder;
}

export async function startProgram(sessionUrl: string, toolScript: object): Promise<Program> {
  const dataDir = mkdtempSync(join(tmpdir(), "qel-road-"));
  const child: ChildProcess = spawn(paths().desktop, ["--test-bridge", `--session-url=${sessionUrl}`], {
    env: {
      ...process.env,
      LOCALAPPDATA: join(dataDir, "local"),
      PROGRAMDATA: join(dataDir, "programdata"),
      PATH: `${toolFolder(dataDir)}${delimiter}${process.env.PATH ?? ""}`,
      QEL_FAKE_MCP_SCRIPT_JSON: JSON.stringify(toolScript),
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
      const ended = new Promise((ok) => child.once("exit", ok));
      child.kill("SIGTERM");
      await ended;
    }
    rmSync(dataDir, { recursive: true, force: true });
  };
  return { url, stop };
}
