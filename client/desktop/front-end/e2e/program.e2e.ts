// The page inside the real program: served by qel-desktop's test bridge,
// talking to it through the shell script the bridge injects.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { desktopPath, launchBrowser, shoot, startProgram, type Program } from "./harness";

describe.skipIf(!desktopPath)("the page in the desktop program", () => {
  let browser: Browser;
  let program: Program;
  let page: Page;

  beforeAll(async () => {
    browser = await launchBrowser();
    program = await startProgram();
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "ru-RU" });
    page = await context.newPage();
    page.on("pageerror", (err) => console.error("page error:", err.message));
    await page.goto(program.url);
  });

  afterAll(async () => {
    await browser?.close();
    await program?.stop();
  });

  it("boots to the sign-in page on a fresh machine", async () => {
    await page.getByRole("form", { name: "Форма входа" }).waitFor();
    expect(await page.evaluate(() => (window as any).qelShell.platform)).toBe("test-bridge");
    expect(await page.getByText(/^v\d+\.\d+\.\d+/).count()).toBe(1);
    await shoot(page, "program-sign-in");
  });

  it("reads the profile through the program's window command", async () => {
    const answer = await page.evaluate(() => (window as any).qelShell.invoke("profile_get", {}));
    expect(answer).toEqual({ profile: null, commit_state: "absent" });
  });

  it("the page's own warnings reach the program log and its digest", async () => {
    const digest = async () => (await page.evaluate(() => (window as any).qelShell.invoke("qel_program_log_digest", {}))) as any;
    await expect
      .poll(async () => (await digest()).groups.map((g: any) => `${g.source} ${g.target}`), { timeout: 20_000 })
      .toContain("window qel::ui");
  });
});
