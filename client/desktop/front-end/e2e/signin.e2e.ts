// The sign-in screen when the machine's secret store refuses this account:
// the program's own text that names the group and the command, not the
// store-failed advice to delete the store file.
import { describe, expect, it } from "vitest";
import { openWithFakeShell, shoot, staticPageSuite } from "./harness";
import { accessKey, noKey } from "./fixtures";

const suite = staticPageSuite();

// As the executor words it for the account "ivan".
const outsideGroup =
  "Ключ не сохранён: учётная запись ivan не входит в группу qel, а хранилище секретов программы на этом компьютере " +
  "открыто только участникам этой группы. Попроси администратора выполнить команду «usermod -aG qel ivan», " +
  "затем выйди из системы, войди снова и введи ключ ещё раз.";

const refusing = (code: string, message: string) => `${noKey}
  window.__qelFake.ipc["qel/api_key.set"] = () => { throw Object.assign(new Error(${JSON.stringify(message)}), { code: ${JSON.stringify(code)} }); };`;

describe("sign-in refused by the secret store", () => {
  const cases = [
    { name: "an account outside the group", code: "QEL_E_PERMISSION_DENIED", message: outsideGroup, shown: outsideGroup, shot: "sign-in-outside-group" },
    { name: "any other store failure", code: "QEL_E_INTERNAL", message: "keyring backend error: x", shown: "удали этот файл", shot: "sign-in-store-failed" },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const page = await openWithFakeShell(suite.browser(), suite.url(), refusing(c.code, c.message));
      const key = page.getByLabel("API-ключ");
      await key.waitFor();
      await key.click();
      await page.keyboard.type(accessKey);
      await page.keyboard.press("Enter");
      const alert = page.getByRole("alert");
      await alert.waitFor();
      const text = (await alert.textContent()) ?? "";
      expect(text).toContain(c.shown);
      if (c.code === "QEL_E_PERMISSION_DENIED") {
        expect(text).toContain("группу qel");
        expect(text).toContain("usermod -aG qel ivan");
        expect(text).not.toContain("secrets.dat");
      }
      await shoot(page, c.shot);
      await page.context().close();
    });
  }
});
