// Reading and checking the two levels of a norm as the user typed them.
import type { Norm } from "../metrics/ops";

export type LevelCheck = { ok: true; warn: number; alarm: number } | { ok: false; field: "warn" | "alarm"; text: string };

const numberRe = /^-?\d+(\.\d+)?$/;
const comma = (v: number) => String(v).replace(".", ",");
export const levelText = (v: number | null) => (v === null ? "" : comma(v));

function readLevel(raw: string, prefix: string): { value: number } | { text: string } {
  const t = raw.trim();
  if (t === "") return { text: `${prefix} не заполнен: введите число не меньше нуля.` };
  const s = t.replace(",", ".");
  if (!numberRe.test(s)) return { text: `${prefix} должен быть числом: сейчас там «${t}».` };
  const v = Number(s);
  if (v < 0) return { text: `${prefix} не может быть отрицательным: введите ноль или больше.` };
  if (v > 1_000_000_000) return { text: `${prefix} слишком велик: введите число не больше 1000000000.` };
  return { value: v };
}

export function checkLevels(norm: Norm, warnText: string, alarmText: string): LevelCheck {
  const warn = readLevel(warnText, `Уровень внимания у нормы «${norm.name}»`);
  if ("text" in warn) return { ok: false, field: "warn", text: warn.text };
  const alarm = readLevel(alarmText, `Уровень тревоги у нормы «${norm.name}»`);
  if ("text" in alarm) return { ok: false, field: "alarm", text: alarm.text };
  const [w, a] = [warn.value, alarm.value];
  if (norm.higher_is_worse && a < w)
    return {
      ok: false,
      field: "alarm",
      text: `У нормы «${norm.name}» уровень тревоги должен быть не ниже уровня внимания: введено внимание ${comma(w)}, тревога ${comma(a)}. Поднимите тревогу до ${comma(w)} или выше.`,
    };
  if (!norm.higher_is_worse && a > w)
    return {
      ok: false,
      field: "alarm",
      text: `У нормы «${norm.name}» плохо малое значение, поэтому уровень тревоги должен быть не выше уровня внимания: введено внимание ${comma(w)}, тревога ${comma(a)}. Опустите тревогу до ${comma(w)} или ниже.`,
    };
  return { ok: true, warn: w, alarm: a };
}
