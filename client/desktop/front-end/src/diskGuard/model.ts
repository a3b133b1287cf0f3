// What the disk-space banner says, from the guard's status.
import { clockText, dayText } from "../text/dateText";
import { sizeFromBytes, sizeFromMb } from "../text/number";

export type GuardStatus = {
  state: "none" | "low" | "freed";
  can_enable: boolean;
  volume: any;
  moment: any;
};

export const dismissKey = "qel.diskGuard.dismissedMoment";

export function shownMoment(status: GuardStatus | null, mark: string | null): any | null {
  if (!status || status.state === "none" || !status.moment) return null;
  const id = status.moment.id;
  if (mark === `${id}:freed`) return null;
  if (mark === `${id}:low` && status.state === "low") return null;
  return status.moment;
}

export function title(state: string, momentState: string): string {
  if (state === "freed") {
    return momentState === "switched_off" ? "Место освободилось — техжурнал всё ещё выключен" : "Места на диске всё ещё мало";
  }
  if (momentState === "switched_off") return "Место на диске кончается — техжурнал выключен";
  if (momentState === "switch_off_failed") return "Место на диске кончается — выключить техжурнал не удалось";
  return "Место на диске кончается";
}

export function volumeLabel(status: GuardStatus): string {
  return status.volume?.mountpoint || status.moment?.usage?.mountpoint || status.volume?.path || "техжурнала";
}

export function volumeLine(status: GuardStatus): string | null {
  const v = status.volume;
  if (!v) return null;
  if (v.level === "no_data" || v.free_mb == null) return "Свежего замера тома нет — не видно, освободилось ли место.";
  let line = `На томе ${volumeLabel(status)} свободно ${sizeFromMb(v.free_mb)}`;
  if (v.total_mb != null) line += ` из ${sizeFromMb(v.total_mb)}`;
  line += ".";
  if (v.alarm_mb != null) line += ` Порог тревоги — ${sizeFromMb(v.alarm_mb)}.`;
  return line;
}

export function actionLine(moment: any): { text: string; tip?: string } {
  const failed = "Выключить техжурнал не удалось";
  if (moment.state === "switched_off") return { text: "Программа сама выключила техжурнал, чтобы он не занял остаток диска." };
  if (moment.state === "switch_off_failed") {
    if (moment.outcome === "no_saved_state") return { text: `${failed}: прежней настройки нет.` };
    if (moment.outcome === "permission_denied") return { text: `${failed}: не хватило прав.` };
    return { text: `${failed}.`, tip: moment.detail ?? undefined };
  }
  if (moment.outcome === "changed_since_apply") return { text: "Настройку техжурнала меняли после программы — программа её не тронула." };
  return { text: "Техжурнал включала не программа — выключать его программа не стала." };
}

export function ownStoreLine(own: any): { text: string; tip?: string } | null {
  if (!own) return null;
  if (own.error) return { text: "Своё хранилище программы урезать не удалось.", tip: own.error };
  if (typeof own.freed_bytes === "number") {
    return own.freed_bytes < 0
      ? { text: `Своё хранилище программы урезано, но его файлы выросли на ${sizeFromBytes(-own.freed_bytes)}.` }
      : { text: `Своё хранилище программы урезано: освобождено ${sizeFromBytes(own.freed_bytes)}.` };
  }
  if (own.same_volume === null || own.same_volume === undefined) {
    return { text: "Не удалось определить, на том же ли томе своё хранилище программы, — его не урезали." };
  }
  if (own.same_volume === false) return { text: "Своё хранилище программы лежит на другом томе." };
  return null;
}

export const usageLabel = (what: string) => (what === "techlog" ? "Техжурнал" : "Хранилище программы");

export function adviceLine(status: GuardStatus, moment: any, offered: boolean, stale: boolean, hasAction: boolean): string {
  if (status.state === "low") {
    let text = `Освободите место на томе ${volumeLabel(status)} — удалите лишние файлы или перенесите каталог техжурнала на другой диск.`;
    if (moment.state === "switched_off") text += " Включить журнал снова можно будет, когда место освободится.";
    return text;
  }
  if (status.state === "freed" && status.can_enable) {
    if (offered) return "Техжурнал можно включить снова — перед изменением программа спросит согласие.";
    if (hasAction && stale) return "Можно ли включить журнал — проверить не удалось.";
    if (!hasAction) return "Техжурнал можно включить снова в главном окне программы.";
  }
  return "Плашка уйдёт сама, когда место вернётся в норму.";
}

export function momentTime(ts: unknown): string {
  if (typeof ts !== "number") return "";
  const d = new Date(ts * 1000);
  return `${dayText(d)} ${clockText(d)}`;
}
