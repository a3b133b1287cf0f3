// The disk-space warning beside the log item that is switched off.
type Obj = Record<string, unknown>;

export function reEnableWarning(status: Obj | null): string | null {
  if (!status) return null;
  const volume = typeof status.volume === "object" && status.volume !== null ? (status.volume as Obj) : {};
  if (status.state === "low" || volume.level === "alarm") return "Места на диске мало — программа выключит журнал снова, пока место не освободится.";
  if (volume.level === "no_data") return "Сколько места на диске, сейчас неизвестно — если его мало, программа выключит журнал снова.";
  return null;
}
