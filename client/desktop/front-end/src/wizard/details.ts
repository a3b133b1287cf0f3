// Suggestions and defaults of the environment-details form.
type Obj = Record<string, unknown>;

export function firstInfobaseName(infobases: unknown): string {
  for (const e of Array.isArray(infobases) ? infobases : []) {
    const name = typeof e === "string" ? e.trim() : typeof e === "object" && e && typeof (e as Obj).name === "string" ? ((e as Obj).name as string).trim() : "";
    if (name !== "") return name;
  }
  return "";
}

export function nameSuggestions(infobases: unknown, clusterAddress: string): string[] {
  const n = firstInfobaseName(infobases);
  if (n === "") return [];
  const cut = clusterAddress.lastIndexOf(":");
  const host = (cut < 0 ? clusterAddress : clusterAddress.slice(0, cut)).trim();
  const all = [`Боевая ${n}`, `Тестовая ${n}`, ...(host ? [`${n} на ${host}`] : [])];
  return [...new Set(all)];
}

const reportsOff = /(?<!\p{L})(тест|test|копи|разраб|учебн|архив|демо)/iu;

export const reportsByPurpose = (purpose: string) => !reportsOff.test(purpose.trim());

export const purposeChips = ["Боевая", "Тестовая", "Копия для разработки", "Учебная", "Архивная"];
export const notesChips = ["Ночью идёт обмен с сайтом", "Есть регламент, который часто падает", "База большая, выгрузка идёт долго"];

export function appendChip(text: string, chip: string): string {
  const kept = text.replace(/\s+$/, "");
  return kept === "" ? chip : `${kept}\n${chip}`;
}
