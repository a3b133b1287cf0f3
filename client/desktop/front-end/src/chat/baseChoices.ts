export type BaseChoice = { id: string; label: string };
export type ChatBases = { choices: BaseChoice[]; profileBase: string | null };

const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");

export function chatBasesOf(extra: any): ChatBases {
  const choices: BaseChoice[] = [];
  for (const entry of Array.isArray(extra?.infobases) ? extra.infobases : []) {
    const id = text(entry?.id);
    if (id === "" || choices.some((c) => c.id === id)) continue;
    const name = text(entry?.name) || id;
    const purpose = text(entry?.purpose);
    choices.push({ id, label: purpose ? `${name} (${purpose})` : name });
  }
  const wanted = text(extra?.chat_infobase_id).toLowerCase();
  const match = wanted ? choices.find((c) => c.id.toLowerCase() === wanted) : undefined;
  return { choices, profileBase: match?.id ?? null };
}

export function baseLabel(choices: BaseChoice[], id: string): string {
  return choices.find((c) => c.id.toLowerCase() === id.toLowerCase())?.label ?? id;
}
