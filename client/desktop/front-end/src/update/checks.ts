// Once per page: is there a newer program, and does the collector service
// match the program?
import { productVersion } from "../build";
import { errText, log } from "../ipc/log";
import { collectorPause, collectorStatus, collectorUpdate } from "../ipc/ops";
import { invoke } from "../ipc/shell";
import { isNewer } from "./version";

export type Manifest = { version: string; notes?: string | null };

// The shell's updater: it checks the release's signature and version itself.
export type Updater = { check(): Promise<Manifest | null>; downloadAndInstall(): Promise<void> };

export type Offer = { version: string; currentVersion: string; notes: string; install: () => Promise<void> };

const shellUpdater: Updater = {
  check: () => invoke<Manifest | null>("shell.updater_check"),
  downloadAndInstall: async () => {
    await invoke("shell.updater_download_and_install");
  },
};

async function install(updater: Updater): Promise<void> {
  try {
    const reply = await collectorPause();
    log.info("updater: служба непрерывной записи предупреждена об установке", {
      requested: reply.requested,
      until: reply.until,
    });
  } catch (err) {
    log.warn("updater: предупредить службу не удалось — ставим как есть", { err: errText(err) });
  }
  await updater.downloadAndInstall();
}

export async function checkForUpdate(updater: Updater = shellUpdater): Promise<Offer | null> {
  try {
    const manifest = await updater.check();
    if (!manifest) {
      log.info("updater: обновления нет");
      return null;
    }
    const versions = { offered_version: manifest.version, current_version: productVersion };
    if (!isNewer(manifest.version, productVersion)) {
      log.info("updater: версия в описании не новее текущей — плашку не показываем", versions);
      return null;
    }
    log.info("updater: найдено обновление", versions);
    return {
      version: manifest.version,
      currentVersion: productVersion,
      notes: (manifest.notes ?? "").trim(),
      install: () => install(updater),
    };
  } catch (err) {
    log.warn("updater: проверка обновления не удалась", { err: errText(err) });
    return null;
  }
}

export type CollectorCheck = "ok" | "service-newer";

export async function checkCollector(): Promise<CollectorCheck> {
  try {
    const status: any = await collectorStatus();
    switch (status.update_action) {
      case "service_newer":
        log.warn("collector: служба новее программы — запись остановлена", {
          service_version: status.service_version,
          client_version: status.client_version,
        });
        return "service-newer";
      case "needs_reinstall":
        log.warn("collector: задание запускает не ту копию — нужна переустановка", {
          task_executable: status.task?.executable,
          staged_executable: status.staged_executable,
        });
        return "ok";
      case "replace": {
        const reply: any = await collectorUpdate();
        const report = reply.report ?? {};
        log.info("collector: служба обновлена вслед за программой", {
          from: report.from ?? null,
          to: report.to ?? status.client_version,
          restarted: report.restarted ?? false,
          waited_ms: report.waited_ms ?? 0,
        });
        return "ok";
      }
      default:
        return "ok";
    }
  } catch (err) {
    log.warn("collector: сверка версий службы не удалась", { err: errText(err) });
    return "ok";
  }
}

let updateOnce: Promise<Offer | null> | null = null;
let collectorOnce: Promise<CollectorCheck> | null = null;

export const pageUpdate = () => (updateOnce ??= checkForUpdate());
export const pageCollector = () => (collectorOnce ??= checkCollector());

// The banner closed by the user stays closed for the page's life.
export const dismissal = { dismissed: false };
